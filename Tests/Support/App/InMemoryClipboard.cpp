/*
 * A clipboard that the test edits directly. It records every write we make and keeps at most one
 * fetch callback.
 */
#include "Tests/Support/App/InMemoryClipboard.h"

namespace testsupport {

void InMemoryClipboard::setContents(const platform::ClipboardContents& contents) {
  // A new write drops any fetch watch set up for the previous contents.
  fetched_ = nullptr;
  contents_ = contents;
  // Writing empty contents does not count as holding our contents.
  ours_ = !contents.isEmpty();
  written_.push_back(contents);
}

bool InMemoryClipboard::watchFetches(std::function<void()> fetched) {
  if (!canWatch_) return false;
  fetched_ = std::move(fetched);
  return true;
}

void InMemoryClipboard::copyFromAnotherProgram(const platform::ClipboardContents& contents) {
  fetched_ = nullptr;
  contents_ = contents;
  ours_ = false;
}

void InMemoryClipboard::fetchFromAnotherProgram() {
  // The exchange means a watch fires at most once. The callback may register a new watch without
  // it being cleared straight afterwards.
  if (auto fetched = std::exchange(fetched_, nullptr)) fetched();
}

}  // namespace testsupport
