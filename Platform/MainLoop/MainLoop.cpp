/*
 * PostTarget forwards posts under a mutex, so close() waits out a running post and later posts are
 * refused.
 */
#include "Platform/MainLoop/MainLoop.h"

namespace platform {

bool PostTarget::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (!loop_) return false;
  loop_->post(std::move(work));
  return true;
}

void PostTarget::close() {
  std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

}  // namespace platform
