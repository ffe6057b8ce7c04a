// The token store over fake credential-store operations, in a temporary config folder.

#include "services/native/cmd/desktop/token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/foreign_lock.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_folder.h"

namespace veskar::native::desktop {
namespace {

namespace fs = std::filesystem;

// A lock wait that never ends fails its test here, well before ctest's time-out. The
// slowest test waits three times for the 5 s bound in all; the two-process test notes
// each round, so only a round that never ends meets the guard's bound.
[[maybe_unused]] const bool kHangGuard = testing::GuardEveryTest(std::chrono::seconds(60));

struct Fixture {
  // The folder under the system's temporary folder unless `parent` names another.
  explicit Fixture(std::string parent = "")
      : folder("veskar-token-store", std::move(parent)), root(folder.path()) {
    store.config_dir = [dir = root + "/config"] { return platform::Result<std::string>(dir); };
  }

  std::string File() const { return root + "/config/veskar/oidc_token.json"; }
  void WriteFile(const std::string& content, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(root + "/config/veskar");
    std::ofstream(File()) << content;
    fs::permissions(File(), mode);
  }
  void KeyringWorks(std::optional<std::string> held) {
    store.keyring_set = [this](std::string_view, std::string_view, std::string_view secret) {
      keyring = std::string(secret);
      return platform::Status();
    };
    store.keyring_get = [held](
                            std::string_view service,
                            std::string_view user) -> platform::Result<std::optional<std::string>> {
      EXPECT_EQ(service, "veskar");
      EXPECT_EQ(user, "oidc");
      return held;
    };
    store.keyring_delete = [](std::string_view, std::string_view) { return platform::Status(); };
  }
  void KeyringDown() {
    store.keyring_set = [](std::string_view, std::string_view, std::string_view) {
      return platform::Status(platform::Error("credential store: no session bus"));
    };
    store.keyring_get = [](std::string_view,
                           std::string_view) -> platform::Result<std::optional<std::string>> {
      return platform::Error("credential store: no session bus");
    };
    store.keyring_delete = [](std::string_view, std::string_view) {
      return platform::Status(platform::Error("credential store: no session bus"));
    };
  }

  testing::TempFolder folder;
  const std::string root;
  TokenStore store;
  std::string keyring;
};

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(TokenStore, AWorkingCredentialStoreTakesTheTokenAndNoFileIsWritten) {
  Fixture f;
  f.KeyringWorks(std::nullopt);
  ASSERT_TRUE(f.store.Store("tok-1"));
  EXPECT_EQ(f.keyring, "tok-1");
  EXPECT_FALSE(fs::exists(f.File()));
  // An older file stays where it is.
  f.WriteFile(R"({"id_token":"old"})");
  ASSERT_TRUE(f.store.Store("tok-2"));
  EXPECT_TRUE(fs::exists(f.File()));
}

TEST(TokenStore, WithTheCredentialStoreDownTheFileIsOwnerOnlyInAnOwnerOnlyFolder) {
  Fixture f;
  f.KeyringDown();
  ASSERT_TRUE(f.store.Store("tok-file"));
  EXPECT_EQ(Mode(f.File()), 0600u);
  EXPECT_EQ(Mode(f.root + "/config/veskar"), 0700u);
  EXPECT_EQ(Mode(f.root + "/config"), 0700u);
  std::ifstream in(f.File());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, R"({"id_token":"tok-file"})");
  EXPECT_EQ(f.store.Load(), "tok-file");
  // No temporary file is left behind.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(f.root + "/config/veskar"))
    entries += !e.path().empty();
  EXPECT_EQ(entries, 1u);
}

TEST(TokenStore, AnOlderWiderFileIsReplacedOwnerOnly) {
  Fixture f;
  f.KeyringDown();
  f.WriteFile(R"({"id_token":"old"})", fs::perms(0644));
  fs::permissions(f.root + "/config/veskar", fs::perms(0755));
  ASSERT_TRUE(f.store.Store("new"));
  EXPECT_EQ(Mode(f.File()), 0600u);
  EXPECT_EQ(Mode(f.root + "/config/veskar"), 0700u);
  EXPECT_EQ(f.store.Load(), "new");
}

TEST(TokenStore, LoadReadsTheFileOnlyWhenTheCredentialStoreFails) {
  struct Case {
    const char* name;
    int keyring;       // 0 holds "from-keyring", 1 has no entry, 2 is down
    const char* file;  // nullptr: none
    std::string want;
  };
  const Case cases[] = {
      {"entry found", 0, R"({"id_token":"from-file"})", "from-keyring"},
      {"no entry: the file is not read", 1, R"({"id_token":"from-file"})", ""},
      {"store down: the file", 2, R"({"id_token":"from-file"})", "from-file"},
      {"store down, no file", 2, nullptr, ""},
      {"store down, bad JSON", 2, "{not json", ""},
      {"store down, token not a text", 2, R"({"id_token":5})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.keyring == 2) {
      f.KeyringDown();
    } else {
      f.KeyringWorks(c.keyring == 0 ? std::optional<std::string>("from-keyring") : std::nullopt);
    }
    if (c.file != nullptr) f.WriteFile(c.file);
    EXPECT_EQ(f.store.Load(), c.want);
  }
}

TEST(TokenStore, ALinkedFileIsNotRead) {
  Fixture f;
  f.KeyringDown();
  fs::create_directories(f.root + "/config/veskar");
  std::ofstream(f.root + "/elsewhere.json") << R"({"id_token":"planted"})";
  fs::create_symlink(f.root + "/elsewhere.json", f.File());
  EXPECT_EQ(f.store.Load(), "");
  EXPECT_FALSE(f.store.ReadFile());
}

TEST(TokenStore, ClearRemovesBothAndMissingOnesCountAsRemoved) {
  Fixture f;
  f.KeyringWorks(std::nullopt);
  EXPECT_TRUE(f.store.Clear());  // nothing stored at all
  f.WriteFile(R"({"id_token":"x"})");
  EXPECT_TRUE(f.store.Clear());
  EXPECT_FALSE(fs::exists(f.File()));
  // The credential store's failure is returned once the file is gone.
  f.KeyringDown();
  f.WriteFile(R"({"id_token":"x"})");
  auto cleared = f.store.Clear();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), "credential store: no session bus");
  EXPECT_FALSE(fs::exists(f.File()));
}

// Files that are not the store's own, or that a crashed write left: the store touches
// only its own, and leaves none of its own behind.
TEST(TokenStore, TouchesOnlyItsOwnFiles) {
  const std::string kLeftover = "/config/veskar/.oidc_token.json.0123456789abcdef";
  auto write = [](const std::string& path, const std::string& content) {
    std::ofstream(path) << content;
  };
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    std::function<void(Fixture&)> check;
  };
  const Case cases[] = {
      {"a linked folder: Clear removes nothing through it",
       [&](Fixture& f) {
         fs::create_directories(f.root + "/config");
         fs::create_directories(f.root + "/elsewhere");
         write(f.root + "/elsewhere/oidc_token.json", R"({"id_token":"not ours"})");
         write(f.root + "/elsewhere/.oidc_token.json.0123456789abcdef", "not ours");
         fs::create_directory_symlink(f.root + "/elsewhere", f.root + "/config/veskar");
       },
       [&](Fixture& f) {
         f.KeyringWorks(std::nullopt);
         EXPECT_FALSE(f.store.Clear());
         EXPECT_TRUE(fs::exists(f.root + "/elsewhere/oidc_token.json"));
         EXPECT_TRUE(fs::exists(f.root + "/elsewhere/.oidc_token.json.0123456789abcdef"));
         // Nor does a Store that the credential store takes.
         ASSERT_TRUE(f.store.Store("tok"));
         EXPECT_TRUE(fs::exists(f.root + "/elsewhere/.oidc_token.json.0123456789abcdef"));
       }},
      {"a FIFO in place of the file: an error at once",
       [&](Fixture& f) {
         fs::create_directories(f.root + "/config/veskar");
         ASSERT_EQ(mkfifo(f.File().c_str(), 0600), 0);
       },
       [&](Fixture& f) {
         f.KeyringDown();
         auto read = f.store.ReadFile();
         ASSERT_FALSE(read);
         EXPECT_NE(read.error().message().find("is not a regular file"), std::string::npos)
             << read.error().message();
         EXPECT_EQ(f.store.Load(), "");
       }},
      {"a leftover temporary file: gone after Store to the credential store",
       [&](Fixture& f) {
         fs::create_directories(f.root + "/config/veskar");
         write(f.root + kLeftover, R"({"id_token":"crashed"})");
       },
       [&](Fixture& f) {
         f.KeyringWorks(std::nullopt);
         ASSERT_TRUE(f.store.Store("tok"));
         EXPECT_FALSE(fs::exists(f.root + kLeftover));
       }},
      {"a leftover temporary file: gone after Store to the file",
       [&](Fixture& f) {
         fs::create_directories(f.root + "/config/veskar");
         write(f.root + kLeftover, R"({"id_token":"crashed"})");
       },
       [&](Fixture& f) {
         f.KeyringDown();
         ASSERT_TRUE(f.store.Store("tok"));
         EXPECT_FALSE(fs::exists(f.root + kLeftover));
         EXPECT_EQ(f.store.Load(), "tok");
       }},
      {"a leftover temporary file: gone after Clear; other names and links stay",
       [&](Fixture& f) {
         fs::create_directories(f.root + "/config/veskar");
         write(f.root + kLeftover, R"({"id_token":"crashed"})");
         write(f.root + "/config/veskar/.oidc_token.json.notours", "kept");
         write(f.root + "/outside", "kept");
         fs::create_symlink(f.root + "/outside",
                            f.root + "/config/veskar/.oidc_token.json.fedcba9876543210");
       },
       [&](Fixture& f) {
         f.KeyringWorks(std::nullopt);
         ASSERT_TRUE(f.store.Clear());
         EXPECT_FALSE(fs::exists(f.root + kLeftover));
         EXPECT_TRUE(fs::exists(f.root + "/config/veskar/.oidc_token.json.notours"));
         EXPECT_TRUE(fs::is_symlink(f.root + "/config/veskar/.oidc_token.json.fedcba9876543210"));
         EXPECT_TRUE(fs::exists(f.root + "/outside"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    c.check(f);
  }
}

// Stores and clears `rounds` times over the fallback file, writing a byte to `steps` after
// each round; the first failure's text, or "" when every write and removal worked.
std::string StoreAndClear(const TokenStore& store, int rounds, int steps) {
  for (int i = 0; i < rounds; ++i) {
    const std::string token = "tok-" + std::to_string(getpid()) + "-" + std::to_string(i);
    if (auto stored = store.Store(token); !stored) return "store: " + stored.error().message();
    if (auto cleared = store.Clear(); !cleared) return "clear: " + cleared.error().message();
    (void)!write(steps, ".", 1);
  }
  return "";
}

// Two copies of the program signing in and out over one folder: neither one's sweep may
// take the other's fresh temporary file, and no temporary file outlives them.
TEST(TokenStore, TwoProcessesStoringAndClearingInOneFolderLoseNoWrite) {
  constexpr int kProcesses = 2;
  constexpr int kRounds = 100;
  // In memory: each write syncs its file and the folder, and beside four disk writers
  // those 400 syncs took 22 to 40 s. What is asked here needs no disk: with the folder
  // lock taken out, the test fails in memory as surely as on disk.
  Fixture f(testing::InMemoryParent());
  f.KeyringDown();  // every write goes to the file...
  // ...and sign-outs find no entry to remove, so only the file decides their outcome.
  f.store.keyring_delete = [](std::string_view, std::string_view) { return platform::Status(); };
  // Lost writes are the point here, not the bound, which other tests check: a loaded
  // machine may leave a holder unscheduled past the program's 5 s, and none holds the lock
  // for half a minute.
  f.store.lock_wait = std::chrono::seconds(30);
  fs::create_directories(f.root + "/config/veskar");
  int go[2];
  int steps[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(steps), 0);
  struct Child {
    pid_t pid = -1;
    int report = -1;  // read end: the child's first failure
  };
  std::vector<Child> children;
  const pid_t parent = getpid();
  for (int n = 0; n < kProcesses; ++n) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child: wait until every child is there, then run the rounds. It never
      // returns into the test framework.
      testing::EndWithParent(parent);
      close(go[1]);
      close(steps[0]);
      close(report[0]);
      char byte;
      (void)!read(go[0], &byte, 1);
      const std::string failure = StoreAndClear(f.store, kRounds, steps[1]);
      (void)!write(report[1], failure.data(), failure.size());
      _exit(failure.empty() ? 0 : 1);
    }
    close(report[1]);
    children.push_back({pid, report[0]});
  }
  close(go[0]);
  close(steps[1]);
  close(go[1]);  // all start at once
  // A round either child ends is a step of the test; the pipe closes once both are done.
  char rounds[64];
  for (ssize_t n; (n = read(steps[0], rounds, sizeof rounds)) != 0;) {
    if (n > 0) {
      testing::NoteProgress();
    } else if (errno != EINTR) {
      break;
    }
  }
  close(steps[0]);
  for (const Child& child : children) {
    std::string failure;
    char buffer[512];
    ssize_t n;
    while ((n = read(child.report, buffer, sizeof buffer)) > 0) failure.append(buffer, n);
    close(child.report);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure;
    EXPECT_EQ(failure, "");
  }
  // Each child ended with a sign-out and every write sweeps: no temporary file is left,
  // at most the token of a write that came after the other's last sign-out.
  for (const auto& e : fs::directory_iterator(f.root + "/config/veskar")) {
    EXPECT_EQ(e.path().filename(), "oidc_token.json");
  }
  ASSERT_TRUE(f.store.Clear());
  EXPECT_TRUE(fs::is_empty(f.root + "/config/veskar"));
}

// The token in the fallback file, or "" when there is none.
std::string FileToken(const TokenStore& store) {
  auto token = store.ReadFile();
  return token ? *token : "";
}

// Another program of the user holds the token folder's lock and never lets go: every
// call that needs the lock gives up with an error that names the folder and the lock,
// and leaves the folder as it was; a token the credential store took is still stored.
TEST(TokenStore, AForeignLockOnTheFolderIsWaitedForOnlySoLong) {
  const std::string kLeftover = "/config/veskar/.oidc_token.json.0123456789abcdef";
  struct Case {
    const char* name;
    bool keyring_works;
    std::function<platform::Status(const TokenStore&)> call;
    bool ok;
  };
  const Case cases[] = {
      {"a write (Store, credential store down)", false,
       [](const TokenStore& s) { return s.Store("new"); }, false},
      {"WriteFile", true, [](const TokenStore& s) { return s.WriteFile("new"); }, false},
      {"Clear", true, [](const TokenStore& s) { return s.Clear(); }, false},
      {"Store to the credential store: its sweep is skipped", true,
       [](const TokenStore& s) { return s.Store("new"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.keyring_works) {
      f.KeyringWorks(std::nullopt);
    } else {
      f.KeyringDown();
    }
    f.WriteFile(R"({"id_token":"old"})");
    std::ofstream(f.root + kLeftover) << R"({"id_token":"crashed"})";
    const std::string folder = f.root + "/config/veskar";
    testing::ForeignLock foreign(folder);
    ASSERT_TRUE(foreign.held());
    // A call that waited for the lock without limit would hold the test to its time-out.
    platform::Status done = c.call(f.store);
    if (c.ok) {
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_EQ(f.keyring, "new");
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(),
                "lock " + folder + ": still held by another process after 5 s");
      EXPECT_TRUE(done.error().Is(platform::ErrorKind::kTimeout));
    }
    // Untouched: the old file and the leftover only go once the lock is ours.
    EXPECT_EQ(FileToken(f.store), "old");
    EXPECT_TRUE(fs::exists(f.root + kLeftover));
    foreign.Release();
    if (!c.ok) {
      EXPECT_TRUE(c.call(f.store));
    }
  }
}

// A store whose bound a test changed says so when the lock stays busy.
TEST(TokenStore, TheBusyTextNamesTheBoundInUse) {
  Fixture f;
  f.KeyringDown();
  f.store.lock_wait = std::chrono::seconds(1);
  fs::create_directories(f.root + "/config/veskar");
  const std::string folder = f.root + "/config/veskar";
  testing::ForeignLock foreign(folder);
  ASSERT_TRUE(foreign.held());
  platform::Status done = f.store.Store("new");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "lock " + folder + ": still held by another process after 1 s");
  EXPECT_TRUE(done.error().Is(platform::ErrorKind::kTimeout));
}

// Threads of one process wait for the lock together: none of them waits for ever either.
TEST(TokenStore, ThreadsWaitingOnAForeignLockAllGiveUp) {
  constexpr int kThreads = 4;
  Fixture f;
  f.KeyringDown();
  fs::create_directories(f.root + "/config/veskar");
  const std::string folder = f.root + "/config/veskar";
  testing::ForeignLock foreign(folder);
  ASSERT_TRUE(foreign.held());
  std::vector<std::future<platform::Status>> writes;
  for (int i = 0; i < kThreads; ++i) {
    writes.push_back(std::async(std::launch::async, [&f] { return f.store.Store("tok"); }));
  }
  for (auto& write : writes) {
    platform::Status done = write.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message().rfind("lock " + folder + ": still held by another ", 0), 0u)
        << done.error().message();
  }
  EXPECT_FALSE(fs::exists(f.File()));
}

// A lock let go while a write or a sign-out waits for it is taken, and the call goes
// through: both must reach the token file, so neither gives up at the first try.
TEST(TokenStore, ALockReleasedDuringTheWaitIsTaken) {
  struct Case {
    const char* name;
    std::function<platform::Status(const TokenStore&)> call;
    std::string want;  // the file's token afterwards, "" for none
  };
  const Case cases[] = {
      {"a write (credential store down)", [](const TokenStore& s) { return s.Store("tok"); },
       "tok"},
      {"a sign-out", [](const TokenStore& s) { return s.Clear(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.WriteFile(R"({"id_token":"old"})");
    auto foreign = std::make_unique<testing::ForeignLock>(f.root + "/config/veskar");
    ASSERT_TRUE(foreign->held());
    // Each call asks the credential store right before it needs the lock.
    std::promise<void> asked;
    f.store.keyring_set = [&asked](std::string_view, std::string_view, std::string_view) {
      asked.set_value();
      return platform::Status(platform::Error("credential store: no session bus"));
    };
    f.store.keyring_delete = [&asked](std::string_view, std::string_view) {
      asked.set_value();
      return platform::Status();
    };
    auto call = std::async(std::launch::async, [&f, &c] { return c.call(f.store); });
    asked.get_future().wait();
    // A moment for the call's first try to meet the held lock; the outcome is not timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    foreign.reset();
    platform::Status done = call.get();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(FileToken(f.store), c.want);
  }
}

// The sweep after a Store the credential store took only removes leftovers, which the
// next write or sign-out can remove as well: it tries the lock once, threads and folder,
// and a busy lock skips it. The bound is an hour, so a sweep that waited would hold the
// test to its time-out.
TEST(TokenStore, TheSweepAfterACredentialStoreWriteDoesNotWait) {
  const std::string kLeftover = "/config/veskar/.oidc_token.json.0123456789abcdef";
  struct Case {
    const char* name;
    bool thread_holds;  // a write of another thread holds the threads' lock as well
  };
  const Case cases[] = {
      {"another process holds the folder", false},
      {"another thread waits for it, holding the threads' lock", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.KeyringWorks(std::nullopt);
    f.store.lock_wait = std::chrono::hours(1);
    f.WriteFile(R"({"id_token":"old"})");
    std::ofstream(f.root + kLeftover) << R"({"id_token":"crashed"})";
    auto foreign = std::make_unique<testing::ForeignLock>(f.root + "/config/veskar");
    ASSERT_TRUE(foreign->held());
    std::future<platform::Status> waiting_write;
    if (c.thread_holds) {
      waiting_write =
          std::async(std::launch::async, [&f] { return f.store.WriteFile("from-thread"); });
      // A moment for that write to take the threads' lock; had it not yet, the folder
      // lock alone makes the sweep's one try fail, and the outcome is the same.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    platform::Status stored = f.store.Store("new");
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(f.keyring, "new");
    EXPECT_TRUE(fs::exists(f.root + kLeftover));
    foreign.reset();
    if (waiting_write.valid()) {
      platform::Status written = waiting_write.get();
      EXPECT_TRUE(written) << written.error().message();
    }
    // Once the lock is free, the next sweep removes the leftover.
    ASSERT_TRUE(f.store.Store("newer"));
    EXPECT_FALSE(fs::exists(f.root + kLeftover));
  }
}

TEST(TokenStore, TheConfigFolderFollowsXDGThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;  // "" for an error
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg"},
      {"", "/home/u", "/home/u/.config"},
      {"relative/cfg", "/home/u", "/home/u/.config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto dir = UserConfigDir([&](std::string_view name) -> std::optional<std::string> {
      return name == "XDG_CONFIG_HOME" ? c.xdg : name == "HOME" ? c.home : std::nullopt;
    });
    EXPECT_EQ(dir ? *dir : "", c.want);
  }
}

}  // namespace
}  // namespace veskar::native::desktop
