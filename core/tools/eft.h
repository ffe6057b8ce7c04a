#ifndef VESKAR_CORE_TOOLS_EFT_H_
#define VESKAR_CORE_TOOLS_EFT_H_

// The EFT fit text: "[Ship, Fit name]" followed by one item per line, racks separated by
// blank lines. This is the reference reading that the validator and the fit view share;
// the guards find and cut blocks their own ways, but read each line with ReadEFTItemLine.
//
// Groups are named by position only. The game writes its racks low, mid, high, rig,
// subsystem, then the drone bay and cargo, so the positions carry those names. Callers
// with static data place modules by the data's slot effects and fall back on the
// position only for names the data does not know.
//
// Pure and thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::tools {

// The labels of the blank-line separated groups, in order; every group after the last
// label keeps the last label.
inline constexpr std::array<std::string_view, 5> kEFTSlotOrder = {"low", "mid", "high", "rig",
                                                                  "subsystem"};

struct EFTEntry {
  std::string group;  // the position label, one of kEFTSlotOrder
  std::string name;   // as written, charge and quantity cut off; case kept
  // From a trailing " xN", " x N" or ", xN", or from " xN" before the charge's comma
  // (that one wins when both are written); 1 when the line has none.
  std::int64_t quantity = 1;
  bool has_quantity = false;
  // A line such as "[Empty Low slot]": a free slot, never a module. The name is the
  // whole line.
  bool empty_slot = false;
  // Drone bay or cargo, never fitted. ParseEFT sets it for every group whose lines all
  // carry a quantity; SettleBays keeps it only where the data agrees.
  bool in_bay = false;
  // The blank-line separated group the line stands in, counting from 0 and on past the
  // last label.
  std::size_t group_index = 0;

  // True for an entry that may take a rack: neither a free slot nor bay or cargo.
  bool MayBeFitted() const { return !empty_slot && !in_bay; }
  bool operator==(const EFTEntry&) const = default;
};

struct EFTFit {
  std::string ship_name;          // empty when no header could be read; then there are no entries
  std::vector<EFTEntry> entries;  // in text order
};

// One item line as every reader of fits reads it (the validator, the fit view, the guards
// and their repairs). The line is trimmed; a trailing count (" xN", " x N" or ", xN") is cut
// off, the rest is cut at its first comma, and a count that ends the part before the comma
// ("200mm AutoCannon II x3, EMP S") is cut off too. When both are written
// ("200mm AutoCannon II x4, EMP S x2") the one before the charge is the module's count, and
// the one after stays part of the charge's text. " /OFFLINE" and "[Empty ...]" lines are
// the caller's to tell. The views point into `line`.
struct EFTItemLine {
  std::string_view name;    // trimmed; "" when the line names nothing
  std::string_view charge;  // the text after the first comma, trimmed, without the line's count
  std::int64_t quantity = 1;
  bool has_quantity = false;
  bool quantity_before_charge = false;  // the count stands before the comma
};
EFTItemLine ReadEFTItemLine(std::string_view line);

// Reads the first header line (a trimmed line starting "[name," with a non-blank name)
// and the lines below it; lines above the header are ignored. Below it: blank lines
// advance the group, fence lines ("```..."), "//" comments and other bracketed lines
// (a second header included) are skipped, "[Empty ...]" lines (any case) are free
// slots, and every other line is an item whose name is cut at the first comma.
EFTFit ParseEFT(std::string_view text);

// The line without a trailing " /OFFLINE" (any letter case), the way the game marks a
// module it exports switched off; the line is trimmed first and the rest trimmed again.
// An offline module still takes its slot, CPU and power grid.
std::string_view StripOfflineSuffix(std::string_view line);

// "[Empty Low slot]" and the like: the line starts with "[empty" in any letter case.
bool StartsWithEmptySlot(std::string_view line);

// What the static data says of an entry's item, for telling the bay from the racks.
enum class ItemKind {
  kUnknown,  // not in the data, or no data at all
  kHigh,     // a module of the high, mid, low or rig rack
  kMid,
  kLow,
  kRig,
  kSubsystem,  // a strategic cruiser's subsystem that this fit's hull takes
  kNotFitted,  // known but takes no rack of this hull: a drone, a charge, a mineral, ...
};

// The kind of an item by the data's slot ("high", "mid", "low", "rig", "subsystem"); an
// item with no slot takes no rack.
ItemKind ItemKindOfSlot(const std::optional<std::string>& slot);

// A group of quantity lines only is read as the drone bay or cargo only when the data
// shows it cannot be a rack: it holds an item that takes no rack, or it comes after the
// racks (past the fourth group, after a group holding a subsystem, or after another bay
// group). A group whose names the data does not know at all stays a bay, as ParseEFT
// read it. Any other such group is a rack of modules, each line counting its quantity.
//
// After the racks, a group of quantity lines whose items all take one kind of rack that
// no group before it filled is that rack, when it holds subsystems or comes after a bay
// group: models write the drones before some racks, and subsystems with " x1". A rack
// counts as filled by a group read as a rack that holds its modules or its
// "[Empty ... slot]" lines.
//
// `kind_of` is asked at most once about each entry that is no free slot, in order; past
// the racks it is asked about a group of quantity lines only until the group shows it
// cannot be a rack.
void SettleBays(EFTFit& fit, const std::function<ItemKind(const EFTEntry&)>& kind_of);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_EFT_H_
