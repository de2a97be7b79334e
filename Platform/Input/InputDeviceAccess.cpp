#include "Platform/Input/InputDeviceAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "Platform/Desktop/Logging/ConsoleLog.h"

namespace platform {

namespace {

// Asks the desktop's notification service to show the prompt; the words also go to standard
// error, for desktops without one and for users who start the program from a terminal.
void notifyDesktop(const InputDeviceAccess::Prompt& prompt) {
  ConsoleLog::err("⚠️  " + prompt.title + ": " + prompt.body);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
  notify << QString("murmel") << 0u << QString("input-keyboard")
         << QString::fromStdString(prompt.title) << QString::fromStdString(prompt.body)
         << QStringList() << QVariantMap() << -1;
  bus.send(notify);
}

}  // namespace

InputDeviceAccess::InputDeviceAccess(Options options) : options_(std::move(options)) {
  if (!options_.show) options_.show = notifyDesktop;
}

InputDeviceAccess::Prompt InputDeviceAccess::prompt(SessionType session) {
  std::string why = session == SessionType::wayland
                        ? "In a Wayland session other programs' keys reach murmel only through "
                          "the input devices. "
                        : "";
  return {.title = "murmel needs access to input devices",
          .body = why +
                  "To use the dictation key, join the \"input\" group (for example with "
                  "\"sudo usermod -aG input $USER\"), then log out and log in again."};
}

bool InputDeviceAccess::hasAccess() {
  if (options_.keyNeedsNoAccess && options_.keyNeedsNoAccess()) return true;
  return canReadAnInputDevice();
}

bool InputDeviceAccess::requestAccess() {
  bool granted = hasAccess();
  if (!granted) options_.show(prompt(options_.session));
  return granted;
}

bool InputDeviceAccess::canReadAnInputDevice() const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(options_.folder, error)) {
    if (entry.path().filename().string().rfind("event", 0) != 0) continue;
    // The effective ids decide what open() allows, and a group joined since login does not count
    // until the next login: this asks about this very process.
    if (::faccessat(AT_FDCWD, entry.path().c_str(), R_OK, AT_EACCESS) == 0) return true;
  }
  return false;
}

}  // namespace platform
