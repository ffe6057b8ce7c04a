// The three inference adapters: the in-process chunk writer over a scripted engine, the
// hosted adapter over the fake hosted back end, and the Ollama adapter over a fake server.

#include "services/native/inference/adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/brain/reply_stamps.h"
#include "tests/fakes/fake_hosted_backend.h"
#include "tests/services/native/inference/fake_runner.h"
#include "tests/support/black_hole.h"
#include "tests/support/fake_http_server.h"

namespace veskar::native::inference {
namespace {

using testing::FakeRunner;

// Reads 4 KiB at a time until Read returns 0 or an error. It returns the bytes read so far with
// the error's message, or with "" on a clean end, so bytes written before a failure are kept.
std::pair<std::string, std::string> Drain(client::ByteStream& stream) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = stream.Read(buf, sizeof buf);
    if (!n) return {out, n.error().message()};
    if (*n == 0) return {out, ""};
    out.append(buf, *n);
  }
}

// A fixed id and creation time, so frames can be compared byte for byte with ContentFrame and
// StopFrame.
LocalBrain::Stamps FixedStamps() {
  return {[] { return std::string("chatcmpl-0123456789abcdef0123456789abcdef"); },
          [] { return std::int64_t{1700000000}; }};
}

// Engine events: a piece of content, the end of the answer, or a failure.
StreamEvent Content(std::string text) { return StreamEvent{std::move(text), std::nullopt, false}; }
StreamEvent Done() { return StreamEvent{"", std::nullopt, true}; }
StreamEvent Failed(std::string why) { return StreamEvent{"", platform::Error(why), false}; }

constexpr const char* kBody = R"({"messages":[{"role":"user","content":"hi"}],"stream":true})";

// One SSE data frame carrying the fixed id and time, the model name and already-escaped content,
// with no finish reason, followed by the blank line that ends the frame.
std::string ContentFrame(const std::string& model, const std::string& escaped) {
  return R"(data: {"id":"chatcmpl-0123456789abcdef0123456789abcdef","object":"chat.completion.chunk","created":1700000000,"model":")" +
         model + R"(","choices":[{"index":0,"delta":{"content":")" + escaped +
         R"("},"finish_reason":null}]})" + "\n\n";
}
// The closing frame: an empty delta with finish_reason "stop".
std::string StopFrame(const std::string& model) {
  return R"(data: {"id":"chatcmpl-0123456789abcdef0123456789abcdef","object":"chat.completion.chunk","created":1700000000,"model":")" +
         model + R"(","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})" + "\n\n";
}
constexpr const char* kDoneFrame = "data: [DONE]\n\n";

TEST(LocalBrain, EventsBecomeFrames) {
  struct Case {
    const char* name;
    std::vector<StreamEvent> events;
    std::string body;
    std::string want_bytes;
    std::string want_error;
  };
  const std::string with_model =
      R"({"messages":[{"role":"user","content":"hi"}],"model":"gemma-x"})";
  const Case cases[] = {
      {"an answer is exactly three frames, escaped",
       {Content("a<b&c>"), Done()},
       kBody,
       ContentFrame("local_brain", R"(a\u003cb\u0026c\u003e)") + StopFrame("local_brain") +
           kDoneFrame,
       ""},
      {"the request's model names the chunks",
       {Content("x"), Done()},
       with_model,
       ContentFrame("gemma-x", "x") + StopFrame("gemma-x") + kDoneFrame,
       ""},
      {"line separators are escaped too",
       {Content("a\u2028b\u2029c"), Done()},
       kBody,
       ContentFrame("local_brain", R"(a\u2028b\u2029c)") + StopFrame("local_brain") + kDoneFrame,
       ""},
      {"empty content writes no chunk",
       {Content(""), Done()},
       kBody,
       StopFrame("local_brain") + kDoneFrame,
       ""},
      {"an engine error ends the stream with it and no frames",
       {Failed("engine: no user message in request")},
       kBody,
       "",
       "engine: no user message in request"},
      {"a queue closed without done still ends the answer",
       {Content("x")},
       kBody,
       ContentFrame("local_brain", "x") + StopFrame("local_brain") + kDoneFrame,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{c.events});
    LocalBrain adapter(runner, FixedStamps());
    client::Streamed s = adapter.StreamSSE(platform::Context::Background(), c.body);
    // StreamSSE returns 200 before the engine produces anything. Later failures come only through
    // the stream.
    ASSERT_TRUE(s.ok()) << s.error->message();
    EXPECT_EQ(s.status, 200);
    auto [bytes, error] = Drain(*s.stream);
    EXPECT_EQ(bytes, c.want_bytes);
    EXPECT_EQ(error, c.want_error);
  }
}

// The invalid byte becomes the three-byte UTF-8 replacement character, and the answer goes on.
TEST(LocalBrain, InvalidUTF8InAnAnswerIsReplacedNotFatal) {
  auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{{Content("ab\xff"), Done()}});
  LocalBrain adapter(runner, FixedStamps());
  client::Streamed s = adapter.StreamSSE(platform::Context::Background(), kBody);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(Drain(*s.stream).first,
            ContentFrame("local_brain", "ab\xEF\xBF\xBD") + StopFrame("local_brain") + kDoneFrame);
}

// With no stamps given, real ones are made. The loop collects every "id" value, reading from just
// past the opening quote up to the closing quote. The content frame and the stop frame must share
// one id: "chatcmpl-" plus 32 lower-case hex characters, 41 in all.
TEST(LocalBrain, OneRealIdForEveryChunk) {
  auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{{Content("x"), Done()}});
  LocalBrain adapter(runner);
  client::Streamed s = adapter.StreamSSE(platform::Context::Background(), kBody);
  ASSERT_TRUE(s.ok());
  const std::string bytes = Drain(*s.stream).first;
  std::vector<std::string> ids;
  for (std::size_t at = bytes.find("\"id\":\""); at != std::string::npos;
       at = bytes.find("\"id\":\"", at + 1)) {
    ids.push_back(bytes.substr(at + 6, bytes.find('"', at + 6) - at - 6));
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
  ASSERT_EQ(ids[0].size(), 9u + 32u);
  EXPECT_EQ(ids[0].substr(0, 9), "chatcmpl-");
  EXPECT_EQ(ids[0].find_first_not_of("0123456789abcdef", 9), std::string::npos) << ids[0];
  EXPECT_NE(brain::NewChatID(), brain::NewChatID());
}

// The engine gets the messages, the stream flag and the model. The unknown "extra" key is dropped.
TEST(LocalBrain, DecodesTheRequestForTheEngine) {
  auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{{Done()}});
  LocalBrain adapter(runner, FixedStamps());
  client::Streamed s = adapter.StreamSSE(
      platform::Context::Background(),
      R"({"messages":[{"role":"user","content":"q"}],"stream":true,"model":"m","extra":1})");
  ASSERT_TRUE(s.ok());
  Drain(*s.stream);
  auto reqs = runner->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].Messages.size(), 1u);
  EXPECT_EQ(reqs[0].Messages[0]["content"], "q");
  EXPECT_TRUE(reqs[0].Stream);
  EXPECT_EQ(reqs[0].Model, "m");
}

// Bad request shapes fail with 400 and the JSON path in the message. A run the engine refuses
// fails with 500, prefixed "local_brain: RunChat: ". None of these produces a stream.
TEST(LocalBrain, RequestsTheEngineCannotTake) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<platform::Error> run_fails;
    int want_status;
    const char* want_error;
  };
  const Case cases[] = {
      {"a stream flag that is not a boolean", R"({"messages":[{}],"stream":"yes"})", std::nullopt,
       400, "local_brain: decode request: json: stream: want a boolean, got string"},
      {"a message that is not an object", R"({"messages":["hi"]})", std::nullopt, 400,
       "local_brain: decode request: json: messages: want an object per message, got string"},
      {"the engine refuses the run", kBody, platform::Error("engine: chat backend is nil"), 500,
       "local_brain: RunChat: engine: chat backend is nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{{}, false, c.run_fails});
    LocalBrain adapter(runner, FixedStamps());
    client::Streamed s = adapter.StreamSSE(platform::Context::Background(), c.body);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.status, c.want_status);
    EXPECT_EQ(s.error->message(), c.want_error);
  }
}

TEST(LocalBrain, ACancelledRequestEndsTheStreamWithTheContextError) {
  auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{{}, true});
  LocalBrain adapter(runner, FixedStamps());
  // The request is cancelled after the stream has started. The read gets no bytes and the
  // context's error, and the engine sees the cancel within a second.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  client::Streamed s = adapter.StreamSSE(ctx, kBody);
  ASSERT_TRUE(s.ok());
  cancel();
  auto [bytes, error] = Drain(*s.stream);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(error, "context canceled");
  EXPECT_TRUE(runner->WaitCancelled(1));
}

TEST(LocalBrain, AReaderThatClosesEarlyStopsTheWriterAndTheRun) {
  auto runner = std::make_shared<FakeRunner>(FakeRunner::Script{{Content("first")}, true});
  LocalBrain adapter(runner, FixedStamps());
  client::Streamed s = adapter.StreamSSE(platform::Context::Background(), kBody);
  ASSERT_TRUE(s.ok());
  char buf[8];
  // Eight bytes, less than one frame.
  ASSERT_TRUE(s.stream->Read(buf, sizeof buf));  // the writer is now mid-frame
  s.stream->Close();                             // joins the writer; a stuck one hangs here
  EXPECT_TRUE(runner->WaitCancelled(1));
}

// A client for the hosted back end with its own token, a 5 s timeout and the client's standard
// user agent.
std::shared_ptr<client::Client> HostedClient(const std::string& base, std::string token) {
  return std::make_shared<client::Client>(base, std::move(token), std::chrono::seconds(5),
                                          std::string(client::kUserAgent));
}

// The request body reaches the hosted chat path unchanged, and the reply stream comes back byte
// for byte. The bearer is the adapter's id token, not the client's own token.
TEST(Cloud, PassesTheHostedStreamThroughWithTheBearer) {
  veskar::testing::FakeHostedBackend backend;
  Cloud adapter(HostedClient(backend.BaseURL(), "cfg"), "id-token");
  EXPECT_EQ(adapter.Name(), "cloud");
  client::Streamed s = adapter.StreamSSE(platform::Context::Background(), kBody);
  ASSERT_TRUE(s.ok()) << s.error->message();
  EXPECT_EQ(Drain(*s.stream).first, veskar::testing::FakeHostedBackend::DefaultChatStream());
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].body, kBody);
  EXPECT_EQ(reqs[0].headers.Get("Authorization"), "Bearer id-token");
}

// The adapter's configured model replaces the page's model, and the other keys stay. No
// Authorization header is sent, Accept asks for an event stream, and the reply passes through raw.
TEST(Ollama, ForcesTheModelAndSendsNoAuthorization) {
  veskar::testing::FakeHttpServer server;
  server.Reply("POST", "/v1/chat/completions",
               veskar::testing::FakeReply::Stream({"data: {\"x\":1}\n\n", "data: [DONE]\n\n"}));
  Ollama adapter(server.BaseURL(), "gemma4:31b-it-bf16", SharedOllamaHTTP());
  client::Streamed s = adapter.StreamSSE(
      platform::Context::Background(),
      R"({"messages":[{"role":"user","content":"hi"}],"model":"page-model","stream":true})");
  ASSERT_TRUE(s.ok()) << s.error->message();
  EXPECT_EQ(Drain(*s.stream).first, "data: {\"x\":1}\n\ndata: [DONE]\n\n");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].headers.Has("Authorization"));
  EXPECT_EQ(reqs[0].headers.Get("Accept"), "text/event-stream");
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["model"], "gemma4:31b-it-bf16");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"][0]["content"], "hi");
}

// A body that is not an object fails with status 0 and no request. An error status comes back as
// "ollama <status>: <body>". A 302 is returned as it is, and the target server counts no request.
// A dead address or a scheme other than http or https fails to dial, with status 0.
TEST(Ollama, Failures) {
  veskar::testing::FakeHttpServer elsewhere;
  elsewhere.Reply("POST", "/v1/chat/completions",
                  veskar::testing::FakeReply::Stream({"data: [DONE]\n\n"}));
  veskar::testing::FakeHttpServer server;
  server.Reply("POST", "/boom/v1/chat/completions",
               veskar::testing::FakeReply::Text(500, "model not loaded"));
  server.Reply("POST", "/moved/v1/chat/completions",
               veskar::testing::FakeReply::Text(302, "").WithHeader(
                   "Location", elsewhere.BaseURL() + "/v1/chat/completions"));
  struct Case {
    const char* name;
    std::string url;
    const char* body;
    int want_status;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"a body that is not an object fails before any request", server.BaseURL(), "[1,2]", 0,
       "ollama: body not JSON: json: want an object, got array"},
      {"an error status", server.BaseURL() + "/boom", kBody, 500, "ollama 500: model not loaded"},
      {"a redirect is not followed", server.BaseURL() + "/moved", kBody, 302, "ollama 302: "},
      {"nothing listening", veskar::testing::DeadURL(), kBody, 0, "ollama dial: "},
      {"only http and https", "ftp://127.0.0.1:1", kBody, 0, "ollama dial: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ollama adapter(c.url, "m", SharedOllamaHTTP());
    client::Streamed s = adapter.StreamSSE(platform::Context::Background(), c.body);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.status, c.want_status);
    EXPECT_EQ(s.error->message().substr(0, c.want_prefix.size()), c.want_prefix)
        << s.error->message();
  }
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
  EXPECT_EQ(server.RequestCount(), 2u);  // the array body never left
}

// Only "model" changes; every other key and its value stay. A body that does not parse fails with
// "body not JSON: " and the parser's message.
TEST(InjectModel, KeepsEveryOtherKey) {
  auto out = InjectModel(R"({"model":"a","messages":[],"temperature":0.5})", "b");
  ASSERT_TRUE(out);
  EXPECT_EQ(nlohmann::json::parse(*out),
            nlohmann::json::parse(R"({"model":"b","messages":[],"temperature":0.5})"));
  EXPECT_EQ(InjectModel("{", "b").error().message(), "body not JSON: unexpected end of JSON input");
}

}  // namespace
}  // namespace veskar::native::inference
