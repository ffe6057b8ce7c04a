/*
 * Runs the round-by-round exchange between the chat model and the tools. Each round asks
 * ActiveTools for the tools that suit the current history and streams one model reply with them.
 * If the reply holds calls, whether structured or recovered from its text, the loop records them,
 * runs them through ExecuteToolCall and continues; otherwise the reply's text is the answer. A
 * repeated-call counter keyed by DedupKey, the running round count and the empty-reply count all
 * lead to ForceFinalProse. The small readers below take fields out of message objects without
 * throwing on keys that are missing or of the wrong type.
 */
#include "core/brain/tool_loop.h"

#include <cmath>
#include <map>
#include <utility>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/tool_args.h"
#include "core/brain/tool_loop_internal.h"
#include "core/brain/tool_recovery.h"
#include "core/brain/tool_selection.h"
#include "core/tools/catalogue.h"
#include "core/tools/dispatch.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::brain {
namespace {

using nlohmann::json;
using platform::Context;
using platform::Error;
using platform::Result;

constexpr int kRepeatLimit = 2;          // the third appearance of a call stops the loop
constexpr int kEmptyThinkingRounds = 3;  // two nudges, then the forced answer

// Converted from the ordered schemas to plain json once, on first use; the function-local static
// makes that initialisation thread-safe, and every later call shares the same vector.
const std::vector<json>& Catalogue() {
  static const std::vector<json> catalogue = [] {
    std::vector<json> out;
    for (const nlohmann::ordered_json& schema : tools::ToolSchemas()) out.push_back(json(schema));
    return out;
  }();
  return catalogue;
}

// Gives an empty view for a non-object, a missing key or a non-text value, so callers cannot tell
// an absent field from an empty one. The view points into obj and is valid only while obj lives.
std::string_view TextOf(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The content of the first message with `role` (or the last, with from_end).
std::string ContentOfRole(const std::vector<json>& messages, std::string_view role, bool from_end) {
  // Returns an empty string when no message has the role or that message's content is not a text.
  auto matches = [&](const json& m) { return TextOf(m, "role") == role; };
  if (from_end) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (matches(*it)) return std::string(TextOf(*it, "content"));
    }
  } else {
    for (const json& m : messages) {
      if (matches(m)) return std::string(TextOf(m, "content"));
    }
  }
  return "";
}

// Returns a reference to a static null for anything without a "function" member, so callers can
// test it with is_object without a copy.
const json& FunctionOf(const json& call) {
  static const json kNull;
  if (!call.is_object()) return kNull;
  auto it = call.find("function");
  return it == call.end() ? kNull : *it;
}

// Gives null when there is no function object or no arguments key; ParseToolCallArgs turns that
// null into an empty object.
json ArgumentsOf(const json& call) {
  const json& fn = FunctionOf(call);
  if (!fn.is_object()) return nullptr;
  auto it = fn.find("arguments");
  return it == fn.end() ? json(nullptr) : *it;
}

// The tool_call_id is left out when the call carries no text id.
json ToolMessage(const json& call, std::string_view content, bool got_data) {
  json message{{"role", "tool"},
               {"content", std::string(content)},
               {std::string(guards::kGotDataKey), got_data}};
  std::string_view id = TextOf(call, "id");
  if (!id.empty()) message["tool_call_id"] = std::string(id);
  return message;
}

// Integral reals become integers, so 587.0 and 587 give one key.
json Canonical(const json& value) {
  // Objects and arrays are rebuilt recursively. Only floats that are whole and inside the int64
  // range change: 587.5 and 1e20 stay reals.
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) out[key] = Canonical(item);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) out.push_back(Canonical(item));
    return out;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return value;
}

// Drains the whole stream before returning. A stream error wins. A stream that stopped without its
// done chunk reports the context's error when there is one, otherwise a broken-off stream, so a
// partial reply is never taken as an answer.
Result<ports::DrainedChat> CallModel(const Context& ctx, ports::Chat& chat,
                                     const std::vector<json>& messages,
                                     const std::vector<json>& tools, const json& options) {
  Result<std::shared_ptr<ports::ChatChunkQueue>> queue =
      chat.Stream(ctx, guards::WithoutEngineMarks(messages), tools, options);
  if (!queue) return queue.error();
  ports::DrainedChat drained = ports::Drain(**queue);
  if (drained.err) return *drained.err;
  if (!drained.saw_done) {
    if (std::optional<Error> err = ctx.Err()) return *err;
    return Error("chat stream ended without its final chunk");
  }
  return drained;
}

platform::Logger Log() { return platform::DefaultLogger(); }

// The calls as the history sends them back: each with the arguments it runs with, as
// JSON text. A model's own text may not be JSON at all (a trailing comma, an unquoted
// key), and a strict server refuses a whole request that carries such a call.
json CallsAsRun(const std::vector<json>& calls, const std::vector<NamedArgs>& named) {
  // calls and named are parallel, so named must hold an entry for each call. A call without a
  // function member gets one; a function that is some other non-object is left as it is.
  json out = json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    json call = calls[i];
    if (call.is_object()) {
      json& fn = call["function"];
      if (fn.is_null()) fn = json::object();
      if (fn.is_object()) fn["arguments"] = platform::DumpSafe(named[i].args);
    }
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace

// Text that decodes to JSON null gives an empty object quietly. Any other non-object, such as
// "[1,2]", is logged with its type and replaced by an empty object, and so is text that does not
// parse. Because the dedup pass calls this with round -1, a malformed call that runs is logged
// twice: once with -1 and once with its real round.
json ParseToolCallArgs(std::string_view tool, const json& arguments, int round) {
  if (arguments.is_object()) return arguments;
  if (!arguments.is_string()) return json::object();
  Result<json> parsed = platform::ParseJson(arguments.get_ref<const std::string&>());
  if (parsed && parsed->is_object()) return std::move(*parsed);
  if (parsed && parsed->is_null()) return json::object();
  std::string error =
      parsed ? platform::JsonDecodeError("", "an object", platform::JsonTypeName(*parsed)).message()
             : parsed.error().message();
  Log().Warn("engine: malformed tool args JSON",
             {{"tool", tool}, {"round", round}, {"error", error}});
  return json::object();
}

// Must read the call exactly as ExecuteToolCall does, so the dedup key matches the arguments that
// would actually run.
NamedArgs CallNameAndNormalizedArgs(const json& call, const tools::Deps* deps) {
  NamedArgs out;
  out.name = std::string(TextOf(FunctionOf(call), "name"));
  out.args = NormalizeToolArgs(out.name, ParseToolCallArgs(out.name, ArgumentsOf(call), -1), deps);
  return out;
}

// The NUL byte keeps the name from running into the JSON. Example: tool t with {"b":1,"a":2.0}
// gives "t", a NUL, then {"a":2,"b":1}.
std::string DedupKey(std::string_view tool, const json& args) {
  std::string key(tool);
  key.push_back('\0');
  key += platform::DumpSafe(Canonical(args));
  return key;
}

// When setup provides an executor, it replaces the dispatch entirely. A failed tool does not fail
// the loop: its text goes to the model like any result, and err is returned only for logging.
ExecutedCall ExecuteToolCall(const Context& ctx, const ToolLoopSetup& setup, const json& call,
                             int round) {
  std::string name(TextOf(FunctionOf(call), "name"));
  json args =
      NormalizeToolArgs(name, ParseToolCallArgs(name, ArgumentsOf(call), round), setup.deps);
  tools::ToolResult result = setup.execute ? setup.execute(ctx, name, args)
                                           : tools::ExecuteTool(ctx, setup.deps, name, args);
  ExecutedCall out;
  std::string content;
  if (result) {
    content = result.value();
  } else {
    content = "tool error: " + result.error().message();
    out.err = result.error();
  }
  Log().Info("engine: tool_executed",
             {{"round", round}, {"tool", name}, {"result_len", content.size()}});
  out.message = ToolMessage(call, content, result.GotData());
  return out;
}

// Works on a copy, so the instruction never enters the caller's messages. Thinking is off and the
// tool list is empty; an empty text after stripping is still a success.
Result<std::string> ForceFinalProse(const Context& ctx, ports::Chat& chat,
                                    const std::vector<json>& messages) {
  std::vector<json> with_instruction = messages;
  with_instruction.push_back(json{{"role", "user"}, {"content", std::string(kForceFinalMessage)}});
  json options{{"chat_template_kwargs", json{{"enable_thinking", false}}}, {"max_tokens", 2048}};
  Result<ports::DrainedChat> reply = CallModel(ctx, chat, with_instruction, {}, options);
  if (!reply) return Error::Wrap("engine: force-final chat.Stream", reply.error());
  // A model told that tools are off may still write a call; its markup is no answer.
  std::string text = StripLeakedToolCallText(reply->text);
  if (!text.empty()) {
    Log().Info("engine: force_final_prose_recovered", {{"chars", text.size()}});
  } else {
    Log().Warn("engine: force_final_prose_failed — no content");
  }
  return text;
}

// messages is taken by value; the loop appends only to its own copy and returns that copy.
Result<ToolLoopResult> ToolLoop(const Context& ctx, std::vector<json> messages, bool thinking,
                                const ToolLoopSetup& setup) {
  if (setup.chat == nullptr) return Error("engine: chat backend is nil");
  ports::Chat& chat = *setup.chat;
  const std::vector<json>& catalogue = setup.catalogue.empty() ? Catalogue() : setup.catalogue;
  // Both texts are read once before the loop, so the nudges that the loop appends with role user
  // never count as the last user text.
  const std::string system_text = ContentOfRole(messages, "system", false);
  const std::string last_user_text = ContentOfRole(messages, "user", true);
  // A limit below 1, such as 0 or -3, means 15 rounds.
  const std::int64_t limit = setup.max_tool_rounds < 1 ? 15 : setup.max_tool_rounds;
  const json options{{"chat_template_kwargs", json{{"enable_thinking", thinking}}},
                     {"max_tokens", thinking ? 6144 : 2048}};

  // The counts cover the whole loop, not one round. A call made in rounds 0, 1 and 2 is stopped at
  // its third appearance, and so is a call written three times in one reply.
  std::map<std::string, int> repeats;
  int empty_rounds = 0;
  std::optional<int> left_at;  // the round of an empty answer that ended the rounds
  for (int round = 0; round < limit; ++round) {
    // The tool list is chosen again every round because the history grows.
    std::vector<json> tools = ActiveTools(catalogue, system_text, last_user_text, messages);
    if (std::optional<Error> err = ctx.Err()) return *err;
    Log().Debug("engine: tool loop round", {{"round", round}});
    Result<ports::DrainedChat> reply = CallModel(ctx, chat, messages, tools, options);
    if (!reply) {
      return Error::Wrap("engine: chat.Stream round " + std::to_string(round), reply.error());
    }
    std::string text = std::move(reply->text);
    std::vector<json> calls = std::move(reply->tool_calls);

    // The text is searched for calls only when the stream returned none; structured calls take
    // precedence, and their text is kept as the assistant content.
    if (calls.empty()) {
      std::vector<json> leaked = ExtractLeakedToolCalls(text);
      if (!leaked.empty()) {
        Log().Info("engine: leaked_tool_calls_recovered",
                   {{"round", round}, {"n_calls", leaked.size()}});
        text = StripLeakedToolCallText(text);
        // The shape of a streamed call: ids of our own, so every call can be answered by
        // a tool message. The arguments become JSON text below.
        for (std::size_t i = 0; i < leaked.size(); ++i) {
          // Example: the second call recovered in round 2 gets the id "call_text_2_1".
          leaked[i]["id"] = "call_text_" + std::to_string(round) + "_" + std::to_string(i);
          leaked[i]["type"] = "function";
        }
        calls = std::move(leaked);
      }
    }

    // The assistant message that carries every call is appended before any call runs, so each tool
    // message that follows answers a call already in the history.
    if (!calls.empty()) {
      std::vector<NamedArgs> named;
      named.reserve(calls.size());
      for (const json& call : calls) named.push_back(CallNameAndNormalizedArgs(call, setup.deps));
      messages.push_back(
          json{{"role", "assistant"}, {"content", text}, {"tool_calls", CallsAsRun(calls, named)}});
      for (std::size_t i = 0; i < calls.size(); ++i) {
        // Each call is counted before it runs. On its third appearance, it and every later call of
        // the reply get skip messages instead of running, and the loop ends with a forced answer.
        int count = ++repeats[DedupKey(named[i].name, named[i].args)];
        if (count > kRepeatLimit) {
          Log().Warn("engine: dedup_guard_force_final",
                     {{"round", round}, {"tool", named[i].name}, {"repeat_count", count}});
          messages.push_back(ToolMessage(calls[i], kRepeatedCallSkipped, false));
          for (std::size_t j = i + 1; j < calls.size(); ++j) {
            messages.push_back(ToolMessage(calls[j], kCallAfterRepeatSkipped, false));
          }
          Result<std::string> forced = ForceFinalProse(ctx, chat, messages);
          if (!forced) return forced.error();
          return ToolLoopResult{std::move(*forced), std::move(messages)};
        }
        ExecutedCall executed = ExecuteToolCall(ctx, setup, calls[i], round);
        messages.push_back(std::move(executed.message));
        if (executed.err) {
          Log().Warn("engine: tool execution error",
                     {{"round", round}, {"error", executed.err->message()}});
        }
      }
      // Another round follows so that the model sees the results.
      continue;
    }

    // White space alone is no answer: it would reach the player as an empty reply.
    if (!platform::TrimSpace(text).empty()) {
      return ToolLoopResult{std::move(text), std::move(messages)};
    }
    // A non-thinking model's first empty reply ends the rounds. A thinking model is nudged after
    // its first and second empty replies and stops at the third; empty_rounds is never reset, so
    // the empty replies need not be consecutive.
    if (!thinking || ++empty_rounds == kEmptyThinkingRounds) {
      left_at = round;
      break;
    }
    Log().Warn("engine: thinking_only_empty_round — retrying",
               {{"round", round}, {"retry", empty_rounds}});
    messages.push_back(json{{"role", "user"}, {"content", std::string(kNudgeMessage)}});
  }

  // Reached when the rounds run out or an empty reply ended them; both cases force a final answer
  // from the grown history.
  if (left_at) Log().Warn("engine: empty content and no tool calls", {{"round", *left_at}});
  Log().Warn("engine: force_final_prose_triggered", {{"max_rounds", limit}});
  Result<std::string> forced = ForceFinalProse(ctx, chat, messages);
  if (!forced) return forced.error();
  return ToolLoopResult{std::move(*forced), std::move(messages)};
}

}  // namespace veskar::brain
