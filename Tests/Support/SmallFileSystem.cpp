/*
 * Runs a scenario on a dedicated thread that first moves into a private mount namespace and mounts
 * a size-limited tmpfs over the folder, then unmounts it when the scenario returns or throws.
 */
#include "Tests/Support/SmallFileSystem.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

namespace testsupport {

std::optional<std::string> runOnSmallFileSystem(const std::filesystem::path& folder,
                                                std::uint64_t bytes,
                                                const std::function<void()>& scenario) {
  // Set only when setup fails; it stays empty when the scenario ran.
  std::optional<std::string> whyNot;
  std::exception_ptr failure;
  std::thread thread([&] {
    // A mount namespace of this thread alone (threads it starts share it).
    if (::unshare(CLONE_NEWNS) != 0) {
      whyNot = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    // Mounts made here must not reach the namespace this one was copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      whyNot = std::string("cannot make the mounts private: ") + std::strerror(errno);
      return;
    }
    // Created on the underlying file system, so the folder itself remains after the tmpfs goes.
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      whyNot = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    try {
      scenario();
    } catch (...) {
      // Kept instead of thrown, so the unmount below still runs and the error reaches the caller's
      // thread after join.
      failure = std::current_exception();
    }
    ::umount2(folder.c_str(), MNT_DETACH);
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
  return whyNot;
}

}  // namespace testsupport
