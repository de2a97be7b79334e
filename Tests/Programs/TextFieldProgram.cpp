// A window with one text field, for tests that type or paste into another program. It prints
// "ready <X window id>" once the field has the keyboard focus, then "text <contents>" after
// every change, each line flushed at once. SIGTERM ends it.
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {

void printLine(const QString& line) {
  std::fputs((line + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Text field"));
  auto* field = new QLineEdit(&window);
  field->setObjectName(QStringLiteral("field"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(field);
  window.resize(400, 80);

  bool announced = false;
  auto announceWhenFocused = [&] {
    if (announced || !field->hasFocus()) return;
    announced = true;
    printLine(QStringLiteral("ready %1").arg(window.winId()));
  };
  QObject::connect(&app, &QApplication::focusChanged, &window, announceWhenFocused);
  QObject::connect(field, &QLineEdit::textChanged, &window,
                   [](const QString& text) { printLine(QStringLiteral("text ") + text); });

  window.show();
  // With no window manager the program must take the X focus itself.
  window.activateWindow();
  field->setFocus();
  announceWhenFocused();
  return app.exec();
}
