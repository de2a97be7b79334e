// AT-SPI's headers come first: GLib's D-Bus headers use "signals" as a name, which Qt's keywords
// would turn into something else.
#include <atspi/atspi.h>

#include "Platform/Accessibility/AtspiFocusedElement.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace platform {

namespace {

struct GObjectRelease {
  void operator()(void* object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, GObjectRelease>;

// Runs a request that reports failure through a GError; true when it succeeded.
template <typename Request>
bool succeeded(Request request) {
  GError* error = nullptr;
  request(&error);
  if (!error) return true;
  g_error_free(error);
  return false;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  std::unique_ptr<AtspiStateSet, GObjectRelease> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

std::optional<QRectF> rectOf(AtspiRect* rect) {
  if (!rect) return std::nullopt;
  QRectF result(rect->x, rect->y, rect->width, rect->height);
  g_free(rect);
  return result;
}

// The accessible application of the process, among the desktop's children.
Accessible applicationOf(qint64 pid) {
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  gint count = 0;
  if (!succeeded([&](GError** e) { count = atspi_accessible_get_child_count(desktop.get(), e); })) {
    return nullptr;
  }
  for (gint i = 0; i < count; ++i) {
    Accessible application;
    guint applicationPid = 0;
    bool answered = succeeded([&](GError** e) {
      application.reset(atspi_accessible_get_child_at_index(desktop.get(), i, e));
      if (application && !*e)
        applicationPid = atspi_accessible_get_process_id(application.get(), e);
    });
    if (answered && application && applicationPid == pid) return application;
  }
  return nullptr;
}

// Depth first through the objects on screen, looking at no more than `budget` objects.
Accessible findFocused(AtspiAccessible* node, int& budget, bool isApplication) {
  if (--budget < 0) return nullptr;
  if (!isApplication) {
    if (hasState(node, ATSPI_STATE_FOCUSED))
      return Accessible(ATSPI_ACCESSIBLE(g_object_ref(node)));
    if (!hasState(node, ATSPI_STATE_SHOWING)) return nullptr;
  }
  gint count = 0;
  if (!succeeded([&](GError** e) { count = atspi_accessible_get_child_count(node, e); })) {
    return nullptr;
  }
  for (gint i = 0; i < count && budget > 0; ++i) {
    Accessible child;
    if (!succeeded(
            [&](GError** e) { child.reset(atspi_accessible_get_child_at_index(node, i, e)); }) ||
        !child) {
      continue;
    }
    if (auto found = findFocused(child.get(), budget, false)) return found;
  }
  return nullptr;
}

std::optional<QRectF> characterExtents(AtspiText* text, gint offset) {
  AtspiRect* rect = nullptr;
  if (!succeeded([&](GError** e) {
        rect = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, e);
      })) {
    if (rect) g_free(rect);
    return std::nullopt;
  }
  return rectOf(rect);
}

// A character with no height has no place on screen: toolkits answer so for the offset after the
// last character, where there is no character.
bool hasPlace(const std::optional<QRectF>& extents) {
  return extents && extents->height() > 0;
}

bool isLineBreak(AtspiText* text, gint offset) {
  gchar* raw = nullptr;
  if (!succeeded([&](GError** e) { raw = atspi_text_get_text(text, offset, offset + 1, e); })) {
    return false;
  }
  const QString character = QString::fromUtf8(raw);
  g_free(raw);
  return character == QLatin1String("\n") || character == QLatin1String("\r") ||
         character == QChar(0x2028) || character == QChar(0x2029);
}

// Where the caret stands: the extents of the character after it, or, where there is none (the
// caret after the last character), the right edge of the character before it, as wide as a caret
// (0). A caret after a line break stands on the next line, where no character tells its place.
std::optional<QRectF> caretExtents(AtspiAccessible* object) {
  std::unique_ptr<AtspiText, GObjectRelease> text(atspi_accessible_get_text_iface(object));
  if (!text) return std::nullopt;
  gint offset = -1;
  if (!succeeded([&](GError** e) { offset = atspi_text_get_caret_offset(text.get(), e); }) ||
      offset < 0) {
    return std::nullopt;
  }
  auto atCaret = characterExtents(text.get(), offset);
  if (hasPlace(atCaret) || offset == 0 || isLineBreak(text.get(), offset - 1)) return atCaret;
  auto before = characterExtents(text.get(), offset - 1);
  if (!hasPlace(before)) return atCaret;
  return QRectF(before->right(), before->y(), 0, before->height());
}

std::optional<QRectF> componentExtents(AtspiAccessible* object) {
  std::unique_ptr<AtspiComponent, GObjectRelease> component(
      atspi_accessible_get_component_iface(object));
  if (!component) return std::nullopt;
  AtspiRect* rect = nullptr;
  if (!succeeded([&](GError** e) {
        rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, e);
      })) {
    if (rect) g_free(rect);
    return std::nullopt;
  }
  return rectOf(rect);
}

// Whether a session bus can be reached without starting one: libdbus would otherwise try to
// launch a bus of its own for us.
bool sessionBusConfigured() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath("bus"));
}

// The focused object of the program whose window is active.
Accessible focusedObject(ActiveWindow& activeWindow) {
  auto active = activeWindow.current();
  // Our own objects are answered by this very thread, which would be waiting for the answer.
  if (!active || active->pid == 0 || active->pid == getpid()) return nullptr;
  Accessible application = applicationOf(active->pid);
  if (!application) return nullptr;
  int budget = AtspiFocusedElement::searchLimit;
  return findFocused(application.get(), budget, true);
}

}  // namespace

bool AtspiFocusedElement::connect() {
  if (bus_ == Bus::untried) {
    // 0: connected now; 1: connected earlier in this process; 2: no accessibility bus.
    bus_ = sessionBusConfigured() && atspi_init() != 2 ? Bus::connected : Bus::missing;
  }
  return bus_ == Bus::connected;
}

std::optional<FocusedElementGeometry> AtspiFocusedElement::geometry() {
  if (!connect()) return std::nullopt;
  Accessible focused = focusedObject(activeWindow_);
  if (!focused) return std::nullopt;
  return FocusedElementGeometry{.caret = caretExtents(focused.get()),
                                .frame = componentExtents(focused.get())};
}

bool AtspiFocusedElement::isTerminal() {
  if (!connect()) return false;
  Accessible focused = focusedObject(activeWindow_);
  if (!focused) return false;
  AtspiRole role = ATSPI_ROLE_INVALID;
  return succeeded([&](GError** e) { role = atspi_accessible_get_role(focused.get(), e); }) &&
         role == ATSPI_ROLE_TERMINAL;
}

}  // namespace platform
