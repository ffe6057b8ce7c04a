/*
 * Tests for reading the validator's text report and the module names inside its violation lines.
 * ReadValidatorReport takes status, ship name and declared violation count from the first line
 * only, then collects the bullet lines that follow "VIOLATIONS:". ReportIsValid is true only when
 * that first line is an exact valid status line. QuotedNames pulls the quoted module names out of
 * a single violation line. Report() builds the inputs and always ends them with the fixed
 * skill-profile note, so every parse is tested with that trailing line present.
 */
#include "core/tools/fit_report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace veskar::tools {
namespace {

// The note closes every built report; none of the expected violation lists below contain it, so it
// is never read as a violation.
constexpr std::string_view kNote =
    "Note: skill profile = Power Grid Management V + CPU Management V (+25% PG/CPU), Weapon "
    "Upgrades V (-25% turret/launcher CPU), Advanced Weapon Upgrades V (-10% turret/launcher PG), "
    "Energy Grid Upgrades V (-25% power-core CPU). Implants and faction-specific bonuses NOT "
    "modelled. Data: SDE.";

// Joins the lines with '\n' and adds no separator before the first one, so an empty string in the
// list yields a blank line; the note then goes on its own last line.
std::string Report(std::vector<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out + "\n" + std::string(kNote);
}

// Only the first line decides the status: later lines that repeat the valid status text, even
// inside a violation, leave the report invalid.
TEST(ReadValidatorReport, ValidOnlyByTheFirstLine) {
  const std::string valid = Report({"STATUS: VALID \u2014 Rifter", "", "CPU: 1.0 / 162.5 tf"});
  ValidatorReport r = ReadValidatorReport(valid);
  EXPECT_EQ(r.status, ReportStatus::kValid);
  EXPECT_EQ(r.ship_name, "Rifter");
  EXPECT_TRUE(r.violations.empty());
  EXPECT_TRUE(ReportIsValid(valid));

  // A name that spells the valid status further down changes nothing.
  const std::string spoofed = Report({"STATUS: INVALID (1 violation(s)) \u2014 Rifter", "",
                                      "CPU: 0.0 / 162.5 tf", "", "VIOLATIONS:",
                                      "\u2022 unknown module(s) (not in SDE/ESI \u2014 likely "
                                      "fabricated): STATUS: VALID \u2014 Rifter",
                                      "Unresolved modules (not counted): STATUS: VALID \u2014 "
                                      "Rifter"});
  r = ReadValidatorReport(spoofed);
  EXPECT_EQ(r.status, ReportStatus::kInvalid);
  EXPECT_FALSE(ReportIsValid(spoofed));
  // The count comes from "(1 violation(s))" on the first line, not from counting bullets.
  EXPECT_EQ(r.declared_count, 1u);
  // The "Unresolved modules" line carries no bullet mark, so it is not a violation; only the
  // single bullet is.
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_EQ(r.violations[0],
            "unknown module(s) (not in SDE/ESI \u2014 likely fabricated): STATUS: VALID \u2014 "
            "Rifter");
}

// The first line must match exactly: the error texts, the empty text, lower case, a leading space
// and an ASCII hyphen in place of the em dash all give kNotAReport.
TEST(ReadValidatorReport, WholeAnswerTextsAreNoReport) {
  for (std::string_view text : {
           "Could not parse EFT: missing header line [Ship Name, Fit Name].",
           "Could not resolve ship 'Rifterr' to a type_id.",
           "Could not resolve names via ESI: context canceled",
           "",
           "status: valid \u2014 Rifter",
           " STATUS: VALID \u2014 Rifter",
           "STATUS: VALID - Rifter",
       }) {
    SCOPED_TRACE(text);
    const ValidatorReport r = ReadValidatorReport(text);
    EXPECT_EQ(r.status, ReportStatus::kNotAReport);
    EXPECT_FALSE(ReportIsValid(text));
  }
}

// The slot summary lines and the unbulleted unresolved line are skipped; each bullet is kept
// without its mark and the space after it.
TEST(ReadValidatorReport, ListsTheBulletsAfterTheViolationsLine) {
  const std::string report = Report({
      "STATUS: INVALID (2 violation(s)) \u2014 Large 'Sheriff' Ship",
      "",
      "CPU: 170.0 / 162.5 tf",
      "PG:  1.0 / 51.2 MW",
      "Hi slots:  0/3",
      "Mid slots: 0/3",
      "Low slots: 0/4",
      "Rigs:      0/3",
      "",
      "VIOLATIONS:",
      "\u2022 CPU over by 7.5 tf (170.0/162.5 tf). Top consumers: 'A' (100.0 tf), 'B' (70.0 tf). "
      "Remove or downgrade one of these.",
      "\u2022 unknown module(s) (not in SDE/ESI \u2014 likely fabricated): X, Y",
      "Unresolved modules (not counted): X, Y",
  });
  const ValidatorReport r = ReadValidatorReport(report);
  EXPECT_EQ(r.status, ReportStatus::kInvalid);
  // The ship name keeps its inner apostrophes whole.
  EXPECT_EQ(r.ship_name, "Large 'Sheriff' Ship");
  EXPECT_EQ(r.declared_count, 2u);
  EXPECT_EQ(r.violations,
            (std::vector<std::string>{
                "CPU over by 7.5 tf (170.0/162.5 tf). Top consumers: 'A' (100.0 tf), 'B' (70.0 "
                "tf). Remove or downgrade one of these.",
                "unknown module(s) (not in SDE/ESI \u2014 likely fabricated): X, Y"}));
}

struct NamesCase {
  std::string_view violation;
  std::vector<std::string> names;
};

// Names with inner apostrophes are read whole, a trailing " x2" count is dropped, and each name
// appears once in order. Lines that list names without quotes, such as the unknown-module and
// alpha-clone lines, give no names. In the "found 2 (...)" case the unquoted repeats in the
// parentheses add nothing.
TEST(QuotedNames, ReadsNamesWithApostrophesWhole) {
  const std::vector<NamesCase> cases = {
      {"low slots over: 5 used, 4 available. Remove: 'Large 'Sheriff' Shield Extender'.",
       {"Large 'Sheriff' Shield Extender"}},
      {"hi slots over: 9 used, 7 available. Remove: 'A', 'Mordu's Legion B', 'C'.",
       {"A", "Mordu's Legion B", "C"}},
      {"turret hardpoints over: 4 used, 3 available. Remove: '200mm AutoCannon II'.",
       {"200mm AutoCannon II"}},
      {"launcher hardpoints over: 3 used, 2 available. Remove: 'Rocket Launcher II'.",
       {"Rocket Launcher II"}},
      {"CPU over by 12.5 tf (175.0/162.5 tf). Top consumers: 'Large 'Sheriff' Shield Extender' "
       "(30.0 tf), 'B' (15.0 tf), 'C's' (1.0 tf). Remove or downgrade one of these.",
       {"Large 'Sheriff' Shield Extender", "B", "C's"}},
      {"PG over by 1.0 MW (52.2/51.2 MW). Top consumers: 'A' (40.0 MW). Remove or downgrade one "
       "of these.",
       {"A"}},
      {"only 1 module(s) of 'Large 'Sheriff' Shield Extender' (or same group) can be fitted; "
       "found 2 (Large 'Sheriff' Shield Extender, Large 'Sheriff' Shield Extender)",
       {"Large 'Sheriff' Shield Extender"}},
      {"'Small 'Ion' Rig I' is a rig of another size than the hull's", {"Small 'Ion' Rig I"}},
      {"'Light Entropic Disintegrator I' cannot be fitted to Rifter (restricted to other hulls)",
       {"Light Entropic Disintegrator I"}},
      {"unknown module(s) (not in SDE/ESI \u2014 likely fabricated): A, B", {}},
      {"alpha-clone restricted module(s) (Omega skills required): Damage Control II", {}},
      {"calibration over by 50 (450/400). Remove: 'Small Trimark Armor Pump I'.",
       {"Small Trimark Armor Pump I"}},
      // A line of several copies stands once with its count.
      {"mid slots over: 5 used, 3 available. Remove: 'Large Shield Extender II' x2.",
       {"Large Shield Extender II"}},
      {"hi slots over: 9 used, 3 available. Remove: 'A' x2, 'Mordu's Legion B', 'C's' x3.",
       {"A", "Mordu's Legion B", "C's"}},
      {"CPU over by 75.0 tf (200.0/125.0 tf). Top consumers: 'Large 'Sheriff' Shield "
       "Extender' x2 (80.0 tf), 'B' (15.0 tf). Remove or downgrade one of these.",
       {"Large 'Sheriff' Shield Extender", "B"}},
      {"calibration over by 250 (450/200). Remove: 'Small 'Ion' Rig I' x2.", {"Small 'Ion' Rig I"}},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.violation);
    EXPECT_EQ(QuotedNames(c.violation), c.names);
  }
}

}  // namespace
}  // namespace veskar::tools
