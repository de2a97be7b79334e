#pragma once

#include <QString>
#include <optional>

#include "Platform/MainLoop/Task.h"

namespace murmel {

// What the dictation flow asks of the speech recognizer. All on the main thread.
class DictationRecognizer {
 public:
  // Where the selected model stands when a dictation is about to start.
  struct ModelReadiness {
    // Loaded: a recording starts at once, without waiting for the model.
    bool ready = true;
    // Its files are being fetched; how much of them has arrived, when the size is known.
    bool downloading = false;
    std::optional<int> downloadedPercent;
  };

  virtual ~DictationRecognizer() = default;

  virtual bool isRecording() const = 0;
  virtual QString transcript() const = 0;
  // The last failure as a sentence for the user; empty when there is none.
  virtual QString errorMessage() const = 0;
  virtual ModelReadiness modelReadiness() const = 0;
  // Live mode for the recordings started from now on.
  virtual void setLiveTranscription(bool live) = 0;

  // Ends when the selected model is loaded or its load has failed.
  virtual platform::Task<> ensureModelLoaded() = 0;
  // Ends when the recording runs or its start has failed (isRecording false). `lowercase` asks for
  // the text in small letters.
  virtual platform::Task<> startRecording(bool lowercase) = 0;
  // Starts at once where it can, else marks the recording as starting and finishes the start in
  // the returned task.
  virtual platform::Task<> startRecordingNow(bool lowercase) = 0;
  // Stops the microphone and produces the text, which goes into the transcript. Gives the text
  // that this recording produced (empty when none), which a newer recording may have taken
  // the transcript's place from by the time the stop ends.
  virtual platform::Task<QString> stopRecording() = 0;
  // Empties the transcript, and during a recording the audio collected so far.
  virtual void clearTranscript() = 0;
};

}  // namespace murmel
