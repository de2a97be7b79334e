#pragma once

#include <QObject>
#include <QString>

#include "Platform/MainLoop/Task.h"
#include "Sources/Recognition/ModelState.h"

namespace murmel {

// What the home page reads and drives of the process-wide objects: the recognizer's transcript,
// error and recording flag, the model's state, the clipboard-restore setting, and whether the
// running recording is a dictation of the key or the touchpad (whose stop is the application's
// stop flow). Each change is announced on the main thread.
class HomeDictation : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual QString transcript() const = 0;
  // Empty when there is none.
  virtual QString errorMessage() const = 0;
  virtual bool isRecording() const = 0;
  virtual ModelState modelState() const = 0;
  virtual bool restoreClipboard() const = 0;
  // A dictation started by the key or the touchpad is running.
  virtual bool isDictationRunning() const = 0;

  // A plain recording: no paste, chime, indicator or dimming. `lowercase` asks for small letters.
  virtual platform::Task<> startRecording(bool lowercase) = 0;
  virtual platform::Task<> stopRecording() = 0;
  // The application's stop flow for a dictation of the key or the touchpad.
  virtual platform::Task<> stopDictation() = 0;
  virtual void clearTranscript() = 0;
  virtual void toggleClipboardRestore() = 0;

 signals:
  void transcriptChanged();
  void errorMessageChanged();
  void isRecordingChanged();
  void modelStateChanged();
  void restoreClipboardChanged();
};

}  // namespace murmel
