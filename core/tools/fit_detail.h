#ifndef VESKAR_CORE_TOOLS_FIT_DETAIL_H_
#define VESKAR_CORE_TOOLS_FIT_DETAIL_H_

// The fit view's record of one EFT fit: slot rows with tier badges and free slots, CPU,
// power grid and calibration against the hull's capacity, the hull's slot counts, notes,
// and optionally the appraised cost. It lays the fit out and judges nothing; its figures
// are the validator's (same racks from the data's slot effects, same bay and cargo, a
// module line's quantity as that many modules, a strategic cruiser's slots and capacity
// from its subsystems, same skill profile), so the view and the validator never
// disagree.
//
// BuildFitDetail never fails: every problem becomes a note. Safe to call from many
// threads; it shares only the static data and the throttled client.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/deps.h"
#include "platform/context.h"

namespace veskar::tools {

struct FitCell {
  std::string name;  // as written in the fit; empty for a free slot
  std::string tier;  // "T1", "T2", "T3" or empty
  bool empty = false;
};

// A row without any cell is written as null.
struct FitSlots {
  std::vector<FitCell> high;
  std::vector<FitCell> mid;
  std::vector<FitCell> low;
  std::vector<FitCell> rig;
};

struct FitRes {
  double cpu_used = 0;
  double cpu_cap = 0;
  double pg_used = 0;
  double pg_cap = 0;
  double calib_used = 0;
  double calib_cap = 0;
};

// The hull's slot counts, so the view can check each row.
struct SlotCaps {
  std::int64_t high = 0;
  std::int64_t mid = 0;
  std::int64_t low = 0;
  std::int64_t rig = 0;
};

struct FitDetail {
  std::string ship_name;
  std::int64_t ship_type_id = 0;
  std::string ship_class;
  FitSlots slots;
  FitRes resources;
  SlotCaps slot_caps;
  std::string cost_text;           // omitted from the JSON when empty
  std::string eft;                 // exactly as received
  std::vector<std::string> notes;  // omitted from the JSON when empty

  // Keys in the order above.
  nlohmann::ordered_json ToJSON() const;
};

// The texts of the notes.
inline constexpr std::string_view kFitDetailNoHeader =
    "Could not parse EFT block \u2014 missing or malformed header.";
inline constexpr std::string_view kFitDetailNoSDE =
    "SDE unavailable \u2014 slot and resource data cannot be computed.";
inline constexpr std::string_view kFitDetailNotModelled =
    "DPS / EHP / cap-stable not modelled (deterministic data only).";

// `deps` may be null. With `with_cost` and an appraisal key, the fit's items (free slots
// aside, quantities kept) are appraised and the answer becomes the cost text.
FitDetail BuildFitDetail(const platform::Context& ctx, const Deps* deps, const std::string& eft,
                         bool with_cost);

// The tier badge from the type's meta group ("Tech III" -> "T3", "Tech II" -> "T2",
// "Tech I" -> "T1"), else from the name's ending (" II" -> "T2", " I" -> "T1"), else "".
std::string MetaTierLabel(const std::optional<std::string>& meta_group, std::string_view name);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_FIT_DETAIL_H_
