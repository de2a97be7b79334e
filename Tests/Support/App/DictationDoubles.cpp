/*
 * Implements the recording doubles: every call the dictation code makes becomes one line in the
 * shared EventLog. The recognizer also imitates starts and transcriptions that take scripted time
 * on the main loop. A generation counter lets a stop cancel a start that is still waiting.
 */
#include "Tests/Support/App/DictationDoubles.h"

#include "Platform/MainLoop/Await.h"

namespace testsupport {

namespace {
// Quoting keeps an empty text visible in the log as a pair of quotes.
std::string quoted(const QString& text) {
  return "\"" + text.toStdString() + "\"";
}
}  // namespace

// ---- recognizer ----

void RecordingRecognizer::setLiveTranscription(bool live) {
  log_.add(std::string("recognizer liveTranscription=") + (live ? "true" : "false"));
}

platform::Task<> RecordingRecognizer::ensureModelLoaded() {
  log_.add("recognizer ensureModelLoaded");
  // A load switches the reported readiness only when the test scripted a second state.
  if (readinessOnceLoadBegins) readiness = *readinessOnceLoadBegins;
  co_return;
}

platform::Task<> RecordingRecognizer::startRecording(bool lowercase) {
  log_.add(std::string("recognizer startRecording lowercase=") + (lowercase ? "true" : "false"));
  co_await start();
}

platform::Task<> RecordingRecognizer::startRecordingNow(bool lowercase) {
  log_.add(std::string("recognizer startRecordingNow lowercase=") + (lowercase ? "true" : "false"));
  co_await start();
}

// Both start variants share this. Each start takes the next scripted text (empty when none is
// left) and bumps the generation. After the delay it compares generations, so a stop or another
// start in the meantime ends this one silently.
platform::Task<> RecordingRecognizer::start() {
  recording_ = true;
  errorMessage_.clear();
  const int generation = ++generation_;
  recordingText_ = texts.empty() ? QString() : texts.front();
  if (!texts.empty()) texts.pop_front();
  if (startSeconds > 0) co_await platform::after(loop_, startSeconds);
  if (generation != generation_) co_return;  // stopped while starting
  // A failed start leaves the flag down with an error message, and the stop then logs that nothing
  // was recording.
  if (failStarts) {
    recording_ = false;
    errorMessage_ = QStringLiteral("Microphone not available");
    log_.add("recognizer start failed");
    co_return;
  }
  log_.add("recognizer recording");
}

platform::Task<QString> RecordingRecognizer::stopRecording() {
  if (!recording_) {
    log_.add("recognizer stopRecording (not recording)");
    co_return QString();
  }
  log_.add("recognizer stopRecording");
  recording_ = false;
  // Bumping the generation cancels a start still waiting out its delay.
  ++generation_;
  QString text = std::exchange(recordingText_, QString());
  co_await platform::after(loop_, transcriptionSeconds);
  // Texts are joined with one space, so transcript "hello" plus stop text "world" gives "hello
  // world". An empty text leaves the transcript unchanged but is still logged.
  if (!text.isEmpty()) transcript_ = transcript_.isEmpty() ? text : transcript_ + ' ' + text;
  log_.add("recognizer transcribed " + quoted(text));
  co_return text;
}

void RecordingRecognizer::clearTranscript() {
  log_.add("recognizer clearTranscript");
  // Only a running recording with text counts as dropped. Its text is cleared, so the later stop
  // returns nothing.
  if (recording_ && !recordingText_.isEmpty()) {
    ++droppedRecordings;
    recordingText_.clear();
  }
  transcript_.clear();
}

// ---- indicators ----

void RecordingIndicators::setVoiceVisualizationEnabled(bool enabled) {
  log_.add(std::string("indicator voiceVisualizationEnabled=") + (enabled ? "true" : "false"));
}

void RecordingIndicators::setVoiceVisualizationStyle(murmel::VoiceVisualizationStyle style) {
  log_.add("indicator voiceVisualizationStyle=" + murmel::label(style).toStdString());
}

void RecordingIndicators::showBusyCursor(murmel::ProcessingIndicatorStyle style) {
  log_.add("indicator showBusyCursor " + murmel::label(style).toStdString());
}

void RecordingIndicators::showNotice(const QString& text) {
  log_.add("indicator showNotice " + quoted(text));
}

void RecordingIndicators::showHoldProgress(double progress) {
  log_.add("indicator showHoldProgress " + QString::number(progress, 'f', 2).toStdString());
}

// ---- clipboard, sounds, login item, activation policy, marker ----

void RecordingClipboard::setContents(const platform::ClipboardContents& contents) {
  contents_ = contents;
  // Only non-empty contents count as ours. copyFromAnotherProgram replaces them without logging.
  ours_ = !contents.isEmpty();
  log_.add("clipboard " + quoted(contents.text()));
}

void RecordingClipboard::copyFromAnotherProgram(const QString& text) {
  contents_ = platform::ClipboardContents::fromText(text);
  ours_ = false;
}

namespace {
class LoggingCue final : public platform::SoundCue {
 public:
  // Holds a reference, so the log must outlive every cue made from it; only play is logged.
  LoggingCue(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  void prepare() override {}
  void stop() override {}
  void play() override { log_.add("chime " + name_); }

 private:
  EventLog& log_;
  std::string name_;
};
}  // namespace

std::unique_ptr<platform::SoundCue> RecordingSounds::makeCue(const QString& name) {
  return std::make_unique<LoggingCue>(log_, name.toStdString());
}

std::optional<QString> FakeLoginItem::registerItem() {
  calls.push_back("register");
  // With a failure scripted, the state stays as it was and the reason is returned; each attempt is
  // still listed in calls.
  if (failure) return failure;
  enabled = true;
  // A successful registration clears the missing program, so isEnabled turns true.
  missing.reset();
  return std::nullopt;
}

std::optional<QString> FakeLoginItem::unregisterItem() {
  calls.push_back("unregister");
  if (failure) return failure;
  enabled = false;
  return std::nullopt;
}

void RecordingActivationPolicy::setActivationPolicy(Policy policy) {
  log_.add(policy == Policy::regular ? "policy regular" : "policy accessory");
}

void LoggingMarker::create() {
  // Logged before the base call, so the entry precedes whatever the real marker does.
  log_.add("marker create");
  RecordingMarker::create();
}

void LoggingMarker::remove() {
  log_.add("marker remove");
  RecordingMarker::remove();
}

}  // namespace testsupport
