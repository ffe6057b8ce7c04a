// POST /chat: the order of its checks, the gate, the choice of adapter, the 502 texts
// and the line relay.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <string>
#include <thread>

#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/web/recorder.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/services/native/inference/fake_runner.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_clock.h"

namespace veskar::native::handler {
namespace {

using inference::StreamEvent;
using inference::testing::FakeRunner;
using veskar::testing::FakeHostedBackend;

// Drives the chat handler end to end through web::Serve, using a fake hosted back end, a fake
// in-process runner and a capturing log sink, then checks status, body, sent headers and logged
// events. Harness builds one Handlers per case. Its client points at the fake back end with a
// configured token, and its session store runs on a fake clock. Tests then swap Env, Engine or API
// before posting. The case tables pin the order of checks: body validation comes before the tester
// gate, and the gate comes before any upstream request. The lower tests call IsLocalhostOllama and
// RelayLines directly, with string or pipe streams, to fix how relayed lines and error frames
// leave.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// One user message with stream true; later tests expect it forwarded upstream byte for byte and
// logged as msg_count 1.
constexpr const char* kGoodBody = R"({"messages":[{"role":"user","content":"hi"}],"stream":true})";

// Names absent from the map read as nullopt, so Env({}) means no variable is set. The map is moved
// into the lambda so the lookup owns it, and std::less<> lets find take the string_view directly.
config::EnvLookup Env(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Each case builds a fresh Harness, so logs, back end request counts and recorders never carry
// over between cases.
struct Harness {
  explicit Harness(bool auth_enabled = false, std::string key = kKey)
      : sink(std::make_shared<platform::CaptureSink>()) {
    // The configured token "cfg-token" is what tests expect in the Authorization header whenever
    // no session ID token is used.
    h.API = std::make_shared<client::Client>(
        backend.BaseURL(), "cfg-token", std::chrono::seconds(5), std::string(client::kUserAgent));
    h.Log = platform::Logger(sink, platform::LogLevel::kDebug);
    h.AuthEnabled = auth_enabled;
    // The store signs with `key` and is built on the fake clock; CookieFor builds a second store
    // the same way to mint cookies this one reads.
    h.Sessions = std::make_shared<auth::SessionStore>(key, std::chrono::hours(12), true, clock);
    // No variables are set here, so the remote switch is off unless a test replaces h.Env.
    h.Env = Env({});
  }

  // A cookie header for a session with these groups, signed with `key`.
  std::string CookieFor(std::vector<std::string> groups, const std::string& key = kKey) {
    // An empty key is swapped for "x" in this helper store only; the harness store keeps the key
    // it was given.
    auth::SessionStore store(key.empty() ? std::string("x") : key, std::chrono::hours(12), true,
                             clock);
    web::ResponseRecorder rec;
    // The ID token "id-tok" is what a gated request with this cookie should send upstream as its
    // bearer token.
    EXPECT_TRUE(store.Save(rec, auth::Session{"u1", "Ana", std::move(groups), "id-tok", 0}));
    const std::string set = rec.headers().Get("Set-Cookie");
    // Keeps only name=value before the first ';', dropping cookie attributes, which is the form a
    // Cookie request header carries.
    return set.substr(0, set.find(';'));
  }

  // Each call appends a new recorder, so the reference returned by an earlier Post stays valid
  // after later posts.
  web::ResponseRecorder& Post(std::string body,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    web::Request req = web::NewRequest("POST", "/chat", std::move(body));
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    recorders.push_back(std::make_unique<web::ResponseRecorder>());
    web::Serve([this](web::Request& r, web::ResponseWriter& w) { h.Chat(r, w); }, req,
               *recorders.back());
    return *recorders.back();
  }

  testing::FakeClock clock;
  FakeHostedBackend backend;
  std::shared_ptr<platform::CaptureSink> sink;
  Handlers h;
  // Held by unique_ptr so growing the vector never moves a recorder that a test still holds by
  // reference.
  std::vector<std::unique_ptr<web::ResponseRecorder>> recorders;
};

TEST(Chat, ChecksComeInOrder) {
  struct Case {
    const char* name;
    bool auth;
    const char* session;  // "", "tester", "other", "capitals"
    std::string body;
    int want_status;
    std::string want_body;
  };
  const std::string gate = std::string(kGateRefusal);
  const std::string bad = "expected JSON with non-empty messages[]\n";
  // Malformed, empty or message-less bodies get 400 with the gate on or off, which shows
  // validation runs first. The last case shows the elements of messages are not inspected.
  const Case cases[] = {
      {"empty body", false, "", "", 400, bad},
      {"empty object", false, "", "{}", 400, bad},
      {"empty messages", false, "", R"({"messages":[]})", 400, bad},
      {"JSON null", false, "", "null", 400, bad},
      {"messages not an array", false, "", R"({"messages":"hi"})", 400, bad},
      {"an array at the top", false, "", "[1]", 400, bad},
      {"trailing bytes", false, "", R"({"messages":[{}]} x)", 400, bad},
      {"malformed before the gate", true, "", "", 400, bad},
      {"empty object before the gate", true, "", "{}", 400, bad},
      {"empty messages before the gate", true, "", R"({"messages":[]})", 400, bad},
      {"gate on, no session", true, "", kGoodBody, 401, gate},
      {"gate on, tester group in capitals", true, "capitals", kGoodBody, 401, gate},
      {"gate on, signed in but not a tester", true, "other", kGoodBody, 401, gate},
      {"gate on, tester", true, "tester", kGoodBody, 200, FakeHostedBackend::DefaultChatStream()},
      {"gate off", false, "", kGoodBody, 200, FakeHostedBackend::DefaultChatStream()},
      {"messages of any shape pass the check", false, "", R"({"messages":[1]})", 200,
       FakeHostedBackend::DefaultChatStream()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t(c.auth);
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string session = c.session;
    // Only the exact lowercase group passes; the "capitals" case differs in case alone and gets
    // 401, so group matching is case-sensitive.
    if (session == "tester") headers.push_back({"Cookie", t.CookieFor({"veskar-testers"})});
    if (session == "other") headers.push_back({"Cookie", t.CookieFor({"players"})});
    if (session == "capitals") headers.push_back({"Cookie", t.CookieFor({"Veskar-Testers"})});
    web::ResponseRecorder& rec = t.Post(c.body, headers);
    EXPECT_EQ(rec.status(), c.want_status);
    EXPECT_EQ(rec.body(), c.want_body);
    // A refusal is JSON, is logged as chat_gate_blocked, and sends nothing to the back end.
    if (c.want_status == 401) {
      EXPECT_EQ(rec.sent_headers().Get("Content-Type"), "application/json");
      EXPECT_TRUE(t.sink->Has("chat_gate_blocked"));
      EXPECT_EQ(t.backend.Requests().size(), 0u);
    }
  }
}

// Tester with the gate on: Authorization carries the session's "id-tok". Gate off: the configured
// "cfg-token" goes instead, even with the same cookie.
TEST(Chat, AGatePassedWithASessionSendsItsIDTokenElseTheConfiguredToken) {
  {
    Harness t(true);
    t.Post(kGoodBody, {{"Cookie", t.CookieFor({"veskar-testers"})}});
    ASSERT_EQ(t.backend.Requests().size(), 1u);
    EXPECT_EQ(t.backend.Requests()[0].headers.Get("Authorization"), "Bearer id-tok");
  }
  {
    // With the gate off the session is never read, so no ID token leaves.
    Harness t(false);
    t.Post(kGoodBody, {{"Cookie", t.CookieFor({"veskar-testers"})}});
    ASSERT_EQ(t.backend.Requests().size(), 1u);
    EXPECT_EQ(t.backend.Requests()[0].headers.Get("Authorization"), "Bearer cfg-token");
  }
}

// The harness store gets an empty key. A veskar_session cookie whose MAC is computed with a
// zero-length key still gets the 401 refusal body.
TEST(Chat, AnEmptySessionKeyRefusesEvenAForgedTesterCookie) {
  Harness t(true, "");
  // Signed with the empty key, as anyone could.
  const std::string json =
      R"({"sub":"x","name":"x","groups":["veskar-testers"],"id_token":"","exp":0})";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC-SHA256 over the session JSON; the cookie value is base64url(json) "." base64url(mac), the
  // layout this test builds.
  HMAC(EVP_sha256(), "", 0, reinterpret_cast<const unsigned char*>(json.data()), json.size(), mac,
       &len);
  const std::string forged =
      auth::Base64URLEncode(json) + "." +
      auth::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
  web::ResponseRecorder& rec = t.Post(kGoodBody, {{"Cookie", "veskar_session=" + forged}});
  EXPECT_EQ(rec.status(), 401);
  EXPECT_EQ(rec.body(), kGateRefusal);
}

// The stream headers are checked after the response, along with the single chat_dispatch record
// for the default cloud mode.
TEST(Chat, StreamHeadersAndTheDispatchRecord) {
  Harness t;
  web::ResponseRecorder& rec = t.Post(kGoodBody);
  ASSERT_EQ(rec.status(), 200);
  const platform::HeaderMap h = rec.sent_headers();
  EXPECT_EQ(h.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(h.Get("Cache-Control"), "no-cache, no-transform");
  EXPECT_EQ(h.Get("Connection"), "keep-alive");
  EXPECT_EQ(h.Get("X-Accel-Buffering"), "no");
  EXPECT_EQ(h.Get("X-Inference-Mode"), "cloud");
  auto dispatch = t.sink->Find("chat_dispatch");
  ASSERT_EQ(dispatch.size(), 1u);
  EXPECT_EQ(dispatch[0].Find("mode")->String(), "cloud");
  EXPECT_EQ(dispatch[0].Find("msg_count")->String(), "1");
  // One flush per relayed line: 6 lines in the default stream.
  EXPECT_EQ(rec.flushes(), 6u);
  // The body goes upstream byte for byte.
  EXPECT_EQ(t.backend.Requests()[0].body, kGoodBody);
}

// The body is padded with 'a' between a valid head and tail until it is exactly kChatBodyCap
// bytes. The assert pins that at 8388608, 8 × 1024 × 1024.
TEST(Chat, BodyCapIsEightMebibytes) {
  const std::string head = R"({"messages":[{"role":"user","content":")";
  const std::string tail = R"("}]})";
  const std::string exact =
      head + std::string(kChatBodyCap - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(exact.size(), 8388608u);
  {
    Harness t;
    web::ResponseRecorder& rec = t.Post(exact);
    // At the cap the request still streams, but chat_large_body is logged with the byte count and
    // a truncation hint.
    EXPECT_EQ(rec.status(), 200);
    auto warn = t.sink->Find("chat_large_body");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].Find("bytes")->String(), "8388608");
    EXPECT_EQ(warn[0].Find("hint")->String(), "client should truncate history");
  }
  {
    Harness t;
    // One trailing space makes 8388609 bytes and gets 400 with the read error, so the cap itself
    // is allowed and one byte more is not.
    web::ResponseRecorder& rec = t.Post(exact + " ");
    EXPECT_EQ(rec.status(), 400);
    EXPECT_EQ(rec.body(), "read body: request body too large\n");
  }
}

// X-Inference-Mode picks the adapter. No header, or the value "Ollama", gives cloud. local_brain
// uses Engine when set and otherwise falls back to cloud with a warning. ollama needs a loopback
// X-Ollama-URL unless the switch is "1".
TEST(Chat, AdapterChoice) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool with_engine;
    std::map<std::string, std::string, std::less<>> env;
    int want_status;
    const char* want_mode;     // X-Inference-Mode of a 200
    std::string want_body;     // of a refusal
    const char* want_warning;  // "" when none
  };
  // The 400 text for a non-loopback X-Ollama-URL, logged as chat_ssrf_blocked.
  const std::string ssrf =
      "X-Ollama-URL must point at localhost (set VESKAR_ALLOW_REMOTE_OLLAMA=1 to override)\n";
  const Case cases[] = {
      {"no header is the hosted mode", {}, true, {}, 200, "cloud", "", ""},
      {"another case of ollama is the hosted mode",
       {{"X-Inference-Mode", "Ollama"}},
       true,
       {},
       200,
       "cloud",
       "",
       ""},
      {"local_brain with an engine",
       {{"X-Inference-Mode", "local_brain"}},
       true,
       {},
       200,
       "local_brain",
       "",
       ""},
      {"local_brain without one falls back",
       {{"X-Inference-Mode", "local_brain"}},
       false,
       {},
       200,
       "cloud",
       "",
       "chat_local_brain_unavailable"},
      {"a remote Ollama is refused",
       {{"X-Inference-Mode", "ollama"}, {"X-Ollama-URL", "http://10.0.0.5:11434"}},
       true,
       {},
       400,
       "",
       ssrf,
       "chat_ssrf_blocked"},
      {"a remote Ollama with the switch on is tried",
       {{"X-Inference-Mode", "ollama"}, {"X-Ollama-URL", veskar::testing::DeadURL()}},
       true,
       {{"VESKAR_ALLOW_REMOTE_OLLAMA", "1"}},
       502,
       "",
       "upstream ollama (0): connection refused\n",
       "chat_upstream_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;
    t.h.Env = Env(c.env);
    // The script yields one "answer" event and then a done event; it is attached only when
    // with_engine is true.
    auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{
        {StreamEvent{"answer", std::nullopt, false}, StreamEvent{"", std::nullopt, true}}});
    if (c.with_engine) t.h.Engine = runner;
    web::ResponseRecorder& rec = t.Post(kGoodBody, c.headers);
    EXPECT_EQ(rec.status(), c.want_status);
    if (c.want_status == 200) {
      EXPECT_EQ(rec.sent_headers().Get("X-Inference-Mode"), c.want_mode);
    } else {
      EXPECT_EQ(rec.body(), c.want_body);
    }
    // An empty want_warning has a zero first char, which skips the log check.
    if (*c.want_warning) {
      EXPECT_TRUE(t.sink->Has(c.want_warning)) << t.sink->Dump();
    }
  }
}

// The reason phrase of the status, or without a reply the cause, which names no address.
TEST(Chat, UpstreamFailuresAre502WithTheReasonPhrase) {
  {
    Harness t;
    // The player sees the status and its reason phrase, while the log keeps the upstream detail in
    // its error field and the status as "401".
    t.backend.SetChatMode(FakeHostedBackend::ChatMode::kUnauthorized);
    web::ResponseRecorder& rec = t.Post(kGoodBody);
    EXPECT_EQ(rec.status(), 502);
    EXPECT_EQ(rec.body(), "upstream cloud (401): Unauthorized\n");
    auto warn = t.sink->Find("chat_upstream_failed");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].Find("status")->String(), "401");
    EXPECT_EQ(warn[0].Find("error")->String(), R"(api-py 401: {"detail":"unauthorized"})");
  }
  {
    Harness t;
    // With no reply there is no status, so the text shows 0 and the cause.
    web::ResponseRecorder& rec = t.Post(
        kGoodBody, {{"X-Inference-Mode", "ollama"}, {"X-Ollama-URL", veskar::testing::DeadURL()}});
    EXPECT_EQ(rec.status(), 502);
    EXPECT_EQ(rec.body(), "upstream ollama (0): connection refused\n");
  }
  {
    // A hosted back end that is not running: the player is told why, not just "(0): ".
    Harness t;
    // Swapping API for a client on a dead URL makes the cloud path fail before any reply.
    t.h.API =
        std::make_shared<client::Client>(veskar::testing::DeadURL(), "cfg-token",
                                         std::chrono::seconds(5), std::string(client::kUserAgent));
    web::ResponseRecorder& rec = t.Post(kGoodBody);
    EXPECT_EQ(rec.status(), 502);
    EXPECT_EQ(rec.body(), "upstream cloud (0): connection refused\n");
    auto warn = t.sink->Find("chat_upstream_failed");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].Find("status")->String(), "0");
  }
  {
    Harness t;
    // An empty script and a body whose stream is the string "yes" give the local_brain 400 reason
    // phrase as a 502.
    t.h.Engine = std::make_shared<FakeRunner>(FakeRunner::Script{{}});
    web::ResponseRecorder& rec =
        t.Post(R"({"messages":[{}],"stream":"yes"})", {{"X-Inference-Mode", "local_brain"}});
    EXPECT_EQ(rec.status(), 502);
    EXPECT_EQ(rec.body(), "upstream local_brain (400): Bad Request\n");
  }
}

// The error event comes after the 200 headers went out, so the status stays 200. The body is one
// SSE data frame carrying "the in-process assistant failed: " plus the cause, and the log entry
// chat_proxy_read_err holds the mode and the cause.
TEST(Chat, AnEngineErrorAfterTheHeaderEndsTheStreamWithAnErrorFrame) {
  Harness t;
  t.h.Engine = std::make_shared<FakeRunner>(FakeRunner::Script{{StreamEvent{
      "", platform::Error("engine: chat.Stream round 0: deepinfra chat: HTTP 400"), false}}});
  web::ResponseRecorder& rec = t.Post(kGoodBody, {{"X-Inference-Mode", "local_brain"}});
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(),
            R"(data: {"error":{"message":"the in-process assistant failed: engine: chat.Stream )"
            R"(round 0: deepinfra chat: HTTP 400"}})"
            "\n\n");
  auto warn = t.sink->Find("chat_proxy_read_err");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].Find("mode")->String(), "local_brain");
  EXPECT_EQ(warn[0].Find("error")->String(),
            "engine: chat.Stream round 0: deepinfra chat: HTTP 400");
}

TEST(Chat, AHostedStreamThatFailsEndsWithAnErrorFrame) {
  Harness t;
  // kLongLine makes the hosted stream carry a line over the relay limit, so the relay stops with
  // an error frame.
  t.backend.SetChatMode(FakeHostedBackend::ChatMode::kLongLine);
  web::ResponseRecorder& rec = t.Post(kGoodBody);
  EXPECT_EQ(rec.status(), 200);
  const std::string body = rec.body();
  ASSERT_TRUE(body.starts_with("data: {\"error\":{\"message\":") && body.ends_with("\n\n")) << body;
  // substr(6) skips "data: "; parsing without exceptions gives a discarded value on bad JSON,
  // which is_object then rejects.
  auto frame = nlohmann::json::parse(body.substr(6), nullptr, false);
  ASSERT_TRUE(frame.is_object()) << body;
  const std::string message = frame["error"]["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("the hosted back end's answer broke off: ")) << message;
  EXPECT_NE(message.find("exceeds"), std::string::npos) << message;
  // The configured token must not reach the player inside the error text.
  EXPECT_EQ(body.find("cfg-token"), std::string::npos);
}

// The recorder is built with false, and per the test name its writer cannot flush. The handler
// answers 500 "streaming unsupported", and the runner must see cancellation within
// WaitCancelled(1).
TEST(Chat, ATransportThatCannotFlushGets500AndTheRunIsStopped) {
  Harness t;
  auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{{}, true});
  t.h.Engine = runner;
  web::Request req = web::NewRequest("POST", "/chat", kGoodBody);
  req.headers.Set("X-Inference-Mode", "local_brain");
  web::ResponseRecorder rec(false);
  web::Serve([&t](web::Request& r, web::ResponseWriter& w) { t.h.Chat(r, w); }, req, rec);
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.body(), "streaming unsupported\n");
  EXPECT_TRUE(runner->WaitCancelled(1));
}

// Serve runs on its own thread. The test waits until the first content has been delivered and only
// then disconnects, so the status is already 200 when the runner is cancelled.
TEST(Chat, ACallerThatGoesAwayCancelsTheRun) {
  Harness t;
  auto runner = std::make_shared<FakeRunner>(
      FakeRunner::Script{{StreamEvent{"first", std::nullopt, false}}, true});
  t.h.Engine = runner;
  web::Request req = web::NewRequest("POST", "/chat", kGoodBody);
  req.headers.Set("X-Inference-Mode", "local_brain");
  web::ResponseRecorder rec;
  std::thread serving([&] {
    web::Serve([&t](web::Request& r, web::ResponseWriter& w) { t.h.Chat(r, w); }, req, rec);
  });
  ASSERT_TRUE(rec.WaitDelivered([](std::string_view d) {
    return d.find("\"content\":\"first\"") != std::string_view::npos;
  }));
  rec.Disconnect();
  EXPECT_TRUE(runner->WaitCancelled(1));
  // Join after the cancel check so the serving thread has finished before rec and t go out of
  // scope.
  serving.join();
  EXPECT_EQ(rec.status(), 200);
}

TEST(IsLocalhostOllama, HostMustBeExactlyLoopback) {
  struct Case {
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11434", true},
      {"http://localhost:11434", true},
      {"http://localhost", true},
      {"http://[::1]:11434", true},
      {"https://127.0.0.1/", true},
      {"ftp://localhost/", true},  // passes the host rule; the client then refuses ftp
      {"http://LOCALHOST:11434", false},
      {"127.0.0.1:11434", false},
      {"localhost:11434", false},
      {"http://localhost.evil.test", false},
      {"http://127.0.0.1@evil.test", false},
      {"http://127.0.0.2:11434", false},
      {"http://[::2]:11434", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocalhostOllama(c.url, Env({})), c.want) << c.url;
    EXPECT_TRUE(IsLocalhostOllama(c.url, Env({{"VESKAR_ALLOW_REMOTE_OLLAMA", "1"}}))) << c.url;
    EXPECT_EQ(IsLocalhostOllama(c.url, Env({{"VESKAR_ALLOW_REMOTE_OLLAMA", "true"}})), c.want);
  }
}

// The lookup returns the captured value for any name, so changing it between calls shows the
// switch is not cached.
TEST(IsLocalhostOllama, TheSwitchIsReadOnEveryCall) {
  std::string value;
  config::EnvLookup env = [&value](std::string_view) -> std::optional<std::string> {
    return value;
  };
  EXPECT_FALSE(IsLocalhostOllama("http://10.1.1.1", env));
  value = "1";
  EXPECT_TRUE(IsLocalhostOllama("http://10.1.1.1", env));
}

// RelayLines copies a stream line by line and returns how it ended. CRLF becomes LF, blank lines
// and lone CRs stay, and a final unterminated line gets an LF. A read failure ends with an error
// frame, and an unfinished event gets an extra LF before it, while a partial line is dropped.
TEST(Relay, LinesOut) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<platform::Error> ends_with;
    std::string want;
    RelayEnd want_end;
  };
  // 2 << 20 is 2097152 bytes, past the limit of 1048575 that the too_long frame names.
  const std::string big(2 << 20, 'x');
  const std::string too_long =
      R"(data: {"error":{"message":"the hosted back end's answer broke off: relay: line longer )"
      R"(than 1048575 bytes"}})"
      "\n\n";
  const std::string reset =
      R"(data: {"error":{"message":"the hosted back end's answer broke off: reset by peer"}})"
      "\n\n";
  const Case cases[] = {
      {"CRLF becomes LF", "data: a\r\n\r\ndata: b\r\n\r\n", std::nullopt, "data: a\n\ndata: b\n\n",
       RelayEnd::kEnd},
      {"blank lines are kept", "data: a\n\n\n", std::nullopt, "data: a\n\n\n", RelayEnd::kEnd},
      {"a last line without LF gets one", "data: a\n\ndata: [DONE]", std::nullopt,
       "data: a\n\ndata: [DONE]\n", RelayEnd::kEnd},
      {"a lone CR inside a line stays", "a\rb\n", std::nullopt, "a\rb\n", RelayEnd::kEnd},
      {"a line of 2 MiB ends the relay after what came before", "data: a\n\ndata: " + big + "\n",
       std::nullopt, "data: a\n\n" + too_long, RelayEnd::kReadError},
      {"the longest line passes", std::string(kMaxRelayLine, 'y') + "\n", std::nullopt,
       std::string(kMaxRelayLine, 'y') + "\n", RelayEnd::kEnd},
      {"one byte more fails", std::string(kMaxRelayLine + 1, 'y') + "\n", std::nullopt, too_long,
       RelayEnd::kReadError},
      {"a read failure after some lines", "data: a\n\n", platform::Error("reset by peer"),
       "data: a\n\n" + reset, RelayEnd::kReadError},
      {"a failure inside an event closes it first", "data: a\n", platform::Error("reset by peer"),
       "data: a\n\n" + reset, RelayEnd::kReadError},
      {"a partial line is dropped before the frame", "data: a\n\ndata: {\"cho",
       platform::Error("reset by peer"), "data: a\n\n" + reset, RelayEnd::kReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<platform::CaptureSink>();
    platform::Logger log(sink, platform::LogLevel::kDebug);
    // The stream yields c.in and then ends cleanly, or with c.ends_with when it is set.
    std::unique_ptr<client::ByteStream> stream = client::StringStream(c.in, c.ends_with);
    web::ResponseRecorder rec;
    EXPECT_EQ(RelayLines(*stream, rec, log, "cloud"), c.want_end);
    EXPECT_EQ(rec.delivered(), c.want);
    // chat_proxy_read_err is logged exactly when the relay ends with kReadError.
    EXPECT_EQ(sink->Has("chat_proxy_read_err"), c.want_end == RelayEnd::kReadError);
  }
}

// The cause mixes markup, quotes and 2000 'z's. The frame must contain no '<', must parse as a
// JSON object, and its message must be the ollama-mode prefix plus the first
// kStreamErrorCauseLimit bytes of the cause.
TEST(Relay, TheErrorFrameIsSafeJSONWithACutCause) {
  auto sink = std::make_shared<platform::CaptureSink>();
  platform::Logger log(sink, platform::LogLevel::kDebug);
  const std::string cause = "<b>\"quoted\"</b> " + std::string(2000, 'z');
  std::unique_ptr<client::ByteStream> stream = client::StringStream("", platform::Error(cause));
  web::ResponseRecorder rec;
  EXPECT_EQ(RelayLines(*stream, rec, log, "ollama"), RelayEnd::kReadError);
  const std::string body = rec.delivered();
  ASSERT_TRUE(body.starts_with("data: ")) << body;
  ASSERT_TRUE(body.ends_with("}}\n\n")) << body;
  EXPECT_EQ(body.find('<'), std::string::npos);
  auto frame = nlohmann::json::parse(body.substr(6), nullptr, false);
  ASSERT_TRUE(frame.is_object()) << body;
  const std::string message = frame["error"]["message"].get<std::string>();
  EXPECT_EQ(message,
            "the Ollama server's answer broke off: " + cause.substr(0, kStreamErrorCauseLimit));
}

// The recorder is disconnected before relaying, so the first write fails and the relay returns
// kClientGone and logs client_disconnect.
TEST(Relay, AFailedWriteStopsAtOnce) {
  auto sink = std::make_shared<platform::CaptureSink>();
  platform::Logger log(sink, platform::LogLevel::kDebug);
  auto pipe = std::make_shared<client::Pipe>();
  std::unique_ptr<client::ByteStream> stream = client::Pipe::Reader(pipe);
  std::thread writer([pipe] {
    EXPECT_TRUE(pipe->Write("data: a\n\n"));
    // The relay stops reading after its failed write; this write fails when it closes.
    while (pipe->Write("data: more\n")) {
    }
  });
  web::ResponseRecorder rec;
  rec.Disconnect();
  EXPECT_EQ(RelayLines(*stream, rec, log, "cloud"), RelayEnd::kClientGone);
  // Closing the reader makes the writer's loop end, so join returns.
  stream->Close();
  writer.join();
  EXPECT_TRUE(sink->Has("client_disconnect"));
}

}  // namespace
}  // namespace veskar::native::handler
