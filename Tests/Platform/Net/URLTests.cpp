/*
 * Checks URL parsing and its helpers. Parse keeps the given text as it is but lowercases the
 * scheme and host. It rejects empty text, text with no scheme, spaces, control bytes, an embedded
 * NUL or an out-of-range port. effectivePort falls back to the scheme's default, so origins match
 * with or without it. isLoopback accepts only the loopback names and addresses listed.
 * percentEncodedPath keeps path characters and escapes every other byte.
 */
#include "Platform/Net/URL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(URLTest, ParsesPartsAndKeepsTheTextUnchanged) {
  const auto url = URL::parse("HTTPS://Hub.Example:8443//api/models/a/b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->string(), "HTTPS://Hub.Example:8443//api/models/a/b");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "hub.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->effectivePort(), 8443);
}

TEST(URLTest, RejectsWhatIsNoAbsoluteURL) {
  // The last text is built with an explicit length of 12 so the NUL byte and the "b" after it stay
  // in the string; a C string literal alone would end at the NUL.
  for (const std::string& text :
       std::vector<std::string>{"", "hub.example:3128", "http://h/a b", "http://h:99999/",
                                "http://h/\x01", std::string("http://h/a\0b", 12)}) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

TEST(URLTest, DefaultPortsAndOrigins) {
  const auto plain = *URL::parse("http://hub.example/x");
  EXPECT_FALSE(plain.port());
  EXPECT_EQ(plain.effectivePort(), 80);
  // Same origin: the host is compared case-folded, and the explicit port 80 equals the default
  // that effectivePort gives plain http.
  EXPECT_TRUE(plain.hasSameOrigin(*URL::parse("http://HUB.example:80/y")));
  EXPECT_FALSE(plain.hasSameOrigin(*URL::parse("https://hub.example/x")));
  EXPECT_FALSE(plain.hasSameOrigin(*URL::parse("http://hub.example:8080/x")));
  EXPECT_FALSE(plain.hasSameOrigin(*URL::parse("http://cdn.example/x")));
}

TEST(URLTest, LoopbackHosts) {
  for (const char* text :
       {"http://localhost:1/", "http://127.0.0.1/", "http://127.8.9.10/", "http://[::1]:8080/"}) {
    EXPECT_TRUE(URL::parse(text)->isLoopback()) << text;
  }
  for (const char* text : {"http://127.example/", "http://10.0.0.1/", "http://localhost.evil/",
                           "http://[::2]/", "file:///tmp/x"}) {
    EXPECT_FALSE(URL::parse(text)->isLoopback()) << text;
  }
}

TEST(URLTest, PercentEncodingKeepsPathCharactersOnly) {
  EXPECT_EQ(URL::percentEncodedPath("Encoder.mlmodelc/weights/weight.bin"),
            "Encoder.mlmodelc/weights/weight.bin");
  // '%' itself becomes %25, so a literal percent in a name is never read back as the start of an
  // escape.
  EXPECT_EQ(URL::percentEncodedPath("a b?c#d%e"), "a%20b%3Fc%23d%25e");
  // A two-byte UTF-8 sequence is escaped one byte at a time, in uppercase hex.
  EXPECT_EQ(URL::percentEncodedPath("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(URL::percentEncodedPath("!$&'()*+,-./:;=@_~"), "!$&'()*+,-./:;=@_~");
}

}  // namespace
}  // namespace platform
