#include "services/native/cmd/desktop/loopback_auth.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/thread.h"
#include "services/native/auth/jwt.h"
#include "services/native/auth/signin.h"
#include "services/native/web/response.h"

namespace veskar::native::desktop {
namespace {

constexpr std::string_view kCallbackPath = "/callback";

CallbackPage PlainError(int status, std::string_view text) {
  return {status, std::string(web::kErrorContentType), web::ErrorBody(text)};
}

// The one-shot server on its own thread. Stop closes the listener (so the port is free
// again) and waits for the serving thread, which finishes the reply it is writing.
class OneShotServer {
 public:
  OneShotServer() : server_(std::make_unique<httplib::Server>()) {
    // The browser sends one request; a couple of threads cover a stray second one.
    server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
    // One request per connection and short socket limits: an idle connection must not
    // keep Stop waiting.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(kCallbackShutdownGrace);
    server_->set_write_timeout(kCallbackShutdownGrace);
    // The port is ours alone: with the library's default address and port reuse, another
    // process of this user could bind it too and take callbacks meant for this sign-in.
    server_->set_socket_options([](socket_t) {});
  }
  ~OneShotServer() { Stop(); }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  // The chosen port.
  platform::Result<int> Listen(CallbackHandler handler) {
    auto serve = [handler = std::move(handler)](const httplib::Request& req,
                                                httplib::Response& res) {
      platform::URLValues query;
      for (const auto& [k, v] : req.params) query.Add(k, v);
      CallbackPage page = handler(req.path, query);
      res.status = page.status;
      if (page.status != 200) res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(page.body, page.content_type.c_str());
    };
    const std::string any = ".*";
    server_->Get(any, serve);
    server_->Post(any, serve);
    server_->Put(any, serve);
    server_->Patch(any, serve);
    server_->Delete(any, serve);
    server_->Options(any, serve);
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) return platform::Error("bind 127.0.0.1: no port");
    return port;
  }

  // Serves on a thread of its own; `on_failure` runs there when serving ends by itself.
  void Start(std::function<void(platform::Error)> on_failure) {
    auto thread = platform::StartThread(
        "callback server",
        [this, on_failure] {
          if (!server_->listen_after_bind() && !stopped_.load()) {
            on_failure(platform::Error("server stopped"));
          }
          ended_.store(true);
        },
        [this, on_failure](const platform::Escaped& e) {
          on_failure(platform::Error(e.what.value_or("unknown exception")));
          ended_.store(true);
        });
    if (!thread) {
      on_failure(thread.error());
      ended_.store(true);
      return;
    }
    thread_ = std::move(*thread);
    // The server's stop() does nothing until the loop runs, so a Stop that came first
    // would leave the loop accepting for ever; Start returns only once it runs (or ended).
    while (!server_->is_running() && !ended_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void Stop() {
    if (stopped_.exchange(true)) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> ended_{false};  // the serving thread has left its loop
};

}  // namespace

void CallbackSlot::Offer(CallbackResult result) {
  {
    std::lock_guard lock(mu_);
    if (result_) return;
    result_ = std::move(result);
  }
  cv_.notify_all();
}

std::optional<CallbackResult> CallbackSlot::Wait(const platform::Context& ctx,
                                                 std::chrono::steady_clock::time_point deadline) {
  platform::Context::Registration on_done = ctx.OnDone([this] {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return result_.has_value() || woken_; });
  // A result that is in counts, even when the context ended at the same moment.
  if (result_) return result_;
  return std::nullopt;
}

std::string SignedInPage() {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>VESKAR — signed in</title>"
         "</head>\n<body style=\"background:#06080c;color:#e6edf3;font-family:system-ui;"
         "text-align:center;padding-top:18vh\">\n<h2>Signed in to VESKAR</h2>\n"
         "<p>You can close this tab and return to the app.</p>\n</body></html>\n";
}

CallbackHandler CallbackMux(std::string expected_state, std::shared_ptr<CallbackSlot> results) {
  return [expected_state = std::move(expected_state), results = std::move(results)](
             std::string_view path, const platform::URLValues& query) -> CallbackPage {
    if (path != kCallbackPath) return PlainError(404, "404 page not found");
    auto fail = [&](platform::Error err) {
      CallbackPage page = PlainError(400, err.message());
      results->Offer({"", std::move(err)});
      return page;
    };
    if (const std::string error = query.Get("error"); !error.empty()) {
      return fail(platform::Error("authentication error: " + error));
    }
    if (!auth::ConstantTimeEquals(query.Get("state"), expected_state)) {
      return fail(platform::Error("auth state mismatch"));
    }
    std::string code = query.Get("code");
    if (code.empty()) return fail(platform::Error("missing auth code"));
    results->Offer({std::move(code), std::nullopt});
    return {200, "text/html; charset=utf-8", SignedInPage()};
  };
}

platform::Result<std::string> RandomState() { return auth::RandomToken(); }

platform::Status LoopbackAuth::Login(const platform::Context& ctx) const {
  const std::chrono::milliseconds limit =
      timeout > std::chrono::milliseconds::zero()
          ? timeout
          : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultLoginTimeout);
  if (!oauth || !verifier || !opener || !store) {
    return platform::Error("desktop login: not set up");
  }

  auto state = RandomState();
  if (!state) return state.error();
  auto code_verifier = auth::RandomToken();
  if (!code_verifier) return code_verifier.error();
  auto nonce = auth::RandomToken();
  if (!nonce) return nonce.error();

  auto results = std::make_shared<CallbackSlot>();
  OneShotServer server;
  auto port = server.Listen(CallbackMux(*state, results));
  if (!port) return platform::Error::Wrap("loopback listen", port.error());
  const std::string redirect = "http://127.0.0.1:" + std::to_string(*port) + "/callback";
  server.Start([results](platform::Error err) {
    results->Offer({"", platform::Error::Wrap("loopback serve", err)});
  });

  const std::string url = oauth->AuthCodeURL(
      *state, {{"access_type", "offline"},
               {"code_challenge", auth::EncodeBase64URL(auth::SHA256(*code_verifier))},
               {"code_challenge_method", "S256"},
               {"redirect_uri", redirect},
               {"nonce", *nonce}});
  if (auto opened = opener->Open(url); !opened) {
    server.Stop();
    return platform::Error::Wrap("open browser", opened.error());
  }

  std::optional<CallbackResult> result =
      results->Wait(ctx, std::chrono::steady_clock::now() + limit);
  // Stop lets the reply being written finish (its socket limits bound that) and frees
  // the port in every case.
  server.Stop();
  if (!result) {
    if (std::optional<platform::Error> done = ctx.Err()) {
      return platform::Error::Wrap("login cancelled", *done);
    }
    return platform::Error("login timed out waiting for the browser callback");
  }
  if (result->err) return *result->err;

  auto token = oauth->Exchange(ctx, result->code,
                               {{"code_verifier", *code_verifier}, {"redirect_uri", redirect}});
  if (!token) return platform::Error::Wrap("code exchange", token.error());
  const std::string raw = token->Extra("id_token");
  if (raw.empty()) return platform::Error("no id_token in token response");
  // Only a token that verifies, and was minted for this very sign-in, is kept.
  auto claims = verifier->Verify(ctx, raw);
  if (!claims) return claims.error();
  if (!auth::ConstantTimeEquals(claims->nonce, *nonce)) {
    return platform::Error("id_token nonce does not match this sign-in");
  }
  if (auto stored = store->Store(raw); !stored) {
    return platform::Error::Wrap("persist id_token", stored.error());
  }
  return {};
}

}  // namespace veskar::native::desktop
