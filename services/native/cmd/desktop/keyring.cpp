/*
 * Stores, reads and removes the sign-in secret in the system credential store through libsecret's
 * synchronous password calls. Each entry is matched on two string attributes, service and
 * username, under one schema. Every call first asks Unusable whether it may run. It then copies
 * its string_view arguments into owned strings, because libsecret's attribute list takes
 * NUL-terminated C strings. A GError is turned into a platform::Error by FromGError, which also
 * frees it.
 */
#include "services/native/cmd/desktop/keyring.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace veskar::native::desktop {
namespace {

// Built once, on first use, under C++'s thread-safe static initialisation; the memset leaves every
// attribute slot after the two zero, which libsecret reads as the end of the list.
const SecretSchema* Schema() {
  static const SecretSchema* schema = [] {
    static SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "app.veskar.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return &s;
  }();
  return schema;
}

// Why a call may not run now, or nullopt when it may.
std::optional<platform::Error> Unusable() {
  // An unset address and an empty one both count as no bus, so no call tries to start one.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return platform::Error("credential store: no session bus");
  // True on the thread that currently owns the default main context, i.e. the one running the
  // window's loop, where an unlock prompt would block the loop.
  if (g_main_context_is_owner(g_main_context_default())) {
    return platform::Error("credential store: not on the window's main thread");
  }
  return std::nullopt;
}

// Builds "credential store <op>: <message>", with "failed" when err is null or has no message, and
// clears err so callers never free it themselves.
platform::Error FromGError(std::string_view op, GError* err) {
  platform::Error e("credential store " + std::string(op) + ": " +
                    (err != nullptr && err->message != nullptr ? err->message : "failed"));
  g_clear_error(&err);
  return e;
}

}  // namespace

platform::Status KeyringSet(std::string_view service, std::string_view user,
                            std::string_view secret) {
  if (auto why = Unusable()) return *why;
  const std::string s(service), u(user), value(secret);
  GError* err = nullptr;
  // The attribute list after the callback arguments is name/value pairs ended by nullptr; the
  // label is what the store shows for the item.
  const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT,
                                                 "VESKAR sign-in", value.c_str(), nullptr, &err,
                                                 "service", s.c_str(), "username", u.c_str(),
                                                 nullptr);
  // A FALSE return with no GError still fails; FromGError then reports "failed".
  if (!ok || err != nullptr) return FromGError("store", err);
  return {};
}

platform::Result<std::optional<std::string>> KeyringGet(std::string_view service,
                                                        std::string_view user) {
  if (auto why = Unusable()) return *why;
  const std::string s(service), u(user);
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &err, "service", s.c_str(),
                                             "username", u.c_str(), nullptr);
  // The error wins even if a value came back; that value is freed before returning.
  if (err != nullptr) {
    if (found != nullptr) secret_password_free(found);
    return FromGError("lookup", err);
  }
  // No value and no error is "no such entry", kept apart from a failure so callers can tell the
  // two apart.
  if (found == nullptr) return std::optional<std::string>();
  std::string value(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

platform::Status KeyringDelete(std::string_view service, std::string_view user) {
  if (auto why = Unusable()) return *why;
  const std::string s(service), u(user);
  GError* err = nullptr;
  // FALSE without an error: there was nothing to remove.
  (void)secret_password_clear_sync(Schema(), nullptr, &err, "service", s.c_str(), "username",
                                   u.c_str(), nullptr);
  // Only a GError fails; a FALSE return alone just means nothing matched.
  if (err != nullptr) return FromGError("clear", err);
  return {};
}

}  // namespace veskar::native::desktop
