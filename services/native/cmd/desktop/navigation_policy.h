#ifndef VESKAR_SERVICES_NATIVE_CMD_DESKTOP_NAVIGATION_POLICY_H_
#define VESKAR_SERVICES_NATIVE_CMD_DESKTOP_NAVIGATION_POLICY_H_

// Where the window lets a navigation go. The view shows the app's own pages and, during a
// web sign-in, the provider's sign-in pages; everything else the user follows opens in the
// system browser or is refused:
//  - a page of the app (veskar://app/...) loads in the view;
//  - a navigation to the configured sign-in redirect URL (same origin and path) is not
//    followed: its path and query load on the app scheme instead, because the provider
//    cannot redirect straight into a custom scheme (WebKit drops such a redirect);
//  - a main-frame navigation to a sign-in origin (the issuer's, and every origin the
//    router itself redirected the view to) stays in the view;
//  - any other https URL, or http on a loopback host, opens in the system browser, and so
//    does every new-window request (answers' links carry target=_blank);
//  - everything else (other schemes, plain http to the network, malformed URLs) is refused.
// Decide runs on the main thread; LearnRedirect on the bridge's workers. Thread-safe.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace veskar::native::desktop {

inline constexpr std::string_view kAppScheme = "veskar";
inline constexpr std::string_view kAppOrigin = "veskar://app";
inline constexpr std::string_view kAppHost = "app";

enum class NavigationKind { kNavigation, kNewWindow };

enum class NavigationAction { kAllow, kLoadOnScheme, kOpenInBrowser, kRefuse };

struct NavigationDecision {
  NavigationAction action = NavigationAction::kRefuse;
  std::string url;  // what to load (kLoadOnScheme) or open (kOpenInBrowser)
};

class NavigationPolicy {
 public:
  // `redirect_url`: the configured sign-in redirect URL (may be empty). `issuer`: the sign-in
  // provider's issuer URL (may be empty); its origin is a sign-in origin.
  NavigationPolicy(std::string redirect_url, std::string issuer);

  NavigationDecision Decide(std::string_view url, NavigationKind kind) const;

  // A Location the router answered a navigation with: when it leaves the app for an http(s)
  // origin (the provider's authorisation page), that origin becomes a sign-in origin.
  void LearnRedirect(std::string_view location);

 private:
  std::string redirect_origin_;
  std::string redirect_path_;
  mutable std::mutex mu_;
  std::set<std::string> sign_in_origins_;
};

// True for a URL of the app: scheme veskar, host app.
bool IsAppURL(std::string_view url);

// True for an https URL, or an http URL whose host is loopback: the only URLs the window
// hands to the system browser.
bool IsOpenableInBrowser(std::string_view url);

// "scheme://host[:port]" of an http(s) URL, the default port left out and the host
// lower-cased; "" for anything else.
std::string WebOrigin(std::string_view url);

}  // namespace veskar::native::desktop

#endif  // VESKAR_SERVICES_NATIVE_CMD_DESKTOP_NAVIGATION_POLICY_H_
