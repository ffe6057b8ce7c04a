/*
 * Repairs a model's tool-call argument object by the recovery rule that the tool records give each
 * tool. The result is a copy with at most one key added. NormalizeToolArgs looks the tool up by
 * name and switches on the rule's repair kind: it copies a type id from a list or an "id" key,
 * wraps a single name into a list, or fills the primary text argument through
 * NormalizePrimaryText. The lookup from a ship's type id to its name is passed in as a function;
 * TypeNameLookupFrom builds it from the static data in Deps, and callers may supply their own.
 * ToInt reads whole numbers from the loose forms that models send.
 */
#include "core/brain/tool_args.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/brain/config.h"
#include "core/sde/sde.h"
#include "core/tools/deps.h"
#include "core/tools/tool_records.h"
#include "platform/text.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

// Sets one key on a copy, overwriting any value already there; each caller first checks that the
// key is absent.
json With(const json& args, const std::string& key, json value) {
  json out = args;
  out[key] = std::move(value);
  return out;
}

// The primary argument from an alias, the only text, or a ship's type id.
json NormalizePrimaryText(const tools::ToolRecord& tool, const json& args,
                          const TypeNameLookup& type_name) {
  // Arguments that already have the canonical key are returned unchanged, even when that value is
  // not a text.
  const tools::RecoveryRule& rule = tool.recovery;
  const std::string canonical(rule.primary_arg);
  if (args.contains(canonical)) return args;
  // Keys compared without regard to case; a JSON object walks its keys in sorted order,
  // so two keys that differ only in case are always tried in the same order.
  std::vector<std::string_view> candidates = {rule.primary_arg};
  candidates.insert(candidates.end(), rule.aliases.begin(), rule.aliases.end());
  // The canonical name is tried first, then each alias in rule order, and the first key that
  // matches with a text value wins; the original key stays. Example: with primary "query",
  // {"QUERY":"Rifter"} becomes {"QUERY":"Rifter","query":"Rifter"}.
  for (std::string_view candidate : candidates) {
    for (const auto& [key, value] : args.items()) {
      if (platform::EqualFold(key, candidate) && value.is_string()) {
        return With(args, canonical, value);
      }
    }
  }
  // If exactly one value is a non-empty text, that value is taken as the primary argument whatever
  // its key. Example: {"ship":"Rifter","count":3} gives "Rifter". Two or more texts are ambiguous,
  // so none is chosen.
  const json* only_text = nullptr;
  int texts = 0;
  for (const auto& [key, value] : args.items()) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      ++texts;
      only_text = &value;
    }
  }
  if (texts == 1) return With(args, canonical, *only_text);
  // The keys are tried in this order, and the first one that reads as an integer decides. A name
  // that is found is used; a lookup that finds nothing ends the search, so later keys are not
  // tried.
  if (tool.ship_fact && type_name) {
    for (const char* key : {"ship_type_id", "type_id", "id"}) {
      auto it = args.find(key);
      if (it == args.end()) continue;
      std::optional<std::int64_t> id = ToInt(*it);
      if (!id) continue;
      std::optional<std::string> name = type_name(*id);
      if (name && !name->empty()) return With(args, canonical, *name);
      break;
    }
  }
  return args;
}

}  // namespace

// Returns null when there is no static data, so callers must test the lookup before calling it.
// The shared_ptr is captured by value, which keeps the database alive as long as the lookup
// exists.
TypeNameLookup TypeNameLookupFrom(const tools::Deps* deps) {
  if (deps == nullptr || deps->SDE == nullptr) return nullptr;
  std::shared_ptr<sde::SDE> db = deps->SDE;
  return [db](std::int64_t type_id) -> std::optional<std::string> {
    if (!db->Available()) return std::nullopt;
    return db->GetTypeName(type_id);
  };
}

// A text is trimmed and then read as decimal, so " 587 " gives 587. An unsigned JSON number above
// the int64 maximum gives nullopt instead of wrapping to a negative value.
std::optional<std::int64_t> ToInt(const json& value) {
  if (value.is_string()) {
    std::int64_t n = 0;
    if (ParseDecimalInt(platform::TrimSpace(value.get_ref<const std::string&>()), &n)) return n;
    return std::nullopt;
  }
  if (value.is_number_unsigned()) {
    std::uint64_t u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // The value is cut toward zero first (587.9 gives 587, -2.5 gives -2), so the range test
    // applies to the value that is converted. NaN fails both comparisons and is refused as well.
    double d = std::trunc(value.get<double>());
    // Converting a real outside the range is undefined behaviour; refuse it instead.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Builds a new lookup from deps on every call.
json NormalizeToolArgs(std::string_view tool, const json& args, const tools::Deps* deps) {
  return NormalizeToolArgs(tool, args, TypeNameLookupFrom(deps));
}

// Non-objects (null, arrays, texts) and tool names without a record are returned unchanged.
json NormalizeToolArgs(std::string_view tool, const json& args, const TypeNameLookup& type_name) {
  if (!args.is_object()) return args;
  const tools::ToolRecord* record = tools::ToolByName(tool);
  if (record == nullptr) return args;
  switch (record->recovery.repair) {
    case tools::ArgRepair::kNone:
      return args;
    case tools::ArgRepair::kTypeID: {
      // An existing type_id wins. Otherwise the first element of a non-empty type_ids list is
      // used, else the id value as it stands, without converting it to a number. Example:
      // {"type_ids":[587,588]} adds type_id 587.
      if (args.contains("type_id")) return args;
      auto ids = args.find("type_ids");
      if (ids != args.end() && ids->is_array() && !ids->empty()) {
        return With(args, "type_id", ids->front());
      }
      if (auto id = args.find("id"); id != args.end()) return With(args, "type_id", *id);
      return args;
    }
    case tools::ArgRepair::kNameList:
      if (args.contains("names")) return args;
      // A single name of any JSON type is wrapped in a list: {"name":"Rifter"} adds names
      // ["Rifter"].
      if (auto name = args.find("name"); name != args.end()) {
        return With(args, "names", json::array({*name}));
      }
      return args;
    case tools::ArgRepair::kPrimaryText:
      return NormalizePrimaryText(*record, args, type_name);
  }
  return args;
}

}  // namespace veskar::brain
