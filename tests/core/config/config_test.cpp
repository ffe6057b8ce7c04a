/*
 * Tests that Load turns the core environment variables into a CoreConfig, and what it falls back
 * to when a variable is unset, empty or malformed. Each test builds a ScopedEnv first, which
 * clears every name in kVariables and sets only the ones the test gives, so the outer environment
 * cannot leak into a result. Defaults() is the expected config when nothing usable is set.
 * ExpectEqual compares field by field, so a failure names the field that differs.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veskar::config {
namespace {

// ScopedEnv clears and restores exactly these names. A variable not listed here is neither cleared
// nor restored, so its value in the outer environment would stay visible to Load.
const std::vector<std::string> kVariables = {
    "VESKAR_CORE_SDE_PATH",     "VESKAR_CORE_QDRANT_URL", "VESKAR_CORE_OLLAMA_URL",
    "VESKAR_CORE_EMBED_MODEL",  "JANICE_API_KEY",         "QDRANT_COLLECTION",
    "DEEPINFRA_EMBED_BASE_URL", "EMBEDDING_MODEL",        "DEEPINFRA_API_KEY",
    "VESKAR_TOOL_TIMEOUT_S",
};

// Sets the given variables and unsets every other core variable; restores the
// process environment when it goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv() : ScopedEnv(std::map<std::string, std::string>{}) {}
  // The old value is saved as nullopt when unset, not as "", so the destructor can tell an unset
  // variable from one set to the empty string. setenv's last argument of 1 overwrites any existing
  // value.
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const auto& name : kVariables) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      auto it = values.find(name);
      if (it == values.end()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), it->second.c_str(), 1);
      }
    }
  }
  // Each saved name is put back as it was: set again when it had a value, unset when it had none.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Fields not assigned here (JaniceAPIKey, EmbedBaseURL, EmbedModelName, EmbedAPIKey) keep the
// values of a default-constructed CoreConfig.
CoreConfig Defaults() {
  CoreConfig c;
  c.SDEPath = std::string(DefaultSDEPath());
  c.QdrantURL = "http://127.0.0.1:6333";
  c.OllamaURL = "http://127.0.0.1:11434";
  c.EmbedModel = "nomic-embed-text";
  c.QdrantCollection = "veskar_knowledge";
  c.ToolTimeout = std::chrono::seconds(60);
  return c;
}

// A field added to CoreConfig must also be added here, or tests would pass while ignoring it.
void ExpectEqual(const CoreConfig& got, const CoreConfig& want) {
  EXPECT_EQ(got.SDEPath, want.SDEPath);
  EXPECT_EQ(got.QdrantURL, want.QdrantURL);
  EXPECT_EQ(got.OllamaURL, want.OllamaURL);
  EXPECT_EQ(got.EmbedModel, want.EmbedModel);
  EXPECT_EQ(got.JaniceAPIKey, want.JaniceAPIKey);
  EXPECT_EQ(got.QdrantCollection, want.QdrantCollection);
  EXPECT_EQ(got.EmbedBaseURL, want.EmbedBaseURL);
  EXPECT_EQ(got.EmbedModelName, want.EmbedModelName);
  EXPECT_EQ(got.EmbedAPIKey, want.EmbedAPIKey);
  EXPECT_EQ(got.ToolTimeout, want.ToolTimeout);
}

// Only the suffix is checked. The part of the path before it is left unpinned.
TEST(CoreConfigDefaultSDEPath, NamesSdeSqliteInDataSde) {
  std::string path(DefaultSDEPath());
  const std::string tail = "/data/sde/sde.sqlite";
  ASSERT_GE(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

TEST(CoreConfigLoad, NothingSetGivesDefaults) {
  ScopedEnv env;
  ExpectEqual(Load(), Defaults());
}

// Every variable is set to "", and the result must equal the nothing-set case.
TEST(CoreConfigLoad, EmptyValuesCountAsUnset) {
  std::map<std::string, std::string> empty;
  for (const auto& name : kVariables) empty[name] = "";
  ScopedEnv env(empty);
  ExpectEqual(Load(), Defaults());
}

// Each variable gets a distinct value, so two fields read from swapped variables would show up.
// The SDE path contains a space, which must pass through unchanged.
TEST(CoreConfigLoad, EveryVariableReachesItsField) {
  ScopedEnv env({
      {"VESKAR_CORE_SDE_PATH", "/srv/static data/x.sqlite"},
      {"VESKAR_CORE_QDRANT_URL", "http://qdrant:6333"},
      {"VESKAR_CORE_OLLAMA_URL", "http://ollama:11434"},
      {"VESKAR_CORE_EMBED_MODEL", "mxbai-embed-large"},
      {"JANICE_API_KEY", "janice-key"},
      {"QDRANT_COLLECTION", "fits"},
      {"DEEPINFRA_EMBED_BASE_URL", "http://127.0.0.1:9/v1/openai"},
      {"EMBEDDING_MODEL", "BAAI/bge-m3"},
      {"DEEPINFRA_API_KEY", "deepinfra-key"},
      {"VESKAR_TOOL_TIMEOUT_S", "90"},
  });
  CoreConfig want;
  want.SDEPath = "/srv/static data/x.sqlite";
  want.QdrantURL = "http://qdrant:6333";
  want.OllamaURL = "http://ollama:11434";
  want.EmbedModel = "mxbai-embed-large";
  want.JaniceAPIKey = "janice-key";
  want.QdrantCollection = "fits";
  want.EmbedBaseURL = "http://127.0.0.1:9/v1/openai";
  want.EmbedModelName = "BAAI/bge-m3";
  want.EmbedAPIKey = "deepinfra-key";
  want.ToolTimeout = std::chrono::seconds(90);
  ExpectEqual(Load(), want);
}

// A tool call without a limit could hold a chat: anything but a whole number of
// seconds above zero keeps the default.
TEST(CoreConfigLoad, ToolTimeoutTakesOnlyWholePositiveSeconds) {
  struct Case {
    const char* value;
    std::chrono::seconds want;
  };
  // Worked cases: "0" and "-5" are not above zero. "1.5", "30s" and " 30" are not plain digits.
  // The 20-digit value is larger than any 64-bit integer. Each of these keeps the 60-second
  // default.
  const Case cases[] = {
      {"1", std::chrono::seconds(1)},    {"600", std::chrono::seconds(600)},
      {"0", std::chrono::seconds(60)},   {"-5", std::chrono::seconds(60)},
      {"1.5", std::chrono::seconds(60)}, {"30s", std::chrono::seconds(60)},
      {" 30", std::chrono::seconds(60)}, {"99999999999999999999", std::chrono::seconds(60)},
  };
  for (const Case& c : cases) {
    // A fresh ScopedEnv is built for each case and destroyed at the end of its iteration, so no
    // case sees the value left by an earlier one.
    ScopedEnv env(std::map<std::string, std::string>{{"VESKAR_TOOL_TIMEOUT_S", c.value}});
    EXPECT_EQ(Load().ToolTimeout, c.want) << c.value;
  }
}

// The path is taken as given: no expansion of "~" or variables, no existence check.
TEST(CoreConfigLoad, PathIsNotExpanded) {
  // The literal "~" and "$HOME" must come back byte for byte.
  ScopedEnv env(
      std::map<std::string, std::string>{{"VESKAR_CORE_SDE_PATH", "~/$HOME/missing.sqlite"}});
  EXPECT_EQ(Load().SDEPath, "~/$HOME/missing.sqlite");
}

}  // namespace
}  // namespace veskar::config
