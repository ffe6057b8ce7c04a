#ifndef VESKAR_TESTS_CORE_TOOLS_SDE_SUITE_H_
#define VESKAR_TESTS_CORE_TOOLS_SDE_SUITE_H_

// A test suite whose tests share one static-data file: the suite's SetUpTestSuite calls
// OpenSDE with its SQL once, and the file and handle go when the suite ends.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sde/sde.h"
#include "tests/support/sde_fixture.h"

namespace veskar::tools {

class SDESuite : public ::testing::Test {
 protected:
  static void OpenSDE(std::string_view sql) {
    db_ = std::make_unique<testing::SDEFixture>(sql);
    auto opened = sde::SDE::Open(db_->path());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    sde_ = std::make_shared<sde::SDE>(std::move(opened.value()));
  }
  static void TearDownTestSuite() {
    sde_.reset();
    db_.reset();
  }
  const sde::SDE* sde() { return sde_.get(); }

  static inline std::shared_ptr<sde::SDE> sde_;  // shared with the tools' Deps

 private:
  static inline std::unique_ptr<testing::SDEFixture> db_;
};

// The two ways the static data can be missing: no handle at all, and a handle that
// was opened and then closed. Tools must say "not loaded" for both.
class MissingStaticData {
 public:
  MissingStaticData() : closed_(OpenAndClose(db_)) {}
  std::vector<const sde::SDE*> handles() const { return {nullptr, closed_.get()}; }

 private:
  static std::unique_ptr<sde::SDE> OpenAndClose(const testing::SDEFixture& db) {
    auto opened = sde::SDE::Open(db.path());
    if (!opened.ok()) {
      ADD_FAILURE() << opened.error().message();
      return nullptr;
    }
    auto handle = std::make_unique<sde::SDE>(std::move(opened.value()));
    if (!handle->Close().ok()) ADD_FAILURE() << "closing the static data failed";
    return handle;
  }

  testing::SDEFixture db_{""};  // declared first: the handle is built from it
  std::unique_ptr<sde::SDE> closed_;
};

}  // namespace veskar::tools

#endif  // VESKAR_TESTS_CORE_TOOLS_SDE_SUITE_H_
