/*
 * Checks that Decide returns an action for each URL and navigation kind, plus the URL to use when
 * the action loads on the app scheme or opens in the system browser. Separate tests cover origins
 * learnt from redirects, a policy with no sign-in settings, and the helpers that tell openable
 * URLs, web origins and app URLs apart.
 */
#include "services/native/cmd/desktop/navigation_policy.h"

#include <gtest/gtest.h>

namespace veskar::native::desktop {
namespace {

using A = NavigationAction;
using K = NavigationKind;

TEST(NavigationPolicyTest, DecidesEveryKindOfNavigation) {
  // The first argument is the sign-in redirect, the second the issuer's base; the cases expect the
  // issuer's whole https origin to stay in the view, not only paths under its base.
  NavigationPolicy policy("http://127.0.0.1:8090/auth/callback", "https://id.example.org/app/o/");
  struct Case {
    const char* url;
    K kind;
    A want;
    const char* want_url;
  };
  const Case cases[] = {
      // The app's own pages.
      {"veskar://app/", K::kNavigation, A::kAllow, ""},
      {"veskar://app/auth/login", K::kNavigation, A::kAllow, ""},
      {"veskar://other/", K::kNavigation, A::kRefuse, ""},
      {"veskar://app:1/", K::kNavigation, A::kRefuse, ""},
      // The sign-in redirect loads on the scheme, query kept.
      {"http://127.0.0.1:8090/auth/callback?code=c&state=s", K::kNavigation, A::kLoadOnScheme,
       "veskar://app/auth/callback?code=c&state=s"},
      {"http://127.0.0.1:8090/auth/callback", K::kNavigation, A::kLoadOnScheme,
       "veskar://app/auth/callback"},
      // Same origin, other path: not the redirect; a loopback http page opens outside.
      {"http://127.0.0.1:8090/auth/callbackx?code=c", K::kNavigation, A::kOpenInBrowser,
       "http://127.0.0.1:8090/auth/callbackx?code=c"},
      {"http://127.0.0.1:8091/auth/callback?code=c", K::kNavigation, A::kOpenInBrowser,
       "http://127.0.0.1:8091/auth/callback?code=c"},
      // The issuer's origin stays in the view; default port and case do not matter.
      {"https://id.example.org/app/o/authorize?x=1", K::kNavigation, A::kAllow, ""},
      {"https://ID.example.org:443/login", K::kNavigation, A::kAllow, ""},
      {"http://id.example.org/login", K::kNavigation, A::kRefuse, ""},
      // Everything else on the web opens in the system browser when it may.
      {"https://zkillboard.com/kill/1/", K::kNavigation, A::kOpenInBrowser,
       "https://zkillboard.com/kill/1/"},
      {"http://example.com/", K::kNavigation, A::kRefuse, ""},
      {"http://localhost:3000/x", K::kNavigation, A::kOpenInBrowser, "http://localhost:3000/x"},
      {"javascript:alert(1)", K::kNavigation, A::kRefuse, ""},
      {"data:text/html,hi", K::kNavigation, A::kRefuse, ""},
      {"file:///etc/passwd", K::kNavigation, A::kRefuse, ""},
      {"about:blank", K::kNavigation, A::kRefuse, ""},
      {"not a url", K::kNavigation, A::kRefuse, ""},
      // New windows never open in the view.
      {"https://id.example.org/app/o/authorize", K::kNewWindow, A::kOpenInBrowser,
       "https://id.example.org/app/o/authorize"},
      {"veskar://app/", K::kNewWindow, A::kRefuse, ""},
      {"https://everef.net/type/1", K::kNewWindow, A::kOpenInBrowser, "https://everef.net/type/1"},
      {"http://example.com/", K::kNewWindow, A::kRefuse, ""},
      {"ftp://example.com/", K::kNewWindow, A::kRefuse, ""},
  };
  for (const Case& c : cases) {
    NavigationDecision d = policy.Decide(c.url, c.kind);
    EXPECT_EQ(d.action, c.want) << c.url;
    EXPECT_EQ(d.url, c.want_url) << c.url;
  }
}

// An origin given to LearnRedirect stays in the view from then on: the provider URL opens in the
// browser before the call, and afterwards any path on that origin, such as /consent, is allowed.
TEST(NavigationPolicyTest, ARouterRedirectOffSiteBecomesASignInOrigin) {
  NavigationPolicy policy("http://127.0.0.1:8090/auth/callback", "");
  const char* provider = "https://discord-auth.example.net/oauth/authorize?client_id=x";
  EXPECT_EQ(policy.Decide(provider, K::kNavigation).action, A::kOpenInBrowser);
  policy.LearnRedirect(provider);
  EXPECT_EQ(policy.Decide(provider, K::kNavigation).action, A::kAllow);
  EXPECT_EQ(policy.Decide("https://discord-auth.example.net/consent", K::kNavigation).action,
            A::kAllow);
  // Relative and app-scheme targets name no origin and change nothing.
  policy.LearnRedirect("/");
  // Neither the app scheme nor javascript: has a web origin, so these calls, like the relative
  // "/", leave the policy unchanged and an unrelated https origin still opens outside.
  policy.LearnRedirect("veskar://app/");
  policy.LearnRedirect("javascript:alert(1)");
  EXPECT_EQ(policy.Decide("https://other.example.net/", K::kNavigation).action, A::kOpenInBrowser);
}

// With empty settings the loopback callback is not recognised as the redirect and is treated as
// any loopback http page.
TEST(NavigationPolicyTest, WithoutSignInSettingsOnlyTheAppStays) {
  NavigationPolicy policy("", "");
  EXPECT_EQ(policy.Decide("veskar://app/", K::kNavigation).action, A::kAllow);
  EXPECT_EQ(policy.Decide("http://127.0.0.1:8090/auth/callback?code=1", K::kNavigation).action,
            A::kOpenInBrowser);
}

TEST(NavigationPolicyTest, OpenableURLsAndOrigins) {
  struct Case {
    const char* url;
    bool openable;
    const char* origin;
  };
  // Origins drop path, query and fragment and keep only a non-default port, so :8443 stays but :80
  // on http goes. Non-web schemes, an empty host and a control character give no origin.
  const Case cases[] = {
      {"https://example.org/a?b#c", true, "https://example.org"},
      {"https://example.org:8443/", true, "https://example.org:8443"},
      {"http://127.0.0.1:9/x", true, "http://127.0.0.1:9"},
      {"http://[::1]:9/x", true, "http://[::1]:9"},
      {"http://localhost/", true, "http://localhost"},
      {"http://example.org:80/", false, "http://example.org"},
      {"veskar://app/", false, ""},
      {"mailto:a@b.c", false, ""},
      {"https://", false, ""},
      {"https://exa\nmple.org/", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOpenableInBrowser(c.url), c.openable) << c.url;
    EXPECT_EQ(WebOrigin(c.url), c.origin) << c.url;
  }
  // An app URL needs the veskar scheme with host app and no user part.
  EXPECT_TRUE(IsAppURL("veskar://app/chat"));
  EXPECT_FALSE(IsAppURL("veskar://user@app/"));
  EXPECT_FALSE(IsAppURL("https://app/"));
}

}  // namespace
}  // namespace veskar::native::desktop
