/*
 * Whole-file test helpers: contentOf copies the file's stream buffer into a string in binary mode,
 * and writeTextFile creates the parent folders, truncates the file and checks the stream after
 * writing.
 */
#include "Tests/Support/FileContents.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
  if (!stream) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testsupport
