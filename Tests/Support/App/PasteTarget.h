#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace testsupport {

// A small Qt program of the tests that another process pastes into: one window with a focused
// line edit. Its test program runs it when started with `--paste-target` (see
// runPasteTargetIfAsked). It speaks in lines:
//   out "ready <window id>"  once its window is shown and its field has the focus
//   out "text <text>"        whenever the field's text changes
//   in  "copy <text>"        puts the text on the clipboard; out "copied"
//   in  "copy-rich <text>"   puts the text and a PNG image (the `sampleImage`) there; out "copied"
//   in  "caret <text>|<n>"   sets the field's text and cursor; out "caret <x> <y> <w> <h>", the
//                            cursor rectangle in global coordinates
//   in  "focus"              activates its window and focuses the field; out "focused"
//   in  "hide"               hides its window; out "hidden"
class PasteTarget {
 public:
  static constexpr const char* argument = "--paste-target";

  // Starts the program (our own test binary) with the environment; waits for "ready".
  PasteTarget(const QString& program, const QProcessEnvironment& environment);
  ~PasteTarget();

  bool isReady() const { return windowId_ != 0; }
  quint64 windowId() const { return windowId_; }
  qint64 pid() const { return process_.processId(); }
  const QString& failure() const { return failure_; }

  void send(const QString& line);
  // Waits (running the event loop) for the next line that starts with the prefix; gives the rest.
  std::optional<QString> waitForLine(const QString& prefix, int milliseconds = 10000);
  // Waits until the field shows exactly this text.
  bool waitForText(const QString& text, int milliseconds = 10000);
  QString lastText() const { return lastText_; }

 private:
  void readLines();
  QProcess process_;
  QStringList lines_;
  QString lastText_;
  quint64 windowId_ = 0;
  QString failure_;
};

// The image the target puts on the clipboard with "copy-rich", as PNG.
QByteArray samplePng();

// When the arguments ask for the paste target, runs it and gives its exit status.
std::optional<int> runPasteTargetIfAsked(int argc, char** argv);

}  // namespace testsupport
