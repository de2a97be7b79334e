/*
 * Keeps the two live texts of a dictation. update() takes each window's already decided text and
 * moves the previous volatile text into the confirmed text only when the new window is confirmed.
 * joined() combines both texts through join(). shouldConfirm() is a separate pure test: update()
 * only reads the decision the WindowText carries.
 */
#include "Velnor/ASR/Streaming/StreamingTranscript.h"

#include "Velnor/Shared/NumberText.h"

namespace velnor {

std::string StreamingTranscript::join(const std::string& first, const std::string& second,
                                      bool secondStartsWord) {
  // An empty side adds no space, so joining "" and "hello" gives "hello" whatever secondStartsWord
  // says.
  if (first.empty()) return second;
  if (second.empty()) return first;
  return secondStartsWord ? first + " " + second : first + second;
}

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
    // The space is decided by the outgoing volatile text's own flag, not the new window's. For
    // example, confirmed "the" and volatile "cat" starting a word give "the cat".
    if (!volatile_.empty()) confirmed_ = join(confirmed_, volatile_, volatileStartsWord_);
    volatile_ = text;
    volatileStartsWord_ = window.startsWord;
    logger.debug("CONFIRMED (" + confidenceText + ", " + NumberText::fixed(receivedSeconds, 1) +
                 "s context): promoted to confirmed; new volatile '" + text + "'");
    return;
  }
  volatile_ = text;
  volatileStartsWord_ = window.startsWord;
  // Only the context is tested again here. When the context suffices, the window must have failed
  // on confidence, so that is the reason logged.
  const std::string reason =
      receivedSeconds >= minContextForConfirmation
          ? std::string("low confidence")
          : "insufficient context (" + NumberText::fixed(receivedSeconds, 1) + "s)";
  logger.debug("VOLATILE (" + confidenceText + "): " + reason + " - updated volatile '" + text +
               "'");
}

std::string StreamingTranscript::joined() const {
  return join(confirmed_, volatile_, volatileStartsWord_);
}

}  // namespace velnor
