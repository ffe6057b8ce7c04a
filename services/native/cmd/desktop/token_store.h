#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_TOKEN_STORE_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_TOKEN_STORE_H_

// Where the desktop sign-in keeps its ID token between runs: the system's credential
// store (service "veskar", user "oidc"), and when that cannot be used a file
// <config dir>/veskar/oidc_token.json = {"id_token":"…"}.
//  - The file is the fallback only: Store writes it when the credential store fails, and
//    Load reads it only when the credential store fails (not when it says "no entry").
//  - The folder is made owner-only (0700); the file is written owner-only (0600) to a
//    fresh temporary file that is then renamed over the old one, so a reader never sees
//    half a token and an older file's wider mode never carries over. A folder or file
//    that is a symbolic link or belongs to another user is refused, by writes, reads and
//    removals alike; the file is opened without waiting, so a FIFO in its place fails at
//    once instead of blocking.
//  - A write that died before its rename leaves a temporary file holding the token:
//    Store and Clear remove such leftovers of ours. Writes and these sweeps hold a lock on
//    the folder, across threads and processes, so a sweep never takes another write's
//    fresh temporary file. A waiter takes that lock as soon as it is let go, but another
//    program may hold it for ever, so it is waited for at most lock_wait (5 s); then the
//    write or the removal fails with "lock <folder>: …". The sweep after a Store the
//    credential store took is best effort: it tries the lock once and is skipped when
//    the lock is busy, and the Store succeeds.
//  - The token is a secret: nothing here logs it or puts it in an error text.
// Each operation is a replaceable function, so tests run the store over fakes. The
// credential store may block (a locked keyring prompts), so call these off the window's
// main thread. Thread-compatible: the operations and lock_wait are set once, then only
// called or read.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "services/native/config/config.h"

namespace veskar::native::desktop {

inline constexpr std::string_view kKeyringService = "veskar";
inline constexpr std::string_view kKeyringUser = "oidc";
inline constexpr std::string_view kTokenFolder = "veskar";
inline constexpr std::string_view kTokenFile = "oidc_token.json";

class TokenStore {
 public:
  using SetFn = std::function<platform::Status(std::string_view service, std::string_view user,
                                               std::string_view secret)>;
  // nullopt: the credential store works and holds no such entry.
  using GetFn = std::function<platform::Result<std::optional<std::string>>(std::string_view service,
                                                                           std::string_view user)>;
  // A missing entry counts as success.
  using DeleteFn = std::function<platform::Status(std::string_view service, std::string_view user)>;
  using ConfigDirFn = std::function<platform::Result<std::string>()>;

  SetFn keyring_set;
  GetFn keyring_get;
  DeleteFn keyring_delete;
  ConfigDirFn config_dir;
  // How long a write or a sign-out waits for the folder's lock. A write holds it through
  // its fsyncs, which on a busy disk take seconds: two copies storing in a loop beside
  // heavy disk writers waited up to 3.5 s for each other. Only tests change it.
  std::chrono::seconds lock_wait{5};

  // The credential store, else the file (whose outcome is then returned). An older file
  // is left in place when the credential store takes the token.
  platform::Status Store(std::string_view token) const;
  // The stored token, or "" when there is none or it cannot be read. Never fails.
  std::string Load() const;
  // Removes the entry and the file (with any leftover temporary files); missing ones
  // count as removed. A failure to remove the file, or a folder that is refused, comes
  // first, then the credential store's.
  platform::Status Clear() const;

  platform::Result<std::string> FilePath() const;
  platform::Status WriteFile(std::string_view token) const;
  // A missing, unreadable or malformed file is an error.
  platform::Result<std::string> ReadFile() const;

 private:
  // Removes our leftover temporary files, and with `with_file` the file itself, after
  // the folder checks.
  platform::Status Sweep(bool with_file) const;
};

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (also absolute);
// neither gives an error.
platform::Result<std::string> UserConfigDir(const config::EnvLookup& env);

// The system's store: the Secret Service through libsecret, and the user's config folder.
TokenStore SystemTokenStore(config::EnvLookup env = config::ProcessEnv());

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_TOKEN_STORE_H_
