#pragma once

#include <vector>

#include "Platform/Desktop/Clipboard/Clipboard.h"

namespace testsupport {

// A clipboard held in memory. The test plays the other programs: one copying something (the
// clipboard is then no longer ours) or fetching what we put there.
class InMemoryClipboard final : public platform::Clipboard {
 public:
  platform::ClipboardContents contents() override { return contents_; }
  void setContents(const platform::ClipboardContents& contents) override;
  bool holdsOurContents() override { return ours_; }
  bool watchFetches(std::function<void()> fetched) override;
  void stopWatchingFetches() override { fetched_ = nullptr; }

  // Another program copies these.
  void copyFromAnotherProgram(const platform::ClipboardContents& contents);
  // Another program fetches the data of what we put there.
  void fetchFromAnotherProgram();
  void canWatchFetches(bool can) { canWatch_ = can; }
  bool isWatching() const { return static_cast<bool>(fetched_); }

  // Everything we put there, in order.
  const std::vector<platform::ClipboardContents>& written() const { return written_; }

 private:
  platform::ClipboardContents contents_;
  bool ours_ = false;
  bool canWatch_ = true;
  std::function<void()> fetched_;
  std::vector<platform::ClipboardContents> written_;
};

}  // namespace testsupport
