// Warns when a fit for a hull whose role bonus is built around one module lacks that
// module: a Daredevil without a web, a Worm without a drone damage amplifier, a Cruor
// or Ashimmu without a neutraliser.

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/guard_support.h"
#include "core/brain/guards/guards.h"
#include "platform/log.h"
#include "platform/text.h"

namespace veskar::guards {
namespace {

struct HullMandate {
  std::string_view hull;    // exact hull name
  std::string_view substr;  // a fragment some module name of the fit must contain
  std::string_view reason;
};

constexpr std::array<HullMandate, 4> kHullMandates = {{
    {"Daredevil", "Stasis Webifier",
     "Daredevil has a +60% role bonus to Stasis Webifier range (20km vs 10km baseline). A "
     "Daredevil fit without a web discards the entire role-bonus rationale of flying it."},
    {"Worm", "Drone Damage Amplifier",
     "Worm is a drone-bonused hull (+25%/lvl Light Drone DPS) — without a DDA in the lows the "
     "role bonus is wasted."},
    {"Cruor", "Energy Neutralizer",
     "Cruor's role bonus is +80% Energy Neutralizer optimal + neut amount. A Cruor with no neuts "
     "has no purpose."},
    {"Ashimmu", "Energy Neutralizer",
     "Ashimmu's role bonus is +20%/lvl Energy Neutralizer range and amount. Fit without neuts "
     "wastes the bonus."},
}};

}  // namespace

std::string MaybeEnforceHullMandates(const GuardInput& input) {
  const std::string& answer = input.Response;
  if (answer.empty()) return {};
  std::vector<const HullMandate*> missing;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const FitBlock& block : ReadFits(input, answer)) {
    // The fit's modules as the guards read them: a line they could not place is none.
    const ShipAndModules fit = ParseEFT(block.validator_text);
    const std::string modules = platform::Join(fit.modules, " | ");
    for (const HullMandate& m : kHullMandates) {
      if (fit.ship != m.hull || modules.find(m.substr) != std::string::npos) continue;
      if (seen.insert({m.hull, m.substr}).second) missing.push_back(&m);
    }
  }
  if (missing.empty()) return {};
  platform::DefaultLogger().Info("post_stream_hull_mandate_violations", {{"n", missing.size()}});
  std::vector<std::string> lines = {"⚠️ **Hull role-bonus modules missing from one or more fits:**"};
  for (const HullMandate* m : missing) {
    lines.push_back("- **" + std::string(m->hull) + "** lacks a `" + std::string(m->substr) +
                    "`. " + std::string(m->reason));
  }
  lines.emplace_back("Add the flagged module(s) before flying — the answer above is incomplete "
                     "without them.");
  return answer + "\n\n---\n" + platform::Join(lines, "\n");
}

}  // namespace veskar::guards
