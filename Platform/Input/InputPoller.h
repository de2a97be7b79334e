#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The one thread on which every input reader waits: it polls the descriptors registered with it
// (keyboards, touchpads, the X11 connection) and follows device folders with one inotify watch,
// and calls each registration's callback on that thread. Registrations are made and removed from
// any thread, the poll thread's own callbacks included; a wake descriptor (eventfd) makes the
// thread take up a change at once. The readers hand what they read to the main loop themselves.
// It outlives every reader that registers with it.
class InputPoller final {
 public:
  using Id = std::uint64_t;  // 0 is never a registration
  // Called on the poll thread with what poll() reported (POLLIN, POLLERR, POLLHUP, POLLNVAL; 0
  // for a call asked with callSoon()). Returns whether to go on watching the descriptor: false
  // once it has ended (the device is gone, the peer closed). A descriptor reporting POLLNVAL is
  // not open, so it is dropped whatever the callback returns.
  using Ready = std::function<bool(short events)>;

  // One entry of a watched folder that appeared, went, or changed its attributes (permissions
  // are often set just after a device node appears).
  struct FolderChange {
    std::string name;
    bool removed = false;  // deleted or moved away
  };
  // Called on the poll thread with the changes read together, in the order they happened.
  using FolderChanged = std::function<void(const std::vector<FolderChange>&)>;

  InputPoller();
  ~InputPoller();
  InputPoller(const InputPoller&) = delete;
  InputPoller& operator=(const InputPoller&) = delete;

  // Waits for the descriptor to become readable. The descriptor stays the caller's: it closes it
  // after remove() (or after its callback returned false).
  Id add(int descriptor, Ready ready);
  // Calls the registration's callback soon even when its descriptor has nothing to read: for a
  // connection whose library has already read input into a queue of its own (Xlib).
  void callSoon(Id id);
  // Follows the entries of a folder (created, deleted, moved in or out, attributes changed).
  // 0 when the folder cannot be watched (missing, unreadable, or no inotify).
  Id watchFolder(const std::filesystem::path& folder, FolderChanged changed);

  // Ends a registration or a folder watch; unknown and ended ones are ignored. Once it returns the
  // callback is not running and is never called again, so the caller may free what it uses. From
  // another thread it waits for a call that is running, so it must not hold a lock that the
  // callback takes; on the poll thread itself (inside any callback) it never waits.
  void remove(Id id);

 private:
  struct Registration {
    int descriptor = -1;
    std::shared_ptr<Ready> ready;
    bool callSoon = false;
  };
  struct FolderWatch {
    int watch = -1;  // the inotify watch, shared by every registration of the same folder
    std::shared_ptr<FolderChanged> changed;
  };
  struct Due {
    Id id;
    short events;
  };
  struct Round {
    std::vector<Due> due;  // the callbacks to call
    bool foldersChanged = false;
  };

  void run();
  bool wait(Round& round);
  void call(const Due& due);
  void readFolderChanges();
  void handOn(Id id, const std::vector<FolderChange>& changes);
  bool onPollThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  void wake();

  int wake_ = -1;     // eventfd written to end a wait
  int inotify_ = -1;  // one inotify instance for every watched folder

  std::mutex mutex_;
  std::condition_variable finished_;  // a callback returned
  Id nextId_ = 1;
  Id running_ = 0;  // the registration whose callback runs now
  bool stopping_ = false;
  std::map<Id, Registration> registrations_;
  std::map<Id, FolderWatch> folders_;

  std::thread thread_;
};

}  // namespace platform
