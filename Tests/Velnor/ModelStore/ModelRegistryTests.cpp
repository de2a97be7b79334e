#include "Velnor/ModelStore/ModelRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Support/HubFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace velnor {
namespace {

using testsupport::ScopedEnvironment;

class ModelRegistryTest : public ::testing::Test {
 protected:
  // Sets or (for nullptr) unsets a variable for the rest of the test.
  void set(const char* name, const char* value) {
    environment.push_back(std::make_unique<ScopedEnvironment>(name, value));
  }
  void clearHubVariables() {
    for (const char* name : {"REGISTRY_URL", "MODEL_REGISTRY_URL", "https_proxy", "http_proxy"}) {
      set(name, nullptr);
    }
  }

  testsupport::LogCapture log;
  std::vector<std::unique_ptr<ScopedEnvironment>> environment;
};

TEST_F(ModelRegistryTest, BaseAddressComesFromTheEnvironmentFirst) {
  struct Case {
    const char* registry;
    const char* modelRegistry;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://a.example", "http://b.example", "http://a.example"},
      {nullptr, "http://b.example", "http://b.example"},
      {"", "http://b.example", ""},
      {nullptr, nullptr, "https://huggingface.co"},
      {" http://a.example/ ", nullptr, " http://a.example/ "},
  };
  for (const auto& c : cases) {
    ScopedEnvironment registry("REGISTRY_URL", c.registry);
    ScopedEnvironment modelRegistry("MODEL_REGISTRY_URL", c.modelRegistry);
    EXPECT_EQ(ModelRegistry::baseURL(), c.expected);
  }
}

TEST_F(ModelRegistryTest, AddressesJoinTheirPiecesAsText) {
  set("MODEL_REGISTRY_URL", nullptr);
  set("REGISTRY_URL", "http://hub.example:8080");
  EXPECT_EQ(ModelRegistry::apiModels("Brenlow/repo", "tree/main").string(),
            "http://hub.example:8080/api/models/Brenlow/repo/tree/main");
  EXPECT_EQ(ModelRegistry::resolveModel("Brenlow/repo", "Encoder.mlmodelc/model.json").string(),
            "http://hub.example:8080/Brenlow/repo/resolve/main/Encoder.mlmodelc/model.json");

  set("REGISTRY_URL", "http://hub.example/");
  EXPECT_EQ(ModelRegistry::apiModels("o/r", "tree/main/x").string(),
            "http://hub.example//api/models/o/r/tree/main/x");
  EXPECT_EQ(ModelRegistry::resolveModel("o/r", "f").string(),
            "http://hub.example//o/r/resolve/main/f");
}

TEST_F(ModelRegistryTest, UnparsableAddressFailsWithTheWholeText) {
  set("MODEL_REGISTRY_URL", nullptr);
  set("REGISTRY_URL", "http://hub.example");
  try {
    ModelRegistry::resolveModel("o/r", "a b");
    FAIL() << "expected invalidURL";
  } catch (const ModelRegistry::Error& error) {
    EXPECT_EQ(error.code(), ModelRegistry::Error::Code::invalidURL);
    EXPECT_EQ(error.text(), "http://hub.example/o/r/resolve/main/a b");
    EXPECT_EQ(error.description(),
              "Invalid URL construction: http://hub.example/o/r/resolve/main/a b");
    EXPECT_STREQ(error.what(), error.description().c_str());
    // The type brings no user text of its own.
    EXPECT_EQ(error.localizedDescription().find("Invalid URL"), std::string::npos);
  }
  set("REGISTRY_URL", "");
  EXPECT_THROW(ModelRegistry::apiModels("o/r", "tree/main"), ModelRegistry::Error);
  EXPECT_TRUE(log.untimedLines().empty());
}

struct ProxyCase {
  const char* name;
  const char* https;
  const char* http;
  std::optional<platform::ProxySettings> expected;
  std::vector<std::string> lines;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const ProxyCase& value, std::ostream* out) {
  *out << value.name;
}

class ModelRegistryProxyTest : public ModelRegistryTest,
                               public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ModelRegistryProxyTest, ProxyVariablesBecomeSessionSettingsAndLogLines) {
  const auto& c = GetParam();
  clearHubVariables();
  set("https_proxy", c.https);
  set("http_proxy", c.http);
  const auto session = ModelRegistry::configuredSession();
  EXPECT_EQ(session.configuration().connectionProxyDictionary, c.expected);
  EXPECT_EQ(log.untimedLinesOf("ModelRegistry"), c.lines);
}

using platform::ProxyServer;
using platform::ProxySettings;

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelRegistryProxyTest,
    ::testing::Values(
        ProxyCase{"Neither", nullptr, nullptr, std::nullopt, {}},
        ProxyCase{"HttpsOnlyAndHttpWithoutPort",
                  "http://proxy.example:3128",
                  "http://proxy.example",
                  ProxySettings{ProxyServer{"proxy.example", 3128}, std::nullopt},
                  {"[INFO] [Velnor.ModelRegistry] Configured HTTPS proxy: proxy.example:3128",
                   "[WARN] [Velnor.ModelRegistry] Invalid HTTP proxy URL: http://proxy.example"}},
        ProxyCase{
            "Both",
            "http://secure.example:443",
            "http://plain.example:8080",
            ProxySettings{ProxyServer{"secure.example", 443}, ProxyServer{"plain.example", 8080}},
            {"[INFO] [Velnor.ModelRegistry] Configured HTTPS proxy: secure.example:443",
             "[INFO] [Velnor.ModelRegistry] Configured HTTP proxy: plain.example:8080"}},
        ProxyCase{
            "CredentialsAreNeitherUsedNorLogged",
            "http://alice:s3cret@proxy.example:3128",
            "http://bob:pa/ss@proxy.example",
            ProxySettings{ProxyServer{"proxy.example", 3128}, std::nullopt},
            {"[INFO] [Velnor.ModelRegistry] Configured HTTPS proxy: proxy.example:3128",
             "[WARN] [Velnor.ModelRegistry] Invalid HTTP proxy URL: http://***@proxy.example"}},
        ProxyCase{"NoSchemeAndEmpty",
                  "carol:pw@proxy.example:3128",
                  "",
                  std::nullopt,
                  {"[WARN] [Velnor.ModelRegistry] Invalid HTTPS proxy URL: ***@proxy.example:3128",
                   "[WARN] [Velnor.ModelRegistry] Invalid HTTP proxy URL: "}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnor
