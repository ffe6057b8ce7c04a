/*
 * Tests the stream assembler that turns server-sent-event lines of a streamed chat reply into text
 * pieces, assembled tool calls and a finished flag, and the chunk decoder beneath it. Feed runs a
 * fresh StreamAssembler over a list of lines while capturing the log. It stops at the first kEnd
 * step, then reads the assembled calls and the finish state once, and counts the malformed-chunk
 * warnings that were logged. Content and ToolDelta build well-formed "data: " lines, so each table
 * case spells out only the odd lines it is about. Call builds the assembled shape that the
 * tool-call cases expect back.
 */
#include "core/brain/sse_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/brain/sse_reader_internal.h"
#include "platform/log.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

// Everything one Feed run observed. contents holds only non-empty pieces, so a line that yielded
// no text leaves no entry and the expected lists stay short.
struct Transcript {
  std::vector<std::string> contents;  // one per line that brought text
  std::vector<json> tool_calls;
  bool finished = false;
  bool ended = false;  // stopped at [DONE] before the last line
  // Number of "malformed SSE chunk" warnings in the captured log. A rejected line does not fail
  // the stream, so this count is the only way the tests can see that a line was refused.
  std::size_t malformed = 0;
};

Transcript Feed(const std::vector<std::string>& lines) {
  // Records are captured only while this call runs, so the malformed count covers just these lines
  // and not an earlier case's.
  platform::ScopedCaptureLog log;
  StreamAssembler assembler;
  Transcript t;
  for (const std::string& line : lines) {
    // A fresh string for each line keeps one line's text from being counted again for a line that
    // brings none.
    std::string content;
    StreamAssembler::Step step = assembler.Line(line, &content);
    if (!content.empty()) t.contents.push_back(content);
    // kEnd comes from an exact "data: [DONE]" line. Breaking here means later lines are never
    // offered, which the "text after done" case relies on.
    if (step == StreamAssembler::Step::kEnd) {
      t.ended = true;
      break;
    }
  }
  // Calls and the finish state are read once, after all lines, because the deltas of one call may
  // be spread over many lines.
  t.tool_calls = assembler.ToolCalls();
  t.finished = assembler.Finished();
  // The match is on the exact message text, so changing that wording in the assembler turns every
  // malformed expectation to zero.
  t.malformed = log.sink().Find("deepinfra chat: malformed SSE chunk").size();
  return t;
}

std::string Content(const std::string& text) {
  // One choice at index 0 whose delta carries only content; dump gives compact JSON. For example,
  // Content("Hel") yields a line that adds the piece "Hel".
  return "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

std::string ToolDelta(const json& delta) {
  // Wraps a single tool_calls element in the same one-choice chunk, so each line carries one delta
  // for one call.
  return "data: " +
         json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {delta}}}}}}}}.dump();
}

// The shape ToolCalls() is expected to return for one assembled call: id, a fixed type of
// "function", the name, and the joined arguments text.
json Call(const std::string& id, const std::string& name, const std::string& args) {
  return json{
      {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
}

// None of these lines carry tool calls, so besides text, finish state and malformed count, every
// case also expects an empty call list.
TEST(StreamAssemblerTest, LineRules) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> want_contents;
    bool want_finished;
    std::size_t want_malformed;
  };
  // Cases worth tracing: "data:[DONE]" without the space is neither the end nor a chunk, so it is
  // skipped silently and "x" is still read. In the wrong-type case each of the six lines counts
  // once as malformed, including the last, where a good choice beside a bad one still loses the
  // whole line. A finish_reason of "stop" marks the answer finished, but null does not.
  const Case cases[] = {
      {"only done", {"data: [DONE]"}, {}, true, 0},
      {"text then done",
       {Content("Hel"), "", Content("lo"), "", "data: [DONE]"},
       {"Hel", "lo"},
       true,
       0},
      {"done without the space is not done", {"data:[DONE]", Content("x")}, {"x"}, false, 0},
      {"only 'data: ' lines count",
       {": comment", "event: message", "id: 4", "retry: 10", "data:" + Content("x").substr(6),
        Content("y")},
       {"y"},
       false,
       0},
      {"malformed line loses only itself",
       {Content("a"), "data: {nope", Content("b")},
       {"a", "b"},
       false,
       1},
      {"content null beside tool calls",
       {R"(data: {"choices":[{"index":0,"delta":{"content":null,"tool_calls":[]}}]})",
        Content("z")},
       {"z"},
       false,
       0},
      {"usage chunk without choices",
       {R"(data: {"choices":[],"usage":{"total_tokens":9}})", R"(data: {"usage":{}})",
        Content("k")},
       {"k"},
       false,
       0},
      {"unknown members and reasoning are ignored",
       {R"(data: {"id":"x","object":"chunk","choices":[{"index":0,"delta":{"role":"assistant","reasoning_content":"hm","content":"t"},"logprobs":null}]})"},
       {"t"},
       false,
       0},
      {"finish reason marks the answer whole",
       {Content("a"), R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"},
       {"a"},
       true,
       0},
      {"null finish reason does not",
       {R"(data: {"choices":[{"delta":{"content":"a"},"finish_reason":null}]})"},
       {"a"},
       false,
       0},
      {"wrong type is malformed, as a strict decoder has it",
       {R"(data: {"choices":[{"delta":{"content":5}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1.5}]}}]})",
        R"(data: {"choices":{"delta":{}}})", R"(data: [1,2])",
        R"(data: {"choices":[{"delta":{"content":"ok"}},{"delta":{"content":7}}]})"},
       {},
       false,
       6},
      {"text after done is never read",
       {Content("a"), "data: [DONE]", Content("b")},
       {"a"},
       true,
       0},
      {"invalid UTF-8 is kept as U+FFFD, not dropped",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}"},
       {"a\xef\xbf\xbd"},
       false,
       0},
  };
  for (const Case& c : cases) {
    // Each case gets its own Feed, so assembler state and log capture never carry from one case to
    // the next.
    Transcript t = Feed(c.lines);
    EXPECT_EQ(t.contents, c.want_contents) << c.name;
    EXPECT_EQ(t.finished, c.want_finished) << c.name;
    EXPECT_EQ(t.malformed, c.want_malformed) << c.name;
    EXPECT_TRUE(t.tool_calls.empty()) << c.name;
  }
}

// Deltas are merged per index. In the cases below, an id or name that is already set is kept and
// later ones are dropped, while argument fragments are joined in arrival order. Calls come out
// sorted by index.
TEST(StreamAssemblerTest, ToolCallAssembly) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<json> want;
  };
  // Traces: in the first case "{\"type_", "id\": 3" and "4}" join into {"type_id": 34}. Indexes 2,
  // 0, 2 give c0 before c2. An empty id or name does not block a later real one. Without an index,
  // both deltas merge into call 0, so their arguments concatenate. Index 2147483647 yields one
  // call, index -1 yields none, and a null element yields an empty call 0.
  const Case cases[] = {
      {"arguments split mid-token",
       {ToolDelta({{"index", 0},
                   {"id", "call_1"},
                   {"type", "function"},
                   {"function", {{"name", "get_type_info"}, {"arguments", ""}}}}),
        ToolDelta({{"index", 0}, {"function", {{"arguments", "{\"type_"}}}}),
        ToolDelta({{"index", 0}, {"function", {{"arguments", "id\": 3"}}}}),
        ToolDelta({{"index", 0}, {"function", {{"arguments", "4}"}}}})},
       {Call("call_1", "get_type_info", "{\"type_id\": 34}")}},
      {"interleaved indexes with a gap, in index order",
       {ToolDelta(
            {{"index", 2}, {"id", "c2"}, {"function", {{"name", "b"}, {"arguments", "{\"x\":"}}}}),
        ToolDelta({{"index", 0}, {"id", "c0"}, {"function", {{"name", "a"}, {"arguments", "{}"}}}}),
        ToolDelta({{"index", 2}, {"function", {{"arguments", "1}"}}}})},
       {Call("c0", "a", "{}"), Call("c2", "b", "{\"x\":1}")}},
      {"first id and name win, arguments append",
       {ToolDelta(
            {{"index", 0}, {"id", "first"}, {"function", {{"name", "n1"}, {"arguments", "["}}}}),
        ToolDelta(
            {{"index", 0}, {"id", "second"}, {"function", {{"name", "n2"}, {"arguments", "]"}}}})},
       {Call("first", "n1", "[]")}},
      {"empty id then a real one",
       {ToolDelta({{"index", 0}, {"id", ""}, {"function", {{"name", ""}}}}),
        ToolDelta({{"index", 0}, {"id", "late"}, {"function", {{"name", "late_name"}}}})},
       {Call("late", "late_name", "")}},
      // Without an index every delta lands in call 0, as with a zero-valued field.
      {"missing index joins call 0",
       {ToolDelta({{"id", "a"}, {"function", {{"name", "x"}, {"arguments", "{\"p\":1}"}}}}),
        ToolDelta({{"id", "b"}, {"function", {{"name", "y"}, {"arguments", "{\"q\":2}"}}}})},
       {Call("a", "x", "{\"p\":1}{\"q\":2}")}},
      {"a huge index is one call, not a long walk",
       {ToolDelta({{"index", 2147483647}, {"id", "h"}, {"function", {{"name", "n"}}}})},
       {Call("h", "n", "")}},
      {"a negative index is never assembled",
       {ToolDelta({{"index", -1}, {"id", "neg"}, {"function", {{"name", "n"}}}})},
       {}},
      {"null delta element counts as call 0",
       {R"(data: {"choices":[{"delta":{"tool_calls":[null]}}]})"},
       {Call("", "", "")}},
  };
  for (const Case& c : cases) {
    Transcript t = Feed(c.lines);
    EXPECT_EQ(t.tool_calls, c.want) << c.name;
  }
}

// A JSON null payload decodes without error instead of counting as malformed. The result has
// has_choice false, so such a line adds nothing.
TEST(DecodeSseChunkTest, NullPayloadHasNoChoice) {
  platform::Result<SseChunk> r = DecodeSseChunk("null");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_choice);
}

}  // namespace
}  // namespace veskar::brain
