#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace velnor {

// The room a model needs on the disk and what the disk has: the words of the messages that say a
// download or an import does not fit.
namespace DiskRoom {

// The bytes an unprivileged writer may still use on the folder's file system; nothing when the
// system does not tell.
std::optional<std::uint64_t> available(const std::filesystem::path& folder);

// True when the system tells that fewer bytes than `needed` are available in the folder.
bool lacks(std::uint64_t needed, const std::filesystem::path& folder);

// ENOSPC and EDQUOT: the file system (or the user's quota) is full.
bool isFull(const std::error_code& error);

// "it needs about 2.3 GB in <folder>, where 12 MB are free" (or "…, where nothing is free"); the
// free part is left out when the system does not tell.
std::string shortage(std::uint64_t needed, const std::filesystem::path& folder);

}  // namespace DiskRoom

}  // namespace velnor
