#include "Platform/MainLoop/OwnedThreads.h"

#include <utility>

namespace platform {

bool OwnedThreads::start(std::function<void(std::stop_token)> work) {
  std::list<Running> ended;  // joined outside the lock, as it goes out of scope
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      for (auto item = running_.begin(); item != running_.end();) {
        auto next = std::next(item);
        if (item->ended->load()) ended.splice(ended.end(), running_, item);
        item = next;
      }
      auto flag = std::make_shared<std::atomic<bool>>(false);
      running_.push_back(
          Running{flag, std::jthread([work = std::move(work), flag](std::stop_token stop) mutable {
                    work(std::move(stop));
                    work = nullptr;  // what it holds goes before the thread counts as ended
                    flag->store(true);
                  })});
      return true;
    }
  }
  work = nullptr;  // refused: released here, outside the lock
  return false;
}

void OwnedThreads::shutDown() {
  std::list<Running> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    all.swap(running_);
  }
  // Every item is asked first, so that they wind down side by side; then each is waited for.
  for (Running& item : all) item.thread.request_stop();
  all.clear();
}

}  // namespace platform
