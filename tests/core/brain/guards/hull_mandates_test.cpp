/*
 * Tests the hull-mandate guard, which appends a footer for each fitted hull whose fit lacks the
 * module its role bonus depends on. The guard finds fits by their EFT header, in the order they
 * appear, including several fenced blocks in one answer. The guard returns an empty string when it
 * has nothing to add, not the unchanged answer, and it logs its event only when it adds a footer.
 * The last test runs the default pipeline to show that an empty result from this step keeps the
 * answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/brain/guards/guards.h"
#include "platform/log.h"

namespace veskar::guards {
namespace {

// The expected footer is kHead, then one line per hull joined by newlines, then kTail, compared
// byte for byte with the guard's text.
constexpr std::string_view kHead =
    "\n\n---\n⚠️ **Hull role-bonus modules missing from one or more fits:**\n";
constexpr std::string_view kTail =
    "\nAdd the flagged module(s) before flying — the answer above is incomplete without them.";
constexpr std::string_view kDaredevilLine =
    "- **Daredevil** lacks a `Stasis Webifier`. Daredevil has a +60% role bonus to Stasis "
    "Webifier range (20km vs 10km baseline). A Daredevil fit without a web discards the entire "
    "role-bonus rationale of flying it.";
constexpr std::string_view kCruorLine =
    "- **Cruor** lacks a `Energy Neutralizer`. Cruor's role bonus is +80% Energy Neutralizer "
    "optimal + neut amount. A Cruor with no neuts has no purpose.";
constexpr std::string_view kWormLine =
    "- **Worm** lacks a `Drone Damage Amplifier`. Worm is a drone-bonused hull (+25%/lvl Light "
    "Drone DPS) — without a DDA in the lows the role bonus is wasted.";

// This fenced Daredevil fit has a scrambler and an afterburner but no webifier of any kind, so it
// must draw the Daredevil line.
const std::string kDaredevilNoWeb =
    "```\n[Daredevil, Brawl]\nSmall Armor Repairer II\nMagnetic Field Stabilizer II\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n\n"
    "Light Neutron Blaster II, Void S\n```\n";

// A compact web and a T2 web both satisfy the Daredevil. A lowercase "daredevil" header is not
// matched. A Small Energy Nosferatu does not count as a neutralizer, yet two Cruor fits still give
// a single Cruor line. A hull named only in prose is no fit.
TEST(HullMandatesTest, Table) {
  struct Case {
    const char* name;
    std::string answer;
    std::string added;  // "" when the guard has nothing to add
  };
  const Case cases[] = {
      {"daredevil without web", kDaredevilNoWeb,
       std::string(kHead) + std::string(kDaredevilLine) + std::string(kTail)},
      {"with a compact web", "[Daredevil, X]\nFleeting Compact Stasis Webifier\nDamage Control II",
       ""},
      {"with a T2 web", "[Daredevil, X]\nStasis Webifier II\nDamage Control II", ""},
      {"hull names are exact", "[daredevil, Tackle]\nDamage Control II\nx", ""},
      {"two cruors give one line",
       "[Cruor, A]\nSmall Energy Nosferatu II\nx\n\n\n[Cruor, B]\nDamage Control II\ny",
       std::string(kHead) + std::string(kCruorLine) + std::string(kTail)},
      {"fits in order, a merged block read one by one",
       "### One\n```\n[Worm, A]\nDamage Control II\n```\n\n### Two\n```\n[Cruor, B]\n"
       "Heavy Energy Neutralizer II\n```\n\n### Three\n```\n[Daredevil, C]\nDamage Control II\n"
       "```",
       std::string(kHead) + std::string(kWormLine) + "\n" + std::string(kDaredevilLine) +
           std::string(kTail)},
      {"no fit", "A Daredevil needs a web.", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    GuardInput in;
    in.Response = c.answer;
    const std::string out = MaybeEnforceHullMandates(in);
    // An empty expectation means the raw guard returns "", so the test must not expect the answer
    // back here.
    EXPECT_EQ(out, c.added.empty() ? "" : c.answer + c.added) << c.name;
    EXPECT_EQ(log.sink().Has("post_stream_hull_mandate_violations"), !c.added.empty()) << c.name;
  }
}

// With Stream set, the hull step still runs. Its empty result leaves the answer untouched, and a
// missing web still puts the Daredevil line into the pipeline's output.
TEST(HullMandatesTest, ThePipelineKeepsTheAnswerWhenNothingIsAdded) {
  GuardInput in;
  in.Response = "[Daredevil, X]\nStasis Webifier II\nDamage Control II";
  in.Stream = true;
  EXPECT_EQ(RunPipeline(platform::Context::Background(), in), in.Response);
  in.Response = kDaredevilNoWeb;
  EXPECT_NE(RunPipeline(platform::Context::Background(), in).find(kDaredevilLine),
            std::string::npos);
}

}  // namespace
}  // namespace veskar::guards
