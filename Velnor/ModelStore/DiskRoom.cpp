/*
 * Measures the room left on a folder's file system with statvfs and words the shortage messages.
 * `lacks` and `shortage` both ask `available`; when the system gives no answer, `lacks` is false
 * and `shortage` leaves out the free part.
 */
#include "Velnor/ModelStore/DiskRoom.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "Platform/Foundation/ByteCountFormatter.h"

namespace velnor::DiskRoom {

std::optional<std::uint64_t> available(const std::filesystem::path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return std::nullopt;
  // Blocks free to unprivileged writers times the fragment size, so 1000 blocks of 4096 bytes give
  // 4096000.
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

bool lacks(std::uint64_t needed, const std::filesystem::path& folder) {
  const auto free = available(folder);
  return free && *free < needed;
}

bool isFull(const std::error_code& error) {
  // EDQUOT is matched by its raw value because std::errc has no entry for a full quota.
  return error == std::errc::no_space_on_device || error.value() == EDQUOT;
}

std::string shortage(std::uint64_t needed, const std::filesystem::path& folder) {
  std::string text = "it needs about " + platform::ByteCountFormatter::binaryString(needed) +
                     " in " + folder.string();
  const auto free = available(folder);
  if (!free) return text;
  return text + ", where " +
         (*free == 0 ? std::string("nothing is")
                     : platform::ByteCountFormatter::binaryString(*free) + " are") +
         " free";
}

}  // namespace velnor::DiskRoom
