#include "services/native/cmd/desktop/token_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_lock.h"
#include "platform/json.h"
#include "platform/random.h"
#include "services/native/cmd/desktop/keyring.h"

namespace veskar::native::desktop {
namespace {

// Far above any ID token; a larger file is not ours.
constexpr std::size_t kMaxTokenFileBytes = 1024 * 1024;

platform::Error Errno(std::string op, const std::string& path, int err) {
  return platform::Error(op + " " + path + ": " + std::strerror(err));
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Every missing level of `path` is made owner-only; existing levels are left as they are.
platform::Status MakeFolders(const std::string& path) {
  std::string built;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    built = path.substr(0, slash);
    at = slash + 1;
    if (built.empty()) continue;
    if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return Errno("create folder", built, errno);
    }
  }
  return {};
}

// Opens our own folder: a real directory (not a link) that belongs to this user.
platform::Result<int> OpenOwnFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Errno("open folder", path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return Errno("stat folder", path, err);
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    return platform::Error("folder " + path + " belongs to another user");
  }
  return fd;
}

// The temporary files a write leaves behind when it dies before its rename: "." + the
// file's name + "." + 16 lower-case hex digits (see TempName).
bool IsTempName(std::string_view name) {
  const std::string prefix = "." + std::string(kTokenFile) + ".";
  if (name.size() != prefix.size() + 16 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes our leftover temporary files in the folder: regular files of this user with
// the temporary name. They may hold a token, so none may outlive a write or a sign-out.
platform::Status RemoveLeftovers(int dirfd, const std::string& folder) {
  const int listfd = dup(dirfd);
  if (listfd < 0) return Errno("list", folder, errno);
  DIR* dir = fdopendir(listfd);
  if (dir == nullptr) {
    const int err = errno;
    close(listfd);
    return Errno("list", folder, err);
  }
  rewinddir(dir);
  platform::Status result;
  while (dirent* entry = readdir(dir)) {
    if (!IsTempName(entry->d_name)) continue;
    struct stat st {};
    if (fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (unlinkat(dirfd, entry->d_name, 0) != 0 && errno != ENOENT && result) {
      result = Errno("remove", folder + "/" + entry->d_name, errno);
    }
  }
  closedir(dir);
  return result;
}

// Holds the folder for one write or sweep, against this process's other threads and
// against other processes (another copy of the program, a second user session): a sweep
// must never remove a temporary file between its creation and its rename. The lock is
// advisory, on the folder itself, and goes with its descriptor should the holder die.
// Any program of the user can hold it for as long as it likes, so it is waited for at
// most `wait`, threads and folder lock together; then the call fails. Within that bound
// a waiter takes the lock as soon as it is let go: beside another copy that stores and
// clears in a loop, a waiter that only looked now and then would rarely find it free. A
// wait of 0 tries each once.
class FolderLock {
 public:
  static platform::Result<FolderLock> Take(int dirfd, const std::string& folder,
                                           std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Threads of one process each hold their own descriptor, but the mutex keeps them
    // apart even where the system's folder lock is per process.
    std::unique_lock threads(ThreadLock(), deadline);
    if (!threads.owns_lock()) return Busy(folder, "another thread", wait);
    auto taken = platform::TryLockFileUntil(dirfd, deadline);
    if (!taken) return platform::Error::Wrap("lock " + folder, taken.error());
    if (!*taken) return Busy(folder, "another process", wait);
    return FolderLock(std::move(threads), dirfd);
  }
  FolderLock(FolderLock&& other) noexcept
      : threads_(std::move(other.threads_)), dirfd_(std::exchange(other.dirfd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (dirfd_ >= 0) flock(dirfd_, LOCK_UN);
  }

 private:
  FolderLock(std::unique_lock<std::timed_mutex> threads, int dirfd)
      : threads_(std::move(threads)), dirfd_(dirfd) {}
  static std::timed_mutex& ThreadLock() {
    static std::timed_mutex mu;
    return mu;
  }
  static platform::Error Busy(const std::string& folder, std::string_view holder,
                              std::chrono::seconds wait) {
    return platform::Error("lock " + folder + ": still held by " + std::string(holder) + " after " +
                               std::to_string(wait.count()) + " s",
                           platform::ErrorKind::kTimeout);
  }

  std::unique_lock<std::timed_mutex> threads_;
  int dirfd_;
};

platform::Result<std::string> TempName() {
  auto hex = platform::RandomHex(8);
  if (!hex) return platform::Error("temporary name: no randomness");
  return "." + std::string(kTokenFile) + "." + *hex;
}

platform::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::Error(std::string("write token file: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string FolderOf(const std::string& dir) { return dir + "/" + std::string(kTokenFolder); }

}  // namespace

platform::Result<std::string> UserConfigDir(const config::EnvLookup& env) {
  std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
  // Relative paths in the XDG variables are to be ignored.
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
  std::optional<std::string> home = env("HOME");
  if (home && !home->empty() && (*home)[0] == '/') return *home + "/.config";
  return platform::Error("neither $XDG_CONFIG_HOME nor $HOME is defined");
}

platform::Result<std::string> TokenStore::FilePath() const {
  if (!config_dir) return platform::Error("no config folder");
  auto dir = config_dir();
  if (!dir) return dir.error();
  return FolderOf(*dir) + "/" + std::string(kTokenFile);
}

platform::Status TokenStore::WriteFile(std::string_view token) const {
  if (!config_dir) return platform::Error("no config folder");
  auto dir = config_dir();
  if (!dir) return dir.error();
  const std::string folder = FolderOf(*dir);
  if (auto made = MakeFolders(folder); !made) return made;
  auto opened = OpenOwnFolder(folder);
  if (!opened) return opened.error();
  Fd dirfd(*opened);
  struct stat st {};
  if (fstat(dirfd.get(), &st) != 0) return Errno("stat folder", folder, errno);
  if ((st.st_mode & 077) != 0 && fchmod(dirfd.get(), 0700) != 0) {
    return Errno("restrict folder", folder, errno);
  }

  auto lock = FolderLock::Take(dirfd.get(), folder, lock_wait);
  if (!lock) return lock.error();
  (void)RemoveLeftovers(dirfd.get(), folder);  // best effort: the new token goes in anyway
  auto tmp = TempName();
  if (!tmp) return tmp.error();
  Fd file(openat(dirfd.get(), tmp->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                 0600));
  if (!file.ok()) return Errno("create", folder + "/" + *tmp, errno);
  // The umask can only narrow the mode; make it exactly owner read and write.
  platform::Status written =
      fchmod(file.get(), 0600) == 0
          ? platform::Status()
          : platform::Error(std::string("chmod token file: ") + std::strerror(errno));
  platform::OrderedJson content = {{"id_token", std::string(token)}};
  if (written) written = WriteAll(file.get(), platform::DumpSafe(content));
  if (written && fsync(file.get()) != 0) {
    written = platform::Error(std::string("sync token file: ") + std::strerror(errno));
  }
  if (written &&
      renameat(dirfd.get(), tmp->c_str(), dirfd.get(), std::string(kTokenFile).c_str()) != 0) {
    written = Errno("rename into", folder + "/" + std::string(kTokenFile), errno);
  }
  if (!written) {
    unlinkat(dirfd.get(), tmp->c_str(), 0);
    return written;
  }
  (void)fsync(dirfd.get());
  return {};
}

platform::Result<std::string> TokenStore::ReadFile() const {
  if (!config_dir) return platform::Error("no config folder");
  auto dir = config_dir();
  if (!dir) return dir.error();
  const std::string folder = FolderOf(*dir);
  const std::string path = folder + "/" + std::string(kTokenFile);
  auto opened = OpenOwnFolder(folder);
  if (!opened) return opened.error();
  Fd dirfd(*opened);
  // Opened without waiting (a FIFO in its place would block a plain open, or the read)
  // and without following a link; only a regular file of ours is then read.
  Fd file(openat(dirfd.get(), std::string(kTokenFile).c_str(),
                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.ok()) return Errno("open", path, errno);
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return Errno("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return platform::Error(path + " is not a regular file");
  if (st.st_uid != geteuid()) return platform::Error(path + " belongs to another user");
  if (static_cast<std::size_t>(st.st_size) > kMaxTokenFileBytes) {
    return platform::Error(path + " is too large");
  }
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("read", path, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxTokenFileBytes) return platform::Error(path + " is too large");
  }
  auto parsed = platform::ParseJson(data);
  if (!parsed) return platform::Error::Wrap("decode " + path, parsed.error());
  auto token = platform::GetString(*parsed, "id_token");
  if (!token) return platform::Error::Wrap("decode " + path, token.error());
  return *token;
}

platform::Status TokenStore::Store(std::string_view token) const {
  if (keyring_set && keyring_set(kKeyringService, kKeyringUser, token)) {
    (void)Sweep(/*with_file=*/false);  // an earlier write's leftovers
    return {};
  }
  return WriteFile(token);
}

std::string TokenStore::Load() const {
  if (keyring_get) {
    auto got = keyring_get(kKeyringService, kKeyringUser);
    if (got) return got->value_or("");
  }
  auto from_file = ReadFile();
  return from_file ? *from_file : std::string();
}

platform::Status TokenStore::Clear() const {
  platform::Status keyring;
  if (keyring_delete) keyring = keyring_delete(kKeyringService, kKeyringUser);
  if (auto removed = Sweep(/*with_file=*/true); !removed) return removed;
  return keyring;
}

platform::Status TokenStore::Sweep(bool with_file) const {
  // Without a config folder, or without our folder in it, there is nothing to remove.
  if (!config_dir) return {};
  auto dir = config_dir();
  if (!dir) return {};
  const std::string folder = FolderOf(*dir);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return {};
  // The same checks as a write or a read: nothing is removed through a link or in a
  // folder of another user.
  auto opened = OpenOwnFolder(folder);
  if (!opened) return opened.error();
  Fd dirfd(*opened);
  // Leftovers alone can wait for the next write or sign-out; a sign-in the credential store
  // has already taken is not held up for them.
  auto lock =
      FolderLock::Take(dirfd.get(), folder, with_file ? lock_wait : std::chrono::seconds::zero());
  if (!lock) return lock.error();
  platform::Status leftovers = RemoveLeftovers(dirfd.get(), folder);
  if (with_file && unlinkat(dirfd.get(), std::string(kTokenFile).c_str(), 0) != 0 &&
      errno != ENOENT) {
    return Errno("remove", folder + "/" + std::string(kTokenFile), errno);
  }
  return leftovers;
}

TokenStore SystemTokenStore(config::EnvLookup env) {
  TokenStore store;
  store.keyring_set = KeyringSet;
  store.keyring_get = KeyringGet;
  store.keyring_delete = KeyringDelete;
  store.config_dir = [env = std::move(env)] { return UserConfigDir(env); };
  return store;
}

}  // namespace veskar::native::desktop
