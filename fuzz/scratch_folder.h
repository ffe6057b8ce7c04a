#ifndef VESKAR_FUZZ_SCRATCH_FOLDER_H_
#define VESKAR_FUZZ_SCRATCH_FOLDER_H_

// A folder of the process's own in the temporary directory, for targets whose reader takes
// a file: made on first use and removed, with what it holds, when the process exits (a
// crash leaves it; libFuzzer keeps the input that caused it anyway).

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/check.h"

namespace veskar::fuzz {

class ScratchFolder {
 public:
  // `prefix` names the folder: <temporary directory>/<prefix>.XXXXXX.
  explicit ScratchFolder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace veskar::fuzz

#endif  // VESKAR_FUZZ_SCRATCH_FOLDER_H_
