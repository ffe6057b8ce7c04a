#include "tests/support/temp_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/hang_guard.h"

namespace veskar::testing {

TempFolder::TempFolder(std::string_view prefix, std::string parent) {
  if (parent.empty()) parent = std::filesystem::temp_directory_path().string();
  std::string pattern = parent + "/" + std::string(prefix) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "temporary folder %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = pattern;
  RemoveWhenEnded(path_);
}

TempFolder::~TempFolder() {
  ForgetWhenEnded(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string InMemoryParent() {
  constexpr const char* kShared = "/dev/shm";
  return access(kShared, W_OK | X_OK) == 0 ? kShared : "";
}

}  // namespace veskar::testing
