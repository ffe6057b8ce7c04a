#ifndef VESKAR_CORE_TOOLS_DISPATCH_H_
#define VESKAR_CORE_TOOLS_DISPATCH_H_

// ExecuteTool: the single entry point that runs one tool call of the model by name.
// Nothing checks the arguments against the catalogue first; each argument is read with
// a fixed rule and a default, and the rest are ignored:
//   text     a JSON string as it is, else "";
//   integer  a JSON number truncated toward zero (saturating at the int64 range), else
//            the default;
//   number   a JSON number as a double, else the default;
//   boolean  true only for the JSON literal true;
//   object   only a JSON object.
// Stateless and safe to call from many tasks at once.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/deps.h"
#include "core/tools/handlers.h"
#include "platform/context.h"

namespace veskar::tools {

// The 21 tools, in catalogue order.
enum class Tool {
  kGetMarketPrice,
  kGetTypeInfo,
  kSearchItemByName,
  kGetShipStats,
  kGetShipBonuses,
  kFindCanonicalModule,
  kGetHullFacts,
  kGetFits,
  kListFits,
  kAnalyzeBattle,
  kValidateFitting,
  kAppraiseItems,
  kGetProductionChain,
  kGetJumpsBetween,
  kGetSystemsInRegion,
  kGetNPCStations,
  kGetReprocessingYield,
  kGetRequiredSkills,
  kGetSovereignty,
  kGetSystemActivity,
  kConvertISKToReal,
};

inline constexpr std::size_t kToolCount = 21;

// The tool names, indexed by Tool.
extern const std::array<std::string_view, kToolCount> kToolNames;

// The exact, case-sensitive name's tool, or nullopt for a name outside the catalogue.
std::optional<Tool> ToolByName(std::string_view name);

// One call with its arguments read and defaulted. Only the members the tool reads are
// set; the rest keep their zero values, so two calls compare equal when a handler
// would receive the same values.
struct ToolCall {
  Tool tool = Tool::kGetMarketPrice;
  std::int64_t type_id = 0;
  std::vector<std::string> names{};
  std::string ship_name{};
  std::string family{};
  std::optional<std::string> size{};
  nlohmann::json args{};  // get_fits and list_fits read their own arguments
  std::string battle_url{};
  std::string detail{};
  std::string eft_text{};
  bool alpha_clone = false;
  std::string items{};
  std::string item_name{};
  std::int64_t runs = 0;
  std::int64_t me_level = 0;
  std::int64_t station_rig_level = 0;
  double system_cost_index = 0;
  std::int64_t production_efficiency = 0;
  std::string from_system{};
  std::string to_system{};
  bool prefer_high_sec = false;
  std::string region_name{};
  double sec_min = 0;
  double sec_max = 0;
  std::string system_name{};
  std::int64_t quantity = 0;
  double refining_efficiency_pct = 0;
  std::string purpose{};
  double isk_amount = 0;
  std::string currency{};

  bool operator==(const ToolCall&) const = default;
};

// Reads the arguments `tool` needs from `args` (any JSON value; a non-object has no
// keys) and applies the defaults. Pure.
ToolCall ReadArgs(Tool tool, const nlohmann::json& args);

// Runs the handler of a read call.
ToolResult Invoke(const platform::Context& ctx, const Deps& deps, const ToolCall& call);

// Runs tool `name` with the model's argument object. Errors: "unknown tool: NAME" for
// a name outside the catalogue (checked first); "deterministic layer unavailable (SDE
// not loaded)" for a known name when `deps` is null; otherwise whatever the handler
// returns.
ToolResult ExecuteTool(const platform::Context& ctx, const Deps* deps, std::string_view name,
                       const nlohmann::json& args);

// A list of names from one argument value: an array gives its string elements that
// are not blank, untrimmed and in order; a non-blank string gives itself; anything
// else gives nothing.
std::vector<std::string> StringSlice(const nlohmann::json& value);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_DISPATCH_H_
