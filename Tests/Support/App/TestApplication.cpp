#include "Tests/Support/App/TestApplication.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

struct Current {
  std::string platform;
  std::string display;
  // Qt keeps a reference to argc and the argument strings for the application's life.
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  int argc = 0;
  std::unique_ptr<QApplication> application;
};

Current& current() {
  static Current* instance = new Current;  // outlives every test; never destroyed at exit
  return *instance;
}

}  // namespace

QApplication& TestApplication::offscreen() {
  return make("offscreen", "");
}

QApplication& TestApplication::onDisplay(const std::string& display) {
  return make("xcb", display);
}

std::string TestApplication::platform() {
  return current().application ? current().platform : std::string();
}

std::string TestApplication::display() {
  return current().application ? current().display : std::string();
}

void TestApplication::end() {
  auto& state = current();
  state.application.reset();
  state.platform.clear();
  state.display.clear();
}

void TestApplication::endOnDisplay(const std::string& display) {
  if (current().application && current().display == display) end();
}

QApplication& TestApplication::make(const std::string& platform, const std::string& display) {
  auto& state = current();
  if (state.application && state.platform == platform && state.display == display) {
    return *state.application;
  }
  end();
  if (QCoreApplication::instance() != nullptr) {
    throw std::logic_error(
        "the test program made a Qt application of its own; use TestApplication");
  }
  // Arguments, not the environment: the platform chosen here wins over QT_QPA_PLATFORM, and the
  // display over DISPLAY, without changing what child processes inherit.
  state.arguments = {"murmel-test", "-platform", platform};
  if (!display.empty()) {
    state.arguments.push_back("-display");
    state.arguments.push_back(display);
  }
  state.argv.clear();
  for (auto& argument : state.arguments) state.argv.push_back(argument.data());
  state.argv.push_back(nullptr);
  state.argc = static_cast<int>(state.arguments.size());
  state.application = std::make_unique<QApplication>(state.argc, state.argv.data());
  state.platform = platform;
  state.display = display;
  return *state.application;
}

}  // namespace testsupport
