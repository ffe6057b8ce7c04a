#ifndef VESKAR_CORE_TOOLS_TOOL_RECORDS_H_
#define VESKAR_CORE_TOOLS_TOOL_RECORDS_H_

// The tools the model may call, one record each, in catalogue order: the tool's name, how
// its arguments are read, the handler that runs it, whether it needs the HTTP client, and
// what the brain may repair in a call a model wrote badly. The schema the model sees is
// the catalogue entry of the same name (catalogue.json); a test keeps the two in step.
// Every table that names tools (dispatch, the brain's recovery, argument repair and tool
// choice) is read from these records. Constant data, safe to read from any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/deps.h"
#include "core/tools/handlers.h"
#include "platform/context.h"

namespace veskar::tools {

struct ToolRecord;

// One call with its arguments read and defaulted. Only the members the tool reads are
// set; the rest keep their zero values, so two calls compare equal when a handler
// would receive the same values.
struct ToolCall {
  const ToolRecord* tool = nullptr;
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

// How the brain repairs the argument object of a call before it is run.
enum class ArgRepair {
  kNone,      // passed on as it is
  kTypeID,    // "type_id" from the first element of "type_ids", else from "id"
  kNameList,  // "names" from a lone "name", as a one-element list
  // The primary argument from the first key that matches it or an alias (letter case
  // ignored) and holds a text, else from the object's only non-empty text; for a ship
  // fact, from the name of the type in "ship_type_id", "type_id" or "id".
  kPrimaryText,
};

// What the brain may do with this tool's calls when a model writes them badly.
struct RecoveryRule {
  // Calls written into the answer text as a keyword line, an inline call or a slash
  // command are read back for this tool.
  bool from_text = false;
  // The argument that a bare call, tool("value") or /tool value, fills; "" for none.
  std::string_view primary_arg{};
  ArgRepair repair = ArgRepair::kNone;
  // Other keys models send the primary argument under, tried in order.
  std::span<const std::string_view> aliases{};
};

struct ToolRecord {
  std::string_view name;
  // Sets the members of `call` that the handler takes, applying their defaults.
  void (*read_args)(const nlohmann::json& args, ToolCall& call);
  // A text answered in place of running the handler, for arguments it cannot run with;
  // the answer carries no data.
  std::optional<std::string> (*refuse)(const ToolCall& call);
  // Runs the handler. `deps.Client` is set whenever `needs_client` is.
  ToolResult (*run)(const platform::Context& ctx, const Deps& deps, const ToolCall& call);
  // The handler reaches the network through the tools' HTTP client.
  bool needs_client;
  RecoveryRule recovery;
  // The tool answers from a ship's own facts; the brain withholds it once community fits
  // are in the context, so that the model quotes those.
  bool ship_fact = false;
  // Whether an answer that came back after the call's deadline still stands: a report
  // built from what arrived in time. Null: never; the call answers its time-out text.
  bool (*stands_past_deadline)(std::string_view answer) = nullptr;
};

// Every tool, in catalogue order.
std::span<const ToolRecord> ToolRecords();

// The number of tools, and their names indexed as ToolRecords().
extern const std::size_t kToolCount;
extern const std::span<const std::string_view> kToolNames;

// The record of the exact, case-sensitive name, or nullptr for a name outside the
// catalogue.
const ToolRecord* ToolByName(std::string_view name);

// A list of names from one argument value: an array gives its string elements that
// are not blank, untrimmed and in order; a non-blank string gives itself; anything
// else gives nothing.
std::vector<std::string> StringSlice(const nlohmann::json& value);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_TOOL_RECORDS_H_
