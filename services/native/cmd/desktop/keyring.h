#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_KEYRING_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_KEYRING_H_

// The system credential store (the Secret Service over D-Bus, through libsecret), as the
// token store's three operations. Entries carry two attributes, the service and the user
// name; the secret is the token itself.
//  - Without a session bus every call fails at once: no bus is ever started for them.
//  - A locked keyring may show an unlock prompt and block until it is answered, so the
//    calls refuse to run on the thread that runs the window's main loop.
// Thread-safe; each call is synchronous.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace veskar::native::desktop {

platform::Status KeyringSet(std::string_view service, std::string_view user,
                            std::string_view secret);
// nullopt when the store works and holds no such entry.
platform::Result<std::optional<std::string>> KeyringGet(std::string_view service,
                                                        std::string_view user);
// A missing entry is success.
platform::Status KeyringDelete(std::string_view service, std::string_view user);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_KEYRING_H_
