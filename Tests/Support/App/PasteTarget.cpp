/*
 * Drives a child Qt program that holds a single text field. It speaks a line protocol: commands go
 * to the child's stdin and replies come back on its stdout. The child is the test executable
 * itself, run through runPasteTargetIfAsked() when PasteTarget::argument is on its command line.
 * The constructor waits for "ready <window id>" and sets failure_ on any error. Every edit of the
 * field is reported as "text ...", and waitForText() watches for it.
 */
#include "Tests/Support/App/PasteTarget.h"

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace testsupport {

// An 8×6 gradient; channel values reach at most 210 and 200, so they stay in range.
QByteArray samplePng() {
  QImage image(8, 6, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(30 * x, 40 * y, 200));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

PasteTarget::PasteTarget(const QString& program, const QProcessEnvironment& environment) {
  process_.setProcessEnvironment(environment);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Connected before start() so that no early output is missed.
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
  process_.start(program, {argument});
  if (!process_.waitForStarted(10000)) {
    failure_ = "the paste target did not start";
    return;
  }
  auto ready = waitForLine("ready ");
  if (!ready) {
    failure_ = "the paste target did not show its window";
    return;
  }
  // An id that does not parse gives 0.
  windowId_ = ready->toULongLong();
}

PasteTarget::~PasteTarget() {
  // Asks the child to end first and kills it only if it takes more than 3 s.
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

void PasteTarget::send(const QString& line) {
  process_.write((line + "\n").toUtf8());
  process_.waitForBytesWritten(3000);
}

void PasteTarget::readLines() {
  while (process_.canReadLine()) {
    // canReadLine guarantees a whole line, so chopped(1) drops only the newline.
    QString line = QString::fromUtf8(process_.readLine()).chopped(1);
    // Only the latest field text is kept.
    if (line.startsWith("text ")) lastText_ = line.mid(5);
    lines_.append(line);
  }
}

// Returns the rest of the first line that starts with the prefix, dropping it and all lines before
// it. Returns nothing on timeout or when the child has exited.
std::optional<QString> PasteTarget::waitForLine(const QString& prefix, int milliseconds) {
  std::optional<QString> found;
  (void)QTest::qWaitFor(
      [&] {
        readLines();
        for (qsizetype i = 0; i < lines_.size(); ++i) {
          if (lines_[i].startsWith(prefix)) {
            found = lines_[i].mid(prefix.size());
            lines_.remove(0, i + 1);
            return true;
          }
        }
        // Stops waiting early once the child has exited.
        return process_.state() == QProcess::NotRunning;
      },
      milliseconds);
  return found;
}

bool PasteTarget::waitForText(const QString& text, int milliseconds) {
  return QTest::qWaitFor(
      [&] {
        readLines();
        return lastText_ == text;
      },
      milliseconds);
}

namespace {

// Flushes at once because the parent reads stdout through a pipe and waits for each line.
void say(const QString& line) {
  std::fputs((line + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

void answer(const QString& command, QWidget& window, QLineEdit& field) {
  if (command.startsWith("copy-rich ")) {
    // The clipboard takes ownership of the mime data.
    auto* data = new QMimeData;
    data->setText(command.mid(10));
    data->setData("image/png", samplePng());
    QGuiApplication::clipboard()->setMimeData(data);
    say("copied");
  } else if (command.startsWith("copy ")) {
    QGuiApplication::clipboard()->setText(command.mid(5));
    say("copied");
  } else if (command.startsWith("caret ")) {
    // "caret hello|2" sets the text to "hello" and the cursor to 2, then replies with the cursor
    // rectangle's global top-left corner, width and height. A missing part gives empty text or
    // position 0.
    auto parts = command.mid(6).split('|');
    field.setText(parts.value(0));
    field.setCursorPosition(parts.value(1).toInt());
    QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QPoint topLeft = field.mapToGlobal(cursor.topLeft());
    say(QString("caret %1 %2 %3 %4")
            .arg(topLeft.x())
            .arg(topLeft.y())
            .arg(cursor.width())
            .arg(cursor.height()));
  } else if (command == "focus") {
    window.show();
    window.activateWindow();
    field.setFocus();
    bool focused =
        QTest::qWaitFor([&] { return field.hasFocus() && window.isActiveWindow(); }, 5000);
    say(focused ? "focused" : "not focused");
  } else if (command == "hide") {
    window.hide();
    say("hidden");
  }
}

int runPasteTarget(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("paste target");
  auto* field = new QLineEdit(&window);
  field->setAccessibleName("paste field");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(field);
  window.resize(400, 80);
  window.move(100, 100);
  QObject::connect(field, &QLineEdit::textChanged,
                   [](const QString& text) { say("text " + text); });

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or an error means the parent is gone, so the child quits.
    if (got <= 0) {
      application.quit();
      return;
    }
    pending.append(buffer, got);
    qsizetype end;
    // Handles every complete line; a partial line stays in `pending` until the rest arrives.
    while ((end = pending.indexOf('\n')) >= 0) {
      answer(QString::fromUtf8(pending.left(end)), window, *field);
      pending.remove(0, end + 1);
    }
  });

  window.show();
  window.activateWindow();
  field->setFocus();
  // Exits with code 2 without ever saying "ready", so the parent's wait sees the exit.
  if (!QTest::qWaitFor([&] { return field->hasFocus() && window.isActiveWindow(); }, 10000)) {
    return 2;
  }
  say(QString("ready %1").arg(window.winId()));
  return application.exec();
}

}  // namespace

std::optional<int> runPasteTargetIfAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Any position after the program name selects the child mode.
    if (QString(argv[i]) == PasteTarget::argument) return runPasteTarget(argc, argv);
  }
  return std::nullopt;
}

}  // namespace testsupport
