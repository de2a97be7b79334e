#include "Platform/Input/EvdevKeyReader.h"

#include <poll.h>

#include <utility>

namespace platform {

namespace {

bool isEventNode(const std::string& name) {
  return name.rfind("event", 0) == 0;
}

}  // namespace

EvdevKeyReader::EvdevKeyReader(MainLoop& loop, InputPoller& poller, DictationKey key,
                               Options options)
    : loop_(loop),
      poller_(poller),
      key_(std::move(key)),
      options_(std::move(options)),
      decoder_(key_.code) {
  if (!options_.open) {
    options_.open = [code = key_.code](const std::filesystem::path& node) {
      return openKeyboardReporting(node, code);
    };
  }
}

EvdevKeyReader::~EvdevKeyReader() {
  stop();
}

KeyReader::Status EvdevKeyReader::start(Handlers handlers) {
  stop();
  live_ = std::make_shared<bool>(true);
  deliver_ = [target = loop_.postTarget(), live = live_,
              onKey = std::move(handlers.onKey)](KeyTransition transition) {
    target->post([live, onKey, transition] {
      if (*live && onKey) onKey(transition);
    });
  };
  announce_ = [target = loop_.postTarget(), live = live_,
               onChanged = std::move(handlers.onDevicesChanged)](size_t devices) {
    target->post([live, onChanged, devices] {
      if (*live && onChanged) onChanged(devices);
    });
  };
  // Watch before listing, so that a keyboard arriving in between is not missed; the lock holds
  // back its change until the listing is done.
  std::lock_guard lock(mutex_);
  folderWatch_ = poller_.watchFolder(options_.folder,
                                     [this](const auto& changes) { followFolderChanges(changes); });
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(options_.folder, error)) {
    follow(entry.path().filename().string());
  }
  return {.devices = keyboards_.size(), .hotplug = folderWatch_ != 0};
}

void EvdevKeyReader::stop() {
  if (live_) *live_ = false;
  live_.reset();
  // No keyboard is added once the folder is no longer followed, and none is read once its
  // registration is gone: then nothing else touches them.
  poller_.remove(std::exchange(folderWatch_, 0));
  std::vector<InputPoller::Id> reading;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, keyboard] : keyboards_) reading.push_back(keyboard.reading);
  }
  for (InputPoller::Id id : reading) poller_.remove(id);
  std::lock_guard lock(mutex_);
  keyboards_.clear();
}

// Callers hold mutex_.
void EvdevKeyReader::follow(const std::string& name) {
  if (!isEventNode(name) || keyboards_.contains(name)) return;
  std::unique_ptr<KeyEventSource> source = options_.open(options_.folder / name);
  if (!source) return;
  const KeyEventSource* opened = source.get();
  InputPoller::Id reading = poller_.add(
      source->fd(), [this, name, opened](short events) { return read(name, opened, events); });
  keyboards_.emplace(name, Keyboard{std::move(source), reading});
}

// Callers hold mutex_ and are on the poll thread, so the removal does not wait.
void EvdevKeyReader::forget(const std::string& name) {
  auto it = keyboards_.find(name);
  if (it == keyboards_.end()) return;
  poller_.remove(it->second.reading);
  keyboards_.erase(it);
}

bool EvdevKeyReader::read(const std::string& name, const KeyEventSource* source, short events) {
  std::lock_guard lock(mutex_);
  auto it = keyboards_.find(name);
  if (it == keyboards_.end() || it->second.source.get() != source) return false;
  auto sink = [this](const input_event& event) {
    if (auto transition = decoder_.decode(event)) deliver_(*transition);
  };
  bool open = (events & POLLNVAL) == 0 && it->second.source->readReady(sink);
  if (open && (events & (POLLERR | POLLHUP)) == 0) return true;
  keyboards_.erase(it);  // unplugged, or its writer is gone; the poller drops its registration
  announceDevices();
  return false;
}

void EvdevKeyReader::followFolderChanges(const std::vector<InputPoller::FolderChange>& changes) {
  std::lock_guard lock(mutex_);
  size_t before = keyboards_.size();
  for (const InputPoller::FolderChange& change : changes) {
    if (change.removed) {
      forget(change.name);
    } else {
      follow(change.name);
    }
  }
  if (keyboards_.size() != before) announceDevices();
}

// Callers hold mutex_. In the order of the changes, since the main loop runs posts in order.
void EvdevKeyReader::announceDevices() {
  announce_(keyboards_.size());
}

}  // namespace platform
