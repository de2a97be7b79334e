#include "Velnor/ASR/Streaming/StreamingTranscript.h"

#include "Velnor/Shared/NumberText.h"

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

void StreamingTranscript::update(const WindowText& window, double minContextForConfirmation,
                                 const AppLogger& logger) {
  const std::string& text = window.text;
  const float confidence = window.confidence;
  const bool confirmed = window.confirmed;
  const double receivedSeconds = window.receivedSeconds;
  const std::string confidenceText = NumberText::shortest(confidence);
  if (confirmed) {
    if (!volatile_.empty()) confirmed_ = joinNonEmpty(confirmed_, volatile_);
    volatile_ = text;
    logger.debug("CONFIRMED (" + confidenceText + ", " + NumberText::fixed(receivedSeconds, 1) +
                 "s context): promoted to confirmed; new volatile '" + text + "'");
    return;
  }
  volatile_ = text;
  const std::string reason =
      receivedSeconds >= minContextForConfirmation
          ? std::string("low confidence")
          : "insufficient context (" + NumberText::fixed(receivedSeconds, 1) + "s)";
  logger.debug("VOLATILE (" + confidenceText + "): " + reason + " - updated volatile '" + text +
               "'");
}

std::string StreamingTranscript::joined() const {
  return joinNonEmpty(confirmed_, volatile_);
}

}  // namespace velnor
