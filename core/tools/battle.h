#ifndef VESKAR_CORE_TOOLS_BATTLE_H_
#define VESKAR_CORE_TOOLS_BATTLE_H_

// Battle reports: the pieces the three site analysers share (the site choice, the JSON
// GET, name and ticker lookups, the short ISK format, strategic structures), the
// per-side breakdown of weapons and destroyed modules, and the analysers themselves.
//
// Every analyser answers with a text, never an error: a site or network failure is a
// sentence for the model. The fan-outs run on a few worker threads of their own, at most
// the site's slot count at a time; their waits do not watch the context, but every
// request fails at once on an ended context, so a cancelled call ends promptly.
// Everything here is safe to call from several tool calls at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/client.h"
#include "core/tools/killmail.h"
#include "core/tools/tool_result.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace veskar::sde {
class SDE;
}

namespace veskar::tools {

// ---- Which site serves a URL ----

// The URL forms each analyser serves, after the site's host (dots escaped). The killboard
// and WarBeacon forms are case-sensitive; the EVE Tools form ignores case.
inline constexpr std::string_view kZKillRelatedPath = R"(/related/(\d+)/(\d+))";
inline constexpr std::string_view kZKillBRPath = R"(/br/(\d+))";
inline constexpr std::string_view kWarBeaconReportPath = R"(/br/report/([0-9a-f-]{36}))";
inline constexpr std::string_view kEveToolsReportPath = R"(/br/([0-9a-f]{24}))";

enum class BattleSite { kNone, kZKill, kWarBeacon, kEveTools };

// The site whose analyser gets `url` (already trimmed): the first of the killboard,
// WarBeacon and EVE Tools whose host occurs in it, case-sensitively.
BattleSite BattleSiteOf(const Endpoints& endpoints, std::string_view url);

// The groups (1..n) of the first match of the URL form `path` right after `host` (dots
// and other metacharacters escaped) anywhere in `url`, or nullopt.
std::optional<std::vector<std::string>> MatchBattleURL(std::string_view host, std::string_view path,
                                                       bool ignore_case, std::string_view url);

// Whether analyze_battle reads `url` as a battle report it can fetch or explain: the
// site's analyser is chosen and its URL form matches (a killboard /br/ page counts: it
// is answered with how to find the /related/ page).
bool ServesBattleURL(const Endpoints& endpoints, std::string_view url);

// ---- Shared pieces ----

// What every report opens with, followed by the battle's system.
inline constexpr std::string_view kReportHeading = "## Battle Report — ";

// "Veskar/1.0 (<the project's public source page>)".
extern const std::string kBattleUserAgent;

// A throttled GET that asks for JSON (Accept and User-Agent set), read whole. Status 200
// gives the body; any other status is the error "HTTP <status>" and the body is dropped.
platform::Result<std::string> EtGetJSON(const platform::Context& ctx, const Client& client,
                                        const std::string& url);

// ESI's bulk id-to-name lookup (at most 500 ids). Another status than 200 is the error
// "ESI names: HTTP <status>".
platform::Result<std::map<std::int64_t, std::string>> EtESIBatchNames(
    const platform::Context& ctx, const Client& client, const std::vector<std::int64_t>& ids);

// The tickers of `alliances`; one whose ticker could not be read is missing. Never fails.
std::map<std::int64_t, std::string> EtFetchAllianceTickers(const platform::Context& ctx,
                                                           const Client& client,
                                                           const std::set<std::int64_t>& alliances);

// The ids a report asks names for: the first 500, in the order given, zeros and
// repeats left out.
std::vector<std::int64_t> FirstNameIDs(const std::vector<std::int64_t>& ids);

// "1.50B" from a billion up, else whole millions ("250M", "0M").
std::string FmtISKBillionM(double amount);

// Runs task(i) for i in [0, count) on at most `slots` threads of its own and returns
// when all are done. A task must not throw (one that does ends only itself).
void RunBounded(std::size_t count, std::size_t slots, const std::function<void(std::size_t)>& task);

// ---- Strategic structures ----

struct StrategicStructureType {
  std::int64_t type_id;
  std::string_view name;
};

// The structures whose loss a report calls out, by type id, with the game's names.
extern const std::vector<StrategicStructureType> kStrategicStructureTypes;

// The table's name of `type_id`, or "" when it is not a strategic structure.
std::string_view StrategicStructureName(std::int64_t type_id);

// One destroyed strategic structure: its name, value and the alliance of each attacker
// that had one (repeats kept, attacker order).
struct StructureKill {
  std::string name;
  double value = 0;
  std::vector<std::int64_t> attacker_alliances;
};

// The block that lists destroyed strategic structures (nothing when there is none):
// a blank line, the heading, one line per structure and the closing note.
void AppendStrategicBlock(std::vector<std::string>& lines, const std::vector<StructureKill>& kills,
                          const std::map<std::int64_t, std::string>& tickers,
                          const std::map<std::int64_t, std::string>& names);

// ---- Per-side breakdown ----

struct WeaponEntry {
  std::int64_t WeaponTypeID = 0;
  std::int64_t TotalDamage = 0;  // over every attacker with the weapon on the side's losses
  std::int64_t KillCount = 0;    // the side's killmails on which the weapon dealt damage
};

struct ModuleEntry {
  std::int64_t TypeID = 0;
  std::int64_t Count = 0;  // units lost
};

using WeaponBreakdown = std::map<std::string, std::vector<WeaponEntry>>;
using ModuleBreakdown = std::map<std::string, std::map<std::string, std::vector<ModuleEntry>>>;

struct SlotFlagRange {
  std::string_view label;
  std::int64_t first;
  std::int64_t last;
};
// High, mid, low, rigs, subsystems: tried in this order, inclusive.
extern const std::vector<SlotFlagRange> kSlotFlagRanges;

// Per side label (from `sides`, else "Unknown"): the 10 weapons with the most damage.
WeaponBreakdown AggregateDamageByWeapon(const std::vector<Killmail>& kms, const SideLookup& sides);
// Per side and slot: the 10 types lost in the greatest numbers.
ModuleBreakdown AggregateDestroyedModules(const std::vector<Killmail>& kms,
                                          const SideLookup& sides);
// The two Markdown sections, opening with an empty line.
std::string FormatBattleBreakdown(const sde::SDE* sde, const WeaponBreakdown& weapons,
                                  const ModuleBreakdown& modules);
// Digits grouped by commas: "-1,234".
std::string FmtThousands(std::int64_t n);
// The first system of the killmails that the static data names, or "".
std::string ResolveSystemNameFromKillmails(const sde::SDE* sde, const std::vector<Killmail>& kms);

// ---- The site analysers ----

ToolResult AnalyzeZKill(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                        const std::string& url, const std::string& detail);
ToolResult AnalyzeEveToolsDetail(const platform::Context& ctx, const Client& client,
                                 const sde::SDE* sde, const std::string& url,
                                 const std::string& detail);
ToolResult AnalyzeWarBeacon(const platform::Context& ctx, const Client& client, const sde::SDE* sde,
                            const std::string& url, const std::string& detail);

// The killboard GET: asks for gzip itself and decodes it (Content-Encoding "gzip" in any
// case); a bad stream is "zkill gzip: <cause>". Status 200 gives the body, another the
// error "HTTP <status>".
platform::Result<std::string> ZkillGet(const platform::Context& ctx, const Client& client,
                                       const std::string& url);

// Tolerant readers of the sites' JSON: a missing member, or one of another type, reads as
// zero, empty or false, and the rest of the reply is still read. An integer member takes
// only an integer literal that fits 64 bits (1.0 or 1e9 read as 0).
const platform::Json& JsonMember(const platform::Json& j, std::string_view key);  // null if absent
std::int64_t JsonInt(const platform::Json& j, std::string_view key);
std::int64_t JsonIntValue(const platform::Json& v);
double JsonNumber(const platform::Json& j, std::string_view key);
std::string JsonText(const platform::Json& j, std::string_view key);
bool JsonFlag(const platform::Json& j, std::string_view key);

// Lines joined by "\n" without the trailing line breaks.
std::string JoinReportLines(const std::vector<std::string>& lines);

// The line that follows a breakdown built from fewer killmails than the battle lists:
// "Note: <missing> of <listed> killmails could not be fetched; totals cover the rest."
std::string PartialNote(std::size_t missing, std::size_t listed);

// Whether `text` is a battle report (it opens with a report's heading) rather than one
// of the analysers' failure sentences.
bool IsBattleReport(std::string_view text);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_BATTLE_H_
