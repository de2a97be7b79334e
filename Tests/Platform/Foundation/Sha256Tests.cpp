/*
 * Checks Sha256 in three uses: a digest fed in pieces, the digest of a file read through
 * RegularFile, and the check of a digest's written form. The piecewise and file digests are
 * compared with the well-known SHA-256 values of "abc" and of empty input. A file spanning several
 * reader buffers must match the digest of the same bytes fed at once.
 */
#include "Platform/Foundation/Sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Foundation/RegularFile.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace platform {
namespace {

TEST(Sha256Test, KnownDigestsInPiecesAndOfFiles) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Feeding "a" then "bc" must equal the digest of "abc", so state carries across update() calls.
  Sha256 pieces;
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.hexDigest(), abc);

  testsupport::TemporaryDirectory folder;
  testsupport::writeTextFile(folder.path() / "abc", "abc");
  EXPECT_EQ(Sha256::ofFile(folder.path() / "abc"), abc);
  testsupport::writeTextFile(folder.path() / "empty", "");
  EXPECT_EQ(Sha256::ofFile(folder.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Three pieces of the file reader's buffer and a bit.
  const std::string large(3 * (1 << 20) + 7, 'q');
  testsupport::writeTextFile(folder.path() / "large", large);
  Sha256 whole;
  whole.update(large);
  EXPECT_EQ(Sha256::ofFile(folder.path() / "large"), whole.hexDigest());
  // A folder is not a regular file, so the open inside ofFile() throws RegularFile's error.
  EXPECT_THROW(Sha256::ofFile(folder.path()), RegularFile::OpenError);
}

// The accepted form is exactly 64 lowercase hex characters. Length 63 or 65, uppercase letters and
// a character outside 0-9a-f all fail.
TEST(Sha256Test, HexDigestForm) {
  EXPECT_TRUE(Sha256::isHexDigest(std::string(64, 'a')));
  EXPECT_TRUE(
      Sha256::isHexDigest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(Sha256::isHexDigest(std::string(63, 'a')));
  EXPECT_FALSE(Sha256::isHexDigest(std::string(65, 'a')));
  EXPECT_FALSE(Sha256::isHexDigest(std::string(64, 'A')));
  EXPECT_FALSE(Sha256::isHexDigest(std::string(63, 'a') + "/"));
}

}  // namespace
}  // namespace platform
