#ifndef VESKAR_CORE_BRAIN_GUARDS_FIT_LINES_H_
#define VESKAR_CORE_BRAIN_GUARDS_FIT_LINES_H_

// How the fit guards read the lines under a fit header: what each line is, and for a
// module line the item it names as the validator should read it, without the comment,
// label or marks that a model wrote around it.
//
// A line is a module when its name is an item the static data knows (in any letter case),
// as written or once what a model wraps around a name is taken off:
//  - a comment after it: "(for tank)", "(for tank).", "// tank", "# tank", "<- tank",
//    "-- tank", "— tank", "– tank", " - for tank", a trailing "." or "!";
//  - a comma part that is no charge: "Damage Control I, for survivability.";
//  - a rack label before it ("Low: Damage Control I"), bold, italic or code marks around it;
//  - a count before it ("2x Heat Sink II" is "Heat Sink II x2").
//
// A line that names nothing the data knows is read by its own writing where that is sure:
//  - a module (invented or misspelt) when it is written as an item: its last word is a
//    tier ("II", "X", "iv") and it is no known name with a level ("Drones V", a skill) nor
//    a sentence about a known item; or it carries a count ("x5") or a charge after a comma;
//  - a title or prose when a word of it is one of prose ("Why This Works", "Orbit At
//    1500m"), when it opens with an order ("Keep Transversal High"), when it is a skill,
//    and for every line that is no name at all (below).
// Any other name written like an item, or in a sentence's case or lower case as models
// write names ("Shield Buffer", "Obsidian Ward Lattice", "Ferrogel hull weave", "Weapons",
// "**Utility Mids**"), may be a sub-title or an invented module, and nothing in its words or
// its place tells which. Within its fit such a line is not placed (kUnplaced): kept as
// written, never counted as a module, named in a note. Only between two modules of one rack
// with room for it, made of the words item names are made of (or an item whose tier it
// dropped), is it taken for a module. Past the fit's end it is a title.
// Without usable static data every line written like an item is a module.
//
// Never modules: rack labels (a rack word such as high, mid, med, low, rig, subsystem,
// drone, cargo or charge, maybe with "power", "slots", "bay" or "hold" and a short note in
// brackets, bare, in bold, as a heading, between dashes or brackets, after pictographs:
// "Low slots:", "**Mid:**", "### High", "[Rigs]", "--- Low ---", "High slots (3):",
// "🛡️ Low slots:"; a note in brackets that holds a word of prose, "Low slots (if you can fly
// T2):", makes the line prose), prose (sentences, lines that end with ":", list lines,
// headings, quotes, table rows, "Key: value" and stats lines), and structural lines (blank,
// fence and comment lines, other bracketed lines). "[Empty Low slot]" is a free slot.
//
// A fit runs from its header to its last module line, and on over the lines not placed
// right below it. Within what may hold it, a module line after a blank line or a sentence
// belongs to the fit while the racks go on as a fit's do: a rack the fit has not had yet, no
// rack at all (drones, charges, names the data does not know), or the rack it is filling,
// which after a sentence goes on only when the sentence stands right between its lines.
// After a rack label or a role label ("**Utility high:**", "**Neut:**", "🛡️ Tank:") every
// module belongs, whichever rack it takes; only what offers alternatives ("If you can fly
// T2, swap to:", "Low slots (if you can fly T2):", "Mids (faction upgrade):") or introduces
// notes ("Notes:") takes no module of a rack the fit has had. For how far the fit runs, a
// line not placed counts as a title would, so the alternatives listed under "Budget
// Version" after a fit stay out of it. A group of such lines alone after the fit's last
// rack is the fit's unless it heads prose ("Upgrade Path" over a list) or modules.
//
// A reader is used by one thread at a time; it keeps what it was told to remember and the
// racks and hulls it looked up. A reader whose request has ended reads no more: every line
// it is then given reads as structural, so no fit is found in it and no guard acts on it.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/context.h"

namespace veskar::sde {
class SDE;
}

namespace veskar::guards {

enum class LineKind {
  kStructural,  // blank, fence, "//", "<-" or "←" comment, a bracketed line other than these
  kLabel,       // a rack's name on its own
  kFreeSlot,    // "[Empty Low slot]"
  kModule,      // an item, known to the static data or written as one
  kTitle,       // words written like an item that name none and are sure to be no module
  kProse,       // a sentence, a list line, a heading, a "Key: value" line
  kUnplaced,    // a name no item has that may be a title or an invented module
};

// The rack a module takes.
enum class Rack { kNone, kHigh, kMid, kLow, kRig, kSubsystem };

struct LineReading {
  LineKind kind = LineKind::kStructural;
  // kModule: the item as the validator should read it, the name, then ", " and the charge
  // when the line loads one, and the count where the line wrote it; kFreeSlot: the
  // trimmed line.
  std::string item;
  // kModule: the item's name alone; kTitle: its words; kUnplaced: the line as written
  // without bullets, marks, a label or a comment, as a note quotes it.
  std::string name;
  std::int64_t type_id = 0;      // kModule: the static data's type; 0 when it knows none
  bool ends_with_colon = false;  // kProse: the line introduces what follows
};

// The lines under one header as their fit reads them.
struct FitLines {
  std::vector<LineReading> lines;  // one per line given
  std::size_t last = 0;            // how many of them, from the first, the fit holds
};

class FitLineReader {
 public:
  explicit FitLineReader(const sde::SDE* sde,
                         platform::Context ctx = platform::Context::Background());

  // Each line by its own writing and words alone, in order, as if it stood alone under a
  // header: an unknown name that its writing does not settle is not placed. Asks the static
  // data about all of them at once, a thousand names a query, looking at the request
  // between queries.
  std::vector<LineReading> Read(const std::vector<std::string_view>& lines);

  // The lines under `header` (its "[Hull, name]" line, for the hull's racks) read in their
  // fit, and how far the fit runs. The same lines cut at `last` read the same way again.
  FitLines ReadFit(std::string_view header, const std::vector<std::string_view>& below);

  // The rack of a module by the data's slot (kNone for drones, charges and names the data
  // does not know) and of a free slot by its words. Each type is asked once per reader.
  Rack RackOf(const LineReading& reading);

  // The block as the validator should read it: its header line, then the item of each
  // module and free-slot line in order as ReadFit reads them, a blank line between two
  // racks wherever the block has blank lines or a label between them. Lines above the
  // header are left out.
  std::string ValidatorText(std::string_view block);

  // Reads `line` as `reading` from now on, whatever its neighbours: the fit repair writes
  // lines whose first reading depended on lines it may later remove.
  void Remember(std::string_view line, const LineReading& reading);

  struct Line;  // a line's reading with what its fit may still change of it
  struct Hull;  // the slots of a header's hull, where the data knows them

 private:
  std::vector<Line> ReadLines(const std::vector<std::string_view>& lines);
  Rack RackOfType(std::int64_t type_id);
  const Hull& HullOf(std::string_view header);
  std::size_t Extent(const std::vector<std::string_view>& below, const std::vector<Line>& lines);
  void Place(std::vector<Line>& lines, std::size_t end, const Hull& hull);
  // The slots a strategic cruiser's subsystems give it, by the data; each type is asked once.
  const std::array<std::int64_t, 3>& SubsystemSlots(std::int64_t type_id);

  const sde::SDE* sde_;
  bool usable_;
  platform::Context ctx_;
  std::unordered_map<std::string, LineReading> remembered_;
  std::map<std::int64_t, Rack> racks_;
  std::map<std::int64_t, std::array<std::int64_t, 3>> subsystem_slots_;
  std::map<std::string, std::shared_ptr<const Hull>> hulls_;
};

// The header, then the item of each module and free-slot line of `below` as `readings`
// read them, a blank line between two racks wherever `below` has blank lines or a label
// between them: what FitLineReader::ValidatorText gives for lines already read.
std::string ItemsText(std::string_view header, std::span<const std::string_view> below,
                      std::span<const LineReading> readings);

// One line read alone.
LineReading ReadBlockLine(std::string_view line, const sde::SDE* sde);

// A rack label alone on its line (trimmed or not).
bool IsRackLabel(std::string_view line);

}  // namespace veskar::guards

#endif  // VESKAR_CORE_BRAIN_GUARDS_FIT_LINES_H_
