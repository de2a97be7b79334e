#pragma once

#include <QClipboard>
#include <QObject>
#include <memory>
#include <set>

#include "Platform/Desktop/Clipboard/Clipboard.h"
#include "Platform/Desktop/Display/X11Display.h"

namespace platform {

// The clipboard through QClipboard, or X11's primary selection (the text last selected, which a
// middle click pastes) in the same way. On Qt's xcb platform, with a display connection of our
// own to name atoms, it also sees another program fetch what we put there: Qt answers each
// selection request right after the application's native event filters have seen it.
class QtClipboard final : public Clipboard {
 public:
  enum class Selection { clipboard, primary };

  explicit QtClipboard(std::shared_ptr<X11Display> display,
                       Selection selection = Selection::clipboard);
  ~QtClipboard() override;
  QtClipboard(const QtClipboard&) = delete;
  QtClipboard& operator=(const QtClipboard&) = delete;

  ClipboardContents contents() override;
  void setContents(const ClipboardContents& contents) override;
  bool holdsOurContents() override;
  bool watchFetches(std::function<void()> fetched) override;
  void stopWatchingFetches() override;

 private:
  class FetchFilter;
  void noteFetch(quint64 generation);
  QClipboard::Mode mode() const;

  std::shared_ptr<X11Display> display_;
  Selection selection_;
  std::unique_ptr<FetchFilter> filter_;  // only on the xcb platform with a display
  QObject context_;                      // drops fetch notices still queued when we go
  quint64 lastGeneration_ = 0;
  quint64 generation_ = 0;  // of what we hold on the clipboard; 0 for nothing
  std::set<unsigned long> servedTargets_;
  std::function<void()> fetched_;
};

}  // namespace platform
