#pragma once

#include <QString>
#include <coroutine>

#include "Platform/Desktop/Clipboard/Clipboard.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"

namespace murmel {

struct ClipboardHandoffSettings {
  // Longest wait for the paste target to fetch the text, where fetches can be seen (X11).
  double fetchLimit = 2.0;
  // The wait where they cannot be seen.
  double pauseWithoutWatch = 0.5;
};

// The clipboard lent to one paste: what it held is kept aside in every format, the text goes in
// its place, and what it held comes back once the paste target has fetched the text, unless
// someone has put something else there meanwhile.
//
// The paste goes:
//   ClipboardHandoff handoff(clipboard, loop, transcript);   // keep what was there, put the text
//   ... activate the target, wait ...
//   handoff.expectPaste();                                    // right before Ctrl+V
//   bool pasted = co_await accessibility.pasteText(transcript);
//   ... when pasted:
//   co_await handoff.waitForPasteFetch();                     // fetched, or the limit passed
//   bool restored = handoff.restore();                        // only while the text is still ours
// The handoff must outlive a wait on it.
class ClipboardHandoff {
 public:
  ClipboardHandoff(platform::Clipboard& clipboard, platform::MainLoop& loop, const QString& text,
                   ClipboardHandoffSettings settings = {});
  ~ClipboardHandoff();
  ClipboardHandoff(const ClipboardHandoff&) = delete;
  ClipboardHandoff& operator=(const ClipboardHandoff&) = delete;

  // What the clipboard held before; empty when it held nothing.
  const platform::ClipboardContents& saved() const { return saved_; }

  // Starts looking for the paste target's fetch of the text. A fetch before this call (a
  // clipboard manager copying each new clipboard) is not the paste.
  void expectPaste();
  // Resumes once a program fetched the text after expectPaste(), or when the limit has passed
  // (at once when the fetch has already happened).
  platform::Task<void> waitForPasteFetch();
  bool pasteFetched() const { return fetched_; }

  // Gives the saved contents back, only while the clipboard still holds our text: a copy made
  // meanwhile is never overwritten. With nothing saved there is nothing to give back and the text
  // stays. True when the contents were given back; they are given back once.
  bool restore();
  bool isGivenBack() const { return restored_; }

 private:
  struct FetchAwaiter;
  void fetchSeen();
  void resumeWaiter();

  platform::Clipboard& clipboard_;
  platform::MainLoop& loop_;
  ClipboardHandoffSettings settings_;
  platform::ClipboardContents saved_;
  bool watching_ = false;
  bool fetched_ = false;
  bool restored_ = false;
  std::coroutine_handle<> waiter_;
  platform::TimerHandle limit_;
};

}  // namespace murmel
