/*
 * Implements the client side of the authorisation-code flow. AuthCodeURL builds the query that
 * sends a user to the provider. Exchange POSTs a code to the token endpoint and authenticates in
 * the AuthStyle that ChooseAuthStyle picked. Its reply goes through ReadReply, which accepts JSON
 * or form-encoded bodies, and becomes a Token. Settings never change after construction; every
 * exchange shares the one HTTP client passed in.
 */
#include "services/native/auth/oidc_oauth2.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "platform/text.h"
#include "platform/url.h"

namespace veskar::native::auth {
namespace {

using platform::Error;
using platform::ErrorKind;
using platform::Json;
using platform::Result;

std::string StdBase64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL. For 5 bytes that
  // is 4 * ((5 + 2) / 3) + 1 = 9 bytes, and the call returns 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // Resizing to the returned length drops the NUL. A negative return leaves an empty string.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

void Apply(platform::URLValues& values, const AuthParams& params) {
  // Set replaces an existing name, so a later pair with the same name wins over both earlier pairs
  // and the defaults set before Apply.
  for (const auto& [name, value] : params) values.Set(name, value);
}

bool Has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// An OAuth error code ("invalid_grant") is safe to repeat; free text from the peer is not.
bool IsPlainWord(std::string_view s) {
  // Only 1 to 64 letters, digits or underscores pass. "invalid_grant" is repeated in errors;
  // "invalid grant" and "" are not.
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string MediaType(std::string_view content_type) {
  // With no ';', `semi` is npos and the whole header is used. "Application/JSON; charset=utf-8"
  // becomes "application/json".
  auto semi = content_type.find(';');
  return platform::AsciiToLower(platform::TrimSpace(content_type.substr(0, semi)));
}

// The reply as a JSON object; form-encoded replies (older providers) become texts.
Result<Json> ReadReply(const platform::HttpResponse& response) {
  std::string type = MediaType(response.headers.Get("Content-Type"));
  // text/plain is read as form-encoded too. Every value then becomes a JSON string.
  if (type == "application/x-www-form-urlencoded" || type == "text/plain") {
    auto values = platform::ParseQuery(response.body);
    if (!values) return Error("oauth2: cannot parse token reply", ErrorKind::kDecode);
    Json out = Json::object();
    for (const auto& [name, list] : values->map()) {
      // Only the first value of a repeated name is kept; a name with no values is dropped.
      if (!list.empty()) out[name] = list.front();
    }
    return out;
  }
  auto doc = platform::ParseJson(response.body);
  // A JSON array or number fails here just like unparseable text. The error never includes the
  // body.
  if (!doc || !doc->is_object()) {
    return Error("oauth2: cannot parse token reply", ErrorKind::kDecode);
  }
  return std::move(*doc);
}

}  // namespace

// An empty secret always gives kPublicId, whatever is announced. {"client_secret_post"} gives
// kPost. {"client_secret_post", "client_secret_basic"} and {"private_key_jwt"} both give kBasic.
AuthStyle ChooseAuthStyle(std::string_view secret, const std::vector<std::string>& methods) {
  if (secret.empty()) return AuthStyle::kPublicId;
  if (methods.empty() || Has(methods, "client_secret_basic")) return AuthStyle::kBasic;
  if (Has(methods, "client_secret_post")) return AuthStyle::kPost;
  return AuthStyle::kBasic;
}

// A member that exists but is not a string, such as a numeric expires_in, yields "".
std::string Token::Extra(std::string_view key) const {
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

OAuth2Settings::OAuth2Settings(std::string client_id, std::string client_secret,
                               std::string redirect_url, Endpoint endpoint,
                               std::vector<std::string> scopes, AuthStyle style,
                               std::shared_ptr<const platform::HttpClient> http)
    : client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      redirect_url_(std::move(redirect_url)),
      endpoint_(std::move(endpoint)),
      scopes_(std::move(scopes)),
      style_(style),
      http_(std::move(http)) {}

std::string OAuth2Settings::AuthCodeURL(std::string_view state, const AuthParams& params) const {
  platform::URLValues values;
  values.Set("response_type", "code");
  values.Set("client_id", client_id_);
  if (!redirect_url_.empty()) values.Set("redirect_uri", redirect_url_);
  // Scopes are joined with single spaces, for example "openid email profile groups". With no
  // scopes the parameter is left out.
  if (!scopes_.empty()) {
    std::string scope;
    for (const auto& s : scopes_) {
      if (!scope.empty()) scope += ' ';
      scope += s;
    }
    values.Set("scope", scope);
  }
  if (!state.empty()) values.Set("state", std::string(state));
  // Extra params are applied last, so they may replace any of the defaults above, response_type
  // included.
  Apply(values, params);
  std::string url = endpoint_.AuthURL;
  // '&' is used when the configured authorisation endpoint already carries a query of its own.
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + values.Encode();
}

Result<Token> OAuth2Settings::Exchange(const platform::Context& ctx, std::string_view code,
                                       const AuthParams& params) const {
  platform::URLValues form;
  form.Set("grant_type", "authorization_code");
  form.Set("code", std::string(code));
  if (!redirect_url_.empty()) form.Set("redirect_uri", redirect_url_);
  Apply(form, params);

  platform::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_.TokenURL;
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  request.headers.Set("Accept", "application/json");
  // The client's credentials are set after Apply, so params can never replace client_id or
  // client_secret in the form.
  switch (style_) {
    case AuthStyle::kBasic:
      // RFC 6749 section 2.3.1: each part form-encoded before Base64.
      request.headers.Set("Authorization",
                          "Basic " + StdBase64(platform::QueryEscape(client_id_) + ":" +
                                               platform::QueryEscape(client_secret_)));
      break;
    case AuthStyle::kPost:
      form.Set("client_id", client_id_);
      form.Set("client_secret", client_secret_);
      break;
    case AuthStyle::kPublicId:
      form.Set("client_id", client_id_);
      break;
  }
  request.body = form.Encode();

  // NewProvider gives this client redirects off.
  auto response = http_->Do(ctx, request);
  if (!response) return Error::Wrap("oauth2: token request", response.error());
  // Any 2xx counts as success, unlike discovery's exact 200.
  if (response->status < 200 || response->status > 299) {
    std::string text = "oauth2: token endpoint answered " + std::to_string(response->status);
    // The OAuth error code is appended only when the reply parses and its "error" passes
    // IsPlainWord. Otherwise only the status is reported.
    if (auto reply = ReadReply(*response)) {
      auto it = reply->find("error");
      if (it != reply->end() && it->is_string() && IsPlainWord(it->get<std::string>())) {
        text += " (" + it->get<std::string>() + ")";
      }
    }
    return Error(text);
  }
  auto reply = ReadReply(*response);
  if (!reply) return reply.error();

  Token token;
  token.raw = std::move(*reply);
  token.AccessToken = token.Extra("access_token");
  token.TokenType = token.Extra("token_type");
  token.RefreshToken = token.Extra("refresh_token");
  // expires_in may be a JSON integer or, from form replies, text. A fractional number leaves
  // ExpiresIn at 0.
  if (auto it = token.raw.find("expires_in"); it != token.raw.end()) {
    if (it->is_number_integer()) {
      token.ExpiresIn = it->get<std::int64_t>();
    } else if (it->is_string()) {
      // Form-encoded replies carry every value as text.
      const std::string& text = it->get_ref<const std::string&>();
      // from_chars stops at the first non-digit, so "3600s" gives 3600. Unparseable text such as
      // "soon" leaves 0.
      std::from_chars(text.data(), text.data() + text.size(), token.ExpiresIn);
    }
  }
  // This check runs after the whole reply is stored, and its error does not repeat the reply.
  if (token.AccessToken.empty()) return Error("oauth2: server response missing access_token");
  return token;
}

}  // namespace veskar::native::auth
