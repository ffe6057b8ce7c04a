#ifndef VESKAR_TESTS_SUPPORT_SDE_FIXTURE_H_
#define VESKAR_TESTS_SUPPORT_SDE_FIXTURE_H_

// A temporary static-data file for one test: a fresh folder holding a SQLite file with
// the static-data schema (every table and column the lookups read, all empty), after
// which the test's own SQL text runs (INSERTs, and DROP TABLE or ALTER TABLE for
// exports that lack something). The folder and file are removed on destruction.
//
//   testing::SDEFixture db(R"sql(
//     INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES (587, 25, 'Rifter', 1);
//   )sql");
//   auto sde = sde::SDE::Open(db.path());
//
// A failing SQL text is reported as a test failure naming SQLite's message.

#include <string>
#include <string_view>

namespace veskar::testing {

struct SDEFixtureOptions {
  bool with_schema = true;               // false: only the test's SQL runs
  std::string file_name = "sde.sqlite";  // may hold "?", "#", "%" to test path handling
};

class SDEFixture {
 public:
  explicit SDEFixture(std::string_view sql, SDEFixtureOptions options = {});
  // A file holding exactly `bytes`, not written by SQLite (empty, text, garbage).
  static SDEFixture WithBytes(std::string_view bytes, std::string file_name = "sde.sqlite");

  SDEFixture(SDEFixture&& other) noexcept;
  SDEFixture& operator=(SDEFixture&&) = delete;
  SDEFixture(const SDEFixture&) = delete;
  ~SDEFixture();

  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }

  // The CREATE TABLE statements every fixture starts from.
  static std::string_view Schema();

 private:
  SDEFixture() = default;
  void MakeFolder(const std::string& file_name);

  std::string folder_;
  std::string path_;
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_SDE_FIXTURE_H_
