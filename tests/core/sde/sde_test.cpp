#include "core/sde/sde.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sde/sqlite.h"
#include "tests/support/sde_fixture.h"

namespace veskar::sde {
namespace {

using testing::SDEFixture;
using testing::SDEFixtureOptions;

constexpr std::string_view kOneType =
    "INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES (587, 25, 'Rifter', 1);";

TEST(SDEOpen, MissingFileFailsAndIsNotCreated) {
  SDEFixture folder("");
  const std::string missing = folder.folder() + "/absent.sqlite";
  auto sde = SDE::Open(missing);
  ASSERT_FALSE(sde.ok());
  EXPECT_EQ(sde.error().message(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SDEOpen, FileThatIsNotADatabaseFails) {
  auto text = SDEFixture::WithBytes("this is a text file, long enough to fill a header.\n");
  auto sde = SDE::Open(text.path());
  ASSERT_FALSE(sde.ok());
  EXPECT_EQ(sde.error().message(), "file is not a database");
}

// SQLite treats a 0-byte file as an empty database: it opens, and knows no tables.
TEST(SDEOpen, EmptyFileOpensWithNoTables) {
  auto empty = SDEFixture::WithBytes("");
  auto sde = SDE::Open(empty.path());
  ASSERT_TRUE(sde.ok()) << sde.error().message();
  EXPECT_TRUE(sde->Available());
  EXPECT_FALSE(sde->HasTable("invTypes"));
}

// Characters that mean something in a URI stay part of the file name: the file opens
// read-only and a "mode=rwc" in the name cannot turn on writing or creating.
TEST(SDEOpen, UriCharactersInPathAreLiteral) {
  for (std::string name :
       {"x.sqlite?mode=rwc&cache=shared", "frag#ment.sqlite", "100%41.sqlite", "sp ace.sqlite"}) {
    SCOPED_TRACE(name);
    SDEFixture db(kOneType, SDEFixtureOptions{.file_name = name});
    auto sde = SDE::Open(db.path());
    ASSERT_TRUE(sde.ok()) << sde.error().message();
    EXPECT_EQ(sde->GetTypeName(587), "Rifter");

    const std::string absent = db.folder() + "/new.sqlite?mode=rwc";
    EXPECT_FALSE(SDE::Open(absent).ok());
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_FALSE(std::filesystem::exists(db.folder() + "/new.sqlite"));
  }
}

TEST(SDEOpen, PathWithLeadingDoubleSlashIsNotAHostName) {
  SDEFixture db(kOneType);
  auto sde = SDE::Open("/" + db.path());
  ASSERT_TRUE(sde.ok()) << sde.error().message();
  EXPECT_EQ(sde->GetTypeName(587), "Rifter");
}

TEST(SDEOpen, RelativePath) {
  SDEFixture db(kOneType);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(db.folder());
  auto sde = SDE::Open("sde.sqlite");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(sde.ok()) << sde.error().message();
  EXPECT_EQ(sde->GetTypeName(587), "Rifter");
}

TEST(SDEHasTable, MatchesOnlyRealTablesByExactName) {
  SDEFixture db("CREATE VIEW jumpsView AS SELECT * FROM mapSolarSystemJumps;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  struct Case {
    std::string_view name;
    bool want;
  };
  const Case cases[] = {
      {"invTypes", true},     {"mapSolarSystemJumps", true},
      {"invtypes", false},    {"INVTYPES", false},
      {"invTypes ", false},   {"jumpsView", false},
      {"noSuchTable", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sde->HasTable(c.name), c.want) << c.name;
}

TEST(SDEClose, NothingAnswersAfterClose) {
  SDEFixture db(kOneType);
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  ASSERT_TRUE(sde->Available());
  EXPECT_TRUE(sde->Close().ok());
  EXPECT_FALSE(sde->Available());
  EXPECT_FALSE(sde->HasTable("invTypes"));
  EXPECT_EQ(sde->GetTypeName(587), std::nullopt);
  EXPECT_TRUE(sde->Close().ok());  // a second close is harmless
}

TEST(SDEClose, MovedFromHandleAnswersNothing) {
  SDEFixture db(kOneType);
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  SDE moved = std::move(*sde);
  EXPECT_TRUE(moved.Available());
  EXPECT_FALSE(sde->Available());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(sde->GetTypeName(587), std::nullopt);
  EXPECT_TRUE(sde->Close().ok());
}

// The file is opened immutable: SQLite takes no locks on it, so a writer holding the
// file's exclusive lock (which would make an ordinary reader fail as busy) stops no
// lookup.
TEST(SDEImmutable, LookupsIgnoreAWritersLock) {
  SDEFixture db(kOneType);
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(sde->Available());
  EXPECT_EQ(sde->GetTypeName(587), "Rifter");
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

// More callers than pooled connections: they wait their turn rather than fail.
TEST(SDEConcurrency, CallersBeyondThePoolWaitAndSucceed) {
  SDEFixture db(kOneType);
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  constexpr int kThreads = 32;
  std::vector<int> answered(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        answered[t] += sde->HasTable("invTypes") && sde->GetTypeName(587) == "Rifter";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], 50) << "thread " << t;
}

TEST(ConnectionPool, CloseWakesAWaiterWithAnEmptyLease) {
  SDEFixture db(kOneType);
  auto pool = ConnectionPool::Open(ReadOnlyURI(db.path()), 1);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  ConnectionLease held = (*pool)->Acquire();
  ASSERT_TRUE(held);
  bool waiter_got_connection = true;
  std::thread waiter([&] { waiter_got_connection = static_cast<bool>((*pool)->Acquire()); });
  EXPECT_TRUE((*pool)->Close().ok());
  waiter.join();
  EXPECT_FALSE(waiter_got_connection);
  // The held connection is still usable until its lease ends.
  EXPECT_TRUE(held->Ping().ok());
}

TEST(ConnectionPool, ReturnedConnectionIsReused) {
  SDEFixture db(kOneType);
  auto pool = ConnectionPool::Open(ReadOnlyURI(db.path()), 1);
  ASSERT_TRUE(pool.ok());
  Connection* first = nullptr;
  {
    ConnectionLease a = (*pool)->Acquire();
    first = &*a;
  }
  ConnectionLease b = (*pool)->Acquire();
  EXPECT_EQ(&*b, first);
}

TEST(ReadOnlyURI, EncodesEverythingButUnreservedAndSlash) {
  struct Case {
    std::string_view path, want;
  };
  const Case cases[] = {
      {"/data/sde/sde.sqlite", "file:///data/sde/sde.sqlite?mode=ro&immutable=1"},
      {"data/sde.sqlite", "file:data/sde.sqlite?mode=ro&immutable=1"},
      {"/a?mode=rwc#x%41", "file:///a%3Fmode%3Drwc%23x%2541?mode=ro&immutable=1"},
      {"/my files/s.db", "file:///my%20files/s.db?mode=ro&immutable=1"},
      {"//host/x", "file:////host/x?mode=ro&immutable=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOnlyURI(c.path), c.want) << c.path;
}

// The column getters refuse to invent values: NULL and inexact conversions give none.
TEST(StatementColumns, ReadOnlyExactValues) {
  SDEFixture db("");
  auto c = Connection::Open(ReadOnlyURI(db.path()));
  ASSERT_TRUE(c.ok());
  Statement st =
      (*c)->Prepare("SELECT NULL, 5, 5.0, 5.5, '7', '7x', ' 7', '2.5', x'3132', 9.3e18, -0.0");
  ASSERT_EQ(st.Step(), Statement::StepResult::kRow);
  struct Case {
    int column;
    std::optional<std::int64_t> want_int;
    std::optional<double> want_real;
    std::optional<std::string> want_text;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt, std::nullopt},
      {1, 5, 5.0, "5"},
      {2, 5, 5.0, "5.0"},
      {3, std::nullopt, 5.5, "5.5"},
      {4, 7, 7.0, "7"},
      {5, std::nullopt, std::nullopt, "7x"},
      {6, std::nullopt, std::nullopt, " 7"},
      {7, std::nullopt, 2.5, "2.5"},
      {8, 12, 12.0, "12"},
      {9, std::nullopt, 9.3e18, "9.3e+18"},
      {10, 0, 0.0, "0.0"},
      {11, std::nullopt, std::nullopt, std::nullopt},  // past the last column
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.column);
    EXPECT_EQ(st.Int(k.column), k.want_int);
    EXPECT_EQ(st.Real(k.column), k.want_real);
    EXPECT_EQ(st.Text(k.column), k.want_text);
  }
}

TEST(StatementErrors, BadSqlAndBadBindsFailAtStep) {
  SDEFixture db("");
  auto c = Connection::Open(ReadOnlyURI(db.path()));
  ASSERT_TRUE(c.ok());
  Statement bad = (*c)->Prepare("SELECT nope FROM nowhere");
  EXPECT_EQ(bad.Step(), Statement::StepResult::kError);
  EXPECT_NE(bad.error().find("no such table"), std::string::npos) << bad.error();

  Statement too_many = (*c)->Prepare("SELECT ?");
  too_many.BindAll(1, 2);
  EXPECT_EQ(too_many.Step(), Statement::StepResult::kError);
}

// A cached statement handed out twice at once must not share bindings.
TEST(StatementCache, SameTextTwiceAtOnceKeepsBindingsApart) {
  SDEFixture db("");
  auto c = Connection::Open(ReadOnlyURI(db.path()));
  ASSERT_TRUE(c.ok());
  Statement a = (*c)->Prepare("SELECT ?");
  Statement b = (*c)->Prepare("SELECT ?");
  a.BindAll(1);
  b.BindAll(2);
  ASSERT_EQ(a.Step(), Statement::StepResult::kRow);
  ASSERT_EQ(b.Step(), Statement::StepResult::kRow);
  EXPECT_EQ(a.Int(0), 1);
  EXPECT_EQ(b.Int(0), 2);
}

}  // namespace
}  // namespace veskar::sde
