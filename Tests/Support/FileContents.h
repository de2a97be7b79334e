#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Whole files for tests that set up and check files on disk.

// The file's bytes; empty when it cannot be read.
std::string contentOf(const std::filesystem::path& path);

// Writes the bytes as the whole file, creating its folder; std::runtime_error when it cannot.
void writeTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace testsupport
