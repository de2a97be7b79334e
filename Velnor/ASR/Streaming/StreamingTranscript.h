#pragma once

#include <string>

#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// The two live texts of a dictation: the confirmed text only ever grows; the volatile text is the
// latest window's and is replaced by every window. A confirmed window moves the volatile text it
// replaces into the confirmed text; an unconfirmed one drops it from the live texts.
class StreamingTranscript {
 public:
  // Both bounds include equality; the confidence is widened from 32 bits before comparing, so
  // the float nearest to 0.6 passes a threshold of 0.6.
  static bool shouldConfirm(double receivedSeconds, float confidence,
                            double minContextForConfirmation, double confirmationThreshold);

  // One window's text and what was decided about it.
  struct WindowText {
    std::string text;
    float confidence = 0;
    bool confirmed = false;
    double receivedSeconds = 0;  // all audio received when the window was recognised
    // False when the text goes on from the text before it: a word split across two windows,
    // or a full stop in a window of its own.
    bool startsWord = true;
  };

  // Two live texts as one: with one space between them, or none where the second goes on from
  // the first; either left out when empty.
  static std::string join(const std::string& first, const std::string& second,
                          bool secondStartsWord);

  // Takes in one window's text and logs the decision at debug level.
  void update(const WindowText& window, double minContextForConfirmation, const AppLogger& logger);

  const std::string& confirmedText() const { return confirmed_; }
  const std::string& volatileText() const { return volatile_; }
  // The confirmed and the volatile text joined.
  std::string joined() const;

 private:
  std::string confirmed_;
  std::string volatile_;
  bool volatileStartsWord_ = true;
};

}  // namespace velnor
