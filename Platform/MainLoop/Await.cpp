#include "Platform/MainLoop/Await.h"

#include <thread>

namespace platform::detail {

void runOnWorkerThread(std::function<void()> work) {
  // Detached on purpose: a download or a transcription may still run when the program quits,
  // and quitting must not wait for it. The work holds only what it shares by reference count,
  // and posts back through a target that drops work once the loop is gone.
  std::thread(std::move(work)).detach();
}

}  // namespace platform::detail
