/*
 * Tests ToolLoop, which sends a conversation and a tool catalogue to a chat model round by round.
 * It runs the calls each reply asks for and appends the assistant and tool messages. It ends with
 * the model's text, with a forced answer made with tools off, or with an error. Most tests use
 * ScriptedChat, which replays queued replies and records each request, and ScriptedTools, whose
 * executor records each call; RunLoop wires both into a ToolLoopSetup and gathers result,
 * requests, runs and logs. Later tests run the real tool client against local fake services, or go
 * over HTTP to a strict fake chat server that rejects invalid histories.
 */
#include "core/brain/tool_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/brain/deepinfra_chat.h"
#include "core/brain/guards/guards.h"
#include "core/brain/tool_loop_internal.h"
#include "core/tools/client.h"
#include "core/tools/deps.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "tests/fakes/fake_chat.h"
#include "tests/fakes/fake_esi.h"
#include "tests/fakes/fake_janice.h"
#include "tests/support/black_hole.h"

namespace veskar::brain {
namespace {

using nlohmann::json;
using testing::ScriptedChat;
using testing::StreamToolCall;

using Reply = ScriptedChat::Reply;

// The name and arguments one executed call received. Because these are recorded at execution, they
// show the arguments after any repair.
struct Ran {
  std::string name;
  json args;
};

// Runs scripted tools: every tool answers "result of NAME", except "failing_tool" (an
// error) and "empty_tool" (a failure text of its own).
class ScriptedTools {
 public:
  // The lambda captures this, so the ScriptedTools must outlive the loop run. The call is recorded
  // before its outcome is chosen, so failing calls are counted too.
  ToolExecutor Executor() {
    return [this](const platform::Context&, std::string_view name,
                  const json& args) -> tools::ToolResult {
      ran.push_back(Ran{std::string(name), args});
      // The loop turns this error into a tool message reading "tool error: boom" and goes on, as
      // the test of data marks shows.
      if (name == "failing_tool") return platform::Error("boom");
      // A NoData result: its text reaches the model, but the message is marked as having got no
      // data.
      if (name == "empty_tool") return tools::ToolResult::NoData("nothing found");
      return "result of " + std::string(name);
    };
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Ran& r : ran) names.push_back(r.name);
    return names;
  }
  std::vector<Ran> ran;
};

// System prompt plus user question; the first request must carry exactly this list.
std::vector<json> Conversation(const std::string& question = "How much is Tritanium?") {
  return {json{{"role", "system"}, {"content", "system prompt"}},
          json{{"role", "user"}, {"content", question}}};
}

// Five minimal entries. The order here is the order the first request offers them in.
std::vector<json> Catalogue() {
  std::vector<json> out;
  for (const char* name :
       {"get_type_info", "get_ship_stats", "analyze_battle", "failing_tool", "empty_tool"}) {
    out.push_back(json{{"type", "function"}, {"function", {{"name", name}}}});
  }
  return out;
}

// Options for rounds with thinking off. The forced answer also uses these, even when the run has
// thinking on.
const json kRoundOptionsOff = {{"chat_template_kwargs", {{"enable_thinking", false}}},
                               {"max_tokens", 2048}};
// Options for rounds with thinking on, with a larger token cap.
const json kRoundOptionsOn = {{"chat_template_kwargs", {{"enable_thinking", true}}},
                              {"max_tokens", 6144}};

struct LoopRun {
  // Starts as an error, so a run that never reached ToolLoop cannot pass as a success.
  platform::Result<ToolLoopResult> result = platform::Error("not run");
  std::vector<ScriptedChat::Call> calls;
  std::vector<std::string> ran;
  std::vector<Ran> ran_args;
  std::vector<platform::Record> logs;
};

// Each call builds a fresh chat, fresh tools and a fresh log capture. max_rounds defaults to
// fifteen, the value the loop also uses for a limit below one.
LoopRun RunLoop(std::vector<Reply> replies, bool thinking, std::int64_t max_rounds = 15,
                platform::Context ctx = platform::Context::Background()) {
  platform::ScopedCaptureLog log;
  ScriptedChat chat;
  for (Reply& r : replies) chat.Enqueue(std::move(r));
  ScriptedTools tools;
  ToolLoopSetup setup;
  setup.chat = &chat;
  setup.max_tool_rounds = max_rounds;
  setup.execute = tools.Executor();
  setup.catalogue = Catalogue();
  LoopRun run;
  run.result = ToolLoop(ctx, Conversation(), thinking, setup);
  run.calls = chat.Calls();
  run.ran = tools.Names();
  run.ran_args = tools.ran;
  // Records are copied out before the capture goes away at the end of this function.
  run.logs = log.sink().Records();
  return run;
}

// Matches whole messages exactly, so a log text that changes while keeping its prefix no longer
// counts.
bool Logged(const LoopRun& run, std::string_view message) {
  for (const platform::Record& r : run.logs) {
    if (r.message == message) return true;
  }
  return false;
}

// Returns the first matching record so tests can read its fields; null when there is none.
const platform::Record* FindLog(const LoopRun& run, std::string_view message) {
  for (const platform::Record& r : run.logs) {
    if (r.message == message) return &r;
  }
  return nullptr;
}

// A streamed call to get_type_info whose arguments are raw text, so the text may be invalid JSON
// on purpose.
json TypeInfo(const std::string& id, const std::string& args) {
  return StreamToolCall(id, "get_type_info", args);
}

// Each case checks the final text, the number of model requests, the tools run in order, and that
// each listed event was logged at least once.
TEST(ToolLoopTest, EndsOfTheLoop) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool thinking;
    std::int64_t max_rounds;
    std::string want_text;
    std::size_t want_model_calls;
    std::vector<std::string> want_ran;
    std::vector<std::string> want_logs;
  };
  // Traces: keys reordered and 1.0 against 1 count as the same call, so the third round is the
  // third repeat. Only two calls ran, then the forced answer came, making four requests. With
  // three identical calls in one round, the third stops the round and get_ship_stats never runs.
  // With thinking on, two empty rounds are nudged and the third forces the answer. A limit of 0
  // behaves as fifteen. Tool calls in a forced reply are not run; only its text is kept.
  const Case cases[] = {
      {"text answer",
       {ScriptedChat::Text("Tritanium costs 4 ISK.")},
       false,
       15,
       "Tritanium costs 4 ISK.",
       1,
       {},
       {}},
      {"white space alone is an empty round",
       {ScriptedChat::Text(" \n\t "), ScriptedChat::Text("forced")},
       false,
       15,
       "forced",
       2,
       {},
       {"engine: empty content and no tool calls", "engine: force_final_prose_triggered"}},
      {"thinking: white space alone is nudged",
       {ScriptedChat::Text("\n\n"), ScriptedChat::Text("the answer")},
       true,
       15,
       "the answer",
       2,
       {},
       {"engine: thinking_only_empty_round — retrying"}},
      {"the forced answer loses leaked call markup",
       {ScriptedChat::Empty(),
        ScriptedChat::Text("The Drake has 7 highs.\n<tool_call>{\"name\":\"get_ship_stats\","
                           "\"arguments\":{\"ship_name\":\"Drake\"}}</tool_call>")},
       false,
       15,
       "The Drake has 7 highs.",
       2,
       {},
       {"engine: force_final_prose_recovered"}},
      {"a forced answer of call markup alone is empty",
       {ScriptedChat::Empty(),
        ScriptedChat::Text("```tool_code\nprint(default_api.get_fits(ship=\"Drake\"))\n```")},
       false,
       15,
       "",
       2,
       {},
       {"engine: force_final_prose_failed — no content"}},
      {"a fenced tool_code call is run and stripped",
       {ScriptedChat::Text(
            "```tool_code\nprint(default_api.get_ship_stats(ship_name=\"Drake\"))\n```"),
        ScriptedChat::Text("7 highs")},
       false,
       15,
       "7 highs",
       2,
       {"get_ship_stats"},
       {"engine: leaked_tool_calls_recovered"}},
      {"one tool round then text",
       {ScriptedChat::ToolCalls({TypeInfo("c1", "{\"type_id\":34}")}), ScriptedChat::Text("4 ISK")},
       false,
       15,
       "4 ISK",
       2,
       {"get_type_info"},
       {"engine: tool_executed"}},
      {"limit of one forces the answer after the tools ran",
       {ScriptedChat::ToolCalls({TypeInfo("c1", "{\"type_id\":34}")}),
        ScriptedChat::Text("forced")},
       false,
       1,
       "forced",
       2,
       {"get_type_info"},
       {"engine: force_final_prose_triggered", "engine: force_final_prose_recovered"}},
      {"a limit below one means fifteen", {ScriptedChat::Text("ok")}, false, 0, "ok", 1, {}, {}},
      {"same call in three rounds, keys reordered",
       {ScriptedChat::ToolCalls({TypeInfo("c1", "{\"type_id\":34,\"x\":1}")}),
        ScriptedChat::ToolCalls({TypeInfo("c2", "{\"x\":1,\"type_id\":34}")}),
        ScriptedChat::ToolCalls({TypeInfo("c3", "{\"x\":1.0,\"type_id\":34}")}),
        ScriptedChat::Text("forced")},
       false,
       15,
       "forced",
       4,
       {"get_type_info", "get_type_info"},
       {"engine: dedup_guard_force_final"}},
      {"three identical calls in one round",
       {ScriptedChat::ToolCalls(
            {TypeInfo("c1", "{\"type_id\":34}"), TypeInfo("c2", "{\"type_id\":34}"),
             TypeInfo("c3", "{\"type_id\":34}"),
             StreamToolCall("c4", "get_ship_stats", "{\"ship_name\":\"Drake\"}")}),
        ScriptedChat::Text("forced")},
       false,
       15,
       "forced",
       2,
       {"get_type_info", "get_type_info"},
       {"engine: dedup_guard_force_final"}},
      {"thinking: two nudges, then the forced answer",
       {ScriptedChat::Empty(), ScriptedChat::Empty(), ScriptedChat::Empty(),
        ScriptedChat::Text("forced")},
       true,
       15,
       "forced",
       4,
       {},
       {"engine: thinking_only_empty_round — retrying", "engine: empty content and no tool calls",
        "engine: force_final_prose_triggered"}},
      {"no thinking: one empty round forces at once",
       {ScriptedChat::Empty(), ScriptedChat::Text("forced")},
       false,
       15,
       "forced",
       2,
       {},
       {"engine: empty content and no tool calls", "engine: force_final_prose_triggered"}},
      {"forced answer may be empty",
       {ScriptedChat::Empty(), ScriptedChat::Empty()},
       false,
       15,
       "",
       2,
       {},
       {"engine: force_final_prose_failed — no content"}},
      {"forced answer ignores tool calls",
       {ScriptedChat::Empty(), ScriptedChat::ToolCalls({TypeInfo("c9", "{}")}, "final")},
       false,
       15,
       "final",
       2,
       {},
       {}},
      {"tool failure goes to the model and the loop goes on",
       {ScriptedChat::ToolCalls({StreamToolCall("c1", "failing_tool", "{}")}),
        ScriptedChat::Text("sorry")},
       false,
       15,
       "sorry",
       2,
       {"failing_tool"},
       {"engine: tool execution error"}},
      {"calls written as text are recovered",
       {ScriptedChat::Text("Checking.\n<tool_call>{\"name\":\"get_type_info\",\"arguments\":"
                           "{\"type_id\":34}}</tool_call>"),
        ScriptedChat::Text("4 ISK")},
       false,
       15,
       "4 ISK",
       2,
       {"get_type_info"},
       {"engine: leaked_tool_calls_recovered"}},
  };
  for (const Case& c : cases) {
    LoopRun run = RunLoop(c.replies, c.thinking, c.max_rounds);
    ASSERT_TRUE(run.result.ok()) << c.name << ": " << run.result.error().message();
    EXPECT_EQ(run.result->text, c.want_text) << c.name;
    EXPECT_EQ(run.calls.size(), c.want_model_calls) << c.name;
    EXPECT_EQ(run.ran, c.want_ran) << c.name;
    // Only presence is checked; other events may be logged too without failing a case.
    for (const std::string& event : c.want_logs)
      EXPECT_TRUE(Logged(run, event)) << c.name << ": " << event;
  }
}

// Model failures end the run with an error whose message names the stage: "chat.Stream round N",
// counting from 0, or "force-final chat.Stream".
TEST(ToolLoopTest, Failures) {
  // The context is cancelled before any case runs, and every case that uses it shares that state.
  auto [cancelled, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::int64_t max_rounds;
    platform::Context ctx;
    std::string want_error;
    std::size_t want_model_calls;
  };
  // A broken reply that had already streamed "Tritanium co" still fails round 0 instead of
  // returning the partial text. The cancelled context makes zero model requests.
  const Case cases[] = {
      {"model call fails",
       {ScriptedChat::Fails(platform::Error("deepinfra chat: HTTP 400"))},
       15,
       platform::Context::Background(),
       "engine: chat.Stream round 0: deepinfra chat: HTTP 400",
       1},
      {"failure in a later round",
       {ScriptedChat::ToolCalls({TypeInfo("c1", "{}")}),
        ScriptedChat::Fails(platform::Error("deepinfra chat: HTTP 503"))},
       15,
       platform::Context::Background(),
       "engine: chat.Stream round 1: deepinfra chat: HTTP 503",
       2},
      // A reply that broke off is a failed round, not a short answer.
      {"broken reply",
       {ScriptedChat::Broken("Tritanium co",
                             platform::Error("deepinfra chat: read stream: reset"))},
       15,
       platform::Context::Background(),
       "engine: chat.Stream round 0: deepinfra chat: read stream: reset",
       1},
      {"forced answer fails",
       {ScriptedChat::ToolCalls({TypeInfo("c1", "{}")}),
        ScriptedChat::Fails(platform::Error("deepinfra chat: HTTP 500"))},
       1,
       platform::Context::Background(),
       "engine: force-final chat.Stream: deepinfra chat: HTTP 500",
       2},
      {"cancelled context ends the loop before a call",
       {ScriptedChat::Text("never")},
       15,
       cancelled,
       "context canceled",
       0},
  };
  for (const Case& c : cases) {
    LoopRun run = RunLoop(c.replies, false, c.max_rounds, c.ctx);
    ASSERT_FALSE(run.result.ok()) << c.name;
    EXPECT_EQ(run.result.error().message(), c.want_error) << c.name;
    EXPECT_EQ(run.calls.size(), c.want_model_calls) << c.name;
  }
  // With nothing queued and a cancelled context, the error kind itself must be kCanceled, not just
  // its message.
  LoopRun run = RunLoop({}, false, 15, cancelled);
  EXPECT_TRUE(run.result.error().Is(platform::ErrorKind::kCanceled));
}

// With thinking on, a tool round with text, then an answer. The test checks the exact first
// request, the repaired arguments, and the history the second request carries.
TEST(ToolLoopTest, RoundRequestsAndMessages) {
  LoopRun run = RunLoop({ScriptedChat::ToolCalls({TypeInfo("c1", "{\"id\":34}")}, "Looking up."),
                         ScriptedChat::Text("4 ISK")},
                        true);
  ASSERT_TRUE(run.result.ok());
  ASSERT_EQ(run.calls.size(), 2u);
  EXPECT_EQ(run.calls[0].options, kRoundOptionsOn);
  EXPECT_EQ(run.calls[0].ToolNames(),
            (std::vector<std::string>{"get_type_info", "get_ship_stats", "analyze_battle",
                                      "failing_tool", "empty_tool"}));
  EXPECT_EQ(run.calls[0].messages, Conversation());
  // The arguments were repaired before the tool ran.
  ASSERT_EQ(run.ran_args.size(), 1u);
  // {"id":34} gains "type_id":34 from NormalizeToolArgs before the tool runs.
  EXPECT_EQ(run.ran_args[0].args, (json{{"id", 34}, {"type_id", 34}}));
  std::vector<json> want = Conversation();
  // The history carries the arguments the call ran with.
  want.push_back(json{{"role", "assistant"},
                      {"content", "Looking up."},
                      {"tool_calls", {TypeInfo("c1", "{\"id\":34,\"type_id\":34}")}}});
  want.push_back(
      json{{"role", "tool"}, {"content", "result of get_type_info"}, {"tool_call_id", "c1"}});
  EXPECT_EQ(run.calls[1].messages, want);
  // The list left for the guards carries the mark the model never saw.
  want.back()[std::string(guards::kGotDataKey)] = true;
  EXPECT_EQ(run.result->messages, want);
}

// The tool that succeeded is marked true. The NoData tool and the tool that failed are marked
// false; the error text is prefixed "tool error: ".
TEST(ToolLoopTest, EachToolMessageSaysWhetherItsToolGotItsData) {
  LoopRun run = RunLoop({ScriptedChat::ToolCalls({StreamToolCall("c1", "get_type_info", "{}"),
                                                  StreamToolCall("c2", "empty_tool", "{}"),
                                                  StreamToolCall("c3", "failing_tool", "{}")}),
                         ScriptedChat::Text("done")},
                        false);
  ASSERT_TRUE(run.result.ok());
  std::vector<std::pair<std::string, bool>> marks;
  for (const json& m : run.result->messages) {
    if (m["role"] != "tool") continue;
    marks.emplace_back(m["content"].get<std::string>(), m[std::string(guards::kGotDataKey)]);
  }
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"result of get_type_info", true},
                                                              {"nothing found", false},
                                                              {"tool error: boom", false}}));
  ASSERT_EQ(run.calls.size(), 2u);
  // No message sent to the model may carry the mark, whatever its value.
  for (const json& m : run.calls[1].messages) {
    EXPECT_FALSE(m.contains(std::string(guards::kGotDataKey))) << m.dump();
  }
}

// A limit of one with thinking on. After round 0's tools run, the forced request has no tools,
// thinking-off options, and the fixed instruction as its last user message.
TEST(ToolLoopTest, ForcedAnswerRequestAndTheListLeft) {
  LoopRun run =
      RunLoop({ScriptedChat::ToolCalls({TypeInfo("c1", "{}")}), ScriptedChat::Text("F")}, true, 1);
  ASSERT_TRUE(run.result.ok());
  ASSERT_EQ(run.calls.size(), 2u);
  const ScriptedChat::Call& forced = run.calls[1];
  EXPECT_TRUE(forced.tools.empty());
  EXPECT_EQ(forced.options, kRoundOptionsOff);
  EXPECT_EQ(forced.messages.back(),
            (json{{"role", "user"}, {"content", std::string(kForceFinalMessage)}}));
  // Pins the instruction's length and opening. The strict server test recognises the forced
  // request by that same opening.
  EXPECT_EQ(kForceFinalMessage.size(), 459u);
  EXPECT_EQ(kForceFinalMessage.rfind("Tools are disabled now.", 0), 0u);
  // The list left ends before the instruction, and keeps the mark the model was not sent.
  std::vector<json> left = forced.messages;
  left.pop_back();
  ASSERT_EQ(left.back()["role"], "tool");
  EXPECT_FALSE(left.back().contains(std::string(guards::kGotDataKey)));
  left.back()[std::string(guards::kGotDataKey)] = true;
  EXPECT_EQ(run.result->messages, left);
  const platform::Record* triggered = FindLog(run, "engine: force_final_prose_triggered");
  ASSERT_NE(triggered, nullptr);
  // Log fields are read back as text, so the limit of 1 shows as "1".
  EXPECT_EQ(triggered->Find("max_rounds")->String(), "1");
}

// Empty rounds add no assistant message, but each nudge is appended. So request 2 carries system,
// user and two nudges, which makes four messages. Request 3 is the forced one, without tools.
TEST(ToolLoopTest, NudgesAreUserMessages) {
  LoopRun run = RunLoop({ScriptedChat::Empty(), ScriptedChat::Empty(), ScriptedChat::Empty(),
                         ScriptedChat::Text("F")},
                        true);
  ASSERT_EQ(run.calls.size(), 4u);
  json nudge = {{"role", "user"}, {"content", std::string(kNudgeMessage)}};
  EXPECT_EQ(kNudgeMessage.size(), 119u);
  EXPECT_EQ(run.calls[1].messages.back(), nudge);
  EXPECT_EQ(run.calls[2].messages.back(), nudge);
  EXPECT_EQ(run.calls[2].messages.size(), 4u);
  EXPECT_TRUE(run.calls[3].tools.empty());
  std::vector<std::string> retries;
  for (const platform::Record& r : run.logs) {
    if (r.message == "engine: thinking_only_empty_round — retrying") {
      retries.push_back(r.Find("retry")->String());
    }
  }
  // Each nudge log carries a retry counter, here "1" then "2".
  EXPECT_EQ(retries, (std::vector<std::string>{"1", "2"}));
}

// One round asks for three identical calls and one other. The third repeat stops the round, but
// every call id still gets a tool reply, so the history stays valid.
TEST(ToolLoopTest, EveryCallIsAnsweredAfterARepeatStop) {
  json a = TypeInfo("c1", "{\"type_id\":34}");
  json a2 = TypeInfo("c2", "{\"type_id\":34}");
  json a3 = TypeInfo("c3", "{\"type_id\":34}");
  json other = StreamToolCall("c4", "get_ship_stats", "{\"ship_name\":\"Drake\"}");
  LoopRun run =
      RunLoop({ScriptedChat::ToolCalls({a, a2, a3, other}), ScriptedChat::Text("F")}, false);
  ASSERT_TRUE(run.result.ok());
  const platform::Record* dedup = FindLog(run, "engine: dedup_guard_force_final");
  ASSERT_NE(dedup, nullptr);
  EXPECT_EQ(dedup->Find("repeat_count")->String(), "3");
  EXPECT_EQ(dedup->Find("tool")->String(), "get_type_info");
  const std::vector<json>& sent = run.calls[1].messages;
  // Two conversation messages, one assistant message, four tool replies and the forced
  // instruction. Index 5 is therefore c3's reply and index 6 is c4's reply.
  ASSERT_EQ(sent.size(), 2u + 1u + 4u + 1u);
  EXPECT_EQ(sent[5], (json{{"role", "tool"},
                           {"content", std::string(kRepeatedCallSkipped)},
                           {"tool_call_id", "c3"}}));
  EXPECT_EQ(sent[6], (json{{"role", "tool"},
                           {"content", std::string(kCallAfterRepeatSkipped)},
                           {"tool_call_id", "c4"}}));
  // An empty string means the strict check found no fault in the history.
  EXPECT_EQ(testing::StrictHistoryFault(json(run.result->messages)), "");
}

// The calls the repeat stop skipped got no data, and the list the guards read says so:
// a turn whose only tool kept failing, and whose last round's other call never ran,
// claims no live figures.
TEST(ToolLoopTest, SkippedCallsAreMarkedAsGettingNoDataForTheGuards) {
  // The same failing call is made in three rounds. The third round's repeat triggers the stop, so
  // its other call, TypeInfo c4, is skipped as well.
  const std::string args = "{\"type_id\":587}";
  const std::string answer = "A Rifter costs about 12M ISK.";
  LoopRun run = RunLoop(
      {ScriptedChat::ToolCalls({StreamToolCall("c1", "failing_tool", args)}),
       ScriptedChat::ToolCalls({StreamToolCall("c2", "failing_tool", args)}),
       ScriptedChat::ToolCalls({StreamToolCall("c3", "failing_tool", args), TypeInfo("c4", args)}),
       ScriptedChat::Text(answer)},
      false);
  ASSERT_TRUE(run.result.ok());
  ASSERT_NE(FindLog(run, "engine: dedup_guard_force_final"), nullptr);
  // Only the first two rounds' calls ran; the third failing_tool and c4 were never executed.
  EXPECT_EQ(run.ran, (std::vector<std::string>{"failing_tool", "failing_tool"}));
  std::vector<std::pair<std::string, json>> marks;
  for (const json& m : run.result->messages) {
    if (m["role"] != "tool") continue;
    // A missing mark reads as null instead of throwing, so it would show up as a mismatch against
    // false.
    marks.emplace_back(m["content"].get<std::string>(),
                       m.value(std::string(guards::kGotDataKey), json()));
  }
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, json>>{
                       {"tool error: boom", false},
                       {"tool error: boom", false},
                       {std::string(kRepeatedCallSkipped), false},
                       {std::string(kCallAfterRepeatSkipped), false}}));

  guards::GuardInput in;
  in.Response = run.result->text;
  in.Messages = run.result->messages;
  // Every tool message says no data was got, so the guard adds its unverified-values footer after
  // a separator and omits the live-source line.
  const std::string guarded = guards::MaybeNumericalGuardFooter(in);
  EXPECT_TRUE(guarded.starts_with(answer +
                                  "\n\n---\n\xE2\x9A\xA0\xEF\xB8\x8F **The values above were "
                                  "not verified via live tools.**"))
      << guarded;
  EXPECT_EQ(guarded.find("sourced from live EVE Online ESI tools"), std::string::npos) << guarded;
}

// The tagged call is run, with an id the loop makes up. The bare function-style line is not run
// and stays as the assistant's content.
TEST(ToolLoopTest, CallsReadFromTextGetIdsOfTheirOwn) {
  LoopRun run = RunLoop(
      {ScriptedChat::Text("<tool_call>{\"name\":\"get_type_info\",\"arguments\":{\"type_id\":34}}"
                          "</tool_call>\nget_ship_stats(ship_name=\"Drake\")"),
       ScriptedChat::Text("done")},
      false);
  ASSERT_TRUE(run.result.ok());
  const std::vector<json>& sent = run.calls[1].messages;
  // System, user, one assistant message and one tool reply.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2]["content"], "get_ship_stats(ship_name=\"Drake\")");
  // Arguments written as a JSON object inside the tag are sent back as compact text.
  EXPECT_EQ(sent[2]["tool_calls"],
            (json{{{"id", "call_text_0_0"},
                   {"type", "function"},
                   {"function", {{"name", "get_type_info"}, {"arguments", "{\"type_id\":34}"}}}}}));
  EXPECT_EQ(sent[3]["tool_call_id"], "call_text_0_0");
  ASSERT_EQ(run.ran_args.size(), 1u);
  EXPECT_EQ(run.ran_args[0].args, (json{{"type_id", 34}}));
  EXPECT_EQ(testing::StrictHistoryFault(json(run.result->messages)), "");
}

// Whatever text the model sent, the history repeats the arguments the tool actually ran with.
// Unparseable text, a trailing comma, an unquoted key or a list run with {} and are sent as "{}".
TEST(ToolLoopTest, TheHistoryCarriesTheArgumentsACallRanWith) {
  struct Case {
    const char* name;
    json call;
    std::string want_sent;
  };
  const Case cases[] = {
      {"a trailing comma", TypeInfo("c1", "{\"type_id\": 34,}"), "{}"},
      {"an unquoted key", TypeInfo("c1", "{type_id: 34}"), "{}"},
      {"a JSON list", TypeInfo("c1", "[34]"), "{}"},
      {"a repaired key", TypeInfo("c1", "{\"id\":34}"), "{\"id\":34,\"type_id\":34}"},
      {"valid arguments", TypeInfo("c1", "{ \"type_id\" : 34 }"), "{\"type_id\":34}"},
      {"an object value",
       json{{"id", "c1"},
            {"function", {{"name", "get_type_info"}, {"arguments", {{"type_id", 5}}}}}},
       "{\"type_id\":5}"},
  };
  for (const Case& c : cases) {
    LoopRun run = RunLoop({ScriptedChat::ToolCalls({c.call}), ScriptedChat::Text("ok")}, false);
    ASSERT_TRUE(run.result.ok()) << c.name;
    ASSERT_EQ(run.calls.size(), 2u) << c.name;
    const json& assistant = run.calls[1].messages[2];
    ASSERT_EQ(assistant["role"], "assistant") << c.name;
    EXPECT_EQ(assistant["tool_calls"][0]["function"]["arguments"], c.want_sent) << c.name;
    ASSERT_EQ(run.ran_args.size(), 1u) << c.name;
    // Parsing the text sent back must give exactly the object the tool received.
    EXPECT_EQ(json::parse(c.want_sent), run.ran_args[0].args) << c.name;
  }
}

// Text that is not JSON and a JSON list each log two malformed warnings, with round fields "-1"
// and "0". A null or a number silently becomes {}. A call without an id still runs.
TEST(ToolLoopTest, ArgumentEdgeCases) {
  struct Case {
    const char* name;
    json call;
    json want_args;
    std::size_t want_malformed_logs;
    bool want_tool_call_id;
  };
  const Case cases[] = {
      {"arguments not JSON", TypeInfo("c1", "{type_id: 34"), json::object(), 2, true},
      {"arguments JSON null", TypeInfo("c1", "null"), json::object(), 0, true},
      {"arguments a JSON list", TypeInfo("c1", "[34]"), json::object(), 2, true},
      {"arguments an object value",
       json{{"id", "c1"}, {"function", {{"name", "get_type_info"}, {"arguments", {{"id", 5}}}}}},
       json{{"id", 5}, {"type_id", 5}}, 0, true},
      {"arguments a number",
       json{{"id", "c1"}, {"function", {{"name", "get_type_info"}, {"arguments", 5}}}},
       json::object(), 0, true},
      {"call without id", json{{"function", {{"name", "get_type_info"}, {"arguments", "{}"}}}},
       json::object(), 0, false},
  };
  for (const Case& c : cases) {
    LoopRun run = RunLoop({ScriptedChat::ToolCalls({c.call}), ScriptedChat::Text("ok")}, false);
    ASSERT_TRUE(run.result.ok()) << c.name;
    ASSERT_EQ(run.ran_args.size(), 1u) << c.name;
    EXPECT_EQ(run.ran_args[0].args, c.want_args) << c.name;
    std::vector<std::string> rounds;
    for (const platform::Record& r : run.logs) {
      if (r.message == "engine: malformed tool args JSON")
        rounds.push_back(r.Find("round")->String());
    }
    EXPECT_EQ(rounds.size(), c.want_malformed_logs) << c.name;
    if (c.want_malformed_logs == 2) {
      EXPECT_EQ(rounds, (std::vector<std::string>{"-1", "0"})) << c.name;
    }
    // The last returned message is the tool reply; it carries tool_call_id only when the call had
    // an id.
    EXPECT_EQ(run.result->messages.back().contains("tool_call_id"), c.want_tool_call_id) << c.name;
  }
}

// With no executor, dependencies or catalogue set, the tool answers with the unavailable error
// text, and the loop still finishes normally.
TEST(ToolLoopTest, AbsentDependenciesAnswerEveryTool) {
  platform::ScopedCaptureLog log;
  ScriptedChat chat;
  chat.Enqueue(
      ScriptedChat::ToolCalls({StreamToolCall("c1", "get_ship_stats", "{\"type_id\":24698}")}));
  chat.Enqueue(ScriptedChat::Text("answer"));
  ToolLoopSetup setup;
  setup.chat = &chat;
  auto result = ToolLoop(platform::Context::Background(), Conversation(), false, setup);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->messages.back()["content"],
            "tool error: deterministic layer unavailable (SDE not loaded)");
  // The whole catalogue is offered when the caller gives none.
  EXPECT_EQ(chat.Calls()[0].tools.size(), 21u);
}

// The loop over the real tools: a client whose services are loopback fakes.
tools::Deps ToolsOver(const std::string& esi, const std::string& janice) {
  tools::ClientOptions options;
  // Every endpoint starts dead, so any request a test did not plan for fails instead of leaving
  // the machine.
  const std::string dead = testing::DeadURL();
  options.endpoints = {dead, dead, dead, dead, dead, dead};
  if (!esi.empty()) options.endpoints.esi = esi;
  if (!janice.empty()) options.endpoints.janice = janice;
  tools::Deps deps;
  // The Deps holds the client through a shared pointer, so copies of the Deps use the same client
  // and caches.
  deps.Client = std::make_shared<tools::Client>(std::move(options));
  return deps;
}

// A run whose model makes `call` in its first round and answers "answer" after it.
platform::Result<ToolLoopResult> RunOneCall(const tools::Deps& deps, ScriptedChat& chat,
                                            json call) {
  chat.Enqueue(ScriptedChat::ToolCalls({std::move(call)}));
  chat.Enqueue(ScriptedChat::Text("answer"));
  ToolLoopSetup setup;
  setup.chat = &chat;
  setup.deps = &deps;
  return ToolLoop(platform::Context::Background(), Conversation(), false, setup);
}

// The fake market service holds its reply, so only the 300 ms tool deadline ends the call. The
// timeout text becomes the tool reply, and the next round runs.
TEST(ToolLoopTest, AToolHeldPastItsDeadlineAnswersItsTimeOutAndTheLoopGoesOn) {
  testing::FakeEsi esi;
  esi.SetOrders(34, {{5.0, false}});
  esi.Hold("/markets/10000002/orders/");
  tools::Deps deps = ToolsOver(esi.Address(), "");
  deps.ToolTimeout = std::chrono::milliseconds(300);
  ScriptedChat chat;
  // The held reply would last ten minutes: only the deadline ends the call.
  auto result =
      RunOneCall(deps, chat, StreamToolCall("c1", "get_market_price", R"({"type_id":34})"));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->text, "answer");
  EXPECT_EQ(result->messages.back()["content"],
            "Tool get_market_price timed out after 300 ms with no result.");
  // The abandoned call must leave nothing in the price cache.
  EXPECT_FALSE(deps.Client->market_cache().GetMarketPriceCached(34).found);
  // Releasing the held reply lets the fake server shut down without waiting on the hold.
  esi.ReleaseHolds();
}

// The appraisal service answers 401 with the key echoed in its body. The tool reply shows a
// placeholder instead, the key appears in no request and no log, and exactly one request is made.
TEST(ToolLoopTest, TheAppraisalKeyEchoedByTheServiceReachesNeitherModelNorLog) {
  const std::string key = "jk-7f3a9c";
  testing::FakeJanice janice(key);
  janice.SetStatus(401, "Invalid API key: " + key);
  tools::Deps deps = ToolsOver("", janice.Address());
  deps.JaniceAPIKey = key;
  platform::ScopedCaptureLog log;
  ScriptedChat chat;
  auto result =
      RunOneCall(deps, chat, StreamToolCall("c1", "appraise_items", R"({"items":"Tritanium 1"})"));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->messages.back()["content"],
            "Janice error 401: Invalid API key: [appraisal key removed]");
  ASSERT_EQ(chat.CallCount(), 2u);
  for (const ScriptedChat::Call& call : chat.Calls()) {
    EXPECT_EQ(json(call.messages).dump().find(key), std::string::npos);
  }
  EXPECT_EQ(log.sink().Dump().find(key), std::string::npos);
  EXPECT_EQ(janice.RequestCount(), 1u);
}

// Key order and 1 against 1.0 do not change the key; the tool name, a string "1" against 1, and
// 1.5 against 1 do. The form is the name, a NUL, then compact JSON: "get_fits", NUL and "{}" make
// 8 + 1 + 2 = 11 bytes.
TEST(DedupKeyTest, CanonicalArguments) {
  EXPECT_EQ(DedupKey("t", json{{"b", 1}, {"a", {{"y", 2}, {"x", 1}}}}),
            DedupKey("t", json::parse(R"({"a":{"x":1,"y":2},"b":1.0})")));
  EXPECT_NE(DedupKey("t", json{{"a", 1}}), DedupKey("u", json{{"a", 1}}));
  EXPECT_NE(DedupKey("t", json{{"a", 1}}), DedupKey("t", json{{"a", "1"}}));
  EXPECT_NE(DedupKey("t", json{{"a", 1.5}}), DedupKey("t", json{{"a", 1}}));
  std::string key = DedupKey("get_fits", json::object());
  EXPECT_EQ(key, std::string("get_fits\0{}", 11));
  // Text that is not valid UTF-8 still gives a key.
  EXPECT_FALSE(DedupKey("t", json{{"a", std::string("\xff")}}).empty());
}

// The same conversations over HTTP against a server that refuses invalid histories.
class StrictServerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HTTP is set up globally before any client exists, and strict mode makes the server reject
    // invalid histories.
    platform::HttpGlobalInit();
    server_.SetStrict(true);
  }
  // Uses the real chat client against the fake server, with scripted tools and the five-entry
  // catalogue.
  platform::Result<ToolLoopResult> Run(std::int64_t max_rounds = 15) {
    BrainConfig cfg;
    cfg.ChatBaseURL = server_.BaseURL();
    DeepInfraChat chat(cfg);
    ScriptedTools tools;
    ToolLoopSetup setup;
    setup.chat = &chat;
    setup.max_tool_rounds = max_rounds;
    setup.execute = tools.Executor();
    setup.catalogue = Catalogue();
    return ToolLoop(platform::Context::Background(), Conversation(), false, setup);
  }
  testing::FakeChatServer server_;
};

// Three identical calls arrive in one streamed reply, the last with split arguments. The repeat
// stop goes straight to the forced answer, so the server sees exactly two requests and accepts the
// second.
TEST_F(StrictServerLoopTest, RepeatStopKeepsTheHistoryValid) {
  // Three calls in one reply need distinct indexes.
  testing::Sse three;
  three.ToolCall(0, "c1", "get_type_info", {"{\"type_id\":34}"})
      .ToolCall(1, "c2", "get_type_info", {"{\"type_id\":34}"})
      .ToolCall(2, "c3", "get_type_info", {"{\"type_id\":", "34}"})
      .Finish("tool_calls")
      .Done();
  server_.Enqueue(testing::ChatReply::Stream(three));
  // The forced answer is recognised by its instruction, not by its place in the sequence.
  server_.When(
      [](const testing::ChatRequestRecord& r) {
        const json& messages = r.Messages();
        return messages.is_array() && !messages.empty() &&
               messages.back().value("content", "").rfind("Tools are disabled now.", 0) == 0 &&
               !r.json.contains("tools");
      },
      testing::ChatReply::Stream(testing::Sse().Content("final").Done()));
  auto result = Run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->text, "final");
  EXPECT_EQ(server_.RequestCount(), 2u);
}

// A fresh strict server per text. A slash command and a tagged call are each run once, and the
// history sent next must pass the strict check.
TEST_F(StrictServerLoopTest, CallsReadFromTextKeepTheHistoryValid) {
  // A slash command and a tagged call whose arguments came as an object.
  for (const char* text :
       {"/get_sovereignty Jita",
        "<tool_call>{\"name\":\"get_type_info\",\"arguments\":{\"type_id\":34}}</tool_call>"}) {
    testing::FakeChatServer server;
    server.SetStrict(true);
    server.Enqueue(testing::ChatReply::Stream(testing::Sse().Content(text).Finish("stop").Done()));
    server.Enqueue(testing::ChatReply::Stream(testing::Sse().Content("Answer.").Done()));
    BrainConfig cfg;
    cfg.ChatBaseURL = server.BaseURL();
    DeepInfraChat chat(cfg);
    ScriptedTools tools;
    ToolLoopSetup setup;
    setup.chat = &chat;
    setup.execute = tools.Executor();
    setup.catalogue = Catalogue();
    auto result = ToolLoop(platform::Context::Background(), Conversation(), false, setup);
    ASSERT_TRUE(result.ok()) << text << ": " << result.error().message();
    EXPECT_EQ(result->text, "Answer.") << text;
    EXPECT_EQ(tools.Names().size(), 1u) << text;
  }
}

TEST_F(StrictServerLoopTest, ArgumentsThatAreNotJSONDoNotSpoilTheNextRequest) {
  // The first call's arguments join into text with a trailing comma; the second's has an unquoted
  // key. Both go back as "{}", so the strict server accepts the next request.
  server_.Enqueue(testing::ChatReply::Stream(
      testing::Sse()
          .ToolCall(0, "c1", "get_type_info", {"{\"type_id\": 34,", "}"})
          .ToolCall(1, "c2", "get_ship_stats", {"{ship_name: \"Drake\"}"})
          .Finish("tool_calls")
          .Done()));
  server_.Enqueue(testing::ChatReply::Stream(testing::Sse().Content("Answer.").Done()));
  auto result = Run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->text, "Answer.");
  ASSERT_EQ(server_.RequestCount(), 2u);
  const std::vector<testing::ChatRequestRecord> requests = server_.Requests();
  const json& assistant = requests[1].Messages()[2];
  EXPECT_EQ(assistant["tool_calls"][0]["function"]["arguments"], "{}");
  EXPECT_EQ(assistant["tool_calls"][1]["function"]["arguments"], "{}");
}

TEST_F(StrictServerLoopTest, EveryRoundOfARunSharesOneConnection) {
  // With keep-alive on, three rounds over a single connection show that the chat client reuses it
  // across the rounds of one run.
  server_.SetKeepAlive(true);
  server_.Enqueue(testing::ChatReply::Stream(
      testing::Sse().ToolCall(0, "c1", "get_type_info", {"{\"type_id\":34}"}).Done()));
  server_.Enqueue(testing::ChatReply::Stream(
      testing::Sse().ToolCall(0, "c2", "get_ship_stats", {"{\"ship_name\":\"Drake\"}"}).Done()));
  server_.Enqueue(testing::ChatReply::Stream(testing::Sse().Content("Answer.").Done()));
  auto result = Run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->text, "Answer.");
  EXPECT_EQ(server_.RequestCount(), 3u);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

// Only arguments text that parses to a JSON object passes. Empty text, a trailing comma, an
// unquoted key, a list, null or a string are all faults.
TEST(StrictHistoryFaultTest, EveryArgumentsTextMustBeAJSONObject) {
  auto history = [](std::string_view arguments) {
    return json::array({json{{"role", "user"}, {"content", "q"}},
                        json{{"role", "assistant"},
                             {"content", ""},
                             {"tool_calls", json::array({StreamToolCall("c1", "t", arguments)})}},
                        json{{"role", "tool"}, {"content", "r"}, {"tool_call_id", "c1"}}});
  };
  EXPECT_EQ(testing::StrictHistoryFault(history("{\"a\":1}")), "");
  EXPECT_EQ(testing::StrictHistoryFault(history("{}")), "");
  for (const char* bad : {"{\"a\":1,}", "{a:1}", "", "[1]", "null", "\"x\""}) {
    EXPECT_NE(testing::StrictHistoryFault(history(bad)), "") << bad;
  }
}

TEST_F(StrictServerLoopTest, BrokenStreamFailsTheRound) {
  // The connection drops mid-arguments, so round 0 must fail with the read-stream error instead of
  // running a half-built call.
  server_.Enqueue(testing::ChatReply::Stream(
      testing::Sse().ToolCall(0, "c1", "get_type_info", {"{\"type_"}).DropConnection()));
  auto result = Run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(
      result.error().message().rfind("engine: chat.Stream round 0: deepinfra chat: read stream", 0),
      0u)
      << result.error().message();
}

}  // namespace
}  // namespace veskar::brain
