// The scheme bridge in a real WebKit view: a probe page served by a test router runs its
// probes in the page and reports each back through the bridge itself. Each test is one
// process (GTK runs once per process) under run_gui.sh's virtual display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "nlohmann/json.hpp"
#include "platform/log.h"
#include "services/native/cmd/desktop/bridge_http.h"
#include "services/native/cmd/desktop/window.h"
#include "services/native/handler/handlers.h"
#include "services/native/web/cookie.h"
#include "services/native/web/router.h"
#include "tests/fakes/fake_raw_origin.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_http_server.h"

namespace veskar::native::desktop {
namespace {

using nlohmann::json;

// The probes, run in order by the page. Each posts {name, detail} to /probe/result.
constexpr const char* kProbePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head>
<body style="background:#06080c;color:#e6edf3"><h1>bridge probe</h1><iframe id="f"></iframe>
<script>
const report = (name, detail) => fetch('/probe/result', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name, detail})});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function guard(name, fn) {
  try { await report(name, await fn()); } catch (e) { await report(name, 'threw: ' + e); }
}
async function readChunk(reader) {
  const {value, done} = await reader.read();
  return done ? null : new TextDecoder().decode(value);
}
(async () => {
  await guard('echo', async () => {
    const r = await fetch('/probe/echo?a=1&b=two%20words', {method: 'POST',
        headers: {'X-Probe': 'p1'}, body: 'hello body'});
    return await r.text();
  });
  await guard('head', async () => {
    const r = await fetch('/probe/json');
    return JSON.stringify({status: r.status, statusText: r.statusText,
        type: r.headers.get('content-type'), custom: r.headers.get('x-probe'),
        cookie: r.headers.get('set-cookie'), body: await r.text()});
  });
  await guard('stream', async () => {
    const reader = (await fetch('/probe/stream')).body.getReader();
    let got = await readChunk(reader);
    // The handler writes its second part only after this acknowledgement.
    await fetch('/probe/ack', {method: 'POST'});
    let rest = '';
    for (let c; (c = await readChunk(reader)) !== null;) rest += c;
    return got + '|' + rest;
  });
  await guard('abort', async () => {
    const ac = new AbortController();
    const reader = (await fetch('/probe/hang', {signal: ac.signal})).body.getReader();
    const first = await readChunk(reader);
    ac.abort();
    for (let i = 0; i < 400; i++) {
      const s = await (await fetch('/probe/status')).json();
      if (s.hang_cancelled) return first + '|cancelled';
      await sleep(25);
    }
    return first + '|not cancelled';
  });
  await guard('abort-silent', async () => {
    // WebKit shows the response to the page only with its first bytes, so this fetch stays
    // pending while the handler has written nothing; the page stops it meanwhile.
    const ac = new AbortController();
    const pending = fetch('/probe/silent', {signal: ac.signal}).then(() => 'answered', (e) => e.name);
    for (let i = 0; i < 400; i++) {
      if ((await (await fetch('/probe/status')).json()).silent_started) break;
      await sleep(25);
    }
    ac.abort();
    const outcome = await pending;
    for (let i = 0; i < 400; i++) {
      const s = await (await fetch('/probe/status')).json();
      if (s.silent_cancelled) return outcome + '|cancelled';
      await sleep(25);
    }
    return outcome + '|not cancelled';
  });
  await guard('cookies', async () => {
    await fetch('/probe/cookie/set');
    const seen = [];
    for (const p of ['/probe/cookie/echo', '/probe/cookie/sub/echo', '/other/echo']) {
      seen.push(await (await fetch(p)).text());
    }
    await fetch('/probe/cookie/clear');
    seen.push(await (await fetch('/probe/cookie/sub/echo')).text());
    seen.push(document.cookie);
    return seen.join('|');
  });
  await guard('body', async () => {
    const sizes = [];
    for (const n of [8 * 1024 * 1024, 8 * 1024 * 1024 + 1]) {
      const r = await fetch('/probe/body', {method: 'POST', body: 'x'.repeat(n)});
      sizes.push(r.status + ':' + (await r.text()).trim());
    }
    return sizes.join('|');
  });
  await guard('binding', async () => {
    const api = window.veskarDesktopAuth;
    if (!api) return 'no global';
    const signedIn = await api.IsSignedIn();
    let login;
    try { login = 'resolved ' + JSON.stringify(await api.Login()); }
    catch (e) { login = 'rejected ' + (e.message || e); }
    let unknown;
    try { await window.webkit.messageHandlers.desktopAuth.postMessage({method: 'Nope'}); unknown = 'resolved'; }
    catch (e) { unknown = 'rejected ' + (e.message || e); }
    return JSON.stringify({signedIn, login, unknown, frozen: Object.isFrozen(api)});
  });
  await guard('new-window', async () => {
    const a = document.createElement('a');
    a.href = "https://example.invalid/fit?name=it's;$(touch x)";
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.textContent = 'link';
    a.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;display:block;z-index:9';
    document.body.appendChild(a);
    // A real click: the test clicks the middle of the view, and WebKit opens no window
    // for a script's click.
    await fetch('/probe/click', {method: 'POST'});
    for (let i = 0; i < 400; i++) {
      if ((await (await fetch('/probe/opened')).text()) !== '') break;
      await sleep(25);
    }
    a.remove();
    return location.href;
  });
  await guard('redirect', async () => {
    const landed = new Promise((resolve) => { window.addEventListener('message', (e) => resolve(e.data)); });
    document.getElementById('f').src = '/probe/redirect';
    return await landed;
  });
  await fetch('/probe/done', {method: 'POST'});
})();
</script></body></html>)HTML";

// The iframe's target after the redirect: it posts its own path and query to the parent, and the
// redirect probe returns that text as its result.
constexpr const char* kLandedPage = R"HTML(<!doctype html><meta charset="utf-8">
<script>parent.postMessage(location.pathname + location.search, '*');</script>)HTML";

// What the probe router saw, shared with the test body.
struct Probes {
  // Guards results and the plain flags. The stream handler waits on cv until acked is set or its
  // request ends.
  std::mutex mu;
  std::condition_variable cv;
  // Probe name to detail, filled by /probe/result; a repeated name keeps the last detail.
  std::map<std::string, std::string> results;
  bool acked = false;
  bool hang_cancelled = false;
  bool silent_started = false;
  bool silent_cancelled = false;
  // Set by each test to its own thread, the one that runs the GTK loop; handlers and bound methods
  // compare against it.
  std::thread::id main_thread;
  // Atomic because handlers and bound methods may set these from other threads while the test
  // reads them after the run.
  std::atomic<bool> handler_on_main{false};
  std::atomic<bool> method_on_main{false};
  // Set by on_startup to post work to the GTK main thread. They are empty before that, which is
  // why the watchdog checks close_window before calling it.
  std::function<void()> close_window;
  std::function<void()> click_view;
};

// The whole file as text, or an empty string when the file cannot be read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A left click in the middle of the view, as the user's pointer would send it.
void ClickView(GtkWidget* view) {
  // Each event takes its own reference to the view's GdkWindow, which gdk_event_free drops again;
  // the default seat's pointer is attached as the event's device.
  GdkWindow* target = gtk_widget_get_window(view);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    // Coordinates are relative to the view's window. The middle of the view falls on the full-view
    // link that the new-window probe lays over the page.
    event->button.x = gtk_widget_get_allocated_width(view) / 2.0;
    event->button.y = gtk_widget_get_allocated_height(view) / 2.0;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    // Dispatches right away on the calling thread, so this must run on the GTK main thread;
    // click_view gets it there through RunOnMain.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Routes every path the probe page fetches. Handlers hold p by reference, so p must outlive the
// window run.
web::Handler ProbeRouter(Probes& p) {
  web::Router router;
  // Flags a handler that ran on the test's own thread; only the page and echo handlers call it.
  auto note_thread = [&p] {
    if (std::this_thread::get_id() == p.main_thread) p.handler_on_main = true;
  };
  router.Handle("GET", "/", [&p, note_thread](web::Request&, web::ResponseWriter& w) {
    note_thread();
    w.headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(kProbePage);
  });
  router.Handle("POST", "/probe/result", [&p](web::Request& r, web::ResponseWriter& w) {
    // Reads at most 1 MiB. A failed read parses "" without throwing, which gives no object, so
    // nothing is recorded.
    auto body = web::ReadBody(r, 1 << 20);
    json j = json::parse(body ? *body : "", nullptr, false);
    if (j.is_object()) {
      std::lock_guard lock(p.mu);
      // A missing name or detail is recorded as "".
      p.results[j.value("name", "")] = j.value("detail", "");
    }
    w.WriteHeader(204);
  });
  router.Handle("POST", "/probe/echo", [note_thread](web::Request& r, web::ResponseWriter& w) {
    note_thread();
    auto body = web::ReadBody(r, 1 << 20);
    // Reflects what the router was handed, so the test can check method, raw query, host, remote
    // address and body; a failed body read shows as "error".
    json j = {{"method", r.method},
              {"path", r.path},
              {"query", r.raw_query},
              {"host", r.host},
              {"host_header", r.headers.Get("Host")},
              {"probe", r.headers.Get("X-Probe")},
              {"remote", r.remote_addr},
              {"body", body ? *body : "error"}};
    w.headers().Set("Content-Type", "application/json");
    (void)w.Write(j.dump());
  });
  router.Handle("GET", "/probe/json", [](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "application/json");
    w.headers().Set("X-Probe", "yes");
    // The cookie is scoped to this very path. The test expects the page's view of the headers to
    // have no set-cookie, checked as a null value.
    web::SetCookie(w, web::Cookie{.name = "hidden", .value = "1", .path = "/probe/json"});
    w.WriteHeader(201);
    (void)w.Write("{\"a\":1}");
  });
  router.Handle("GET", "/probe/stream", [&p](web::Request& r, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/event-stream");
    (void)w.Write("one");
    (void)w.Flush();
    std::unique_lock lock(p.mu);
    // The watchdog only keeps a broken bridge from hanging the test; the page reports it.
    const bool acked = p.cv.wait_for(lock, std::chrono::seconds(30), [&] {
      return p.acked || r.ctx.Done();
    }) && p.acked;
    lock.unlock();
    (void)w.Write(acked ? "two" : "two-without-ack");
  });
  router.Handle("POST", "/probe/ack", [&p](web::Request&, web::ResponseWriter& w) {
    {
      std::lock_guard lock(p.mu);
      p.acked = true;
    }
    p.cv.notify_all();
    w.WriteHeader(204);
  });
  router.Handle("GET", "/probe/hang", [&p](web::Request& r, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/event-stream");
    (void)w.Write("x");
    (void)w.Flush();
    // Nothing more is written: only the page closing the stream can end this context.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so only the request's stop token or the 60 s timeout ends the
    // wait; ctx.Done then tells which one it was.
    cv.wait_for(lock, r.ctx.StopToken(), std::chrono::seconds(60), [] { return false; });
    std::lock_guard plock(p.mu);
    p.hang_cancelled = r.ctx.Done();
  });
  router.Handle("GET", "/probe/silent", [&p](web::Request& r, web::ResponseWriter& w) {
    // An event stream whose first line is minutes away: only its status goes out.
    w.headers().Set("Content-Type", "text/event-stream");
    // Only the status goes out, which leaves the page's fetch unresolved; silent_started tells the
    // page it may abort now.
    w.WriteHeader(200);
    {
      std::lock_guard plock(p.mu);
      p.silent_started = true;
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Same wait as the hang handler; silent_cancelled is true only if the request's stop token
    // ended it.
    cv.wait_for(lock, r.ctx.StopToken(), std::chrono::seconds(60), [] { return false; });
    std::lock_guard plock(p.mu);
    p.silent_cancelled = r.ctx.Done();
  });
  router.Handle("GET", "/probe/status", [&p](web::Request&, web::ResponseWriter& w) {
    std::lock_guard lock(p.mu);
    w.headers().Set("Content-Type", "application/json");
    (void)w.Write(json{{"hang_cancelled", p.hang_cancelled},
                       {"silent_started", p.silent_started},
                       {"silent_cancelled", p.silent_cancelled}}
                      .dump());
  });
  router.Handle("GET", "/probe/cookie/set", [](web::Request&, web::ResponseWriter& w) {
    // Three scopes: one only under /probe/cookie/sub, one everywhere but HttpOnly, and one for a
    // path the page never fetches; the page's echoes show which cookies the jar sends where.
    web::SetCookie(w, {.name = "scoped", .value = "s", .path = "/probe/cookie/sub"});
    web::SetCookie(w, {.name = "root", .value = "r", .path = "/", .http_only = true});
    web::SetCookie(w, {.name = "elsewhere", .value = "e", .path = "/nowhere"});
    w.WriteHeader(204);
  });
  router.Handle("GET", "/probe/cookie/clear", [](web::Request&, web::ResponseWriter& w) {
    // A negative max_age removes the scoped cookie, so the last echo under /probe/cookie/sub
    // carries only root.
    web::SetCookie(w, {.name = "scoped", .value = "", .path = "/probe/cookie/sub", .max_age = -1});
    w.WriteHeader(204);
  });
  auto echo_cookie = [](web::Request& r, web::ResponseWriter& w) {
    (void)w.Write(r.headers.Get("Cookie"));
  };
  router.Handle("GET", "/probe/cookie/echo", echo_cookie);
  router.Handle("GET", "/probe/cookie/sub/echo", echo_cookie);
  router.Handle("GET", "/other/echo", echo_cookie);
  router.Handle("POST", "/probe/body", [](web::Request& r, web::ResponseWriter& w) {
    // The limit is exactly 8 MiB: the page's 8388608-byte body is read, one byte more fails, and
    // the read's error text goes out with 413.
    auto body = web::ReadBody(r, 8 << 20);
    if (!body) {
      web::ReplyError(w, 413, body.error().message());
      return;
    }
    (void)w.Write(std::to_string(body->size()));
  });
  router.Handle("GET", "/probe/redirect", [](web::Request&, web::ResponseWriter& w) {
    // The Location mixes percent-escapes with raw quote characters; the test expects the landed
    // page to see the double quote encoded and everything else as sent.
    w.headers().Set("Location", "/probe/landed?x=%3Cy%3E&q='\"");
    w.WriteHeader(302);
    (void)w.Write("this body is never shown");
  });
  router.Handle("GET", "/probe/landed", [](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(kLandedPage);
  });
  router.Handle("POST", "/probe/click", [&p](web::Request&, web::ResponseWriter& w) {
    // Posts the click to the main thread while the page waits for this request's answer.
    p.click_view();
    w.WriteHeader(204);
  });
  router.Handle("GET", "/probe/opened", [](web::Request&, web::ResponseWriter& w) {
    (void)w.Write(ReadFile(std::string(g_get_home_dir()) + "/opened-urls"));
  });
  router.Handle("POST", "/probe/done", [&p](web::Request&, web::ResponseWriter& w) {
    w.WriteHeader(204);
    // Replies before closing the window, so the page's last fetch is answered.
    p.close_window();
  });
  return router.Build();
}

// Stops a run that never finishes; the test then fails on the missing results.
void ArmWatchdog(std::function<void()> close) {
  // Fires once after 120 s of the GLib loop. The heap copy of close belongs to the source, and its
  // destroy callback deletes it whether the timer fired or not.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 120,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(close)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The window setup all three tests share: the probe router, a logger into sink, a bound object
// named desktopAuth shown to the page as veskarDesktopAuth with two methods, and a startup hook
// that stores main-thread helpers in p. Tests may replace spec.router afterwards.
WindowSpec ProbeSpec(Probes& p, std::shared_ptr<platform::CaptureSink> sink) {
  WindowSpec spec;
  spec.router = ProbeRouter(p);
  spec.log = platform::Logger(sink);
  spec.bound.name = "desktopAuth";
  spec.bound.global = "veskarDesktopAuth";
  // Answers true and records whether it ran on the GTK main thread, which the test expects it not
  // to.
  spec.bound.methods["IsSignedIn"] = [&p](const platform::Context&) -> platform::Result<json> {
    if (std::this_thread::get_id() == p.main_thread) p.method_on_main = true;
    return json(true);
  };
  // Always fails, so the page sees Login rejected with this message.
  spec.bound.methods["Login"] = [](const platform::Context&) -> platform::Result<json> {
    return platform::Error("desktop sign-in not available");
  };
  spec.on_startup = [&p](const WindowContext& ctx) {
    GtkWidget* window = GTK_WIDGET(ctx.window);
    auto run = ctx.RunOnMain;
    GtkWidget* view = GTK_WIDGET(ctx.view);
    // Both capture copies of RunOnMain and the widget, so handlers on other threads can call them;
    // the GTK work itself runs on the main thread.
    p.close_window = [run, window] { run([window] { gtk_widget_destroy(window); }); };
    p.click_view = [run, view] { run([view] { ClickView(view); }); };
  };
  return spec;
}

TEST(BridgeTest, ThePageReachesTheRouterWithNoSocket) {
  Probes p;
  // The thread that runs the GTK loop here, against which handlers and bound methods check
  // themselves.
  p.main_thread = std::this_thread::get_id();
  auto sink = std::make_shared<platform::CaptureSink>();
  WindowSpec spec = ProbeSpec(p, sink);
  ArmWatchdog([&p] {
    if (p.close_window) p.close_window();
  });

  GtkWindowRunner runner;
  // The probes' results are read only after Run returns. They are complete only if /probe/done
  // closed the window before the watchdog did.
  auto outcome = runner.Run(std::move(spec));
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->still_running, 0u);
  EXPECT_FALSE(p.handler_on_main.load()) << "a handler ran on the GTK main thread";
  EXPECT_FALSE(p.method_on_main.load()) << "a bound method ran on the GTK main thread";

  std::lock_guard lock(p.mu);
  auto& r = p.results;
  json echo = json::parse(r["echo"], nullptr, false);
  ASSERT_TRUE(echo.is_object()) << r["echo"];
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["path"], "/probe/echo");
  EXPECT_EQ(echo["query"], "a=1&b=two%20words");
  EXPECT_EQ(echo["host"], "app");
  EXPECT_EQ(echo["host_header"], "app");
  EXPECT_EQ(echo["probe"], "p1");
  EXPECT_EQ(echo["remote"], "127.0.0.1:1");
  EXPECT_EQ(echo["body"], "hello body");

  json head = json::parse(r["head"], nullptr, false);
  ASSERT_TRUE(head.is_object()) << r["head"];
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["statusText"], "Created");
  EXPECT_EQ(head["type"], "application/json");
  EXPECT_EQ(head["custom"], "yes");
  // A null value: the cookie set on /probe/json does not show among the headers the page reads.
  EXPECT_TRUE(head["cookie"].is_null());
  EXPECT_EQ(head["body"], "{\"a\":1}");

  EXPECT_EQ(r["stream"], "one|two");
  EXPECT_EQ(r["abort"], "x|cancelled");
  EXPECT_TRUE(p.hang_cancelled);
  EXPECT_EQ(r["abort-silent"], "AbortError|cancelled");
  // Path scoping, HttpOnly kept from the page, and Max-Age removal.
  EXPECT_EQ(r["cookies"], "root=r|scoped=s; root=r|root=r|root=r|");
  // 8388608 is 8 << 20, exactly the handler's limit; one byte more is refused.
  EXPECT_EQ(r["body"], "200:8388608|413:request body too large");

  json binding = json::parse(r["binding"], nullptr, false);
  ASSERT_TRUE(binding.is_object()) << r["binding"];
  EXPECT_EQ(binding["signedIn"], true);
  EXPECT_EQ(binding["login"], "rejected desktop sign-in not available");
  // Posting straight to the message handler with an unknown method is rejected with the bridge's
  // own text.
  EXPECT_EQ(binding["unknown"], "rejected desktopAuth: unknown method");
  EXPECT_EQ(binding["frozen"], true);

  // The single quote arrives as sent, while the double quote arrives as %22.
  EXPECT_EQ(r["redirect"], "/probe/landed?x=%3Cy%3E&q='%22");
  // The click left the page on the app's origin; the link went to opened-urls instead, with the
  // quote as %27 and the space as %20.
  EXPECT_EQ(r["new-window"], "veskar://app/") << "the link left the app's page";
  EXPECT_EQ(ReadFile(std::string(g_get_home_dir()) + "/opened-urls"),
            "https://example.invalid/fit?name=it%27s;$(touch%20x)\n")
      << sink->Dump();
}

// A web sign-in inside the view: the router's redirect to the provider is followed as a
// page, the provider's origin stays in the view without the bound object, and the
// provider's redirect to the configured callback URL is loaded on the app scheme, with the
// flow cookie the jar kept from the login.
TEST(BridgeTest, AWebSignInRunsInTheViewAndComesBackOnTheScheme) {
  testing::FakeHttpServer provider;
  // The callback URL is built on DeadURL. The test expects it to reach the router's /auth/callback
  // through spec.redirect_url.
  const std::string redirect_url = testing::DeadURL() + "/auth/callback";
  provider.Handle("GET", "/authorize",
                  [&](const testing::FakeRequest& req, testing::FakeResponseWriter& w) {
                    // Sends the browser back to the callback with a fixed code and the state that
                    // the login passed along.
                    const std::string back = redirect_url + "?code=c1&state=" + req.Param("state");
                    w.Body(R"HTML(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const global = typeof window.veskarDesktopAuth;
  let binding;
  try { await window.webkit.messageHandlers.desktopAuth.postMessage({method: 'IsSignedIn'});
        binding = 'resolved'; }
  catch (e) { binding = 'rejected ' + (e.message || e); }
  await fetch('/report?global=' + global + '&binding=' + encodeURIComponent(binding));
  location.href = )HTML" + JSStringLiteral(back) +
                               R"HTML(;
})();
</script>)HTML",
                           "text/html; charset=utf-8");
                  });
  // The provider's page reports what it could see here; the answer is an empty 204.
  provider.Reply("GET", "/report", testing::FakeReply::Text(204, ""));

  Probes p;
  p.main_thread = std::this_thread::get_id();
  std::string callback_query;
  std::string callback_cookie;
  web::Router router;
  router.Handle("GET", "/", [](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write("<!doctype html><script>location.href = '/auth/login';</script>");
  });
  // Sets the flow cookie, scoped to /auth and both Secure and HttpOnly, then redirects to the
  // provider; the callback under /auth must carry the cookie back.
  router.Handle("GET", "/auth/login", [&](web::Request&, web::ResponseWriter& w) {
    web::SetCookie(w, {.name = "veskar_auth_state",
                       .value = "st1",
                       .path = "/auth",
                       .max_age = 600,
                       .http_only = true,
                       .secure = true});
    w.headers().Set("Location", provider.BaseURL() + "/authorize?state=st1");
    w.WriteHeader(302);
  });
  router.Handle("GET", "/auth/callback", [&](web::Request& r, web::ResponseWriter& w) {
    callback_query = r.raw_query;
    callback_cookie = r.headers.Get("Cookie");
    w.WriteHeader(204);
    // Closing the window here ends the run once the callback has arrived.
    p.close_window();
  });

  auto sink = std::make_shared<platform::CaptureSink>();
  WindowSpec spec = ProbeSpec(p, sink);
  // Replaces the probe router; the bound object and the startup hook from ProbeSpec stay.
  spec.router = router.Build();
  spec.redirect_url = redirect_url;
  ArmWatchdog([&p] {
    if (p.close_window) p.close_window();
  });
  GtkWindowRunner runner;
  auto outcome = runner.Run(std::move(spec));
  ASSERT_TRUE(outcome) << outcome.error().message();

  EXPECT_EQ(callback_query, "code=c1&state=st1") << sink->Dump();
  // The expected Cookie header holds only the flow cookie, sent back on the app scheme although it
  // was set Secure and HttpOnly.
  EXPECT_EQ(callback_cookie, "veskar_auth_state=st1");
  bool reported = false;
  for (const auto& req : provider.Requests()) {
    if (req.path != "/report") continue;
    reported = true;
    EXPECT_EQ(req.Param("global"), "undefined");
    // On the provider's origin the global is undefined, and direct posts to the handler are
    // rejected with this text.
    EXPECT_EQ(req.Param("binding"), "rejected desktopAuth: not available to this page");
  }
  EXPECT_TRUE(reported) << "the provider's page never ran in the view";
}

// The page's view of the data proxy's replies: each case fetched in the hosted mode and
// read to its end, which is either clean or an error of the read.
constexpr const char* kFitsProbePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body><script>
(async () => {
  const out = {};
  for (const c of ['short-small', 'chunks-small', 'stall-small', 'short-large', 'chunks-large',
                   'stall-large', 'whole-large', 'switching', 'not-modified']) {
    try {
      const r = await fetch('/api/fits/search?case=' + c, {headers: {'X-Data-Mode': 'cloud'}});
      const reader = r.body.getReader();
      const decoder = new TextDecoder();
      let bytes = 0, text = '', end = 'end';
      try {
        for (;;) {
          const {value, done} = await reader.read();
          if (done) break;
          bytes += value.length;
          if (r.status !== 200) text += decoder.decode(value, {stream: true});
        }
      } catch (e) {
        end = 'error';
      }
      out[c] = {status: r.status, mode: r.headers.get('x-data-mode'), end, bytes, text};
    } catch (e) {
      out[c] = {threw: String(e)};
    }
  }
  await fetch('/probe/result', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({name: 'fits', detail: JSON.stringify(out)})});
  await fetch('/probe/done', {method: 'POST'});
})();
</script></body></html>)HTML";

// In the window, a reply the origin cuts is never shown to the page as whole: while the
// bridge still holds all of it (under 256 KiB) the page gets the 502; once it streams, the
// page's read of the body fails. An unusable status is answered 502 as well.
TEST(BridgeTest, TheDataProxyNeverShowsACutReplyAsWhole) {
  using testing::RawReply;
  // A few bytes of unfinished JSON, so a client that took the reply as whole would see broken
  // data.
  const std::string small = R"({"fits":[1,)";
  // 600 << 10 is 614400 bytes, over 256 KiB, so these replies stream. Noise keeps a compressing
  // layer from shrinking the body much.
  const std::string large = testing::NoiseText(600 << 10);
  const std::map<std::string, RawReply> replies = {
      {"short-small", RawReply::CutShort(small, 1000)},
      {"chunks-small", RawReply::BrokenChunked(small)},
      {"stall-small", RawReply::Stalled(small)},
      {"short-large", RawReply::CutShort(large, large.size() + 1000)},
      {"chunks-large", RawReply::BrokenChunked(large)},
      {"stall-large", RawReply::Stalled(large)},
      {"whole-large", RawReply::CutShort(large, large.size())},
      {"switching",
       RawReply::HeadOnly(101, "Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade"},
                          "\x81\x05hello")},
      {"not-modified", RawReply::HeadOnly(304, "Not Modified")},
  };
  // Declared after replies, which its script reads by reference, so it is destroyed and its
  // threads joined first.
  testing::FakeRawOrigin origin([&](const std::string& target) {
    const std::string prefix = "/api/fits/search?case=";
    // The key is the text after the prefix. std::min keeps substr in range for a target shorter
    // than the prefix, and unknown cases get a 404.
    auto it = replies.find(target.substr(std::min(prefix.size(), target.size())));
    return it != replies.end() ? it->second : RawReply::HeadOnly(404, "Not Found");
  });

  auto sink = std::make_shared<platform::CaptureSink>();
  // The client's options are built by a lambda that is called at once, so quick can stay const.
  const platform::HttpClient quick([] {
    platform::HttpClientOptions o;
    o.timeout = std::chrono::seconds(1);  // the stalled replies' limit, for the proxy's own
    o.follow_redirects = false;
    return o;
  }());
  // The normal handler set points its data source at the raw origin.
  auto normal = std::make_shared<handler::Handlers>();
  normal->Log = platform::Logger(sink);
  normal->DataURL = origin.BaseURL();
  // A copy of normal that differs only in its HTTP client, so the stall cases give up after 1 s.
  auto stalled = std::make_shared<handler::Handlers>(*normal);
  stalled->DataHTTP = &quick;

  Probes p;
  p.main_thread = std::this_thread::get_id();
  web::Router router;
  router.Handle("GET", "/", [](web::Request&, web::ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(kFitsProbePage);
  });
  // A query starting with "case=stall" goes to the 1-second handler set, and every other case goes
  // to the normal one.
  router.Handle("GET", "/api/fits/search", [&](web::Request& r, web::ResponseWriter& w) {
    (r.raw_query.starts_with("case=stall") ? stalled : normal)->FitsSearch(r, w);
  });
  router.Handle("POST", "/probe/result", [&p](web::Request& r, web::ResponseWriter& w) {
    auto body = web::ReadBody(r, 1 << 20);
    json j = json::parse(body ? *body : "", nullptr, false);
    if (j.is_object()) {
      std::lock_guard lock(p.mu);
      p.results[j.value("name", "")] = j.value("detail", "");
    }
    w.WriteHeader(204);
  });
  router.Handle("POST", "/probe/done", [&p](web::Request&, web::ResponseWriter& w) {
    w.WriteHeader(204);
    p.close_window();
  });

  WindowSpec spec = ProbeSpec(p, sink);
  spec.router = router.Build();
  ArmWatchdog([&p] {
    if (p.close_window) p.close_window();
  });
  GtkWindowRunner runner;
  auto outcome = runner.Run(std::move(spec));
  ASSERT_TRUE(outcome) << outcome.error().message();

  std::lock_guard lock(p.mu);
  json got = json::parse(p.results["fits"], nullptr, false);
  ASSERT_TRUE(got.is_object()) << p.results["fits"] << "\n" << sink->Dump();
  // The expected text ends in a newline after the message.
  const std::string unavailable = "community-fits data source (cloud) unavailable\n";
  const std::map<std::string, std::string> refused = {
      {"short-small", unavailable},
      {"chunks-small", unavailable},
      {"stall-small", unavailable},
      {"switching", "community-fits data source (cloud) answered an interim status (HTTP 101)\n"},
      {"not-modified", "community-fits data source (cloud) answered not modified (HTTP 304)\n"},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    const json& c = got[name];
    // Refused replies come as a 502 read cleanly to its end, with no x-data-mode header.
    EXPECT_EQ(c.value("status", 0), 502) << c.dump();
    EXPECT_EQ(c.value("end", ""), "end") << c.dump();
    EXPECT_EQ(c.value("text", ""), text) << c.dump();
    EXPECT_TRUE(c["mode"].is_null()) << c.dump();
  }
  // Large cases pass status 200 and the mode header through before the cut. The failure then shows
  // only as a read error, after no more bytes than the origin sent.
  for (const char* name : {"short-large", "chunks-large", "stall-large"}) {
    SCOPED_TRACE(name);
    const json& c = got[name];
    EXPECT_EQ(c.value("status", 0), 200) << c.dump();
    EXPECT_EQ(c.value("mode", ""), "cloud") << c.dump();
    EXPECT_EQ(c.value("end", ""), "error") << c.dump();
    EXPECT_LE(c.value("bytes", 0u), large.size()) << c.dump();
  }
  // The control case: a large reply whose length matches its declaration is read to its end, with
  // every byte.
  const json& whole = got["whole-large"];
  EXPECT_EQ(whole.value("status", 0), 200) << whole.dump();
  EXPECT_EQ(whole.value("end", ""), "end") << whole.dump();
  EXPECT_EQ(whole.value("bytes", 0u), large.size()) << whole.dump();
}

}  // namespace
}  // namespace veskar::native::desktop
