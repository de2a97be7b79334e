#pragma once

#include <functional>

#include "Platform/Desktop/Clipboard/ClipboardContents.h"

namespace platform {

// The desktop's clipboard (on X11 the CLIPBOARD selection).
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // A copy of every format the clipboard offers now; empty when it holds nothing.
  virtual ClipboardContents contents() = 0;
  // Replaces the clipboard's whole contents with these, which we then hold. Empty contents clear
  // it, and then it holds nothing of ours.
  virtual void setContents(const ClipboardContents& contents) = 0;
  // True while the clipboard still holds what our last setContents() put there: nobody, neither
  // another program nor this one, has put anything on it since.
  virtual bool holdsOurContents() = 0;

  // Calls `fetched` (once, on the main thread, after the request has been answered) when another
  // program next fetches the data of what we put there, not merely the list of its formats.
  // Returns false where fetches cannot be seen (not an X11 clipboard); `fetched` is then never
  // called. A later setContents() or stopWatchingFetches() ends the watch.
  virtual bool watchFetches(std::function<void()> fetched) = 0;
  virtual void stopWatchingFetches() = 0;
};

}  // namespace platform
