/*
 * Computes SHA-256 through an OpenSSL digest context held behind a pointer, so callers never see
 * OpenSSL types: construction starts the digest, update adds bytes, and hexDigest finishes it and
 * spells the result in hex. ofFile runs the same steps over a file opened through RegularFile.
 */
#include "Platform/Foundation/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Platform/Foundation/RegularFile.h"

namespace platform {

struct Sha256::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // EVP_MD_CTX_new returns null when it cannot allocate, which is checked here rather than in
  // Context.
  if (context_->digest == nullptr ||
      EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 cannot be started");
  }
}

// Defined here, where Context is a complete type, since unique_ptr has to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
  if (EVP_DigestUpdate(context_->digest, data, size) != 1) {
    throw std::runtime_error("SHA-256 cannot take more data");
  }
}

std::string Sha256::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->digest, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 cannot be finished");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of each byte comes first, so the byte 0xA5 is written as a5.
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0xF];
  }
  return text;
}

std::string Sha256::ofFile(const std::filesystem::path& file) {
  const RegularFile opened(file);
  const int fd = opened.descriptor();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 digest;
  // A 1 MiB buffer, kept on the heap rather than the stack.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read " + file.string());
    }
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<size_t>(got));
  }
  return digest.hexDigest();
}

bool Sha256::isHexDigest(std::string_view text) {
  // Upper-case digits are rejected, since hexDigest writes lower case only.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace platform
