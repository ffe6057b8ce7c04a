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
// A line that names nothing the data knows is still a module (an invented or misspelt
// one) when it is written as one: its name has two words or more and its last word is a
// tier ("II", "X", "iv"), it carries a count ("x5"), a published name is close to it
// (asked of the first kNamesSearched such lines of a read), or it stands between two
// module lines with no blank line between. Other words written like an item name a title ("Why This
// Works", "Strong Tackle"). A line that ends with a sentence mark names a module only when the data
// knows it. Without usable static data every line written like an item is a module.
//
// Never modules: rack labels (a rack word such as high, mid, med, low, rig, subsystem,
// drone, cargo or charge, maybe with "power", "slots", "bay" or "hold" and a count, bare, in
// bold, as a heading, between dashes or brackets: "Low slots:", "**Mid:**", "### High",
// "[Rigs]", "--- Low ---", "High slots (3):"), prose (sentences, lines that end with ":",
// list lines, headings, quotes, table rows, "Key: value" and stats lines), and structural
// lines (blank, fence and comment lines, other bracketed lines). "[Empty Low slot]" is a
// free slot.
//
// A reader is used by one thread at a time; it keeps what it was told to remember and the
// racks it looked up. A reader whose request has ended reads no more: every line it is
// then given reads as structural, so no fit is found in it and no guard acts on it.

#include <cstdint>
#include <map>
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
  kTitle,       // words written like an item that name none
  kProse,       // a sentence, a list line, a heading, a "Key: value" line
};

// The rack a module takes.
enum class Rack { kNone, kHigh, kMid, kLow, kRig, kSubsystem };

struct LineReading {
  LineKind kind = LineKind::kStructural;
  // kModule: the item as the validator should read it, the name, then ", " and the charge
  // when the line loads one, and the count where the line wrote it; kFreeSlot: the
  // trimmed line.
  std::string item;
  std::string name;              // kModule: the item's name alone; kTitle: its words
  std::int64_t type_id = 0;      // kModule: the static data's type; 0 when it knows none
  bool ends_with_colon = false;  // kProse: the line introduces what follows
};

class FitLineReader {
 public:
  explicit FitLineReader(const sde::SDE* sde,
                         platform::Context ctx = platform::Context::Background());

  // The readings of the lines under one header, in order. Asks the static data about all
  // of them at once, a thousand names a query, looking at the request between queries.
  std::vector<LineReading> Read(const std::vector<std::string_view>& lines);

  // The rack of a module by the data's slot (kNone for drones, charges and names the data
  // does not know) and of a free slot by its words. Each type is asked once per reader.
  Rack RackOf(const LineReading& reading);

  // The block as the validator should read it: its header line, then the item of each
  // module and free-slot line in order, a blank line between two racks wherever the block
  // has blank lines or a label between them. Lines above the header are left out.
  std::string ValidatorText(std::string_view block);

  // Reads `line` as `reading` from now on, whatever its neighbours: the fit repair writes
  // lines whose first reading depended on lines it may later remove.
  void Remember(std::string_view line, const LineReading& reading);

 private:
  const sde::SDE* sde_;
  bool usable_;
  platform::Context ctx_;
  std::unordered_map<std::string, LineReading> remembered_;
  std::map<std::int64_t, Rack> racks_;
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
