#include "core/brain/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"

namespace veskar::brain {
namespace {

const char* const kBrainVars[] = {
    "CHAT_BACKEND",       "DEEPINFRA_CHAT_BASE_URL", "OLLAMA_MODEL",        "DEEPINFRA_API_KEY",
    "ANTHROPIC_API_KEY",  "MAX_TOOL_ROUNDS",         "VESKAR_BRAIN_LISTEN", "AUTH_ENABLED",
    "AUTHENTIK_JWKS_URL", "AUTHENTIK_ISSUER",        "AUTH_CLIENT_ID",      "AUTH_REQUIRED_GROUP",
};

// Sets exactly the given brain variables (all others unset) and restores them after.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const char* name : kBrainVars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LoadBrainTest, DefaultsWhenNothingIsSet) {
  ScopedEnv env({});
  BrainConfig cfg = LoadBrain();
  EXPECT_EQ(cfg.ChatBackend, "deepinfra");
  EXPECT_EQ(cfg.ChatBaseURL, "https://api.deepinfra.com/v1");
  EXPECT_EQ(cfg.ChatModel, "google/gemma-4-31B-it");
  EXPECT_EQ(cfg.ChatAPIKey, "");
  EXPECT_EQ(cfg.MaxToolRounds, 15);
  EXPECT_EQ(cfg.Listen, ":8000");
  EXPECT_FALSE(cfg.AuthEnabled);
  EXPECT_EQ(cfg.AuthJWKSURL, "");
  EXPECT_EQ(cfg.AuthIssuer, "");
  EXPECT_EQ(cfg.AuthClientID, "native-web");
  EXPECT_EQ(cfg.AuthGroup, "veskar-testers");
}

TEST(LoadBrainTest, EmptyValuesGiveDefaults) {
  std::map<std::string, std::string> all_empty;
  for (const char* name : kBrainVars) all_empty[name] = "";
  ScopedEnv env(all_empty);
  BrainConfig cfg = LoadBrain();
  EXPECT_EQ(cfg.ChatBackend, "deepinfra");
  EXPECT_EQ(cfg.ChatModel, "google/gemma-4-31B-it");
  EXPECT_EQ(cfg.MaxToolRounds, 15);
  EXPECT_EQ(cfg.AuthClientID, "native-web");
  EXPECT_EQ(cfg.AuthGroup, "veskar-testers");
}

TEST(LoadBrainTest, EverySettingIsRead) {
  ScopedEnv env({{"CHAT_BACKEND", "custom"},
                 {"DEEPINFRA_CHAT_BASE_URL", "http://127.0.0.1:9/v1"},
                 {"OLLAMA_MODEL", "m"},
                 {"DEEPINFRA_API_KEY", "k"},
                 {"MAX_TOOL_ROUNDS", "7"},
                 {"VESKAR_BRAIN_LISTEN", ":9"},
                 {"AUTH_ENABLED", "T"},
                 {"AUTHENTIK_JWKS_URL", "j"},
                 {"AUTHENTIK_ISSUER", "i"},
                 {"AUTH_CLIENT_ID", "c"},
                 {"AUTH_REQUIRED_GROUP", "g"}});
  BrainConfig cfg = LoadBrain();
  EXPECT_EQ(cfg.ChatBackend, "custom");
  EXPECT_EQ(cfg.ChatBaseURL, "http://127.0.0.1:9/v1");
  EXPECT_EQ(cfg.ChatModel, "m");
  EXPECT_EQ(cfg.ChatAPIKey, "k");
  EXPECT_EQ(cfg.MaxToolRounds, 7);
  EXPECT_EQ(cfg.Listen, ":9");
  EXPECT_TRUE(cfg.AuthEnabled);
  EXPECT_EQ(cfg.AuthJWKSURL, "j");
  EXPECT_EQ(cfg.AuthIssuer, "i");
  EXPECT_EQ(cfg.AuthClientID, "c");
  EXPECT_EQ(cfg.AuthGroup, "g");
}

TEST(LoadBrainTest, MaxToolRoundsParsesLikeAtoi) {
  struct Case {
    const char* value;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 15},
      {"-3", 15},
      {"ten", 15},
      {" 5", 15},
      {"5 ", 15},
      {"1", 1},
      {"+5", 5},
      {"40", 40},
      {"1.5", 15},
      {"+", 15},
      {"99999999999999999999", 15},
  };
  for (const Case& c : cases) {
    ScopedEnv env(std::map<std::string, std::string>{{"MAX_TOOL_ROUNDS", c.value}});
    EXPECT_EQ(LoadBrain().MaxToolRounds, c.want) << "MAX_TOOL_ROUNDS=" << c.value;
  }
}

TEST(LoadBrainTest, AuthEnabledTakesOnlyBooleanSpellings) {
  struct Case {
    const char* value;
    bool want;
  };
  const Case cases[] = {{"1", true},    {"t", true},    {"T", true},     {"TRUE", true},
                        {"true", true}, {"True", true}, {"0", false},    {"false", false},
                        {"yes", false}, {"on", false},  {"tRUE", false}, {" true", false}};
  for (const Case& c : cases) {
    ScopedEnv env(std::map<std::string, std::string>{{"AUTH_ENABLED", c.value}});
    EXPECT_EQ(LoadBrain().AuthEnabled, c.want) << "AUTH_ENABLED=" << c.value;
  }
}

TEST(LoadBrainTest, AnthropicKeyFallback) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want_key;
    bool want_warning;
  };
  const Case cases[] = {
      {"own key wins",
       {{"CHAT_BACKEND", "anthropic"},
        {"DEEPINFRA_API_KEY", "di"},
        {"ANTHROPIC_API_KEY", "sk-ant-secret"},
        {"DEEPINFRA_CHAT_BASE_URL", "https://gateway.example/v1"}},
       "di",
       false},
      {"fallback with an explicit base",
       {{"CHAT_BACKEND", "anthropic"},
        {"ANTHROPIC_API_KEY", "sk-ant-secret"},
        {"DEEPINFRA_CHAT_BASE_URL", "https://gateway.example/v1"}},
       "sk-ant-secret",
       false},
      // The default host is DeepInfra's: a key of another provider never goes there.
      {"no fallback to the default host",
       {{"CHAT_BACKEND", "anthropic"}, {"ANTHROPIC_API_KEY", "sk-ant-secret"}},
       "",
       true},
      {"backend name is exact",
       {{"CHAT_BACKEND", "Anthropic"},
        {"ANTHROPIC_API_KEY", "sk-ant-secret"},
        {"DEEPINFRA_CHAT_BASE_URL", "https://gateway.example/v1"}},
       "",
       false},
      {"other backend", {{"ANTHROPIC_API_KEY", "sk-ant-secret"}}, "", false},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    ScopedEnv env(c.env);
    BrainConfig cfg = LoadBrain();
    EXPECT_EQ(cfg.ChatAPIKey, c.want_key) << c.name;
    EXPECT_EQ(!log.sink().Records().empty(), c.want_warning) << c.name << "\n" << log.sink().Dump();
    // Whatever is logged never holds a key.
    EXPECT_EQ(log.sink().Dump().find("sk-ant-secret"), std::string::npos) << c.name;
  }
}

TEST(ResolveVersionTest, StripsOneLowerCaseV) {
  struct Case {
    const char* api;
    const char* build;
    const char* want;
  };
  const Case cases[] = {
      {"v1.2.3", "v0.11.4", "1.2.3"},
      {"1.2.3", "v0.11.4", "1.2.3"},
      {"v", "v0.11.4", "0.11.4"},
      {"", "v0.11.4", "0.11.4"},
      {"vv1", "v0.11.4", "v1"},
      {"V1", "v0.11.4", "V1"},
      {"", "", "0.10.0"},
      {"v", "v", "0.10.0"},
      {"", "0.9", "0.9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveVersion(c.api, c.build), c.want) << c.api << " / " << c.build;
  }
}

TEST(ResolveVersionTest, BuildVersionIsStamped) { EXPECT_EQ(BuildVersion(), "v0.11.4"); }

}  // namespace
}  // namespace veskar::brain
