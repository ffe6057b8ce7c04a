#include "core/brain/deepinfra_chat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/brain/deepinfra_chat_internal.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "tests/fakes/fake_chat.h"
#include "tests/support/black_hole.h"

namespace veskar::brain {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChatReply;
using testing::FakeChatServer;
using testing::Sse;

constexpr auto kWatchdog = std::chrono::seconds(20);

// Pops one chunk; the watchdog only keeps a broken reader from hanging the test.
std::optional<ports::ChatChunk> PopGuarded(ports::ChatChunkQueue& queue) {
  auto [watchdog, cancel] = platform::WithTimeout(platform::Context::Background(), kWatchdog);
  std::optional<ports::ChatChunk> chunk = queue.Pop(watchdog);
  EXPECT_FALSE(watchdog.Done()) << "the queue neither gave a chunk nor closed";
  cancel();
  return chunk;
}

std::vector<ports::ChatChunk> ReadAll(ports::ChatChunkQueue& queue) {
  std::vector<ports::ChatChunk> chunks;
  while (std::optional<ports::ChatChunk> c = PopGuarded(queue)) chunks.push_back(std::move(*c));
  return chunks;
}

TEST(ChatEndpointTest, TrailingSlashesAreRemoved) {
  EXPECT_EQ(ChatEndpoint("http://h/v1"), "http://h/v1/chat/completions");
  EXPECT_EQ(ChatEndpoint("http://h/v1/"), "http://h/v1/chat/completions");
  EXPECT_EQ(ChatEndpoint("http://h/v1//"), "http://h/v1/chat/completions");
  EXPECT_EQ(ChatEndpoint("https://api.deepinfra.com/v1"),
            "https://api.deepinfra.com/v1/chat/completions");
}

class DeepInfraChatTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::HttpGlobalInit(); }

  BrainConfig Config(std::string key = "") const {
    BrainConfig cfg;
    cfg.ChatBaseURL = server_.BaseURL() + "//";
    cfg.ChatModel = "configured-model";
    cfg.ChatAPIKey = std::move(key);
    return cfg;
  }

  DeepInfraChat::Options RecordingWaits() {
    DeepInfraChat::Options o;
    o.wait = [this](const platform::Context& ctx, platform::Context::Clock::duration d) {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(std::chrono::duration_cast<milliseconds>(d));
      return !ctx.Done();
    };
    return o;
  }

  std::vector<milliseconds> Waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

  platform::Result<std::vector<ports::ChatChunk>> Call(DeepInfraChat& chat,
                                                       const json& options = nullptr,
                                                       std::vector<json> tools = {}) {
    auto queue = chat.Stream(platform::Context::Background(), Messages(), tools, options);
    if (!queue) return queue.error();
    return ReadAll(**queue);
  }

  static std::vector<json> Messages() {
    return {json{{"role", "system"}, {"content", "sys"}},
            json{{"role", "user"}, {"content", "hi"}}};
  }

  FakeChatServer server_;
  std::mutex mu_;
  std::vector<milliseconds> waits_;
};

TEST_F(DeepInfraChatTest, RequestShapeWithoutOptions) {
  server_.Enqueue(ChatReply::Stream(Sse().Content("ok").Done()));
  DeepInfraChat chat(Config("secret-key"), RecordingWaits());
  std::vector<json> tools = {json{{"type", "function"}, {"function", {{"name", "get_type_info"}}}}};
  ASSERT_TRUE(Call(chat, nullptr, tools).ok());

  ASSERT_EQ(server_.RequestCount(), 1u);
  testing::ChatRequestRecord r = server_.Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Accept"), "text/event-stream");
  EXPECT_EQ(r.Header("Authorization"), "Bearer secret-key");
  EXPECT_EQ(r.keys, (std::vector<std::string>{"model", "messages", "stream", "tools", "tool_choice",
                                              "temperature", "top_p", "top_k", "seed", "max_tokens",
                                              "chat_template_kwargs", "frequency_penalty",
                                              "presence_penalty"}));
  EXPECT_EQ(r.json["model"], "configured-model");
  EXPECT_EQ(r.json["messages"], json(Messages()));
  EXPECT_EQ(r.json["stream"], true);
  EXPECT_EQ(r.json["tools"], json(tools));
  EXPECT_EQ(r.json["tool_choice"], "auto");
  EXPECT_EQ(r.json["temperature"], 0);
  EXPECT_EQ(r.json["top_p"], 1);
  EXPECT_EQ(r.json["top_k"], 1);
  EXPECT_EQ(r.json["seed"], 42);
  EXPECT_EQ(r.json["max_tokens"], 2048);
  EXPECT_EQ(r.json["chat_template_kwargs"], (json{{"enable_thinking", false}}));
  EXPECT_EQ(r.json["frequency_penalty"], 0);
  EXPECT_EQ(r.json["presence_penalty"], 0);
}

TEST_F(DeepInfraChatTest, NoKeyAndNoToolsSendNeither) {
  server_.Enqueue(ChatReply::Stream(Sse().Done()));
  DeepInfraChat chat(Config(""), RecordingWaits());
  ASSERT_TRUE(Call(chat).ok());
  testing::ChatRequestRecord r = server_.Requests()[0];
  EXPECT_FALSE(r.HasHeader("Authorization"));
  EXPECT_FALSE(r.json.contains("tools"));
  EXPECT_FALSE(r.json.contains("tool_choice"));
}

TEST_F(DeepInfraChatTest, OptionsReplaceWholeKeysAndSortTheBody) {
  struct Case {
    const char* name;
    json options;
    json want_kwargs;
    int want_max_tokens;
  };
  const Case cases[] = {
      {"max tokens only", json{{"max_tokens", 6144}}, json{{"enable_thinking", false}}, 6144},
      {"kwargs replaced whole", json{{"chat_template_kwargs", {{"enable_thinking", true}}}},
       json{{"enable_thinking", true}}, 2048},
      {"kwargs replaced, not merged", json{{"chat_template_kwargs", {{"other", 1}}}},
       json{{"other", 1}}, 2048},
  };
  for (const Case& c : cases) {
    server_.Enqueue(ChatReply::Stream(Sse().Done()));
    DeepInfraChat chat(Config(), RecordingWaits());
    ASSERT_TRUE(Call(chat, c.options).ok()) << c.name;
    testing::ChatRequestRecord r = server_.Requests().back();
    EXPECT_EQ(r.json["chat_template_kwargs"], c.want_kwargs) << c.name;
    EXPECT_EQ(r.json["max_tokens"], c.want_max_tokens) << c.name;
    EXPECT_EQ(r.json["model"], "configured-model") << c.name;
    std::vector<std::string> sorted = r.keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(r.keys, sorted) << c.name;
    EXPECT_EQ(r.keys.size(), 11u) << c.name;
  }
  // A key the request lacks is added.
  server_.Enqueue(ChatReply::Stream(Sse().Done()));
  DeepInfraChat chat(Config(), RecordingWaits());
  ASSERT_TRUE(Call(chat, json{{"extra", "x"}}).ok());
  EXPECT_EQ(server_.Requests().back().json["extra"], "x");
}

TEST_F(DeepInfraChatTest, RetriesTransientFailuresWithDoublingWaits) {
  struct Case {
    const char* name;
    std::vector<ChatReply> replies;
    std::string want_error;  // "" for success
    std::vector<milliseconds> want_waits;
  };
  const ChatReply ok = ChatReply::Stream(Sse().Content("fine").Done());
  const ChatReply s503 = ChatReply::Status(503, "busy");
  const Case cases[] = {
      {"three 503 then 200", {s503, s503, s503, ok}, "", {seconds(1), seconds(2), seconds(4)}},
      {"five 503",
       {s503, s503, s503, s503, s503},
       "deepinfra chat: HTTP 503",
       {seconds(1), seconds(2), seconds(4), seconds(8)}},
      {"400 at once", {ChatReply::Status(400, "bad")}, "deepinfra chat: HTTP 400", {}},
      {"429 with Retry-After", {ChatReply::Status(429, "", "1"), ok}, "", {seconds(1)}},
      {"500 then 401",
       {ChatReply::Status(500), ChatReply::Status(401)},
       "deepinfra chat: HTTP 401",
       {seconds(1)}},
      {"hang-up before the status is a dial failure", {ChatReply::HangUp(), ok}, "", {seconds(1)}},
  };
  for (const Case& c : cases) {
    FakeChatServer server;
    for (const ChatReply& r : c.replies) server.Enqueue(r);
    waits_.clear();
    BrainConfig cfg = Config();
    cfg.ChatBaseURL = server.BaseURL();
    DeepInfraChat chat(cfg, RecordingWaits());
    auto result = Call(chat);
    if (c.want_error.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message();
      ASSERT_FALSE(result->empty());
      EXPECT_EQ(result->front().Content, "fine") << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().message(), c.want_error) << c.name;
    }
    EXPECT_EQ(Waits(), c.want_waits) << c.name;
    EXPECT_EQ(server.RequestCount(), c.replies.size()) << c.name;
  }
}

TEST_F(DeepInfraChatTest, DialFailuresAreRetriedThenReported) {
  platform::ScopedCaptureLog log;
  BrainConfig cfg = Config("secret-key");
  cfg.ChatBaseURL = testing::DeadURL() + "/v1";
  DeepInfraChat chat(cfg, RecordingWaits());
  auto result = Call(chat);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("deepinfra chat: dial: ", 0), 0u)
      << result.error().message();
  EXPECT_EQ(Waits(), (std::vector<milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8)}));
  EXPECT_EQ(log.sink().Find("deepinfra chat: dial failed, retrying").size(), 4u);
  EXPECT_EQ(log.sink().Dump().find("secret-key"), std::string::npos);
}

TEST_F(DeepInfraChatTest, ContextEndingDuringAWaitReturnsItsOwnError) {
  for (int i = 0; i < 3; ++i) server_.Enqueue(ChatReply::Status(503));
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  DeepInfraChat::Options o;
  o.wait = [cancel = cancel](const platform::Context& c, platform::Context::Clock::duration d) {
    cancel();
    return platform::SleepFor(c, d);  // the real wait, which must end at once
  };
  DeepInfraChat chat(Config(), o);
  auto result = chat.Stream(ctx, Messages(), {}, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "context canceled");
  EXPECT_TRUE(result.error().Is(platform::ErrorKind::kCanceled));
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(DeepInfraChatTest, AlreadyCancelledContextIsNotRetried) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  DeepInfraChat chat(Config(), RecordingWaits());
  auto result = chat.Stream(ctx, Messages(), {}, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "deepinfra chat: dial: context canceled");
  EXPECT_TRUE(result.error().IsContextError());
  EXPECT_TRUE(Waits().empty());
}

TEST_F(DeepInfraChatTest, MalformedEndpointFailsAtOnce) {
  BrainConfig cfg = Config();
  cfg.ChatBaseURL = "127.0.0.1:1/v1";
  DeepInfraChat chat(cfg, RecordingWaits());
  auto result = Call(chat);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("deepinfra chat: new request: ", 0), 0u)
      << result.error().message();
  EXPECT_TRUE(Waits().empty());
}

struct WantChunks {
  std::vector<std::string> contents;
  bool error_in_final;
  std::vector<json> tool_calls;
};

TEST_F(DeepInfraChatTest, RepliesBecomeChunks) {
  std::string long_line = "data: " + std::string((1 << 20) + 10, 'x');
  struct Case {
    const char* name;
    Sse sse;
    WantChunks want;
  };
  const Case cases[] = {
      {"text then done", Sse().Content("Hel").Content("lo").Done(), {{"Hel", "lo"}, false, {}}},
      {"only done", Sse().Done(), {{}, false, {}}},
      {"CRLF line ends",
       Sse()
           .Raw(R"(data: {"choices":[{"delta":{"content":"a"}}]})"
                "\r")
           .Raw("\r")
           .Raw("data: [DONE]\r"),
       {{"a"}, false, {}}},
      {"finish reason then end of body", Sse().Content("a").Finish("stop"), {{"a"}, false, {}}},
      // An end before the server said it was done is no whole answer.
      {"end of body without done", Sse().Content("a"), {{"a"}, true, {}}},
      {"done without the space", Sse().Content("a").Raw("data:[DONE]"), {{"a"}, true, {}}},
      {"connection reset mid-stream", Sse().Content("a").DropConnection(), {{"a"}, true, {}}},
      {"over-long line", Sse().Content("a").Raw(long_line).Content("b").Done(), {{"a"}, true, {}}},
      {"tool call split over deltas",
       Sse()
           .ToolCall(0, "call_1", "get_type_info", {"{\"type_", "id\": 34}"})
           .Finish("tool_calls")
           .Done(),
       {{},
        false,
        {json{{"id", "call_1"},
              {"type", "function"},
              {"function", {{"name", "get_type_info"}, {"arguments", "{\"type_id\": 34}"}}}}}}},
      {"tool call cut mid-arguments is flagged",
       Sse().ToolCall(0, "call_1", "get_type_info", {"{\"type_"}).DropConnection(),
       {{},
        true,
        {json{{"id", "call_1"},
              {"type", "function"},
              {"function", {{"name", "get_type_info"}, {"arguments", "{\"type_"}}}}}}},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    server_.Enqueue(ChatReply::Stream(c.sse));
    DeepInfraChat chat(Config(), RecordingWaits());
    auto result = Call(chat);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message();
    std::vector<ports::ChatChunk>& chunks = *result;
    ASSERT_EQ(chunks.size(), c.want.contents.size() + 1) << c.name;
    for (std::size_t i = 0; i < c.want.contents.size(); ++i) {
      EXPECT_EQ(chunks[i].Content, c.want.contents[i]) << c.name;
      EXPECT_FALSE(chunks[i].Done) << c.name;
    }
    const ports::ChatChunk& last = chunks.back();
    EXPECT_TRUE(last.Done) << c.name;
    EXPECT_EQ(last.Content, "") << c.name;
    EXPECT_EQ(last.Err.has_value(), c.want.error_in_final) << c.name;
    EXPECT_EQ(last.ToolCalls, c.want.tool_calls) << c.name;
  }
}

TEST_F(DeepInfraChatTest, CallsAfterDoneReuseTheConnection) {
  server_.SetKeepAlive(true);
  // Bytes after [DONE] are read and dropped; they change nothing.
  server_.Enqueue(ChatReply::Stream(
      Sse().Content("one").Done().Raw(": a comment after the end").Content("ignored")));
  server_.Enqueue(ChatReply::Stream(Sse().Content("two").Done()));
  server_.Enqueue(ChatReply::Stream(Sse().Content("three").Finish("stop").Done()));
  DeepInfraChat chat(Config(), RecordingWaits());
  for (const char* want : {"one", "two", "three"}) {
    auto result = Call(chat);
    ASSERT_TRUE(result.ok()) << result.error().message();
    ASSERT_EQ(result->size(), 2u) << want;
    EXPECT_EQ((*result)[0].Content, want);
    EXPECT_TRUE((*result)[1].Done);
    EXPECT_FALSE((*result)[1].Err.has_value()) << want;
  }
  EXPECT_EQ(server_.RequestCount(), 3u);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(DeepInfraChatTest, AServerSilentAfterDoneHoldsTheAnswerOnlyForTheDrain) {
  server_.SetKeepAlive(true);
  server_.Enqueue(ChatReply::Stream(Sse().Content("a").Done().Stall()));
  DeepInfraChat chat(Config(), RecordingWaits());
  auto result = Call(chat);  // returns once the drain gives up, the body still open
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].Content, "a");
  EXPECT_TRUE((*result)[1].Done);
  EXPECT_FALSE((*result)[1].Err.has_value());
  server_.Release();
}

TEST_F(DeepInfraChatTest, CancelMidStreamEndsTheReaderWithoutDone) {
  server_.Enqueue(
      ChatReply::Stream(Sse().Content("a").Gate().Content("b").Gate().Content("c").Done()));
  DeepInfraChat chat(Config(), RecordingWaits());
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto queue = chat.Stream(ctx, Messages(), {}, nullptr);
  ASSERT_TRUE(queue.ok());
  std::optional<ports::ChatChunk> a = PopGuarded(**queue);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Content, "a");
  server_.Step();
  std::optional<ports::ChatChunk> b = PopGuarded(**queue);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Content, "b");
  // The server is silent now, waiting at its gate; only an aborted transfer ends this.
  cancel();
  std::vector<ports::ChatChunk> rest = ReadAll(**queue);
  for (const ports::ChatChunk& c : rest) EXPECT_FALSE(c.Done) << "a done chunk after cancel";
  EXPECT_TRUE(server_.WaitClientsGone(1, kWatchdog)) << "the transfer was not aborted";
}

TEST_F(DeepInfraChatTest, CancelWhileStalledClosesTheQueue) {
  server_.Enqueue(ChatReply::Stream(Sse().Content("a").Stall().Content("never").Done()));
  DeepInfraChat chat(Config(), RecordingWaits());
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto queue = chat.Stream(ctx, Messages(), {}, nullptr);
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(PopGuarded(**queue));
  cancel();
  EXPECT_FALSE(PopGuarded(**queue));
  EXPECT_TRUE(server_.WaitClientsGone(1, kWatchdog));
}

TEST_F(DeepInfraChatTest, DroppedQueueFreesABlockedReader) {
  Sse sse;
  for (int i = 0; i < 64; ++i) sse.Content("x");
  sse.Stall();
  server_.Enqueue(ChatReply::Stream(sse));
  DeepInfraChat chat(Config(), RecordingWaits());
  {
    auto queue = chat.Stream(platform::Context::Background(), Messages(), {}, nullptr);
    ASSERT_TRUE(queue.ok());
    // The reader fills the 16 slots and blocks; the consumer then goes away unread.
  }
  EXPECT_TRUE(server_.WaitClientsGone(1, kWatchdog)) << "the reader stayed blocked";
}

}  // namespace
}  // namespace veskar::brain
