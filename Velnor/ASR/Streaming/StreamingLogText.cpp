#include "Velnor/ASR/Streaming/StreamingLogText.h"

namespace velnor::StreamingLogText {

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace velnor::StreamingLogText
