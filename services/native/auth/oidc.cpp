/*
 * Reads an OpenID Connect provider's discovery document and builds from it the OAuth 2 client
 * settings and the ID-token verifier that sign-in uses. NewProvider calls Discover, which rejects
 * non-https endpoints through CheckEndpoint and an issuer that differs from the configured one. It
 * then keeps only the announced signing algorithms that the verifier supports. NewProvider creates
 * two HTTP clients. The first fetches the discovery document and later the key set; the second is
 * a copy with redirects off, used only for code exchanges.
 */
#include "services/native/auth/oidc.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "platform/text.h"
#include "platform/url.h"
#include "services/native/auth/jwt.h"
#include "services/native/auth/oidc_oauth2.h"
#include "services/native/auth/oidc_verifier.h"

namespace veskar::native::auth {
namespace {

using platform::Error;
using platform::ErrorKind;
using platform::Result;
using platform::Status;

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The secret, the codes and the tokens travel to these addresses.
Status CheckEndpoint(std::string_view what, std::string_view address) {
  // The URL must parse and carry a host, so a relative address such as "/token" fails. Plain http
  // passes only when platform::IsLoopbackHost accepts the host.
  auto url = platform::URL::Parse(address);
  if (!url || url->host.empty()) return Error(std::string(what) + " is not an absolute URL");
  if (url->scheme == "https") return {};
  if (url->scheme == "http" && platform::IsLoopbackHost(url->host)) return {};
  return Error(std::string(what) + " " + Quote(address) + " must use https");
}

// Adds the "discovery document" prefix to a failure reading the list, as the other discovery
// errors have.
Result<std::vector<std::string>> TextList(const platform::Json& doc, std::string_view key) {
  auto list = platform::GetStringArray(doc, key);
  if (!list) return Error::Wrap("discovery document", list.error());
  return list;
}

}  // namespace

// The defaults are 30 s for the whole request and 10 s to connect, with bodies capped at 1 << 20 =
// 1,048,576 bytes. Both of NewProvider's clients start from these unless the caller replaces
// options.http.
platform::HttpClientOptions ProviderOptions::DefaultHTTPOptions() {
  platform::HttpClientOptions options;
  options.timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(10);
  options.max_body_bytes = 1 << 20;
  return options;
}

Result<ProviderMetadata> Discover(const platform::Context& ctx, std::string_view issuer,
                                  const platform::HttpClient& http) {
  // The issuer is checked before any request, so the discovery GET never goes to a non-https,
  // non-loopback host.
  if (auto ok = CheckEndpoint("issuer", issuer); !ok) return ok.error();
  platform::HttpRequest request;
  request.url =
      std::string(platform::TrimSuffix(issuer, "/")) + "/.well-known/openid-configuration";
  request.headers.Set("Accept", "application/json");
  auto response = http.Do(ctx, request);
  if (!response) return response.error();
  // Only exactly 200 is accepted. The error names the status but never the body.
  if (response->status != 200) {
    return Error("discovery document answered " + std::to_string(response->status));
  }
  auto doc = platform::ParseJson(response->body);
  if (!doc) return Error::Wrap("discovery document", doc.error());
  if (!doc->is_object())
    return Error("discovery document is not a JSON object", ErrorKind::kDecode);

  ProviderMetadata meta;
  // The table lets one loop read the five string members and a second loop check them. `required`
  // separates the endpoints that must be present from the optional device endpoint.
  struct Field {
    std::string_view key;
    std::string* out;
    bool required;
  };
  const Field fields[] = {
      {"issuer", &meta.Issuer, true},
      {"authorization_endpoint", &meta.AuthorizationEndpoint, true},
      {"token_endpoint", &meta.TokenEndpoint, true},
      {"device_authorization_endpoint", &meta.DeviceAuthorizationEndpoint, false},
      {"jwks_uri", &meta.JWKSURI, true},
  };
  for (const auto& f : fields) {
    // A value GetString cannot read fails all of discovery. An empty value fails only when
    // required, so an empty device endpoint is stored as "".
    auto value = platform::GetString(*doc, f.key);
    if (!value) return Error::Wrap("discovery document", value.error());
    if (f.required && value->empty()) {
      return Error("discovery document has no " + std::string(f.key));
    }
    *f.out = std::move(*value);
  }
  if (meta.Issuer != issuer) {
    return Error("issuer did not match the issuer returned by provider, expected " + Quote(issuer) +
                 " got " + Quote(meta.Issuer));
  }
  for (const auto& f : fields) {
    // The issuer was already checked at the start and equals `issuer` here. Empty optional
    // endpoints have nothing to check.
    if (f.out->empty() || f.key == "issuer") continue;
    if (auto ok = CheckEndpoint(f.key, *f.out); !ok) return ok.error();
  }
  auto algs = TextList(*doc, "id_token_signing_alg_values_supported");
  if (!algs) return algs.error();
  auto methods = TextList(*doc, "token_endpoint_auth_methods_supported");
  if (!methods) return methods.error();
  meta.IDTokenSigningAlgs = std::move(*algs);
  meta.TokenEndpointAuthMethods = std::move(*methods);
  return meta;
}

Result<Provider> NewProvider(const platform::Context& ctx, const config::Config& cfg,
                             const ProviderOptions& options) {
  auto fail = [&](const Error& cause) {
    return Error::Wrap("oidc discovery (" + cfg.OIDCIssuer + ")", cause);
  };
  // This client fetches the discovery document and is later handed to the key set, so both follow
  // options.http unchanged.
  auto fetching = std::make_shared<const platform::HttpClient>(options.http);
  auto meta = Discover(ctx, cfg.OIDCIssuer, *fetching);
  if (!meta) return fail(meta.error());

  // The verifier takes only what both sides speak; RS256 is the standard's default.
  std::vector<std::string> algorithms;
  // When the provider announces no algorithms, RS256 is assumed. For example, announced {"RS256",
  // "HS256"} keeps only what IsSupportedAlgorithm accepts.
  const std::vector<std::string> announced = meta->IDTokenSigningAlgs.empty()
                                                 ? std::vector<std::string>{"RS256"}
                                                 : meta->IDTokenSigningAlgs;
  std::copy_if(announced.begin(), announced.end(), std::back_inserter(algorithms),
               [](const std::string& alg) { return IsSupportedAlgorithm(alg); });
  if (algorithms.empty()) return fail(Error("provider announces no supported signing algorithm"));

  // With redirects off, a 3xx from the token endpoint is returned as a non-2xx failure and is not
  // followed, so the code and secret stay at that endpoint.
  platform::HttpClientOptions exchange_options = options.http;
  exchange_options.follow_redirects = false;
  auto exchanging = std::make_shared<const platform::HttpClient>(exchange_options);

  Provider provider;
  provider.OAuth2 = std::make_shared<const OAuth2Settings>(
      cfg.OIDCClientID, cfg.OIDCClientSecret, cfg.OIDCRedirectURL,
      OAuth2Settings::Endpoint{meta->AuthorizationEndpoint, meta->DeviceAuthorizationEndpoint,
                               meta->TokenEndpoint},
      std::vector<std::string>{"openid", "email", "profile", "groups"},
      ChooseAuthStyle(cfg.OIDCClientSecret, meta->TokenEndpointAuthMethods), exchanging);
  // The key set is only constructed here; its keys are fetched on the first verification.
  auto keys = std::make_shared<RemoteKeySet>(meta->JWKSURI, fetching);
  // The verifier expects meta->Issuer, which equals cfg's issuer after the check above, and cfg's
  // client id as audience.
  provider.Verifier = std::make_shared<const OIDCVerifier>(
      JWTVerifier(JWTVerifier::Settings{meta->Issuer, cfg.OIDCClientID, std::move(algorithms)},
                  keys, options.clock));
  // The metadata is moved last because every earlier step still reads from it.
  provider.Provider = std::move(*meta);
  return provider;
}

}  // namespace veskar::native::auth
