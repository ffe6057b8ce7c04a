// Leaked-call recovery and argument repair over model text: the calls read from the text,
// the text with its call markup stripped, keyword arguments, and every

// recovered (or raw) argument text read and repaired as the tool loop would run it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/brain/tool_args.h"
#include "core/brain/tool_loop.h"
#include "core/brain/tool_loop_internal.h"
#include "core/brain/tool_recovery.h"
#include "fuzz/check.h"
#include "platform/json.h"

namespace {

using nlohmann::json;

std::optional<std::string> FakeTypeName(std::int64_t type_id) {
  if (type_id == 587) return "Rifter";
  if (type_id == 24690) return "Drake";
  return std::nullopt;
}

void Repair(std::string_view tool, const json& arguments) {
  const json args = veskar::brain::ParseToolCallArgs(tool, arguments, 1);
  FUZZ_CHECK(args.is_object());
  const json repaired = veskar::brain::NormalizeToolArgs(tool, args, FakeTypeName);
  FUZZ_CHECK(repaired.is_object());
  // Repair adds at most one key and keeps every other.
  FUZZ_CHECK(repaired.size() == args.size() || repaired.size() == args.size() + 1);
  for (const auto& [key, value] : args.items()) FUZZ_CHECK(repaired.contains(key));
  for (const auto& [key, value] : repaired.items()) (void)veskar::brain::ToInt(value);
  (void)veskar::brain::DedupKey(tool, repaired);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veskar::fuzz::QuietLogger();
  const std::string_view text = veskar::fuzz::AsText(data, size);

  for (const json& call : veskar::brain::ExtractLeakedToolCalls(text)) {
    FUZZ_CHECK(call.is_object() && call.contains("function"));
    const json& function = call["function"];
    FUZZ_CHECK(function.is_object());
    const std::string name = function.contains("name") && function["name"].is_string()
                                 ? function["name"].get<std::string>()
                                 : "";
    Repair(name, function.contains("arguments") ? function["arguments"] : json());
    (void)veskar::brain::CallNameAndNormalizedArgs(call, nullptr);
  }
  const std::string stripped = veskar::brain::StripLeakedToolCallText(text);
  FUZZ_CHECK(stripped.size() <= text.size());

  const json kwargs = veskar::brain::ParsePythonKwargs(text);
  (void)veskar::platform::DumpSafe(kwargs);

  // The input as the raw argument text of a streamed call, for a tool picked by its first byte.
  constexpr std::string_view kTools[] = {
      "get_ship_stats",   "get_ship_bonuses",    "get_production_chain", "get_systems_in_region",
      "get_npc_stations", "get_required_skills", "get_market_price",     "get_jumps_between",
      "validate_fitting", "analyze_battle"};
  if (!text.empty()) {
    const std::string_view tool = kTools[static_cast<unsigned char>(text[0]) % std::size(kTools)];
    Repair(tool, json(std::string(text.substr(1))));
  }
  return 0;
}
