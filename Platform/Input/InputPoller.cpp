#include "Platform/Input/InputPoller.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Device nodes are made, removed and renamed by udev; their permissions are set after they appear.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM;

}  // namespace

InputPoller::InputPoller() {
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  thread_ = std::thread(&InputPoller::run, this);
}

InputPoller::~InputPoller() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  if (inotify_ >= 0) ::close(inotify_);  // takes every folder watch with it
  if (wake_ >= 0) ::close(wake_);
}

InputPoller::Id InputPoller::add(int descriptor, Ready ready) {
  Id id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    registrations_[id] = {.descriptor = descriptor,
                          .ready = std::make_shared<Ready>(std::move(ready))};
  }
  wake();
  return id;
}

void InputPoller::callSoon(Id id) {
  {
    std::lock_guard lock(mutex_);
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    it->second.callSoon = true;
  }
  wake();
}

InputPoller::Id InputPoller::watchFolder(const std::filesystem::path& folder,
                                         FolderChanged changed) {
  if (inotify_ < 0) return 0;
  // Under the lock, so that the last removal of the same folder cannot drop the watch between
  // its making here and its recording.
  std::lock_guard lock(mutex_);
  int watch = ::inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
  if (watch < 0) return 0;
  Id id = nextId_++;
  folders_[id] = {.watch = watch, .changed = std::make_shared<FolderChanged>(std::move(changed))};
  return id;
}

void InputPoller::remove(Id id) {
  if (id == 0) return;
  bool wasPolled = false;
  {
    std::unique_lock lock(mutex_);
    wasPolled = registrations_.erase(id) > 0;
    if (auto it = folders_.find(id); it != folders_.end()) {
      int watch = it->second.watch;
      folders_.erase(it);
      bool shared = std::any_of(folders_.begin(), folders_.end(),
                                [watch](const auto& entry) { return entry.second.watch == watch; });
      if (!shared) ::inotify_rm_watch(inotify_, watch);
    }
    if (!onPollThread()) finished_.wait(lock, [&] { return running_ != id; });
  }
  // The poll thread stops waiting on the descriptor, which its owner is about to close.
  if (wasPolled && !onPollThread()) wake();
}

void InputPoller::wake() {
  if (wake_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
}

void InputPoller::run() {
  Round round;
  while (wait(round)) {
    for (const Due& due : round.due) call(due);
    if (round.foldersChanged) readFolderChanges();
  }
}

// Waits until a descriptor is ready, a callback was asked for, or the registrations changed.
// False once the poller is going away.
bool InputPoller::wait(Round& round) {
  round = {};
  std::vector<pollfd> waits{{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
  std::vector<Id> polled;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    for (auto& [id, registration] : registrations_) {
      waits.push_back({registration.descriptor, POLLIN, 0});
      polled.push_back(id);
      if (registration.callSoon) round.due.push_back({id, 0});
      registration.callSoon = false;
    }
  }
  // Without a wake descriptor, changes are taken up every tenth of a second instead.
  int timeout = !round.due.empty() ? 0 : wake_ < 0 ? 100 : -1;
  if (::poll(waits.data(), waits.size(), timeout) < 0) return errno == EINTR;
  if ((waits[0].revents & POLLIN) != 0) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t read = ::read(wake_, &count, sizeof count);
  }
  for (size_t i = 0; i < polled.size(); ++i) {
    short events = waits[i + 2].revents;
    if (events == 0) continue;
    auto asked = std::find_if(round.due.begin(), round.due.end(),
                              [&](const Due& due) { return due.id == polled[i]; });
    if (asked != round.due.end()) {
      asked->events |= events;
    } else {
      round.due.push_back({polled[i], events});
    }
  }
  round.foldersChanged = waits[1].revents != 0;
  return true;
}

void InputPoller::call(const Due& due) {
  std::shared_ptr<Ready> ready;
  {
    std::lock_guard lock(mutex_);
    auto it = registrations_.find(due.id);
    if (it == registrations_.end()) return;  // removed since the wait began
    ready = it->second.ready;
    running_ = due.id;
  }
  bool keep = (*ready)(due.events) && (due.events & POLLNVAL) == 0;
  std::lock_guard lock(mutex_);
  running_ = 0;
  if (!keep) registrations_.erase(due.id);
  finished_.notify_all();
}

void InputPoller::readFolderChanges() {
  std::map<int, std::vector<FolderChange>> byWatch;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t count = ::read(inotify_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    for (ssize_t offset = 0; offset < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events without a name are about the folder itself (or an overflow of the queue).
      if (event->len == 0) continue;
      bool removed = (event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
      byWatch[event->wd].push_back({.name = event->name, .removed = removed});
    }
  }
  std::vector<std::pair<Id, int>> watchers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, folder] : folders_) {
      if (byWatch.contains(folder.watch)) watchers.emplace_back(id, folder.watch);
    }
  }
  for (const auto& [id, watch] : watchers) handOn(id, byWatch[watch]);
}

void InputPoller::handOn(Id id, const std::vector<FolderChange>& changes) {
  std::shared_ptr<FolderChanged> changed;
  {
    std::lock_guard lock(mutex_);
    auto it = folders_.find(id);
    if (it == folders_.end()) return;  // removed by an earlier callback
    changed = it->second.changed;
    running_ = id;
  }
  (*changed)(changes);
  std::lock_guard lock(mutex_);
  running_ = 0;
  finished_.notify_all();
}

}  // namespace platform
