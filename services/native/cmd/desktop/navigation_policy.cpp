/*
 * Decides where a navigation in the view may go. URLs are reduced to a normalised web origin by
 * OriginOf. The constructor fixes the redirect origin and path and seeds the issuer's origin.
 * LearnRedirect adds origins under the lock, and Decide reads them under it. Decide tries its
 * rules in a fixed order, and the first match wins.
 */
#include "services/native/cmd/desktop/navigation_policy.h"

#include "platform/text.h"
#include "platform/url.h"

namespace veskar::native::desktop {
namespace {

bool IsWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::string OriginOf(const platform::URL& u) {
  if (!IsWebScheme(u.scheme) || u.host.empty()) return "";
  std::string port = u.port;
  if ((u.scheme == "http" && port == "80") || (u.scheme == "https" && port == "443")) port = "";
  std::string host = platform::AsciiToLower(u.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return u.scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

// An empty path and "/" compare as the same path.
std::string PathOrRoot(const std::string& path) { return path.empty() ? "/" : path; }

}  // namespace

std::string WebOrigin(std::string_view url) {
  auto u = platform::URL::Parse(url);
  return u ? OriginOf(*u) : "";
}

bool IsAppURL(std::string_view url) {
  auto u = platform::URL::Parse(url);
  return u && u->scheme == kAppScheme && u->host == kAppHost && u->port.empty() &&
         u->userinfo.empty();
}

bool IsOpenableInBrowser(std::string_view url) {
  auto u = platform::URL::Parse(url);
  if (!u || u->host.empty()) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && platform::IsLoopbackHost(u->host);
}

NavigationPolicy::NavigationPolicy(std::string redirect_url, std::string issuer) {
  // An unparsable redirect leaves redirect_origin_ empty, which turns off the redirect rule in
  // Decide; a non-web issuer adds no origin.
  if (auto u = platform::URL::Parse(redirect_url)) {
    redirect_origin_ = OriginOf(*u);
    redirect_path_ = PathOrRoot(u->path);
  }
  if (std::string origin = WebOrigin(issuer); !origin.empty()) sign_in_origins_.insert(origin);
}

void NavigationPolicy::LearnRedirect(std::string_view location) {
  std::string origin = WebOrigin(location);
  // Non-http(s) locations such as app pages are ignored; learned origins are never removed.
  if (origin.empty()) return;
  std::lock_guard lock(mu_);
  sign_in_origins_.insert(std::move(origin));
}

NavigationDecision NavigationPolicy::Decide(std::string_view url, NavigationKind kind) const {
  auto parsed = platform::URL::Parse(url);
  if (!parsed) return {NavigationAction::kRefuse, ""};
  // New windows never stay in the view, even for app or sign-in URLs.
  if (kind == NavigationKind::kNewWindow) {
    if (IsOpenableInBrowser(url)) return {NavigationAction::kOpenInBrowser, std::string(url)};
    return {NavigationAction::kRefuse, ""};
  }
  // Before OriginOf, since app URLs have no web origin and would otherwise be refused.
  if (IsAppURL(url)) return {NavigationAction::kAllow, ""};
  const std::string origin = OriginOf(*parsed);
  if (origin.empty()) return {NavigationAction::kRefuse, ""};
  if (!redirect_origin_.empty() && origin == redirect_origin_ &&
      PathOrRoot(parsed->path) == redirect_path_) {
    std::string target = std::string(kAppOrigin) + redirect_path_;
    if (!parsed->raw_query.empty()) target += "?" + parsed->raw_query;
    return {NavigationAction::kLoadOnScheme, std::move(target)};
  }
  {
    std::lock_guard lock(mu_);
    if (sign_in_origins_.contains(origin)) return {NavigationAction::kAllow, ""};
  }
  if (IsOpenableInBrowser(url)) return {NavigationAction::kOpenInBrowser, std::string(url)};
  return {NavigationAction::kRefuse, ""};
}

}  // namespace veskar::native::desktop
