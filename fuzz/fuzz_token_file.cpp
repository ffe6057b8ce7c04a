// The stored sign-in token file, read back by the token store: the input is the file's
// content. With the credential store failing, Load must give what ReadFile decodes, or
// nothing, and never fail.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/scratch_folder.h"
#include "platform/error.h"
#include "services/native/cmd/desktop/token_store.h"

namespace {

namespace desktop = veskar::native::desktop;
namespace platform = veskar::platform;

// A folder of this process's own, holding veskar/ (owner-only, as the store makes it);
// removed at exit.
const std::string& ConfigDir() {
  static const veskar::fuzz::ScratchFolder folder("fuzz_token_file");
  static const std::string dir = [] {
    const std::string path = folder.path().string();
    std::filesystem::create_directory(path + "/veskar");
    std::filesystem::permissions(path + "/veskar", std::filesystem::perms::owner_all);
    return path;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  desktop::TokenStore store;
  store.keyring_get = [](std::string_view,
                         std::string_view) -> platform::Result<std::optional<std::string>> {
    return platform::Error("credential store unavailable");
  };
  store.config_dir = [] { return platform::Result<std::string>(ConfigDir()); };
  {
    std::ofstream out(ConfigDir() + "/veskar/oidc_token.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto read = store.ReadFile();
  const std::string loaded = store.Load();
  if (read) {
    FUZZ_CHECK(loaded == *read);
  } else {
    FUZZ_CHECK(loaded.empty());
  }
  return 0;
}
