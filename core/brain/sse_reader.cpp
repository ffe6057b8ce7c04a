/*
 * Decodes the "data: " lines of a streamed chat-completions reply into answer text and tool calls.
 * Line strips the prefix and hands the JSON to DecodeSseChunk, which walks choices, delta and
 * tool_calls through the Read helpers. Line then appends the first choice's text to the caller's
 * buffer and merges tool-call fragments into builders keyed by index. ToolCalls can turn those
 * builders into call objects at any point.
 */
#include "core/brain/sse_reader.h"

#include <limits>
#include <utility>

#include "core/brain/sse_reader_internal.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

constexpr std::string_view kDataPrefix = "data: ";

platform::Error Malformed(std::string_view what) {
  return platform::Error("malformed SSE chunk: " + std::string(what), platform::ErrorKind::kDecode);
}

// A text member: absent or null reads as "", any other non-string is a fault.
bool ReadText(const json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get_ref<const std::string&>();
  return true;
}

bool ReadIndex(const json& obj, std::int64_t* out) {
  auto it = obj.find("index");
  if (it == obj.end() || it->is_null()) return true;
  // nlohmann stores a parsed non-negative integer as unsigned, so an index of 3 takes the second
  // branch and only negative values such as -1 take this one.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    *out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_unsigned()) {
    std::uint64_t u = it->get<std::uint64_t>();
    // An unsigned value above the int64 maximum, such as 2^63, is rejected rather than wrapped
    // into a negative index.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    *out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;  // a fraction, an exponent form or a non-number
}

bool ReadDelta(const json& raw, ToolCallDelta* d) {
  // A null delta keeps the defaults, so it counts as an empty fragment of call 0.
  if (raw.is_null()) return true;
  if (!raw.is_object()) return false;
  if (!ReadIndex(raw, &d->index) || !ReadText(raw, "id", &d->id) ||
      !ReadText(raw, "type", &d->type)) {
    return false;
  }
  auto fn = raw.find("function");
  if (fn == raw.end() || fn->is_null()) return true;
  if (!fn->is_object()) return false;
  return ReadText(*fn, "name", &d->name) && ReadText(*fn, "arguments", &d->arguments);
}

bool ReadChoice(const json& raw, SseChunk* c) {
  if (raw.is_null()) return true;
  if (!raw.is_object()) return false;
  if (!ReadText(raw, "finish_reason", &c->finish_reason)) return false;
  auto delta = raw.find("delta");
  if (delta == raw.end() || delta->is_null()) return true;
  if (!delta->is_object()) return false;
  std::string reasoning;  // decoded for its type only; never used
  if (!ReadText(*delta, "content", &c->content) ||
      !ReadText(*delta, "reasoning_content", &reasoning)) {
    return false;
  }
  auto calls = delta->find("tool_calls");
  if (calls == delta->end() || calls->is_null()) return true;
  if (!calls->is_array()) return false;
  // A single malformed fragment rejects the whole choice, and with it the payload.
  for (const json& raw_delta : *calls) {
    ToolCallDelta d;
    if (!ReadDelta(raw_delta, &d)) return false;
    c->tool_calls.push_back(std::move(d));
  }
  return true;
}

}  // namespace

platform::Result<SseChunk> DecodeSseChunk(std::string_view payload) {
  platform::Result<json> parsed = platform::ParseJson(payload);
  if (!parsed) return parsed.error();
  const json& root = *parsed;
  SseChunk chunk;
  // A null payload, like a missing choices member, yields a chunk with has_choice false, which
  // Line skips.
  if (root.is_null()) return chunk;
  if (!root.is_object()) return Malformed("payload is not an object");
  auto choices = root.find("choices");
  if (choices == root.end() || choices->is_null()) return chunk;
  if (!choices->is_array()) return Malformed("choices is not an array");
  // Every choice is decoded, as a strict decoder would; only the first is kept.
  for (std::size_t i = 0; i < choices->size(); ++i) {
    SseChunk c;
    if (!ReadChoice((*choices)[i], &c)) return Malformed("a member has the wrong type");
    if (i == 0) {
      chunk = std::move(c);
      chunk.has_choice = true;
    }
  }
  return chunk;
}

std::vector<json> AssembleToolCalls(const std::map<std::int64_t, TcBuilder>& builders) {
  std::vector<json> calls;
  // A map walks the indexes in order without spinning over a huge gap.
  for (auto it = builders.lower_bound(0); it != builders.end(); ++it) {
    const TcBuilder& b = it->second;
    // The type is always "function", whatever type the deltas carried.
    calls.push_back(json{{"id", b.id},
                         {"type", "function"},
                         {"function", json{{"name", b.name}, {"arguments", b.args_buf}}}});
  }
  return calls;
}

std::vector<json> StreamAssembler::ToolCalls() const { return AssembleToolCalls(builders_); }

StreamAssembler::Step StreamAssembler::Line(std::string_view line, std::string* content) {
  // Lines without the prefix, such as blank separators, are ignored.
  if (!platform::HasPrefix(line, kDataPrefix)) return Step::kContinue;
  std::string_view payload = line.substr(kDataPrefix.size());
  // Only this exact payload ends the stream; "[DONE] " with a trailing blank goes to the decoder
  // and is logged as malformed.
  if (payload == "[DONE]") {
    saw_done_ = true;
    return Step::kEnd;
  }
  platform::Result<SseChunk> chunk = DecodeSseChunk(payload);
  if (!chunk) {
    platform::DefaultLogger().Warn("deepinfra chat: malformed SSE chunk",
                                   {{"payload", platform::CutUTF8(payload, 200)}});
    return Step::kContinue;
  }
  if (!chunk->has_choice) return Step::kContinue;
  content->append(chunk->content);
  for (ToolCallDelta& d : chunk->tool_calls) {
    // operator[] creates the builder when a call's first fragment arrives.
    TcBuilder& b = builders_[d.index];
    if (b.id.empty()) b.id = std::move(d.id);
    if (b.name.empty()) b.name = std::move(d.name);
    // Fragments are concatenated and never parsed here: "{\"a\":" followed by "1}" gives {"a":1}.
    b.args_buf.append(d.arguments);
  }
  // A finish_reason marks the answer as whole but still returns kContinue; only [DONE] makes Line
  // return kEnd.
  if (!chunk->finish_reason.empty()) saw_finish_ = true;
  return Step::kContinue;
}

}  // namespace veskar::brain
