// The sign-in provider's replies, read from a loopback origin by the real client: the
// discovery document (and a provider built from it), the token endpoint's reply to a code
// exchange, and the key set. The first byte picks the call; the rest is the origin's
// replies (see origin.h), in which "ISSUER" stands for the origin's own address, since
// discovery insists the document names it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/origin.h"
#include "platform/context.h"
#include "platform/http_client.h"
#include "services/native/auth/oidc.h"
#include "services/native/auth/oidc_oauth2.h"
#include "services/native/auth/oidc_verifier.h"

namespace {

namespace auth = veskar::native::auth;
namespace platform = veskar::platform;

std::string WithIssuer(std::string_view input, const std::string& issuer) {
  std::string out(input);
  constexpr std::string_view kMark = "ISSUER";
  for (std::size_t at = out.find(kMark); at != std::string::npos;
       at = out.find(kMark, at + issuer.size())) {
    out.replace(at, kMark.size(), issuer);
  }
  return out;
}

const std::shared_ptr<const platform::HttpClient>& Http() {
  static const auto http =
      std::make_shared<const platform::HttpClient>(auth::ProviderOptions::DefaultHTTPOptions());
  return http;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  if (size == 0) return 0;
  veskar::fuzz::ScriptedOrigin& origin = veskar::fuzz::TheOrigin();
  const std::string issuer = origin.BaseURL();
  origin.Load(WithIssuer(veskar::fuzz::AsText(data + 1, size - 1), issuer));
  const platform::Context ctx = platform::Context::Background();

  switch (data[0] % 4) {
    case 0: {
      auto meta = auth::Discover(ctx, issuer, *Http());
      if (meta) {
        FUZZ_CHECK(meta->Issuer == issuer);
        FUZZ_CHECK(!meta->AuthorizationEndpoint.empty());
        FUZZ_CHECK(!meta->TokenEndpoint.empty());
        FUZZ_CHECK(!meta->JWKSURI.empty());
      }
      break;
    }
    case 1: {
      veskar::native::config::Config cfg;
      cfg.OIDCIssuer = issuer;
      cfg.OIDCClientID = "native-web";
      cfg.OIDCClientSecret = "secret";
      cfg.OIDCRedirectURL = issuer + "/auth/callback";
      auto provider = auth::NewProvider(ctx, cfg);
      if (provider) {
        FUZZ_CHECK(provider->OAuth2 != nullptr && provider->Verifier != nullptr);
        const std::string url = provider->OAuth2->AuthCodeURL("state", {{"nonce", "n"}});
        FUZZ_CHECK(!url.empty());
        // The key set is the origin's next reply.
        (void)provider->Verifier->Verify(ctx, "eyJhbGciOiJSUzI1NiJ9.e30.c2ln");
      }
      break;
    }
    case 2: {
      const auth::OAuth2Settings settings(
          "native-web", (data[0] & 4) ? "secret" : "", issuer + "/auth/callback",
          {issuer + "/authorize", "", issuer + "/token"}, {"openid"},
          (data[0] & 4) ? auth::AuthStyle::kBasic : auth::AuthStyle::kPublicId, Http());
      auto token = settings.Exchange(ctx, "code", {{"code_verifier", "verifier"}});
      if (token) {
        FUZZ_CHECK(!token->AccessToken.empty());
        (void)token->Extra("id_token");
      } else {
        FUZZ_CHECK(token.error().message().rfind("oauth2: ", 0) == 0);
      }
      break;
    }
    default: {
      auth::RemoteKeySet keys(issuer + "/jwks", Http());
      auto snapshot = keys.Refresh(ctx, 0);
      if (snapshot) FUZZ_CHECK(snapshot->generation == 1);
      if (!snapshot) FUZZ_CHECK(keys.Cached().generation == 0);
      break;
    }
  }
  return 0;
}
