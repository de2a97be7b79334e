#pragma once

#include <coroutine>
#include <string>
#include <utility>
#include <vector>

#include "Sources/Windows/Home/HomeDictation.h"

namespace testsupport {

// A step the test finishes by hand: the operation awaiting it stays suspended until complete().
class PendingStep {
 public:
  bool await_ready() const noexcept { return !held_; }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { waiter_ = waiter; }
  void await_resume() const noexcept {}

  // The next operation waits here until complete().
  void hold() { held_ = true; }
  bool isWaiting() const { return static_cast<bool>(waiter_); }
  void complete() {
    held_ = false;
    if (auto waiter = std::exchange(waiter_, {})) waiter.resume();
  }

 private:
  bool held_ = false;
  std::coroutine_handle<> waiter_;
};

// The home page's view of the application, scripted: starts and stops finish when the test
// says (or at once), a stop adds the next scripted text to the transcript like the recognizer,
// and every call is written to the journal.
class ScriptedHomeDictation final : public murmel::HomeDictation {
 public:
  QString transcript() const override { return transcript_; }
  QString errorMessage() const override { return errorMessage_; }
  bool isRecording() const override { return recording_; }
  murmel::ModelState modelState() const override { return modelState_; }
  bool restoreClipboard() const override { return restoreClipboard_; }
  bool isDictationRunning() const override { return dictationRunning_; }

  platform::Task<> startRecording(bool lowercase) override {
    journal.push_back(lowercase ? "start lowercase" : "start as recognised");
    setError({});
    setRecording(true);
    co_await start;
    if (!failStartWith.isEmpty()) {
      setError(failStartWith);
      setRecording(false);
    }
  }
  platform::Task<> stopRecording() override {
    journal.push_back("stop recording");
    co_await stop;
    setRecording(false);
    if (!nextText.isEmpty()) {
      setTranscript(transcript_.isEmpty() ? nextText : transcript_ + " " + nextText);
    }
  }
  platform::Task<> stopDictation() override {
    journal.push_back("stop dictation");
    co_await stop;
    dictationRunning_ = false;
    setRecording(false);
  }
  void clearTranscript() override {
    journal.push_back("clear");
    setTranscript({});
  }
  void toggleClipboardRestore() override {
    journal.push_back("toggle restore");
    restoreClipboard_ = !restoreClipboard_;
    emit restoreClipboardChanged();
  }

  // What the application would change on its own.
  void setTranscript(const QString& text) {
    transcript_ = text;
    emit transcriptChanged();
  }
  void setError(const QString& message) {
    if (message == errorMessage_) return;
    errorMessage_ = message;
    emit errorMessageChanged();
  }
  void setRecording(bool recording) {
    if (recording == recording_) return;
    recording_ = recording;
    emit isRecordingChanged();
  }
  void setModelState(murmel::ModelState state) {
    modelState_ = state;
    emit modelStateChanged();
  }
  void beginKeyDictation() {
    dictationRunning_ = true;
    setTranscript({});
    setRecording(true);
  }

  PendingStep start;
  PendingStep stop;
  QString nextText;
  QString failStartWith;
  std::vector<std::string> journal;

 private:
  QString transcript_;
  QString errorMessage_;
  bool recording_ = false;
  murmel::ModelState modelState_ = murmel::ModelState::ready;
  bool restoreClipboard_ = true;
  bool dictationRunning_ = false;
};

}  // namespace testsupport
