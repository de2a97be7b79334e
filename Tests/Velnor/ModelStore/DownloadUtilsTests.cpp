/*
 * Checks the download helpers that the model store relies on. Error values keep their kind, status
 * code, path and wrapped exception. The default configuration is one shared instance. Phases are
 * equal only when both their case and their payload match, and the session is created once. Most
 * of the file is a table-driven test of authorizedRequest: the bearer token comes from the first
 * non-empty of three environment variables, and it is attached only to URLs on the registry base
 * named in REGISTRY_URL.
 */
#include "Velnor/ModelStore/DownloadUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/PlatformError.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace velnor {
namespace {

using Error = DownloadUtils::HuggingFaceDownloadError;
using testsupport::ScopedEnvironment;

// what() must return the same text as localizedDescription(), so a caller that catches
// std::exception still sees the full message.
TEST(DownloadUtilsTest, ErrorDescriptions) {
  const auto rateLimited = Error::rateLimited(503, "Rate limited while listing files");
  EXPECT_EQ(rateLimited.localizedDescription(),
            "Hugging Face rate limit encountered: Rate limited while listing files");
  EXPECT_EQ(rateLimited.statusCode(), 503);
  EXPECT_STREQ(rateLimited.what(), rateLimited.localizedDescription().c_str());

  EXPECT_EQ(Error::modelNotFound("Encoder.mlmodelc").localizedDescription(),
            "Model file not found: Encoder.mlmodelc");
  EXPECT_EQ(Error::invalidResponse().localizedDescription(),
            "Received an invalid response from Hugging Face.");

  // The message uses a typographic apostrophe, so comparing the description also checks that
  // multi-byte text passes through unchanged.
  const platform::PlatformError http("HTTP", 404,
                                     "The operation couldn\u2019t be completed. (HTTP error 404.)");
  const auto failed =
      Error::downloadFailed("Encoder.mlmodelc/model.json", std::make_exception_ptr(http));
  // The description is built by writing the path, a colon, and then the wrapped error's own
  // description.
  EXPECT_EQ(failed.localizedDescription(),
            "Failed to download Encoder.mlmodelc/model.json: " + http.localizedDescription());
  EXPECT_EQ(failed.code(), Error::Code::downloadFailed);
  EXPECT_EQ(failed.path(), "Encoder.mlmodelc/model.json");
  // Rethrowing has to give back the original PlatformError type, with its domain and code. If it
  // threw some other type, that exception would escape this catch and gtest would fail the test.
  try {
    std::rethrow_exception(failed.underlying());
  } catch (const platform::PlatformError& underlying) {
    EXPECT_EQ(underlying.domain(), "HTTP");
    EXPECT_EQ(underlying.code(), 404);
  }
}

TEST(DownloadUtilsTest, DefaultConfigurationWaitsHalfAnHour) {
  // The timeout is in seconds: 1800 is thirty minutes.
  EXPECT_EQ(DownloadUtils::DownloadConfig{}.timeout, 1800);
  EXPECT_EQ(DownloadUtils::DownloadConfig::defaultConfig().timeout, 1800);
  // Both calls return the same address, so defaultConfig() hands out one shared object rather than
  // a new copy each time.
  EXPECT_EQ(&DownloadUtils::DownloadConfig::defaultConfig(),
            &DownloadUtils::DownloadConfig::defaultConfig());
  // Brace initialisation sets timeout directly, which shows it is the first member.
  EXPECT_EQ(DownloadUtils::DownloadConfig{12.5}.timeout, 12.5);
}

TEST(DownloadUtilsTest, PhasesCompareByCaseAndPayload) {
  using Phase = DownloadUtils::DownloadPhase;
  EXPECT_EQ(Phase::downloading(1, 3), Phase::downloading(1, 3));
  EXPECT_NE(Phase::downloading(1, 3), Phase::downloading(2, 3));
  EXPECT_NE(Phase::compiling("Encoder.mlmodelc"), Phase::compiling(""));
  // Even a zero payload does not make two phases equal, because the case is compared first.
  EXPECT_NE(Phase::listing(), Phase::downloading(0, 0));
}

TEST(DownloadUtilsTest, SharedSessionIsMadeOnce) {
  EXPECT_EQ(&DownloadUtils::sharedSession(), &DownloadUtils::sharedSession());
}

// A nullptr variable is unset for the case, while "" sets it to empty. A header of nullopt means
// no Authorization field is expected at all.
struct TokenCase {
  const char* name;
  const char* hfToken;
  const char* hubToken;
  const char* apiToken;
  const char* base;
  std::string url;
  std::optional<std::string> header;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const TokenCase& value, std::ostream* out) {
  *out << value.name;
}

class DownloadUtilsTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(DownloadUtilsTokenTest, TokenGoesOnlyToTheHubOverPrivateLinks) {
  const auto& c = GetParam();
  ScopedEnvironment hf("HF_TOKEN", c.hfToken);
  ScopedEnvironment hub("HUGGING_FACE_HUB_TOKEN", c.hubToken);
  ScopedEnvironment api("HUGGINGFACEHUB_API_TOKEN", c.apiToken);
  ScopedEnvironment registry("REGISTRY_URL", c.base);
  // This is cleared so that only REGISTRY_URL decides which host counts as the registry.
  ScopedEnvironment modelRegistry("MODEL_REGISTRY_URL", nullptr);
  const auto request = DownloadUtils::authorizedRequest(*platform::URL::parse(c.url));
  EXPECT_EQ(request.value("Authorization"), c.header);
  // Besides the token, the request carries no header fields.
  EXPECT_EQ(request.headerFields.size(), c.header ? 1u : 0u);
  // authorizedRequest applies the default 1800 second timeout.
  EXPECT_EQ(request.timeoutInterval, 1800);
  // The URL must come back exactly as it went in.
  EXPECT_EQ(request.url.string(), c.url);
}

const char* const hubBase = "https://hub.example";
const char* const hubFile = "https://hub.example/o/r/resolve/main/f";

// Two traces. In "First", all three variables are set, so HF_TOKEN wins and the header is "Bearer
// one". In "EmptyCountsAsUnset", HF_TOKEN is "", so the token falls through to the second variable
// and the header is "Bearer two".
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadUtilsTokenTest,
    ::testing::Values(
        TokenCase{"None", nullptr, nullptr, nullptr, hubBase, hubFile, std::nullopt},
        TokenCase{"First", "one", "two", "three", hubBase, hubFile, "Bearer one"},
        TokenCase{"Second", nullptr, "two", "three", hubBase, hubFile, "Bearer two"},
        TokenCase{"Third", nullptr, nullptr, "three", hubBase, hubFile, "Bearer three"},
        TokenCase{"EmptyCountsAsUnset", "", "two", nullptr, hubBase, hubFile, "Bearer two"},
        TokenCase{"AllEmpty", "", "", "", hubBase, hubFile, std::nullopt},
        TokenCase{"OtherHost", "one", nullptr, nullptr, hubBase, "https://cdn.example/o/r/f",
                  std::nullopt},
        TokenCase{"OtherPort", "one", nullptr, nullptr, hubBase, "https://hub.example:8443/f",
                  std::nullopt},
        TokenCase{"PlainHttpHub", "one", nullptr, nullptr, "http://hub.example",
                  "http://hub.example/o/r/resolve/main/f", std::nullopt},
        TokenCase{"PlainHttpLoopback", "one", nullptr, nullptr, "http://127.0.0.1:8080",
                  "http://127.0.0.1:8080/api/models/o/r/tree/main", "Bearer one"},
        TokenCase{"UnparsableBase", "one", nullptr, nullptr, "not a url", hubFile, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor
