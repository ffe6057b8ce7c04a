// The loopback sign-in against the fake provider, with a fake opener that plays the
// browser: it follows the provider's redirect to the loopback callback and keeps the page.

#include "services/native/cmd/desktop/loopback_auth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/text.h"
#include "services/native/auth/oidc.h"
#include "services/native/cmd/desktop/desktop_auth.h"
#include "tests/fakes/fake_oidc.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_folder.h"

namespace veskar::native::desktop {
namespace {

using testing::FakeOIDC;

// Sign-ins and sign-outs wait for the token folder's lock: one that never ends fails its
// test here, well before ctest's time-out.
[[maybe_unused]] const bool kHangGuard = veskar::testing::GuardEveryTest(std::chrono::seconds(60));

// Follows the authorisation URL and its redirect, as a browser does.
class PlayingBrowser final : public BrowserOpener {
 public:
  explicit PlayingBrowser(bool follow = true) : follow_(follow) {}
  platform::Status Open(const std::string& url) override {
    opened = url;
    if (!follow_) return {};
    auto authorize = browser.Get(url);
    if (!authorize) return authorize.error();
    callback_url = authorize->headers.Get("Location");
    auto page = browser.Get(callback_url);
    if (!page) return page.error();
    status = page->status;
    body = page->body;
    type = page->headers.Get("Content-Type");
    return {};
  }
  std::string opened, callback_url, body, type;
  int status = 0;
  testing::TestBrowser browser;

 private:
  bool follow_;
};

struct Flow {
  Flow() {
    cfg.OIDCIssuer = oidc.Issuer();
    cfg.OIDCClientID = "native-web";
    store->keyring_set = [this](std::string_view, std::string_view, std::string_view secret) {
      stored = std::string(secret);
      return platform::Status();
    };
  }
  platform::Status Login(std::shared_ptr<BrowserOpener> opener,
                         const platform::Context& ctx = platform::Context::Background(),
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto provider = auth::NewProvider(ctx, cfg);
    EXPECT_TRUE(provider) << provider.error().message();
    if (!provider) return provider.error();
    LoopbackAuth flow{cfg, provider->OAuth2, provider->Verifier, std::move(opener), store, timeout};
    return flow.Login(ctx);
  }

  // The token goes to the fallback file in a folder of this test's own.
  void StoreInAFile() {
    store->keyring_set = nullptr;
    folder.emplace("veskar-desktop-auth");
    root = folder->path();
    store->config_dir = [dir = root] { return platform::Result<std::string>(dir); };
  }

  // What a later start of the program finds: one sign-in, its token kept in the file.
  // Returns the stored token, empty when the sign-in failed.
  std::string SignInOnceToAFile(DesktopAuthOptions& options) {
    StoreInAFile();
    options.store = store;
    DesktopAuth first(cfg, platform::Logger(std::make_shared<platform::CaptureSink>()), options);
    first.SetOpener(std::make_shared<PlayingBrowser>());
    EXPECT_TRUE(first.Login(platform::Context::Background()));
    return store->Load();
  }

  FakeOIDC oidc;
  config::Config cfg;
  std::shared_ptr<TokenStore> store = std::make_shared<TokenStore>();
  std::string stored;
  std::optional<veskar::testing::TempFolder> folder;
  std::string root;
};

TEST(LoopbackAuth, ASignInStoresTheVerifiedIDToken) {
  Flow f;
  auto browser = std::make_shared<PlayingBrowser>();
  auto done = f.Login(browser);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(f.stored.empty());
  EXPECT_EQ(browser->status, 200);
  EXPECT_EQ(browser->type, "text/html; charset=utf-8");
  EXPECT_EQ(browser->body, SignedInPage());
  EXPECT_NE(browser->body.find("<title>VESKAR — signed in</title>"), std::string::npos);
  // The loopback redirect on a port the system chose, and the PKCE and nonce parameters.
  const std::string redirect = testing::QueryParam(browser->opened, "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
  EXPECT_TRUE(platform::HasSuffix(redirect, "/callback"));
  EXPECT_EQ(testing::QueryParam(browser->opened, "code_challenge_method"), "S256");
  EXPECT_EQ(testing::QueryParam(browser->opened, "access_type"), "offline");
  EXPECT_EQ(testing::QueryParam(browser->opened, "state").size(), 43u);
  EXPECT_FALSE(testing::QueryParam(browser->opened, "nonce").empty());
  // The fake took the exchange only with the verifier and the same redirect URI.
  EXPECT_EQ(f.oidc.TokenRequests(), 1u);
  // The port is closed again.
  auto again = browser->browser.Get(browser->callback_url);
  EXPECT_FALSE(again);
}

TEST(LoopbackAuth, CallbackOutcomes) {
  struct Case {
    const char* name;
    FakeOIDC::Authorize authorize;
    FakeOIDC::IDToken id_token;
    FakeOIDC::TokenReply token;
    std::string want_error;
    int want_status;  // what the browser got
  };
  const Case cases[] = {
      {"wrong state", FakeOIDC::Authorize::kWrongState, FakeOIDC::IDToken::kGood,
       FakeOIDC::TokenReply::kGood, "auth state mismatch", 400},
      {"denied", FakeOIDC::Authorize::kDenied, FakeOIDC::IDToken::kGood,
       FakeOIDC::TokenReply::kGood, "authentication error: access_denied", 400},
      {"no id_token", FakeOIDC::Authorize::kApprove, FakeOIDC::IDToken::kGood,
       FakeOIDC::TokenReply::kNoIDToken, "no id_token in token response", 200},
      {"another sign-in's nonce", FakeOIDC::Authorize::kApprove, FakeOIDC::IDToken::kWrongNonce,
       FakeOIDC::TokenReply::kGood, "id_token nonce does not match this sign-in", 200},
      {"expired token", FakeOIDC::Authorize::kApprove, FakeOIDC::IDToken::kExpired,
       FakeOIDC::TokenReply::kGood, "verify id_token: ", 200},
      {"forged signature", FakeOIDC::Authorize::kApprove, FakeOIDC::IDToken::kWrongSignature,
       FakeOIDC::TokenReply::kGood, "verify id_token: ", 200},
      {"exchange refused", FakeOIDC::Authorize::kApprove, FakeOIDC::IDToken::kGood,
       FakeOIDC::TokenReply::kError, "code exchange: ", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f;
    f.oidc.SetAuthorize(c.authorize);
    f.oidc.SetIDToken(c.id_token);
    f.oidc.SetTokenReply(c.token);
    auto browser = std::make_shared<PlayingBrowser>();
    auto done = f.Login(browser);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message().rfind(c.want_error, 0), 0u) << done.error().message();
    EXPECT_EQ(browser->status, c.want_status);
    if (c.want_status == 400) {
      EXPECT_EQ(browser->body, c.want_error + "\n");
    }
    EXPECT_TRUE(f.stored.empty());
  }
}

TEST(LoopbackAuth, NoCallbackTimesOutAndFreesThePort) {
  Flow f;
  auto browser = std::make_shared<PlayingBrowser>(/*follow=*/false);
  auto done = f.Login(browser, platform::Context::Background(), std::chrono::milliseconds(200));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "login timed out waiting for the browser callback");
  const std::string redirect = testing::QueryParam(browser->opened, "redirect_uri");
  auto late = browser->browser.Get(redirect + "?code=x&state=y");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(platform::ErrorKind::kTransport));
}

// Binds the callback's port while the sign-in waits, as another program of the same
// user might, asking for every reuse the system offers.
class PortSquatter final : public BrowserOpener {
 public:
  platform::Status Open(const std::string& url) override {
    const std::string redirect = testing::QueryParam(url, "redirect_uri");
    const std::string port =
        redirect.substr(std::string("http://127.0.0.1:").size(),
                        redirect.find("/callback") - std::string("http://127.0.0.1:").size());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return platform::Error("socket failed");
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    bind_errno = bound ? 0 : errno;
    close(fd);
    return {};
  }
  bool bound = true;
  int bind_errno = 0;
};

TEST(LoopbackAuth, TheCallbackPortIsOursAlone) {
  Flow f;
  auto squatter = std::make_shared<PortSquatter>();
  auto done = f.Login(squatter, platform::Context::Background(), std::chrono::milliseconds(100));
  ASSERT_FALSE(done);  // nobody called back
  EXPECT_FALSE(squatter->bound);
  EXPECT_EQ(squatter->bind_errno, EADDRINUSE);
}

TEST(LoopbackAuth, ACancelledCallerEndsTheWait) {
  Flow f;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto browser = std::make_shared<PlayingBrowser>(/*follow=*/false);
  auto provider = auth::NewProvider(platform::Context::Background(), f.cfg);
  ASSERT_TRUE(provider);
  LoopbackAuth flow{f.cfg,   provider->OAuth2, provider->Verifier,
                    browser, f.store,          std::chrono::seconds(60)};
  std::thread canceller([&, &cancel = cancel] {
    while (browser->opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
  });
  auto done = flow.Login(ctx);
  canceller.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "login cancelled: context canceled");
}

TEST(DesktopAuthTest, SignedInUntilLogoutAndAnUnverifiableTokenIsDropped) {
  Flow f;
  f.StoreInAFile();
  DesktopAuthOptions options;
  options.store = f.store;
  DesktopAuth auth(f.cfg, platform::Logger(std::make_shared<platform::CaptureSink>()), options);
  EXPECT_FALSE(auth.IsSignedIn(platform::Context::Background()));
  // Before the window's hook there is no browser to open.
  auto early = auth.Login(platform::Context::Background());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "open browser: window not ready");
  auth.SetOpener(std::make_shared<PlayingBrowser>());
  ASSERT_TRUE(auth.Login(platform::Context::Background()));
  EXPECT_TRUE(auth.IsSignedIn(platform::Context::Background()));
  ASSERT_TRUE(auth.Logout());
  EXPECT_FALSE(auth.IsSignedIn(platform::Context::Background()));
  EXPECT_TRUE(auth.Logout());  // nothing stored: still fine
  // A token that no longer verifies is removed on load.
  ASSERT_TRUE(f.store->WriteFile(f.oidc.MintIDToken(FakeOIDC::IDToken::kExpired)));
  EXPECT_FALSE(auth.IsSignedIn(platform::Context::Background()));
  EXPECT_EQ(f.store->Load(), "");
}

// Another program holding the token folder's lock for as long as it likes: a sign-in
// cannot keep its token, a sign-out cannot remove it, and the signed-in check cannot drop
// a token that failed; each says so instead of waiting, and goes through once it is free.
TEST(DesktopAuthTest, AForeignLockOnTheTokenFolderIsReportedNotWaitedFor) {
  Flow f;
  f.StoreInAFile();
  DesktopAuthOptions options;
  options.store = f.store;
  auto sink = std::make_shared<platform::CaptureSink>();
  DesktopAuth auth(f.cfg, platform::Logger(sink), options);
  auth.SetOpener(std::make_shared<PlayingBrowser>());
  const std::string expired = f.oidc.MintIDToken(FakeOIDC::IDToken::kExpired);
  ASSERT_TRUE(f.store->WriteFile(expired));
  const std::string folder = f.root + "/veskar";
  const std::string busy = "lock " + folder + ": still held by another process after 5 s";
  {
    veskar::testing::ForeignLock foreign(folder);
    ASSERT_TRUE(foreign.held());
    auto login = auth.Login(platform::Context::Background());
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message(), "persist id_token: " + busy);

    EXPECT_FALSE(auth.IsSignedIn(platform::Context::Background()));
    const auto kept = sink->Find("desktop sign-in: could not drop the stored id_token");
    ASSERT_EQ(kept.size(), 1u) << sink->Dump();
    EXPECT_EQ(kept[0].level, platform::LogLevel::kWarn);
    EXPECT_NE(sink->Dump().find(busy), std::string::npos) << sink->Dump();
    EXPECT_EQ(f.store->Load(), expired);

    auto logout = auth.Logout();
    ASSERT_FALSE(logout);
    EXPECT_EQ(logout.error().message(), busy);
    EXPECT_EQ(f.store->Load(), expired);
  }
  EXPECT_FALSE(auth.IsSignedIn(platform::Context::Background()));
  EXPECT_EQ(f.store->Load(), "");
  ASSERT_TRUE(auth.Login(platform::Context::Background()));
  EXPECT_TRUE(auth.IsSignedIn(platform::Context::Background()));
  EXPECT_TRUE(auth.Logout());
  EXPECT_EQ(f.store->Load(), "");
}

// A provider whose key set is down or garbled for a while says nothing about the stored
// token: it stays, and once the keys are back the player is signed in without a new
// sign-in. Each case is a fresh start, so no key set is cached.
TEST(DesktopAuthTest, AStoredTokenOutlivesAKeySetFailure) {
  const FakeOIDC::KeySet failures[] = {FakeOIDC::KeySet::kUnavailable, FakeOIDC::KeySet::kNotJSON};
  for (FakeOIDC::KeySet failure : failures) {
    SCOPED_TRACE(static_cast<int>(failure));
    Flow f;
    DesktopAuthOptions options;
    const std::string token = f.SignInOnceToAFile(options);
    ASSERT_FALSE(token.empty());

    f.oidc.SetKeySet(failure);
    auto sink = std::make_shared<platform::CaptureSink>();
    DesktopAuth later(f.cfg, platform::Logger(sink), options);
    const std::size_t fetches = f.oidc.JWKSFetches();
    EXPECT_FALSE(later.IsSignedIn(platform::Context::Background()));
    EXPECT_GT(f.oidc.JWKSFetches(), fetches);  // the keys were asked for, and failed
    EXPECT_EQ(f.store->Load(), token);
    EXPECT_FALSE(sink->Has("desktop sign-in: stored id_token dropped")) << sink->Dump();

    f.oidc.SetKeySet(FakeOIDC::KeySet::kGood);
    const std::size_t codes = f.oidc.CodesIssued();
    EXPECT_TRUE(later.IsSignedIn(platform::Context::Background()));
    EXPECT_EQ(f.oidc.CodesIssued(), codes);  // no new sign-in
    EXPECT_EQ(f.store->Load(), token);
  }
}

TEST(DesktopAuthTest, WithoutAnIssuerLoginFailsAtOnce) {
  config::Config cfg;
  DesktopAuthOptions options;
  options.store = std::make_shared<TokenStore>();
  DesktopAuth auth(cfg, platform::Logger(std::make_shared<platform::CaptureSink>()), options);
  auto done = auth.Login(platform::Context::Background());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "OIDC not configured (set VESKAR_OIDC_ISSUER)");
}

// A local program that opens a connection to the callback port and trickles a request
// that never ends: a byte every 1.5 seconds, at most kBytes of them (so about 30 seconds),
// stopping early once the server has cut it off.
class SlowSender {
 public:
  static constexpr int kBytes = 20;

  explicit SlowSender(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string start = "GET /callback?state=";
    connected_ =
        fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd_, start.data(), start.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(start.size());
    if (connected_) thread_ = std::thread([this] { Trickle(); });
  }
  ~SlowSender() { Join(); }

  bool connected() const { return connected_; }
  // Neither cut off nor through all its bytes yet.
  bool Sending() const { return connected_ && !cut_off_.load() && !finished_.load(); }
  bool Finished() const { return finished_.load(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // After Join: the server ended the connection before the sender was through.
  bool CutOff() const { return cut_off_.load(); }

 private:
  void Trickle() {
    for (int i = 0; i < kBytes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      if (send(fd_, "a", 1, MSG_NOSIGNAL) != 1) {
        cut_off_.store(true);
        return;
      }
    }
    finished_.store(true);
  }

  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> cut_off_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Opens two slow connections to the callback port, then (when `follow`) plays the
// browser through the real callback.
class SlowConnectionsFirst final : public BrowserOpener {
 public:
  explicit SlowConnectionsFirst(bool follow) : follow_(follow) {}
  platform::Status Open(const std::string& url) override {
    const std::string redirect = testing::QueryParam(url, "redirect_uri");
    const std::string prefix = "http://127.0.0.1:";
    const int port = std::stoi(redirect.substr(prefix.size()));
    for (auto& sender : senders) sender = std::make_unique<SlowSender>(port);
    if (!follow_) return {};
    auto done = browser.Open(url);
    page_at = std::chrono::steady_clock::now();
    sending_at_page = senders[0]->Sending() && senders[1]->Sending();
    return done;
  }
  bool AllConnected() const { return senders[0]->connected() && senders[1]->connected(); }
  bool AnyFinished() const { return senders[0]->Finished() || senders[1]->Finished(); }

  std::unique_ptr<SlowSender> senders[2];
  PlayingBrowser browser;
  std::chrono::steady_clock::time_point page_at;
  bool sending_at_page = false;

 private:
  bool follow_;
};

// Any local program can connect to the callback port. Connections that trickle a request
// neither keep the browser's callback from being answered nor hold up Login's return,
// with or without a callback.
TEST(LoopbackAuth, SlowConnectionsNeitherDelayTheCallbackNorHoldUpLogin) {
  struct Case {
    const char* name;
    bool callback;
  };
  const Case cases[] = {{"with the callback", true}, {"without a callback", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f;
    auto opener = std::make_shared<SlowConnectionsFirst>(c.callback);
    auto done =
        f.Login(opener, platform::Context::Background(),
                c.callback ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(1000));
    const auto returned = std::chrono::steady_clock::now();
    const bool any_finished_at_return = opener->AnyFinished();
    ASSERT_TRUE(opener->AllConnected());
    if (c.callback) {
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_EQ(opener->browser.status, 200);
      EXPECT_EQ(opener->browser.body, SignedInPage());
      EXPECT_FALSE(f.stored.empty());
      // Answered while both slow connections were still open and sending.
      EXPECT_TRUE(opener->sending_at_page);
      // A generous bound: Login ends right after the callback, not when they give up.
      EXPECT_LT(returned - opener->page_at, std::chrono::seconds(10));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), "login timed out waiting for the browser callback");
    }
    // Login did not wait for the slow senders to be through...
    EXPECT_FALSE(any_finished_at_return);
    // ...and the server ended their connections.
    for (auto& sender : opener->senders) {
      sender->Join();
      EXPECT_TRUE(sender->CutOff());
    }
  }
}

// Each case starts afresh, so no key set is cached: a 200 reply that is not a key set, or
// whose keys are all unusable, judges nothing and the token stays; a readable set that
// lacks the token's key drops it.
TEST(DesktopAuthTest, OnlyAReadableKeySetDropsAStoredToken) {
  struct Case {
    const char* name;
    FakeOIDC::KeySet reply;
    bool kept;
  };
  const Case cases[] = {
      {"an error object", FakeOIDC::KeySet::kErrorObject, true},
      {"null keys", FakeOIDC::KeySet::kNullKeys, true},
      {"only a broken key", FakeOIDC::KeySet::kBrokenKey, true},
      {"a good set without the token's key", FakeOIDC::KeySet::kOtherKeyOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f;
    DesktopAuthOptions options;
    const std::string token = f.SignInOnceToAFile(options);
    ASSERT_FALSE(token.empty());

    f.oidc.SetKeySet(c.reply);
    auto sink = std::make_shared<platform::CaptureSink>();
    DesktopAuth later(f.cfg, platform::Logger(sink), options);
    const std::size_t fetches = f.oidc.JWKSFetches();
    EXPECT_FALSE(later.IsSignedIn(platform::Context::Background()));
    EXPECT_GT(f.oidc.JWKSFetches(), fetches);
    EXPECT_EQ(f.store->Load(), c.kept ? token : "");
    EXPECT_EQ(sink->Has("desktop sign-in: stored id_token dropped"), !c.kept) << sink->Dump();
  }
}

// A key set that never answers: the check gives up on its own bound, well before the
// HTTP client's own limit, and keeps the token.
TEST(DesktopAuthTest, AStallingKeySetDoesNotHoldTheSignedInCheck) {
  Flow f;
  DesktopAuthOptions options;
  const std::string token = f.SignInOnceToAFile(options);
  ASSERT_FALSE(token.empty());
  f.oidc.SetKeySet(FakeOIDC::KeySet::kStall);
  auto later = std::make_shared<DesktopAuth>(
      f.cfg, platform::Logger(std::make_shared<platform::CaptureSink>()), options);
  auto answer = std::async(std::launch::async,
                           [later] { return later->IsSignedIn(platform::Context::Background()); });
  // A generous safety bound: the check's own limit is a few seconds, the client's 30.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_GE(f.oidc.JWKSFetches(), 1u);
  EXPECT_EQ(f.store->Load(), token);
}

}  // namespace
}  // namespace veskar::native::desktop
