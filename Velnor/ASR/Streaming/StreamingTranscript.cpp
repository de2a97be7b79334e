#include "Velnor/ASR/Streaming/StreamingTranscript.h"

#include "Velnor/ASR/Streaming/StreamingLogText.h"

namespace velnor {
namespace {

std::string joinNonEmpty(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

}  // namespace

bool StreamingTranscript::shouldConfirm(double receivedSeconds, float confidence,
                                        double minContextForConfirmation,
                                        double confirmationThreshold) {
  const bool enoughContext = receivedSeconds >= minContextForConfirmation;
  const bool confident = static_cast<double>(confidence) >= confirmationThreshold;
  return enoughContext && confident;
}

void StreamingTranscript::update(const std::string& text, float confidence, bool confirmed,
                                 double receivedSeconds, double minContextForConfirmation,
                                 const AppLogger& logger) {
  const std::string confidenceText = StreamingLogText::shortest(confidence);
  if (confirmed) {
    if (!volatile_.empty()) confirmed_ = joinNonEmpty(confirmed_, volatile_);
    volatile_ = text;
    logger.debug("CONFIRMED (" + confidenceText + ", " +
                 StreamingLogText::fixed(receivedSeconds, 1) +
                 "s context): promoted to confirmed; new volatile '" + text + "'");
    return;
  }
  volatile_ = text;
  const std::string reason =
      receivedSeconds >= minContextForConfirmation
          ? std::string("low confidence")
          : "insufficient context (" + StreamingLogText::fixed(receivedSeconds, 1) + "s)";
  logger.debug("VOLATILE (" + confidenceText + "): " + reason + " - updated volatile '" + text +
               "'");
}

std::string StreamingTranscript::joined() const {
  return joinNonEmpty(confirmed_, volatile_);
}

}  // namespace velnor
