#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// SHA-256 over data fed in pieces (OpenSSL's implementation, which uses the processor's SHA
// instructions where it has them). Throws std::runtime_error when OpenSSL fails.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest in 64 lower-case hexadecimal digits; ends the computation.
  std::string hexDigest();

  // The digest of a whole regular file, read in large pieces; throws RegularFile::OpenError or
  // std::system_error when it cannot be read.
  static std::string ofFile(const std::filesystem::path& file);
  // Whether the text is a digest as hexDigest writes it.
  static bool isHexDigest(std::string_view text);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace platform
