#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Input/DictationKey.h"
#include "Platform/Input/InputPoller.h"
#include "Platform/Input/KeyGrab.h"
#include "Platform/MainLoop/MainLoop.h"

typedef struct _XDisplay Display;

namespace platform {

// Takes the dictation key from every other program with a passive X11 grab on the root window,
// made for each combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock) so that a lit
// lock does not let the key through. X11 numbers keys as the kernel code plus 8 and knows none
// above 255, so keys like KEY_DICTATE cannot be grabbed this way. The input poller's thread reads
// the grab's connection and hands each transition of the key to the main loop.
class X11KeyGrab final : public KeyGrab {
 public:
  X11KeyGrab(MainLoop& loop, InputPoller& poller, DictationKey key);
  ~X11KeyGrab() override;
  X11KeyGrab(const X11KeyGrab&) = delete;
  X11KeyGrab& operator=(const X11KeyGrab&) = delete;

  bool start(Handlers handlers) override;
  void stop() override;
  // Connects and grabs again after the connection to the X server was lost.
  void reenable() override;
  std::string failureReason() const override { return failureReason_; }
  bool keymapHasKey() const override { return keymapHasKey_; }

  // Whether this session's X server can show the key at all; makes no connection.
  bool canSeeKey() const;

 private:
  bool grab();
  void ungrab();

  MainLoop& loop_;
  InputPoller& poller_;
  DictationKey key_;
  Handlers handlers_;
  std::string failureReason_;
  bool keymapHasKey_ = true;  // until a grab's keymap says otherwise
  Display* display_ = nullptr;
  std::vector<unsigned int> modifierSets_;   // the lock combinations grabbed
  std::shared_ptr<bool> live_;               // false once stopped: queued events are dropped
  std::shared_ptr<std::atomic<bool>> lost_;  // set by the poll thread when the connection broke
  InputPoller::Id reading_ = 0;              // the connection's registration with the poller
};

}  // namespace platform
