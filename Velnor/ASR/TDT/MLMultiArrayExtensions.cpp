/*
 * Two small helpers over multi-arrays: an element copy by logical index, and a shape printer for
 * messages.
 */
#include "Velnor/ASR/TDT/MLMultiArrayExtensions.h"

#include <stdexcept>

namespace velnor {

void copyData(mlrt::MLMultiArray& destination, const mlrt::MLMultiArray& source) {
  const int64_t count = destination.count();
  if (source.count() < count) {
    throw std::invalid_argument("copyData: the source holds fewer elements than the destination");
  }
  // Only the first count source elements are read; any extra ones are ignored.
  for (int64_t index = 0; index < count; ++index) {
    destination.setNumber(index, source.number(index));
  }
}

std::string shapeString(const mlrt::MLMultiArray& array) {
  std::string text;
  for (const int64_t size : array.shape()) {
    // A separator goes before every size but the first. An array with no dimensions gives an empty
    // string.
    if (!text.empty()) text += 'x';
    text += std::to_string(size);
  }
  return text;
}

}  // namespace velnor
