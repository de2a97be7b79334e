#include "Platform/Input/X11KeyGrab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace platform {

namespace {

constexpr int kX11KeycodeOffset = 8;  // X11 key code = kernel key code + 8
constexpr int kMaxX11Keycode = 255;

bool isWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland != nullptr && *wayland != '\0') ||
         (type != nullptr && std::strcmp(type, "wayland") == 0);
}

// X reports a refused grab later, as an error event: this handler catches the errors of the one
// connection being checked and leaves those of every other connection to the handler before it.
struct ErrorCatch {
  static inline Display* checked = nullptr;
  static inline int firstError = 0;
  static inline XErrorHandler previous = nullptr;

  static int handle(Display* display, XErrorEvent* error) {
    if (display == checked) {
      if (firstError == 0) firstError = error->error_code;
      return 0;
    }
    return previous != nullptr ? previous(display, error) : 0;
  }

  explicit ErrorCatch(Display* display) {
    checked = display;
    firstError = 0;
    previous = XSetErrorHandler(&ErrorCatch::handle);
  }
  ~ErrorCatch() {
    XSetErrorHandler(previous);
    checked = nullptr;
  }
  // Waits until the server has handled every request sent, then tells the first error.
  int sync(Display* display) const {
    XSync(display, False);
    return firstError;
  }
};

// Xlib ends the program when a connection breaks, unless the handler for that returns and the
// connection's exit handler does too. This handler returns for the grab's connections and leaves
// every other connection to the handler before it.
class LostConnections {
 public:
  static void add(Display* display) {
    std::lock_guard lock(mutex_);
    if (!installed_) {
      previous_ = XSetIOErrorHandler(&LostConnections::handle);
      installed_ = true;
    }
    displays_.insert(display);
    XSetIOErrorExitHandler(display, &LostConnections::stayAlive, nullptr);
  }
  static void remove(Display* display) {
    std::lock_guard lock(mutex_);
    displays_.erase(display);
  }
  // Closing a broken connection can block for good inside Xlib, so it is kept, unused, instead.
  static void abandon(Display* display) {
    std::lock_guard lock(mutex_);
    // Never destroyed, so that they stay referenced (and not reported as leaked) at exit.
    static auto* abandoned = new std::vector<Display*>;
    abandoned->push_back(display);
  }

 private:
  static int handle(Display* display) {
    XIOErrorHandler previous;
    {
      std::lock_guard lock(mutex_);
      if (displays_.contains(display)) return 0;
      previous = previous_;
    }
    return previous != nullptr ? previous(display) : 0;
  }
  static void stayAlive(Display*, void*) {}

  static inline std::mutex mutex_;
  static inline bool installed_ = false;
  static inline XIOErrorHandler previous_ = nullptr;
  static inline std::set<Display*> displays_;
};

unsigned int modifierMaskOf(Display* display, KeySym symbol) {
  KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned int mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Whether the server's keymap gives the key code a symbol in its first group, as every layout
// does for the keys its keyboards have.
bool keymapHasSymbolFor(Display* display, int keycode) {
  int least = 0;
  int greatest = 0;
  XDisplayKeycodes(display, &least, &greatest);
  if (keycode < least || keycode > greatest) return false;
  return XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0) != NoSymbol;
}

// Every combination of the lock modifiers, so that the key is grabbed whichever locks are lit.
std::vector<unsigned int> lockCombinations(Display* display) {
  unsigned int locks[] = {LockMask, modifierMaskOf(display, XK_Num_Lock),
                          modifierMaskOf(display, XK_Scroll_Lock)};
  std::set<unsigned int> sets;
  for (unsigned int pick = 0; pick < 8; ++pick) {
    unsigned int mask = 0;
    for (int bit = 0; bit < 3; ++bit) {
      if ((pick & (1u << bit)) != 0) mask |= locks[bit];
    }
    sets.insert(mask);
  }
  return {sets.begin(), sets.end()};
}

// Reads the grab's connection on the poll thread. It holds copies of what it needs, so that the
// grab can drop its own on the main thread meanwhile.
class ConnectionReader {
 public:
  ConnectionReader(Display* display, unsigned int keycode, KeyGrab::Handlers handlers,
                   std::shared_ptr<PostTarget> target, std::shared_ptr<bool> live,
                   std::shared_ptr<std::atomic<bool>> lost)
      : display_(display),
        keycode_(keycode),
        handlers_(std::move(handlers)),
        target_(std::move(target)),
        live_(std::move(live)),
        lost_(std::move(lost)) {}

  // Hands on the transitions of the key waiting on the connection; false once it broke.
  bool operator()(short events) const {
    if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      *lost_ = true;
      if (handlers_.onDisabled) deliver(handlers_.onDisabled);
      return false;
    }
    // Xlib may hold events read already (during the grab's round trip, or with earlier ones).
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      bool press = event.type == KeyPress;
      if ((press || event.type == KeyRelease) && event.xkey.keycode == keycode_ &&
          handlers_.onKey) {
        auto transition = press ? KeyTransition::down : KeyTransition::up;
        deliver([onKey = handlers_.onKey, transition] { onKey(transition); });
      }
      // While the key is held the grab holds the whole keyboard, so other keys typed meanwhile
      // come here too: they are dropped, never kept.
    }
    return true;
  }

 private:
  void deliver(std::function<void()> work) const {
    target_->post([live = live_, work = std::move(work)] {
      if (*live) work();
    });
  }

  Display* display_;
  unsigned int keycode_;
  KeyGrab::Handlers handlers_;
  std::shared_ptr<PostTarget> target_;
  std::shared_ptr<bool> live_;
  std::shared_ptr<std::atomic<bool>> lost_;
};

}  // namespace

X11KeyGrab::X11KeyGrab(MainLoop& loop, InputPoller& poller, DictationKey key)
    : loop_(loop), poller_(poller), key_(std::move(key)) {}

X11KeyGrab::~X11KeyGrab() {
  stop();
}

bool X11KeyGrab::canSeeKey() const {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0' && !isWaylandSession() &&
         key_.code + kX11KeycodeOffset <= kMaxX11Keycode;
}

bool X11KeyGrab::start(Handlers handlers) {
  stop();
  handlers_ = std::move(handlers);
  failureReason_.clear();
  if (!grab()) return false;

  live_ = std::make_shared<bool>(true);
  lost_ = std::make_shared<std::atomic<bool>>(false);
  auto keycode = static_cast<unsigned int>(key_.code + kX11KeycodeOffset);
  reading_ =
      poller_.add(ConnectionNumber(display_),
                  ConnectionReader(display_, keycode, handlers_, loop_.postTarget(), live_, lost_));
  // Events may wait in Xlib's queue already, with nothing more to read on the connection.
  poller_.callSoon(reading_);
  return true;
}

bool X11KeyGrab::grab() {
  if (key_.code + kX11KeycodeOffset > kMaxX11Keycode) {
    failureReason_ = key_.name + " is beyond the key codes that X11 knows";
    return false;
  }
  if (isWaylandSession()) {
    failureReason_ = "a Wayland session shows X11 only the keys typed into X11 windows";
    return false;
  }
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    failureReason_ = "no X11 display could be opened";
    return false;
  }
  // A lost connection must not end the program (Xlib's default): the grab reports it instead.
  LostConnections::add(display_);
  auto keycode = static_cast<int>(key_.code + kX11KeycodeOffset);
  Window root = DefaultRootWindow(display_);
  modifierSets_ = lockCombinations(display_);
  ErrorCatch errors(display_);
  for (unsigned int modifiers : modifierSets_) {
    XGrabKey(display_, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  }
  // Held keys would otherwise repeat as release-and-press pairs, each one a short press.
  XkbSetDetectableAutoRepeat(display_, True, nullptr);
  int error = errors.sync(display_);
  if (error == 0) {
    keymapHasKey_ = keymapHasSymbolFor(display_, keycode);
    return true;
  }
  failureReason_ = error == BadAccess
                       ? "BadAccess: another program grabs " + key_.name
                       : "the X server refused the grab (error " + std::to_string(error) + ")";
  ungrab();
  return false;
}

void X11KeyGrab::ungrab() {
  if (display_ == nullptr) return;
  if (lost_ && *lost_) {
    LostConnections::abandon(std::exchange(display_, nullptr));
    return;
  }
  {
    ErrorCatch errors(display_);
    Window root = DefaultRootWindow(display_);
    auto keycode = static_cast<int>(key_.code + kX11KeycodeOffset);
    for (unsigned int modifiers : modifierSets_) XUngrabKey(display_, keycode, modifiers, root);
    errors.sync(display_);
  }
  XCloseDisplay(display_);
  LostConnections::remove(display_);
  display_ = nullptr;
}

void X11KeyGrab::stop() {
  if (live_) *live_ = false;
  live_.reset();
  poller_.remove(std::exchange(reading_, 0));  // the connection is the main thread's again
  ungrab();
  lost_.reset();
}

void X11KeyGrab::reenable() {
  if (!lost_ || !*lost_) return;  // X never takes a working grab back
  Handlers handlers = handlers_;
  start(std::move(handlers));
}

}  // namespace platform
