#ifndef VESKAR_TESTS_SUPPORT_TEMP_FOLDER_H_
#define VESKAR_TESTS_SUPPORT_TEMP_FOLDER_H_

// A fresh folder for one test, <parent>/<prefix>-XXXXXX, removed with all it holds when the
// TempFolder goes, and also when the hang guard ends a test that never ended. A folder that
// cannot be made aborts the program: a test run on an empty path would write at the root.
//
//   testing::TempFolder root("veskar-token-store");
//   store.config_dir = [dir = root.path() + "/config"] { ... };

#include <string>
#include <string_view>

namespace veskar::testing {

class TempFolder {
 public:
  // Under the system's temporary folder unless `parent` names another.
  explicit TempFolder(std::string_view prefix, std::string parent = "");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A parent for a TempFolder whose files need no disk: the system's memory-backed folder
// (/dev/shm), where a sync costs nothing and other programs' disk writes slow nothing down;
// "" (the temporary folder) where there is none.
std::string InMemoryParent();

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_TEMP_FOLDER_H_
