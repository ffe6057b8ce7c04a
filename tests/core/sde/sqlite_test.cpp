/*
 * Tests the writable SQLite connection: each test makes a fresh folder with no schema and opens a
 * new database file there for writing. The tests run SQL through Exec, step prepared statements
 * with BindAll, Step and Reset, call Close, and reopen the written file read-only. OpenForWriting
 * and Count are helpers that turn a failed open into a test failure and read a table's row count.
 * A Statement keeps Close from succeeding while it exists, so tests put statements in inner blocks
 * when a Close must follow.
 */
#include "core/sde/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/sde_fixture.h"

namespace veskar::sde {
namespace {

using testing::SDEFixture;
using testing::SDEFixtureOptions;

// A folder of its own with no database in it yet.
SDEFixture EmptyFolder() { return SDEFixture("", SDEFixtureOptions{.with_schema = false}); }

// Records a non-fatal failure with the open error's message and returns null, so each caller
// follows with ASSERT_NE to stop the test there.
std::unique_ptr<Connection> OpenForWriting(const std::string& path) {
  auto db = Connection::OpenForWriting(path);
  if (!db) ADD_FAILURE() << db.error().message();
  return db ? std::move(*db) : nullptr;
}

// Gives -1 when the query yields no row or the count is not an integer; no real count can be -1,
// so a broken query fails the comparison instead of matching.
std::int64_t Count(Connection& db, std::string_view table) {
  Statement st = db.Prepare("SELECT COUNT(*) FROM " + std::string(table));
  if (st.Step() != Statement::StepResult::kRow) return -1;
  return st.Int(0).value_or(-1);
}

TEST(SQLiteWriting, OpenForWritingCreatesTheFile) {
  SDEFixture folder = EmptyFolder();
  const std::string path = folder.folder() + "/new.sqlite";
  auto db = OpenForWriting(path);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (a INTEGER)"));
  ASSERT_TRUE(db->Close());
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SQLiteWriting, ExecRunsSeveralStatements) {
  SDEFixture folder = EmptyFolder();
  auto db = OpenForWriting(folder.folder() + "/new.sqlite");
  ASSERT_NE(db, nullptr);
  // Three statements in one string; a count of 2 shows that every statement ran, not only the
  // first.
  ASSERT_TRUE(
      db->Exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
  EXPECT_EQ(Count(*db, "t"), 2);
}

TEST(SQLiteWriting, ExecGivesSQLiteMessage) {
  SDEFixture folder = EmptyFolder();
  auto db = OpenForWriting(folder.folder() + "/new.sqlite");
  ASSERT_NE(db, nullptr);
  platform::Status s = db->Exec("INSERT INTO absent VALUES (1)");
  ASSERT_FALSE(s);
  // The message is SQLite's own text, passed on unchanged.
  EXPECT_EQ(s.error().message(), "no such table: absent");
}

TEST(SQLiteWriting, ResetLetsAStatementRunAgainWithNewValues) {
  SDEFixture folder = EmptyFolder();
  auto db = OpenForWriting(folder.folder() + "/new.sqlite");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (a INTEGER, b TEXT)"));
  {
    Statement insert = db->Prepare("INSERT INTO t VALUES (?, ?)");
    insert.BindAll(1, "one");
    ASSERT_EQ(insert.Step(), Statement::StepResult::kDone) << insert.error();
    // Reset is needed before the second Step; the next BindAll then replaces both parameters.
    insert.Reset();
    // An empty optional binds NULL, which Text later reads back as nullopt.
    insert.BindAll(2, std::optional<std::string>());
    ASSERT_EQ(insert.Step(), Statement::StepResult::kDone) << insert.error();
  }
  Statement st = db->Prepare("SELECT a, b FROM t ORDER BY a");
  ASSERT_EQ(st.Step(), Statement::StepResult::kRow);
  EXPECT_EQ(st.Int(0), 1);
  EXPECT_EQ(st.Text(1), "one");
  ASSERT_EQ(st.Step(), Statement::StepResult::kRow);
  EXPECT_EQ(st.Int(0), 2);
  EXPECT_EQ(st.Text(1), std::nullopt);
  EXPECT_EQ(st.Step(), Statement::StepResult::kDone);
}

TEST(SQLiteWriting, ResetClearsAFailedStep) {
  SDEFixture folder = EmptyFolder();
  auto db = OpenForWriting(folder.folder() + "/new.sqlite");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (a INTEGER PRIMARY KEY)"));
  Statement insert = db->Prepare("INSERT INTO t VALUES (?)");
  insert.BindAll(1);
  ASSERT_EQ(insert.Step(), Statement::StepResult::kDone);
  insert.Reset();
  insert.BindAll(1);
  // The second insert of key 1 breaks the primary key, so Step fails with a non-empty message; the
  // Reset after it must leave the statement usable for key 2.
  ASSERT_EQ(insert.Step(), Statement::StepResult::kError);
  EXPECT_FALSE(insert.error().empty());
  insert.Reset();
  insert.BindAll(2);
  EXPECT_EQ(insert.Step(), Statement::StepResult::kDone) << insert.error();
}

TEST(SQLiteWriting, CloseFailsWhileAStatementIsAliveAndWorksAfter) {
  SDEFixture folder = EmptyFolder();
  auto db = OpenForWriting(folder.folder() + "/new.sqlite");
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (a INTEGER)"));
  {
    Statement held = db->Prepare("SELECT a FROM t");
    // Close refuses while a prepared statement exists; once the block destroys it, the same Close
    // succeeds.
    EXPECT_FALSE(db->Close());
  }
  EXPECT_TRUE(db->Close());
}

TEST(SQLiteWriting, TheFileWrittenOpensReadOnly) {
  SDEFixture folder = EmptyFolder();
  const std::string path = folder.folder() + "/new.sqlite";
  {
    auto db = OpenForWriting(path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7)"));
    ASSERT_TRUE(db->Close());
  }
  // ReadOnlyURI gives a URI that opens the file read-only: the row written before Close is
  // visible, and an INSERT fails.
  auto reader = Connection::Open(ReadOnlyURI(path));
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  EXPECT_EQ(Count(**reader, "t"), 1);
  EXPECT_FALSE((*reader)->Exec("INSERT INTO t VALUES (8)"));
}

}  // namespace
}  // namespace veskar::sde
