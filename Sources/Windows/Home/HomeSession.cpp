/*
 * Implements the home session's two switches and the record button's action as a coroutine guarded
 * by the acting flag. pressRecord refuses a press while acting_ is set; record sets it, chooses
 * from HomeDictation's state whether to stop a key dictation, stop its own recording, or clear the
 * transcript and start one, then clears it. A shared alive flag, cleared by the destructor, tells
 * a suspended record() whether the session still exists.
 */
#include "Sources/Windows/Home/HomeSession.h"

#include <exception>
#include <string>

#include "Platform/Desktop/Clipboard/Clipboard.h"
#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Sources/Windows/Home/HomeDictation.h"

namespace murmel {

HomeSession::HomeSession(HomeDictation& dictation, platform::Clipboard& clipboard, QObject* parent)
    : QObject(parent), dictation_(dictation), clipboard_(clipboard) {}

HomeSession::~HomeSession() {
  *alive_ = false;
}

void HomeSession::setCapitalize(bool capitalize) {
  if (capitalize == capitalize_) return;
  capitalize_ = capitalize;
  emit capitalizeChanged(capitalize);
}

void HomeSession::setCopyOnStop(bool copyOnStop) {
  if (copyOnStop == copyOnStop_) return;
  copyOnStop_ = copyOnStop;
  emit copyOnStopChanged(copyOnStop);
}

bool HomeSession::canRecord() const {
  ModelState state = dictation_.modelState();
  return !acting_ && state != ModelState::downloading && state != ModelState::loading;
}

platform::Task<> HomeSession::pressRecord() {
  // An empty task that is already done, so callers may await the result either way.
  if (acting_) return []() -> platform::Task<> { co_return; }();
  return record();
}

platform::Task<> HomeSession::record() {
  setActing(true);
  // Copied before the first await; afterwards the member may already be destroyed.
  std::shared_ptr<bool> alive = alive_;
  bool stopping = dictation_.isRecording();
  // True when no key or touchpad dictation runs, so any recording stems from this button.
  bool ownRecording = !dictation_.isDictationRunning();
  try {
    if (stopping && !ownRecording) {
      // A dictation of the key or the touchpad ends through its own flow, which restores the
      // volume, hides the indicators, removes the marker and pastes.
      co_await dictation_.stopDictation();
    } else if (stopping) {
      co_await dictation_.stopRecording();
    } else {
      dictation_.clearTranscript();
      co_await dictation_.startRecording(!capitalize_);
    }
  } catch (const std::exception& error) {
    // The operations report their own failures; one that escapes must not lock the button.
    platform::ConsoleLog::err(std::string("❌ Home page recording failed: ") + error.what());
  }
  // The session was destroyed during the await, so no member may be touched.
  if (!*alive) co_return;
  // Only a recording this button stopped is copied; a key dictation pastes through its own flow.
  if (stopping && ownRecording && copyOnStop_) copyTranscript();
  setActing(false);
}

void HomeSession::copyTranscript() {
  QString text = dictation_.transcript();
  // An empty transcript leaves the clipboard unchanged.
  if (text.isEmpty()) return;
  clipboard_.setContents(platform::ClipboardContents::fromText(text));
}

void HomeSession::setActing(bool acting) {
  if (acting == acting_) return;
  acting_ = acting;
  emit actingChanged(acting);
}

}  // namespace murmel
