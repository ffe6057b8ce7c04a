// The fit guards of the answer pipeline against the imported game data, through the real
// validator: legal fits of long-standing hulls pass untouched, an illegal one gets the
// validator's warning when streamed and is repaired by rules for a whole answer, and
// one that no rule can fix is sent to the model with the data's closest names. Skipped,
// saying so, when the file is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/brain/guards/eft_cleanup.h"
#include "core/brain/guards/fit_lines.h"
#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_reading_internal.h"
#include "core/brain/guards/pipeline.h"
#include "core/brain/guards/validator_report.h"
#include "core/config/config.h"
#include "core/sde/sde.h"
#include "core/tools/client.h"
#include "core/tools/fit_report.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "tests/fakes/fake_chat.h"
#include "tests/realdata/real_fit_suite.h"
#include "tests/support/black_hole.h"

namespace veskar::guards {
namespace {

using platform::Context;
using veskar::testing::ScriptedChat;

// Game exports, low slots first. Legal: CPU 161.2/162.5 tf, calibration 400/400.
const std::string kRifter =
    "[Rifter, Solo AC]\n"
    "Damage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n200mm Steel Plates II\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
const std::string kWorm =
    "[Worm, Drones]\n"
    "Drone Damage Amplifier II\nDamage Control II\n\n"
    "1MN Afterburner II\nSmall Shield Extender II\nWarp Scrambler II\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "Rocket Launcher II, Scourge Rocket\nRocket Launcher II, Scourge Rocket\n"
    "Rocket Launcher II, Scourge Rocket\n\n"
    "Small Core Defense Field Extender I\nSmall Core Defense Field Extender I\n"
    "Small Core Defense Field Extender I\n\n\n"
    "Hobgoblin II x2";
// The Rifter with T2 mids: 20.8 tf over.
const std::string kRifterOverCPU =
    "[Rifter, Solo AC]\n"
    "Damage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n200mm Steel Plates II\n\n"
    "1MN Afterburner II\nWarp Scrambler II\nStasis Webifier II\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
// A module name the game dropped long ago, with nothing close enough to stand in for it.
const std::string kRifterOldName = [] {
  std::string fit = kRifter;
  fit.replace(fit.find("200mm Steel Plates II"), 21, "Energized Adaptive Nano Membrane II");
  return fit;
}();

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

constexpr std::string_view kRifterLows =
    "Damage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n200mm Steel Plates II\n";

std::string AnswerWith(const std::vector<std::string>& fits) {
  std::string out = "Two ways to fly it.\n";
  int n = 0;
  for (const std::string& fit : fits) {
    out += "\n### Option " + std::to_string(++n) + "\n```\n" + fit + "\n```\n\nKeep range tight.\n";
  }
  return out;
}

class RealGuards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path(config::DefaultSDEPath());
    if (!std::filesystem::exists(path)) return;
    auto deps = std::make_shared<bootstrap::Deps>();
    if (auto opened = sde::SDE::Open(path)) {
      deps->Tools.SDE = std::make_shared<sde::SDE>(std::move(opened.value()));
    }
    // Names the static data lacks are asked of the game API: nothing listens there.
    tools::ClientOptions o;
    const std::string dead = veskar::testing::DeadURL();
    o.endpoints = {dead, dead, dead, dead, dead, dead};
    deps->Tools.Client = std::make_shared<tools::Client>(std::move(o));
    deps_ = deps;
  }
  static void TearDownTestSuite() { deps_.reset(); }
  void SetUp() override {
    if (!std::filesystem::exists(std::string(config::DefaultSDEPath()))) {
      GTEST_SKIP() << config::DefaultSDEPath()
                   << " is absent; scripts/setup builds it from the game's export";
    }
    ASSERT_NE(deps_->Tools.SDE, nullptr) << "the static-data file exists but does not open";
  }

  GuardInput Input(std::string answer, bool stream) {
    GuardInput in;
    in.Response = std::move(answer);
    in.UserMessage = "Give me a cheap frigate fit";
    in.Messages = {{{"role", "system"}, {"content", "sys"}},
                   {{"role", "user"}, {"content", in.UserMessage}}};
    in.Deps = deps_;
    in.Chat = chat_;
    in.Stream = stream;
    return in;
  }
  static bool Valid(const std::string& block) {
    return ValidateBlock(Context::Background(), &deps_->Tools, block, false).valid;
  }

  static inline std::shared_ptr<const bootstrap::Deps> deps_;
  std::shared_ptr<ScriptedChat> chat_ = std::make_shared<ScriptedChat>();
};

TEST_F(RealGuards, LegalFitsPassUntouched) {
  ASSERT_TRUE(Valid(kRifter));
  ASSERT_TRUE(Valid(kWorm));
  const std::string answer = AnswerWith({kRifter, kWorm});
  for (bool stream : {false, true}) {
    platform::ScopedCaptureLog log;
    EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, stream)), answer) << stream;
    EXPECT_EQ(log.sink().Find("post_stream_validate_silent_pass").size(), 2u) << log.sink().Dump();
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

TEST_F(RealGuards, ALegalStrategicCruiserIsNeitherCutNorWarned) {
  // Every slot of a strategic cruiser comes from its subsystems; a rule repair that read
  // the bare hull would cut the whole fit.
  const std::string& tengu = veskar::testing::kRealTengu;
  ASSERT_TRUE(Valid(tengu));
  // A subsystem's name holds " - " itself; a note after it is cut at the next dash.
  std::string noted = tengu;
  for (std::string_view sub : {"Gate\n", "Screening\n", "Bay\n", "Catalyst\n"}) {
    const std::string name(sub.substr(0, sub.size() - 1));
    noted = Replaced(noted, sub, name + " - for the bonus\n");
  }
  for (const std::string& fit : {tengu, noted}) {
    const std::string fenced = AnswerWith({fit});
    const std::string bare = "Fly this:\n\n" + fit + "\n\nKeep range tight.";
    for (const std::string& answer : {fenced, bare}) {
      for (bool stream : {false, true}) {
        SCOPED_TRACE(answer);
        platform::ScopedCaptureLog log;
        EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, stream)), answer) << stream;
        EXPECT_EQ(log.sink().Find("post_stream_validate_silent_pass").size(), 1u)
            << log.sink().Dump();
      }
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Without a fence, the real data decides where a fit ends: advice lines name nothing
// close to an item, a misspelt module does.
TEST_F(RealGuards, AdviceAfterAnUnfencedFitStaysProse) {
  const std::string advice = "\n\nOverheat guns\nOrbit at 500m\nUse Void ammo\n\nGood hunting!";
  std::string misspelt = kRifter;
  misspelt.replace(misspelt.find("Gyrostabilizer II"), 17, "Gyrostablizer II");
  struct Case {
    const char* name;
    std::string answer;
    bool stream;
    std::string want;
  };
  const Case cases[] = {
      {"legal, streamed", "Try this:\n\n" + kRifter + advice, true,
       "Try this:\n\n" + kRifter + advice},
      {"legal, whole", "Try this:\n\n" + kRifter + advice, false,
       "Try this:\n\n" + kRifter + advice},
      {"misspelt, streamed", "Try this:\n\n" + misspelt + advice, true,
       "Try this:\n\n" + misspelt + advice +
           "\n\n---\n⚠️ **Fit validation failed** — Rifter: unknown module(s) (not in "
           "SDE/ESI "
           "— "
           "likely fabricated): Gyrostablizer II\n_Run `/ask fix it` for a corrected version._"},
      {"misspelt, whole", "Try this:\n\n" + misspelt + advice, false,
       "Try this:\n\n" + kRifter + advice + "\n\n<!-- fit-repair-done -->"},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    EXPECT_EQ(RunPipeline(Context::Background(), Input(c.answer, c.stream)), c.want)
        << c.name << "\n"
        << log.sink().Dump();
    EXPECT_FALSE(log.sink().Has("fit_repair_prose_stripped")) << c.name;
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

TEST_F(RealGuards, AStreamedIllegalFitGetsTheWarning) {
  const std::string answer = AnswerWith({kRifterOverCPU});
  const std::string out = RunPipeline(Context::Background(), Input(answer, true));
  EXPECT_TRUE(out.starts_with(
      answer +
      "\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by 20.8 tf (183.2/162.5 tf). "
      "Top "
      "consumers: 'Warp Scrambler II' (36.0 tf), 'Damage Control II' (30.0 tf), 'Gyrostabilizer "
      "II' (30.0 tf). Remove or downgrade one of these.\n_Run `/ask fix it` for a corrected "
      "version._"))
      << out;
  EXPECT_EQ(chat_->CallCount(), 0u);
}

TEST_F(RealGuards, AWholeAnswerGetsItsIllegalFitRepairedByRules) {
  const std::string answer = AnswerWith({kRifterOverCPU, kWorm});
  const std::string out = RunPipeline(Context::Background(), Input(answer, false));
  EXPECT_EQ(chat_->CallCount(), 0u);
  EXPECT_NE(out.find("\n<!-- fit-repair-done -->"), std::string::npos) << out;
  EXPECT_EQ(out.find("Fit validation failed"), std::string::npos) << out;
  const std::vector<std::string> fits = ExtractFitBlocks(out);
  ASSERT_EQ(fits.size(), 2u) << out;
  EXPECT_TRUE(fits[0].starts_with("[Rifter, Solo AC]\n")) << fits[0];
  EXPECT_TRUE(Valid(fits[0])) << fits[0];
  // The legal fit is left as it was, drone bay and all (a fit block ends at the two
  // blank lines before the bay, so the answer is the place to look).
  EXPECT_TRUE(kWorm.starts_with(fits[1])) << fits[1];
  EXPECT_NE(out.find("```\n" + kWorm + "\n```"), std::string::npos) << out;
  EXPECT_NE(out.find("\n```\n\nKeep range tight.\n"), std::string::npos) << out;
}

// Fit names such as "[Solo]" or "[NPC]" hold brackets, paired or not; the fit is still a
// fit to check.
TEST_F(RealGuards, AFitNameInBracketsIsChecked) {
  for (const char* header :
       {"[Rifter, [Solo] Brawler]", "[Rifter, [Solo Brawler]", "[Rifter, [[Solo]] B]"}) {
    SCOPED_TRACE(header);
    const std::string legal = Replaced(kRifter, "[Rifter, Solo AC]", header);
    ASSERT_TRUE(Valid(legal));
    // A fifth low slot, which also breaks the CPU.
    const std::string five_lows = Replaced(legal, "200mm Steel Plates II\n",
                                           "200mm Steel Plates II\nMagnetic Field Stabilizer II\n");
    const std::vector<std::string> v =
        tools::ReadValidatorReport(
            ValidateBlock(Context::Background(), &deps_->Tools, five_lows, false).report)
            .violations;
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].starts_with("CPU over by ")) << v[0];
    EXPECT_EQ(v[1], "low slots over: 5 used, 4 available. Remove: 'Magnetic Field Stabilizer II'.");

    const std::string answer = AnswerWith({five_lows});
    const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
    EXPECT_TRUE(streamed.starts_with(
        answer + "\n\n---\n⚠️ **Fit validation failed** — Rifter: " + v[0] +
        " (+1 more violation)\n_Run `/ask fix it`"))
        << streamed;

    platform::ScopedCaptureLog log;
    const std::string whole = RunPipeline(Context::Background(), Input(answer, false));
    EXPECT_EQ(whole, AnswerWith({legal}) + "\n\n<!-- fit-repair-done -->");
    EXPECT_TRUE(log.sink().Has("fit_repair_deterministic_ok")) << log.sink().Dump();
    const std::vector<std::string> fits = ExtractFitBlocks(whole, deps_->Tools.SDE.get());
    ASSERT_EQ(fits.size(), 1u) << whole;
    EXPECT_TRUE(Valid(fits[0])) << fits[0];
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Lines shaped like a fit header over prose, such as a comparison of two fits or a bare
// title over advice, reach the player as written, heading marks and all, in either mode.
TEST_F(RealGuards, ProseUnderAHeaderLikeLineIsKept) {
  const std::string answers[] = {
      "Two ways to fly it.\n\n### [Rifter, PvP] vs [Rifter, PvE]\n- PvP wants tackle up front.\n"
      "- PvE wants more tank.\n- Both use autocannons.\n\nPick by what you do.",
      "**[Rifter, PvP] vs [Rifter, PvE]**\nThe PvP fit trades tank for tackle.\n"
      "The PvE fit stays at range.",
      "[Rifter, PvP] vs [Rifter, PvE]\nThe PvP fit trades tank for tackle.\n"
      "The PvE fit stays at range.",
      "[Rifter, PvP] vs [Rifter, PvE]\n- PvP: Warp Scrambler II, Stasis Webifier II\n"
      "- PvE: Small Armor Repairer II, Damage Control II",
      "[Rifter, PvP] and [Vexor, PvE]\nThe Vexor brings drones.\nThe Rifter brings speed.",
      // A real header over prose alone is no fit either.
      "[Rifter, PvP]\nThe PvP fit trades tank for tackle.\nKeep it moving.",
      "[Rifter, PvP]\n- PvP: Warp Scrambler II, Stasis Webifier II\n- Overheat the guns.",
      "```\n[Rifter, PvP]\nOverheat guns\nOrbit at 500m\n```\n\nGood hunting!",
  };
  for (const std::string& answer : answers) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(answer + (stream ? "\n(streamed)" : "\n(whole)"));
      platform::ScopedCaptureLog log;
      // The engine tidies the headers before the guards see the answer.
      EXPECT_EQ(RunPipeline(Context::Background(), Input(CleanEFTInResponse(answer), stream)),
                answer);
      EXPECT_FALSE(log.sink().Has("fit_repair_prose_stripped")) << log.sink().Dump();
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// A long text of prose under a header or after an unfenced fit costs the readers a bounded
// number of close-name queries, never one per line: with one per line these answers would
// hold the guards for minutes.
TEST_F(RealGuards, ALongProseTextCostsNoQueryPerLine) {
  // Each line its own, so that no guard collapses them; "Sm" starts hundreds of type names.
  std::string prose;
  for (int i = 0; i < 20000; ++i) {
    std::string tag;
    for (int n = i; n > 0 || tag.empty(); n /= 26) tag += static_cast<char>('a' + n % 26);
    prose += "Small ship tip " + tag + " orbits close and keeps moving\n";
  }
  const std::string answers[] = {
      "```\n[Rifter, PvP]\n" + prose + "```\n\nGood hunting!",
      "Try this:\n\n" + kRifter + "\n\n" + prose + "\nGood hunting!",
  };
  for (const std::string& answer : answers) {
    for (bool stream : {false, true}) {
      EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, stream)), answer)
          << answer.substr(0, 40) << stream;
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Without usable static data the writing still tells sentences from modules: a header
// over sentences is no fit, one over items is, and a line of two headers is still no header.
TEST_F(RealGuards, WithoutStaticDataTheWritingTellsSentencesFromModules) {
  auto closed = std::make_shared<bootstrap::Deps>(*deps_);
  auto opened = sde::SDE::Open(std::string(config::DefaultSDEPath()));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->Close());
  closed->Tools.SDE = std::make_shared<sde::SDE>(std::move(*opened));
  auto missing = std::make_shared<bootstrap::Deps>(*deps_);
  missing->Tools.SDE.reset();

  const std::string comparison =
      "[Rifter, PvP] vs [Rifter, PvE]\nThe PvP fit trades tank for tackle.\n"
      "The PvE fit stays at range.";
  const std::string titled = "[Rifter, PvP]\nThe PvP fit trades tank for tackle.\nKeep it moving.";
  const std::string mixed =
      "```\n[Rifter, PvP]\nDamage Control II\nThe PvP fit trades tank for tackle.\n"
      "Gyrostabilizer II\n```";
  for (const auto& deps : {closed, missing}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(deps == closed ? "closed" : "missing") +
                   (stream ? ", streamed" : ", whole"));
      GuardInput in = Input(comparison, stream);
      in.Deps = deps;
      EXPECT_EQ(RunPipeline(Context::Background(), in), comparison);
      in.Response = titled;
      EXPECT_EQ(RunPipeline(Context::Background(), in), titled);

      platform::ScopedCaptureLog log;
      in.Response = mixed;
      EXPECT_TRUE(
          RunPipeline(Context::Background(), in)
              .starts_with("```\n[Rifter, PvP]\nDamage Control II\nGyrostabilizer II\n```"));
      const auto stripped = log.sink().Find("fit_repair_prose_stripped");
      ASSERT_FALSE(stripped.empty()) << log.sink().Dump();
      EXPECT_EQ(stripped.back().Find("lines_dropped")->String(), "1");
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// A fit whose every module is misspelt still names items close to real ones, so it is
// still checked and mended.
TEST_F(RealGuards, AFitOfMisspeltModulesIsStillChecked) {
  const std::string fit = "[Rifter, PvP]\nDamage Contrl II\nGyrostablizer II";
  const std::string answer = AnswerWith({fit});
  const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
  EXPECT_TRUE(streamed.starts_with(answer + "\n\n---\n⚠️ **Fit validation failed** — Rifter: "
                                            "unknown module(s)"))
      << streamed;
  EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, false)),
            AnswerWith({"[Rifter, PvP]\nDamage Control II\nGyrostabilizer II"}) +
                "\n\n<!-- fit-repair-done -->");
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// A counted line stands for its copies: a repair takes the surplus, never the line.
TEST_F(RealGuards, ACountedLineKeepsTheCopiesTheHullTakes) {
  struct Case {
    const char* name;
    std::string lows;       // the broken fit's low slots
    std::string violation;  // what the validator says of them
    std::string repaired;   // the lows after the repair
  };
  const Case cases[] = {
      {"one copy over the slots",
       "Damage Control II\nSmall Armor Repairer II\nNanofiber Internal Structure II x3\n",
       "low slots over: 5 used, 4 available. Remove: 'Nanofiber Internal Structure II'.",
       "Damage Control II\nSmall Armor Repairer II\nNanofiber Internal Structure II x2\n"},
      {"one copy over the group limit",
       "Damage Control II x2\nSmall Armor Repairer II\n200mm Steel Plates II\n",
       "only 1 module(s) of 'Damage Control II' (or same group) can be fitted; found 2 (Damage "
       "Control II x2)",
       "Damage Control II\nSmall Armor Repairer II\n200mm Steel Plates II\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string broken = Replaced(kRifter, kRifterLows, c.lows);
    const std::string want = Replaced(kRifter, kRifterLows, c.repaired);
    ASSERT_TRUE(Valid(want)) << want;
    const std::vector<std::string> v =
        tools::ReadValidatorReport(
            ValidateBlock(Context::Background(), &deps_->Tools, broken, false).report)
            .violations;
    EXPECT_EQ(v, std::vector<std::string>{c.violation});

    const std::string answer = AnswerWith({broken});
    EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, true)),
              answer + "\n\n---\n⚠️ **Fit validation failed** — Rifter: " + c.violation +
                  "\n_Run `/ask fix it` for a corrected version._");
    const std::string whole = RunPipeline(Context::Background(), Input(answer, false));
    EXPECT_EQ(whole, AnswerWith({want}) + "\n\n<!-- fit-repair-done -->");
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Models write a count after the charge or before it; both are the same turrets.
TEST_F(RealGuards, ACountBeforeTheChargeIsTheSameCount) {
  const std::string turrets =
      "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n"
      "200mm AutoCannon II, EMP S\n";
  for (const char* line : {"200mm AutoCannon II x3, EMP S\n", "200mm AutoCannon II, EMP S x3\n"}) {
    SCOPED_TRACE(line);
    const std::string fit = Replaced(kRifter, turrets, line);
    ASSERT_TRUE(Valid(fit));
    const std::string answer = AnswerWith({fit});
    for (bool stream : {false, true}) {
      platform::ScopedCaptureLog log;
      EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, stream)), answer) << stream;
      EXPECT_EQ(log.sink().Find("post_stream_validate_silent_pass").size(), 1u)
          << log.sink().Dump();
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// With both counts written the validator counts the one before the charge, and the repair
// takes off just the turret the report names.
TEST_F(RealGuards, ALineWithBothCountsLosesOnlyTheTurretNamed) {
  const std::string turrets =
      "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n"
      "200mm AutoCannon II, EMP S\n";
  const std::string broken = Replaced(kRifter, turrets, "200mm AutoCannon II x4, EMP S x2\n");
  const std::string repaired = Replaced(kRifter, turrets, "200mm AutoCannon II x3, EMP S x2\n");
  const std::vector<std::string> v =
      tools::ReadValidatorReport(
          ValidateBlock(Context::Background(), &deps_->Tools, broken, false).report)
          .violations;
  EXPECT_NE(std::find(v.begin(), v.end(),
                      "hi slots over: 4 used, 3 available. Remove: '200mm AutoCannon II'."),
            v.end());
  EXPECT_TRUE(Valid(repaired)) << repaired;

  const std::string whole = RunPipeline(Context::Background(), Input(AnswerWith({broken}), false));
  EXPECT_EQ(whole, AnswerWith({repaired}) + "\n\n<!-- fit-repair-done -->");
  const std::vector<std::string> fits = ExtractFitBlocks(whole);
  ASSERT_EQ(fits.size(), 1u) << whole;
  EXPECT_TRUE(Valid(fits[0])) << fits[0];
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// A subsystem written with a huge count is cut back to the one the group allows at once,
// however large the count: a repair that took a copy at a time would never answer.
TEST_F(RealGuards, AHugeSubsystemCountIsRepairedAtOnce) {
  const std::string& tengu = veskar::testing::kRealTengu;
  const std::string offensive = "Tengu Offensive - Accelerated Ejection Bay\n";
  for (const char* count : {"2000000000", "99999999999"}) {
    SCOPED_TRACE(count);
    const std::string broken =
        Replaced(tengu, offensive,
                 "Tengu Offensive - Accelerated Ejection Bay x" + std::string(count) + "\n");
    const std::vector<std::string> v =
        tools::ReadValidatorReport(
            ValidateBlock(Context::Background(), &deps_->Tools, broken, false).report)
            .violations;
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(
        v[0].starts_with("only 1 module(s) of 'Tengu Offensive - Accelerated Ejection "
                         "Bay' (or same group) can be fitted; found " +
                         std::string(count)))
        << v[0];

    const std::string answer = AnswerWith({broken});
    platform::ScopedCaptureLog log;
    EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, false)),
              AnswerWith({tengu}) + "\n\n<!-- fit-repair-done -->");
    const auto removed = log.sink().Find("fit_repair_max_group_removal");
    ASSERT_EQ(removed.size(), 1u) << log.sink().Dump();
    EXPECT_EQ(removed[0].Find("removed")->String(), std::to_string(std::stoll(count) - 1));

    // A client that left gets no repair and no model call: no work is left running for it.
    auto [ended, cancel] = platform::WithCancel(Context::Background());
    cancel();
    log.sink().Clear();
    const std::string left = RunPipeline(ended, Input(answer, false));
    EXPECT_TRUE(left.starts_with(answer)) << left;
    EXPECT_EQ(left.find("fit-repair-done"), std::string::npos) << left;
    EXPECT_FALSE(log.sink().Has("fit_repair_max_group_removal")) << log.sink().Dump();
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// A downgrade swaps the module and nothing else: a counted line keeps its count, a
// turret keeps its charge when the lower turret loads it.
TEST_F(RealGuards, ADowngradeKeepsTheCountAndTheChargeItCanLoad) {
  // Two T2 plates in place of the repairer put the Rifter 8.8 tf over; the cheapest
  // plates of the family cure it.
  const std::string rifter = Replaced(
      kRifter, kRifterLows, "Damage Control II\nGyrostabilizer II\n200mm Steel Plates II x2\n");
  // An Atron far over its power grid: every top consumer is downgraded, the turrets too,
  // and the shield extender goes.
  const auto atron = [](std::string_view turrets) {
    return "[Atron, Blaster]\n200mm Steel Plates II\nDamage Control II\n"
           "Magnetic Field Stabilizer II\n\n1MN Afterburner II\nWarp Scrambler II\n"
           "Medium Shield Extender II\n\n" +
           std::string(turrets);
  };
  const auto repaired_atron = [](std::string_view turrets) {
    return "[Atron, Blaster]\n'Chainmail' 200mm Steel Plates\nDamage Control II\n"
           "Magnetic Field Stabilizer II\n\n1MN Afterburner I\nWarp Scrambler II\n\n" +
           std::string(turrets);
  };
  struct Case {
    const char* name;
    std::string broken;
    std::string first_violation;  // its start
    std::string repaired;
  };
  const Case cases[] = {
      {"a counted line", rifter, "CPU over by 8.8 tf (171.2/162.5 tf).",
       Replaced(kRifter, kRifterLows,
                "Damage Control II\nGyrostabilizer II\n'Chainmail' 200mm Steel Plates x2\n")},
      {"a charge the lower turret loads", atron("Light Neutron Blaster II, Antimatter Charge S x3"),
       "CPU over by 18.8 tf", repaired_atron("Light Neutron Blaster I, Antimatter Charge S x3")},
      // Null S is a Tech II charge: the Tech I blaster cannot load it.
      {"a charge it cannot load", atron("Light Neutron Blaster II, Null S x3"),
       "CPU over by 18.8 tf", repaired_atron("Light Neutron Blaster I x3")},
      {"a count before the charge", atron("Light Neutron Blaster II x3, Antimatter Charge S"),
       "CPU over by 18.8 tf", repaired_atron("Light Neutron Blaster I x3, Antimatter Charge S")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(Valid(c.broken));
    ASSERT_TRUE(Valid(c.repaired)) << c.repaired;
    const std::string answer = AnswerWith({c.broken});
    const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
    EXPECT_TRUE(streamed.starts_with(answer + "\n\n---\n⚠️ **Fit validation failed** — " +
                                     ParseEFTHeader(c.broken).ship + ": " + c.first_violation))
        << streamed;
    EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, false)),
              AnswerWith({c.repaired}) + "\n\n<!-- fit-repair-done -->");
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Invented modules are written as items, so their block is a fit: the validator names them
// likely fabricated and, for a whole answer, the model is asked to mend them.
TEST_F(RealGuards, AFitOfInventedModulesIsFlagged) {
  const std::vector<std::string> eight = {"Quantum Flux Disruptor II",  "Hyper Armor Plate X",
                                          "Neutrino Shield Lattice II", "Graviton Pulse Emitter I",
                                          "Tachyon Drive Coupler II",   "Phase Inverter Array I",
                                          "Flux Capacitor Relay II",    "Subspace Tether Anchor I"};
  // Twelve invented names first, then real modules misspelt: the close-name searches stop
  // at twelve names, so only the writing (a tier at the end) tells the misspelt ones from
  // titles.
  std::vector<std::string> twelve_then_misspelt;
  for (int i = 0; i < 12; ++i) {
    twelve_then_misspelt.push_back("Quantum Flux Disruptor " +
                                   std::string(1, static_cast<char>('A' + i)) + " II");
  }
  twelve_then_misspelt.push_back("Damage Contrl II");
  twelve_then_misspelt.push_back("Gyrostablizer II");
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> unknown;
    std::string warned;  // the start of the warning's first violation
  };
  const std::string unknown_start = "unknown module(s) (not in SDE/ESI — likely fabricated): ";
  const Case cases[] = {
      {"two in a fence",
       "Here is a fit:\n\n```\n[Rifter, PvP]\nQuantum Flux Disruptor II\nHyper Armor Plate X\n"
       "```\n\nFly it close.",
       {"Quantum Flux Disruptor II", "Hyper Armor Plate X"},
       unknown_start + "Quantum Flux Disruptor II, Hyper Armor Plate X\n"},
      // Unknown names count in the rack of their group, here the low slots.
      {"eight unfenced",
       "Try this:\n\n[Rifter, PvP]\n" + platform::Join(eight, "\n") + "\n\nFly it close.", eight,
       "low slots over: 8 used, 4 available. Remove: 'Tachyon Drive Coupler II', "},
      {"twelve invented, then misspelt",
       "```\n[Rifter, PvP]\n" + platform::Join(twelve_then_misspelt, "\n") + "\n```",
       twelve_then_misspelt, "low slots over: 14 used, 4 available. Remove: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unknown_line = unknown_start + platform::Join(c.unknown, ", ");
    const std::string streamed = RunPipeline(Context::Background(), Input(c.answer, true));
    EXPECT_TRUE(streamed.starts_with(
        c.answer + "\n\n---\n⚠️ **Fit validation failed** — Rifter: " + c.warned))
        << streamed;

    const std::size_t calls = chat_->CallCount();
    platform::ScopedCaptureLog log;
    const std::string whole = RunPipeline(Context::Background(), Input(c.answer, false));
    ASSERT_EQ(chat_->CallCount(), calls + 1) << log.sink().Dump();
    const std::string request = chat_->Calls().back().messages.back()["content"];
    EXPECT_TRUE(request.starts_with(
        "The following fit failed validation. Validator output:\n\nFit #1 (Rifter):\n"))
        << request;
    EXPECT_NE(request.find(unknown_line), std::string::npos) << request;
    EXPECT_TRUE(log.sink().Has("fit_repair_triggered")) << log.sink().Dump();
    // No reply came, so the answer stands with the validator's warning.
    EXPECT_TRUE(
        whole.starts_with(c.answer + "\n\n---\n⚠️ **Fit validation failed** — Rifter: "))
        << whole;
  }
}

// A reply that mends the fit but adds one of invented modules is no repair: that fit is
// validated like any other.
TEST_F(RealGuards, AReplyThatAddsAnInventedFitIsRefused) {
  const std::string answer = AnswerWith({kRifterOldName});
  chat_->Enqueue(ScriptedChat::Text(
      AnswerWith({kRifter,
                  "[Rifter, Alt]\nQuantum Flux Disruptor II\nHyper Armor Plate X\n"
                  "Neutrino Shield Lattice II"})));
  platform::ScopedCaptureLog log;
  const std::string out = RunPipeline(Context::Background(), Input(answer, false));
  ASSERT_EQ(chat_->CallCount(), 1u);
  EXPECT_TRUE(out.starts_with("I couldn't produce a valid **Rifter** fit for that request."))
      << out;
  EXPECT_TRUE(out.ends_with("\n\n<!-- fit-repair-hard-block -->")) << out;
  EXPECT_EQ(out.find("fit-repair-done"), std::string::npos) << out;
  EXPECT_EQ(log.sink().Find("fit_repair_validated_ok").size(), 1u) << log.sink().Dump();
  const auto partial = log.sink().Find("fit_repair_partial");
  ASSERT_EQ(partial.size(), 1u) << log.sink().Dump();
  EXPECT_EQ(partial[0].Find("ship")->String(), "Rifter");
}

// A line that reads as a sentence is prose, even one that starts with a module's name:
// after a fit it ends the fit, and under a header it is no module.
TEST_F(RealGuards, SentencesAfterAFitAreKeptWhole) {
  const std::string rigs_then_tips =
      kRifter + "\nOverheat guns\nOrbit at 500m\nKeep transversal high";
  struct Case {
    const char* name;
    std::string answer;
    std::size_t fits;  // legal fits the answer shows
  };
  const Case cases[] = {
      {"sentences naming modules after a blank line",
       "Try this:\n\n" + kRifter +
           "\n\nDamage Control II, because it is cheap and keeps you alive.\n"
           "Gyrostabilizer II, for more damage.",
       1},
      {"tips right under the rigs", "Try this:\n\n" + rigs_then_tips + "\n\nGood hunting!", 1},
      {"a header over sentences naming modules",
       "[Rifter, PvP]\nDamage Control II, a plate and a repairer make it tanky.\n"
       "Fit the guns before the tank.\nKeep it moving.",
       0},
      {"the same in a fence",
       "```\n[Rifter, PvP]\nDamage Control II, a plate and a repairer make it tanky.\n"
       "Fit the guns before the tank.\nKeep it moving.\n```",
       0},
  };
  for (const Case& c : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream ? " (streamed)" : " (whole)"));
      platform::ScopedCaptureLog log;
      EXPECT_EQ(RunPipeline(Context::Background(), Input(c.answer, stream)), c.answer)
          << log.sink().Dump();
      EXPECT_FALSE(log.sink().Has("fit_repair_prose_stripped")) << log.sink().Dump();
      EXPECT_EQ(log.sink().Find("post_stream_validate_silent_pass").size(), c.fits)
          << log.sink().Dump();
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// The ways models write a fit, each over a legal Rifter and one 20.8 tf over CPU. Streamed,
// the player reads the model's text and a warning exactly for the illegal fit; whole, the
// legal answer is untouched and the illegal one is mended by the rules, with every line
// outside the fit still there. A line no item has that may be a title or an invented module
// stays as written and is named in a note, in either mode. List answers are no fits and
// pass either way.
class FitShapes : public RealGuards {
 protected:
  // The fit's header and its racks (low, mid, high, rig), as the export writes them.
  struct Racks {
    std::string header;
    std::vector<std::vector<std::string>> racks;
  };
  static Racks Split(const std::string& fit) {
    Racks r;
    const std::vector<std::string_view> lines = platform::SplitLines(fit);
    r.header = std::string(lines[0]);
    r.racks.emplace_back();
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].empty()) {
        r.racks.emplace_back();
      } else {
        r.racks.back().emplace_back(lines[i]);
      }
    }
    return r;
  }
  using Shape = std::function<std::string(const Racks&)>;
  // Each rack under its label, a blank line between racks.
  static Shape Labelled(std::vector<std::string> labels) {
    return [labels](const Racks& r) {
      std::string out = r.header;
      for (std::size_t i = 0; i < r.racks.size(); ++i) {
        out += (i == 0 ? "\n" : "\n\n") + labels[i] + "\n" + platform::Join(r.racks[i], "\n");
      }
      return out;
    };
  }
  // Every module line mapped, the racks as exported.
  static Shape Mapped(std::function<std::string(const std::string&)> fn) {
    return [fn](const Racks& r) {
      std::string out = r.header;
      for (std::size_t i = 0; i < r.racks.size(); ++i) {
        out += i == 0 ? "\n" : "\n\n";
        std::vector<std::string> lines;
        for (const std::string& m : r.racks[i]) lines.push_back(fn(m));
        out += platform::Join(lines, "\n");
      }
      return out;
    };
  }
  // `line` after rack `after` (0 is under the header), then a blank line or not.
  static Shape With(std::string line, std::size_t after) {
    return [line, after](const Racks& r) {
      std::string out = r.header + (after == 0 ? "\n" + line : "");
      for (std::size_t i = 0; i < r.racks.size(); ++i) {
        out += (i == 0 ? "\n" : "\n\n") + platform::Join(r.racks[i], "\n");
        if (i + 1 == after) out += "\n" + line;
      }
      return out;
    };
  }
  static Shape Then(std::string text) {
    return [text](const Racks& r) { return With("", 99)(r) + text; };
  }
  // `heads[i]` on a line of its own right above rack i, each but the first after the blank
  // line between racks; "" puts none.
  static Shape Headed(std::vector<std::string> heads) {
    return [heads](const Racks& r) {
      std::string out = r.header;
      for (std::size_t i = 0; i < r.racks.size(); ++i) {
        out += i == 0 ? "\n" : "\n\n";
        if (i < heads.size() && !heads[i].empty()) out += heads[i] + "\n";
        out += platform::Join(r.racks[i], "\n");
      }
      return out;
    };
  }
  // `before` on the header's line, as models number their fits with keycaps.
  static Shape BesideHeader(std::string before) {
    return [before](const Racks& r) { return before + With("", 99)(r); };
  }
  static Shape Fenced(Shape inner) {
    return [inner](const Racks& r) { return "```\n" + inner(r) + "\n```"; };
  }
  // Windows line ends on every line of the fit, or on its header's alone.
  static Shape WindowsEnds(Shape inner, bool header_only = false) {
    return [inner, header_only](const Racks& r) {
      const std::string text = inner(r);
      if (header_only) return Replaced(text, "\n", "\r\n");
      return platform::ReplaceAll(text, "\n", "\r\n");
    };
  }
  // The lows split in two: the first two under a label, the rest under `label` after the
  // highs, as a model that remembers a rack late writes them.
  static Shape LowsOpenedAgain(std::string label) {
    return [label](const Racks& r) {
      const std::vector<std::string>& lows = r.racks[0];
      const std::size_t half = lows.size() / 2;
      std::string out =
          r.header + "\nLow slots:\n" +
          platform::Join(std::vector<std::string>(lows.begin(), lows.begin() + half), "\n");
      out += "\n\nMid slots:\n" + platform::Join(r.racks[1], "\n");
      out += "\n\nHigh slots:\n" + platform::Join(r.racks[2], "\n");
      out += "\n\n" + label + "\n" +
             platform::Join(std::vector<std::string>(lows.begin() + half, lows.end()), "\n");
      return out + "\n\nRigs:\n" + platform::Join(r.racks[3], "\n");
    };
  }

  // `fit` with an invented name, fenced and not: streamed, a footer (its text from
  // `footer` on) follows the answer, kept as written when `kept`; whole, the rules mend
  // it, or the model is asked and, given the same answer back, the fit is refused. Either
  // way no illegal fit is shown.
  void ExpectFlagged(const std::string& fit, const std::string& footer, bool kept) {
    for (const bool fenced : {false, true}) {
      const std::string answer =
          "Try this:\n\n" + (fenced ? "```\n" + fit + "\n```" : fit) + "\n\nFly safe.";
      SCOPED_TRACE(answer);
      const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
      if (kept) {
        EXPECT_EQ(streamed.substr(0, answer.size()), answer);
      }
      EXPECT_NE(streamed.find("\n\n---\n⚠️ **Fit validation failed** — Rifter: " + footer),
                std::string::npos)
          << streamed;
      auto chat = std::make_shared<ScriptedChat>();
      chat->Enqueue(ScriptedChat::Text(answer));
      GuardInput in = Input(answer, false);
      in.Chat = chat;
      const std::string whole = RunPipeline(Context::Background(), in);
      if (whole.ends_with("<!-- fit-repair-hard-block -->")) {
        EXPECT_TRUE(whole.starts_with("I couldn't produce a valid **Rifter** fit")) << whole;
        EXPECT_EQ(chat->CallCount(), 1u);
        continue;
      }
      EXPECT_TRUE(whole.ends_with("<!-- fit-repair-done -->")) << whole;
      const std::vector<FitBlock> mended = ReadFitBlocks(whole, deps_->Tools.SDE.get());
      ASSERT_EQ(mended.size(), 1u) << whole;
      EXPECT_TRUE(Valid(mended[0].validator_text)) << whole;
      EXPECT_EQ(whole.find("Fit validation failed"), std::string::npos) << whole;
    }
  }

  // The start of the note that names `lines` of a fit for `ship`, to its first full stop.
  static std::string NoteOf(const std::string& ship, const std::vector<std::string>& lines) {
    return "\n\n---\nℹ️ **Not in the game data** — " + ship + ": '" +
           platform::Join(lines, "', '") + "'.";
  }

  // `fit` with lines the reading cannot place (`lines`, as the note names them), fenced and
  // not (`fence` false: `fit` stands as given): streamed and whole alike, the answer comes
  // back as written with the note after it, no warning and no model call.
  void ExpectNoted(const std::string& fit, const std::vector<std::string>& lines,
                   bool fence = true) {
    for (const bool fenced : {false, true}) {
      if (fenced && !fence) continue;
      const std::string answer =
          "Try this:\n\n" + (fenced ? "```\n" + fit + "\n```" : fit) + "\n\nFly safe.";
      SCOPED_TRACE(answer);
      const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
      EXPECT_TRUE(streamed.starts_with(answer + NoteOf(ParseEFTHeader(fit).ship, lines)))
          << streamed;
      EXPECT_EQ(streamed.find("Fit validation failed"), std::string::npos) << streamed;
      auto chat = std::make_shared<ScriptedChat>();
      chat->Enqueue(ScriptedChat::Text(answer));
      GuardInput in = Input(answer, false);
      in.Chat = chat;
      EXPECT_EQ(RunPipeline(Context::Background(), in), streamed);
      EXPECT_EQ(chat->CallCount(), 0u);
    }
  }

  // The lines of `answer` that stand outside its fits, in order, in `out`.
  static bool KeepsTheProse(const std::string& answer, const std::string& out,
                            const sde::SDE* sde) {
    std::string prose = answer;
    for (const FitBlock& fit : ReadFitBlocks(answer, sde)) {
      prose = Replaced(prose, fit.text, "");
    }
    std::size_t at = 0;
    for (std::string_view line : platform::SplitLines(prose)) {
      if (platform::TrimSpace(line).empty() || platform::TrimSpace(line) == "```") continue;
      at = out.find(line, at);
      if (at == std::string::npos) {
        ADD_FAILURE() << "lost: " << line;
        return false;
      }
    }
    return true;
  }
};

TEST_F(FitShapes, EveryShapeGetsTheRightVerdict) {
  ASSERT_TRUE(Valid(kRifter));
  ASSERT_FALSE(Valid(kRifterOverCPU));
  struct Case {
    const char* name;
    Shape shape;
    bool is_fit = true;  // false: a list the fit format rules out
    std::vector<std::string> noted = {};  // the lines a note names
  };
  const Case cases[] = {
      {"plain labels", Labelled({"Low slots:", "Mid slots:", "High slots:", "Rigs:"})},
      {"bare labels in capitals", Labelled({"LOW SLOTS", "MID SLOTS", "HIGH SLOTS", "RIGS"})},
      {"bold labels with counts",
       Labelled({"**Low Slots (4):**", "**Mid Slots (3):**", "**High Slots (3):**", "**Rigs:**"})},
      {"labels as headings", Labelled({"### Low", "### Mid", "### High", "### Rigs"})},
      {"labels between dashes",
       Labelled({"--- Low ---", "--- Mid ---", "--- High ---", "--- Rigs ---"})},
      {"labels in brackets", Labelled({"[Low]", "[Mid]", "[High]", "[Rigs]"})},
      {"labels in a fence", Fenced(Labelled({"Low power slots:", "Medium power slots:",
                                             "High power slots:", "Rig slots:"}))},
      {"labels with a word in brackets",
       Labelled({"Low slots (tank):", "Mid slots (tackle):", "High slots (guns):", "Rigs (dps):"})},
      {"labels with a word in brackets in a fence",
       Fenced(Labelled({"Low (armor):", "Mid (tackle):", "High (guns):", "Rigs (dps):"}))},
      {"a label that opens the lows again", LowsOpenedAgain("Low slots:")},
      {"a label that says the lows go on", LowsOpenedAgain("**Low slots (cont.):**")},
      {"Windows line ends", WindowsEnds(Mapped([](const std::string& m) { return m; }))},
      {"Windows line ends in a fence",
       Fenced(WindowsEnds(Labelled({"Low slots:", "Mid slots:", "High slots:", "Rigs:"})))},
      {"a Windows line end after the header",
       WindowsEnds(Mapped([](const std::string& m) { return m; }), true)},
      {"a comment in parentheses",
       Mapped([](const std::string& m) { return m + " (good value)"; })},
      {"a comment after //", Mapped([](const std::string& m) { return m + " // core"; })},
      {"a comment after #", Mapped([](const std::string& m) { return m + "  # core"; })},
      {"a comment after an arrow", Mapped([](const std::string& m) { return m + " <- core"; })},
      {"a comment after a dash",
       Mapped([](const std::string& m) { return m + " - for the fight"; })},
      {"a comment after an em dash",
       Mapped([](const std::string& m) { return m + " \xE2\x80\x94 core"; })},
      {"comments in a fence", Fenced(Mapped([](const std::string& m) { return m + " // core"; }))},
      {"lower case", Mapped([](const std::string& m) { return platform::AsciiToLower(m); })},
      {"a sentence under the header", With("A brawler for lowsec.", 0)},
      {"a sentence between racks", With("This tanks well against frigates.", 1)},
      {"a sentence after the highs", With("Why the guns? They hit hard.", 3)},
      {"a title under the header", With("Budget Brawler", 0), true, {"Budget Brawler"}},
      {"a title with a module word under the header", With("Shield Kiter", 0), true,
       {"Shield Kiter"}},
      {"a tip with module words after the rigs", Then("\nPulse The Afterburner")},
      {"a tip with module words between racks", With("Overheat The Guns", 2)},
      {"stats under the rigs", Then("\nDPS: 210 with Hail\nEHP: 5k")},
      {"key lines after a blank line", Then("\n\nRole: Solo PvP\nTank: Armor, buffer")},
      {"title-case tips under the rigs", Then("\nKeep Transversal High\nOrbit At 1500m")},
      {"skills to train under the rigs", Then("\nSmall Projectile Turret V\nGunnery IV")},
      {"swaps offered after the fit",
       Then("\n\nIf you can fly T2, swap to:\nStasis Webifier II\nSmall Armor Repairer II")},
      {"rigs offered under a title after the fit",
       Then("\n\nBudget version\nSmall Projectile Burst Aerator I\n"
            "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I")},
      // Titles, tips and headings made of the words item names are made of.
      {"a heading of item words over a list after the fit",
       Then("\n\nArmor Upgrade Path\n- Faction guns next.\n- Then a T2 plate.")},
      {"a bold heading of item words over a list",
       Then("\n\n**Afterburner Heat Management**\n- Pulse it, never leave it on.")},
      {"a tip of item words as the last line in a fence",
       Fenced(Then("\n\nOverheated Afterburner Pulse")), true, {"Overheated Afterburner Pulse"}},
      {"tips of item words under the rigs", Then("\nShield Hardener Heat\nOrbit Close"), true,
       {"Shield Hardener Heat"}},
      {"a sub-title of item words under the header", With("Afterburner Speed", 0), true,
       {"Afterburner Speed"}},
      {"a sub-title of item words in a group of its own", Headed({"Nanofiber Speed\n"}), true,
       {"Nanofiber Speed"}},
      {"a sub-heading of item words above the guns", Headed({"", "", "AutoCannon Damage"}), true,
       {"AutoCannon Damage"}},
      {"a bold sub-heading above the mids in a fence",
       Fenced(Headed({"", "**Reactive Hull Lattice**"})), true, {"Reactive Hull Lattice"}},
      {"one-word heads over the racks", Headed({"Defense", "Propulsion", "Weapons", "Rigging"}),
       true, {"Defense", "Propulsion", "Weapons", "Rigging"}},
      {"a sub-title below the rigs that could be a rig", Then("\nSmall Hybrid Tuning Matrix"),
       true, {"Small Hybrid Tuning Matrix"}},
      {"a sentence about a module after the lows", With("Upgrade to Gyrostabilizer II", 1)},
      {"skills without a label under the fit",
       Then("\n\nWeapon Upgrades V\nSurgical Strike IV\nSmall Projectile Turret IV")},
      {"labels after pictographs",
       Labelled({"\xF0\x9F\x9B\xA1\xEF\xB8\x8F Low slots:", "\xE2\x9A\xA1 Mid slots:",
                 "\xF0\x9F\x94\xAB High slots:", "\xF0\x9F\x94\xA7 Rigs:"})},
      {"alternatives under a label after the fit",
       Then("\n\nLow slots (with more skills):\nDamage Control II\nAdaptive Nano Plating II")},
      {"alternatives under a label with a note of prose",
       Then("\n\nMid slots (if you want a faction web):\nFederation Navy Stasis Webifier")},
      {"a keycap beside the header", BesideHeader("2\xEF\xB8\x8F\xE2\x83\xA3 ")},
      {"role labels after pictographs",
       Labelled({"\xF0\x9F\x9B\xA1\xEF\xB8\x8F Tank:", "\xF0\x9F\x8E\xAF Tackle & Prop:",
                 "\xF0\x9F\x92\xA5 Damage:", "\xF0\x9F\x94\xA7 Rigs:"})},
      {"a tip introduced after the fit", Then("\n\nNotes:\nKeep Transversal High")},
      {"a tip after the rigs that opens with a size word", Then("\nSmall Gang Tips"), true,
       {"Small Gang Tips"}},
      {"tips that give orders under the rigs", Then("\nKeep Transversal High\nStay Aligned")},
      {"bulleted modules", Mapped([](const std::string& m) { return "- " + m; }), false},
      {"numbered modules", Mapped([](const std::string& m) { return "1. " + m; }), false},
  };
  const sde::SDE* sde = deps_->Tools.SDE.get();
  for (const Case& c : cases) {
    for (const bool legal : {true, false}) {
      const std::string answer = "Here's a solid fit:\n\n" +
                                 c.shape(Split(legal ? kRifter : kRifterOverCPU)) +
                                 "\n\nFly it close and overheat.";
      const std::string warning =
          "\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by";
      const std::string note = c.noted.empty() ? "" : NoteOf("Rifter", c.noted);
      SCOPED_TRACE(std::string(c.name) + (legal ? " (legal)" : " (illegal)") + "\n" + answer);
      platform::ScopedCaptureLog log;
      const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
      if (legal || !c.is_fit) {
        EXPECT_EQ(streamed.substr(0, streamed.find(note.empty() ? "\n\n---\n" : note)), answer)
            << log.sink().Dump();
        EXPECT_EQ(streamed.find(warning), std::string::npos) << streamed;
      } else {
        EXPECT_TRUE(streamed.starts_with(answer + warning)) << streamed;
      }
      if (!note.empty()) {
        EXPECT_NE(streamed.find(note), std::string::npos) << streamed;
      } else {
        EXPECT_EQ(streamed.find("Not in the game data"), std::string::npos) << streamed;
      }
      const std::string whole = RunPipeline(Context::Background(), Input(answer, false));
      if (!note.empty()) {
        EXPECT_NE(whole.find(note), std::string::npos) << whole;
      }
      if (legal || !c.is_fit) {
        EXPECT_EQ(whole, streamed) << log.sink().Dump();
        continue;
      }
      // Mended by the rules: no warning, the prose kept, and the fit now legal.
      EXPECT_EQ(whole.find("Fit validation failed"), std::string::npos) << whole;
      EXPECT_TRUE(KeepsTheProse(answer, whole, sde)) << whole;
      const std::vector<FitBlock> fits = ReadFitBlocks(whole, sde);
      ASSERT_EQ(fits.size(), 1u) << whole;
      EXPECT_TRUE(Valid(ValidatorText(fits[0].text, sde))) << whole;
      EXPECT_EQ(fits[0].modules.size(), 12u) << whole;
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Modules the data does not know, however they are written, are flagged; a module line
// the data does not know that is written as a title stands for one only between modules.
TEST_F(FitShapes, InventedModulesAreFlaggedHoweverWritten) {
  const auto invented = [](std::string name) {
    return Replaced(kRifter, "Gyrostabilizer II", name);
  };
  const std::string answers[] = {
      invented("quantum flux disruptor ii"),
      invented("Quantum Flux Disruptor II (best in slot)"),
      invented("Hyper Armor Plate"),  // between two module lines
      "```\n" + invented("Neutrino Shield Lattice X // tank") + "\n```",
      Replaced(invented("Quantum Flux Disruptor II"), "Small Armor Repairer II\n",
               "Small Armor Repairer II\nThis tanks well.\n"),
  };
  for (const std::string& fit : answers) {
    const std::string answer = "Try this:\n\n" + fit + "\n\nFly safe.";
    SCOPED_TRACE(answer);
    const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
    EXPECT_NE(
        streamed.find("\n\n---\n⚠️ **Fit validation failed** — Rifter: unknown module(s)"),
        std::string::npos)
        << streamed;
    EXPECT_TRUE(streamed.starts_with(answer)) << streamed;
  }
}

// Where a title and an invented module stand alike (a rack's edge, a group of their own,
// under the header, below the last rack, beside the drones, under a role label), the bare
// name is shown as written and named in a note, fenced or not, streamed or whole, and the
// rest of the fit is checked as it stands: the title and the invented name of each place
// read alike, neither refused, neither lost. Written as items, or between two modules of
// a rack with room for them, invented names are flagged wherever they stand.
TEST_F(FitShapes, InventedNamesAreFlaggedWhereTheReadingIsSureAndNotedElsewhere) {
  const std::string mids =
      "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
      "Fleeting Compact Stasis Webifier";
  const auto last_rig = [](const std::string& name) {
    std::string fit = kRifter;
    fit.replace(fit.rfind("Small Projectile Burst Aerator I"), 32, name);
    return fit;
  };
  // Each place, and the title and invented name that stand there alike.
  const struct {
    const char* place;
    std::function<std::string(const std::string&)> fit;
    std::string title;
    std::string invented;
    bool fence = true;  // false: fenced, the strip would take a role label as prose
  } places[] = {
      {"first of the lows",
       [](const std::string& n) { return Replaced(kRifter, "Damage Control II", n); },
       "Armor Buffer", "Obsidian Ward Lattice"},
      {"under the header above full lows",
       [](const std::string& n) {
         return Replaced(kRifter, "Solo AC]\n", "Solo AC]\n" + n + "\n");
       },
       "Shield Buffer", "Adaptive Plating Matrix"},
      {"last of the lows",
       [](const std::string& n) { return Replaced(kRifter, "200mm Steel Plates II", n); },
       "Cap Stable", "Vitrified Spall Liner"},
      {"alone where the mids go", [&](const std::string& n) { return Replaced(kRifter, mids, n); },
       "Tackle Section", "Ferrofluid Aegis Coil"},
      {"last rig", last_rig, "Speed Rigs", "Kinetic Ward Projector"},
      {"below the rigs", [](const std::string& n) { return kRifter + "\n" + n; }, "Brawl Range",
       "Small Hybrid Tuning Matrix"},
      {"below the rigs over a tip",
       [](const std::string& n) { return kRifter + "\n" + n + "\nOverheat once the scram lands."; },
       "Projectile Damage Focus", "Heavy Pulse Nosferatu Array"},
      {"in bold above the mids",
       [](const std::string& n) {
         return Replaced(kRifter, "II\n\n1MN", "II\n\n**" + n + "**\n1MN");
       },
       "Utility Mids", "Reactive Hull Lattice"},
      {"under a role label",
       [](const std::string& n) {
         return Replaced(kRifter, "Solo AC]\n",
                         "Solo AC]\n\xF0\x9F\x9B\xA1\xEF\xB8\x8F Tank:\n" + n + "\n");
       },
       "Armor Focus", "Reactive Armor Mesh", false},
  };
  for (const auto& p : places) {
    for (const std::string& name : {p.title, p.invented}) {
      SCOPED_TRACE(std::string(p.place) + ": " + name);
      ExpectNoted(p.fit(name), {name}, p.fence);
    }
  }
  // Sure: written as items, or between two modules of a rack with room. Fenced, the strip
  // takes the role label, so the answer shown is not the one written.
  const std::pair<std::string, bool> flagged[] = {
      {Replaced(kRifter, "Damage Control II", "Obsidian Ward Lattice II"), true},
      {kRifter + "\nSmall Hybrid Tuning Matrix x2", true},
      {Replaced(kRifter, "Initiated Compact Warp Scrambler", "Warp Disruptor - Initiated"), true},
      {Replaced(kRifter, "200mm Steel Plates II", "Modified Gyrostabilizer II"), true},
      {Replaced(kRifter, "Solo AC]\n",
                "Solo AC]\n\xF0\x9F\x9B\xA1\xEF\xB8\x8F Tank:\nReactive Armor Mesh II\n"),
       false},
      // A module the game removed, under its old name: the data holds it unpublished.
      {Replaced(kRifter, "200mm AutoCannon II, EMP S", "Armored Warfare Link - Passive Defense II"),
       true},
  };
  for (const auto& [fit, kept] : flagged) ExpectFlagged(fit, "", kept);
}

// A fit that fails for another reason is warned about and mended as ever; the line the
// reading could not place stays as written through the repair and is still named.
TEST_F(FitShapes, ALineNotPlacedStaysThroughTheRepairOfAFitThatFails) {
  const std::string fit =
      Replaced(kRifterOverCPU, "Solo AC]\n", "Solo AC]\nShield Buffer\n");
  const std::string answer = "Try this:\n\n" + fit + "\n\nFly safe.";
  const std::string note = NoteOf("Rifter", {"Shield Buffer"});
  const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
  EXPECT_TRUE(streamed.starts_with(answer +
                                   "\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by"))
      << streamed;
  EXPECT_EQ(streamed.find("Shield Buffer'"), streamed.find(note) + note.find("Shield Buffer'"))
      << "the warning quotes the line: " << streamed;
  const std::string whole = RunPipeline(Context::Background(), Input(answer, false));
  EXPECT_NE(whole.find("[Rifter, Solo AC]\nShield Buffer\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find(note), std::string::npos) << whole;
  EXPECT_EQ(whole.find("Fit validation failed"), std::string::npos) << whole;
  const std::vector<FitBlock> fits = ReadFitBlocks(whole, deps_->Tools.SDE.get());
  ASSERT_EQ(fits.size(), 1u) << whole;
  EXPECT_TRUE(Valid(fits[0].validator_text)) << whole;
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// A label that opens a rack again or names a role carries the fit on: the known module
// under it counts, and the rigs after it are read. Only one that offers alternatives ends it.
TEST_F(FitShapes, AKnownModuleUnderARoleLabelCounts) {
  const std::string rigs = "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
  for (const char* label : {"**High slots:**", "**Utility high:**", "**Neut:**",
                            "**High (utility):**", "Highs (utility):"}) {
    SCOPED_TRACE(label);
    // A fourth high on a hull of three, last or before the rigs (over the CPU as well). In
    // a fence the strip takes the label, a line of prose there.
    ExpectFlagged(kRifter + "\n\n" + label + "\nSmall Energy Nosferatu I", "", false);
    ExpectFlagged(Replaced(kRifter, rigs,
                           std::string(label) + "\nSmall Energy Nosferatu I\n\n" + rigs),
                  "", false);
  }
  ExpectFlagged(kRifter + "\n\nLow (speed):\nOverdrive Injector System I", "low slots over", false);
  // An invented name written as an item, alone under a role label.
  ExpectFlagged(Replaced(kRifter, "200mm Steel Plates II\n",
                         "200mm Steel Plates II\n\n**Repair:**\nSmall Armor Repairer III\n"),
                "", false);
  // Offered instead: no module of the fit.
  for (const char* label : {"Low slots (if you can fly T2):", "**Mids (cheaper option):**"}) {
    const std::string answer =
        "Try this:\n\n" + kRifter + "\n\n" + label + "\nDamage Control II\n\nFly safe.";
    for (const bool stream : {true, false}) {
      EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, stream)), answer) << label;
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// A strategic cruiser's racks are what its subsystems give: a Legion has room for three
// more lows and none for a third mid.
TEST_F(FitShapes, AStrategicCruisersRoomIsWhatItsSubsystemsGive) {
  const std::string legion(platform::TrimSpace(veskar::testing::kRealLegion));
  ASSERT_TRUE(Valid(legion));
  ExpectNoted(Replaced(legion, "Lasers]\n", "Lasers]\nArmor Buffer\n"), {"Armor Buffer"});
  ExpectNoted(Replaced(legion, "Afterburner II\n", "Afterburner II\nAdaptive Plating Matrix\n"),
              {"Adaptive Plating Matrix"});
  const std::string answer =
      "Try this:\n\n" +
      Replaced(legion, "Heat Sink II\nHeat Sink II",
               "Heat Sink II\nAdaptive Plating Matrix\nHeat Sink II") +
      "\n\nFly safe.";
  EXPECT_NE(RunPipeline(Context::Background(), Input(answer, true))
                .find("\n\n---\n⚠️ **Fit validation failed** — Legion: unknown module(s) "
                      "(not in SDE/ESI — likely fabricated): Adaptive Plating Matrix"),
            std::string::npos);
}

// Items the data holds but the game no longer has, and the tips a drone boat's drones carry.
TEST_F(FitShapes, RetiredItemsAreFlaggedAndDroneTipsAreNoted) {
  const std::string eccm = Replaced(Replaced(kRifter, "\nFleeting Compact Stasis Webifier", ""),
                                    "EMP S\n\nSmall", "EMP S\n\nECCM - Omni II\n\nSmall");
  const std::string nefantar = Replaced(kRifter, "[Rifter,", "[Nefantar Thrasher,");
  const struct {
    std::string fit;
    std::string footer;  // "" when legal
  } cases[] = {
      {eccm, "Rifter: unknown module(s)"},
      {nefantar, "Nefantar Thrasher: unknown ship"},
      {"```\n" + kWorm + "\nWarrior Prime Swarm x3\nDrone Aggression Passive\n```",
       "Worm: unknown module(s)"},
  };
  const sde::SDE* sde = deps_->Tools.SDE.get();
  for (const auto& c : cases) {
    const std::string answer = "Try this:\n\n" + c.fit + "\n\nFly safe.";
    SCOPED_TRACE(answer);
    const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
    EXPECT_TRUE(
        streamed.starts_with(answer + "\n\n---\n⚠️ **Fit validation failed** — " + c.footer))
        << streamed;
  }
  // Fenced: outside a fence, two blank lines end a fit, and the export writes two above the
  // drones. A tip that gives an order is prose; one that does not may be a drone's name.
  ExpectNoted("```\n" + kWorm + "\nDrone Aggression Passive\nRecall Before Warp Out\n```",
              {"Drone Aggression Passive"}, false);
  // The retired module's group of its own is no end of the fit: the rigs below it are read.
  const std::vector<FitBlock> blocks = ReadFitBlocks(eccm, sde);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(std::find(blocks[0].modules.begin(), blocks[0].modules.end(),
                      "Small Projectile Burst Aerator I"),
            blocks[0].modules.end());
}

// A hull the static data lacks is no ship to fit: streamed, a footer names it; whole, no
// rule can mend it, and given the same answer back the model's repair ends as the refusal.
TEST_F(RealGuards, AFitForAnUnknownHullIsIllegal) {
  const std::string fit = Replaced(kRifter, "[Rifter,", "[Rifter Fleet Issue,");
  const std::string answer = "Fly this:\n\n" + fit + "\n\nKeep range tight.";
  const std::string streamed = RunPipeline(Context::Background(), Input(answer, true));
  EXPECT_EQ(streamed,
            answer +
                "\n\n---\n⚠️ **Fit validation failed** — Rifter Fleet Issue: unknown "
                "ship: the static data has no hull named 'Rifter Fleet Issue'; the "
                "header must name the hull the modules are fitted to\n_Run `/ask fix "
                "it` for a corrected version._");
  chat_->Enqueue(ScriptedChat::Text(answer));
  const std::string whole = RunPipeline(Context::Background(), Input(answer, false));
  EXPECT_TRUE(whole.starts_with("I couldn't produce a valid **Rifter Fleet Issue** fit")) << whole;
  EXPECT_NE(whole.find("\n- unknown ship: the static data has no hull named"), std::string::npos)
      << whole;
  EXPECT_TRUE(whole.ends_with("<!-- fit-repair-hard-block -->")) << whole;
  EXPECT_EQ(chat_->CallCount(), 1u);
}

// A second fit is its own fit, whatever the brackets of its name: the lines under it are
// never counted into the fit above.
TEST_F(RealGuards, ASecondFitUnderAnyNameIsItsOwnFit) {
  const std::string tackle =
      "[Rifter, [Cheap Tackle]\nDamage Control I\nNanofiber Internal Structure I\n\n"
      "Warp Scrambler I\nStasis Webifier I";
  ASSERT_TRUE(Valid(tackle));
  const std::string answers[] = {
      "Two fits:\n\n```\n" + kRifter + "\n\n" + tackle + "\n```\n\nFly them in pairs.",
      "Two fits:\n\n" + kRifter + "\n\n" + tackle + "\n\nFly them in pairs.",
      AnswerWith({kRifter, Replaced(kRifter, "[Rifter, Solo AC]", "[Rifter, [Solo Brawler]")}),
      "```\n" + kRifter + "\n\n" + Replaced(kRifter, "[Rifter, Solo AC]", "[Rifter, [[Solo]] B]") +
          "\n```",
  };
  for (const std::string& answer : answers) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(answer + (stream ? "\n(streamed)" : "\n(whole)"));
      platform::ScopedCaptureLog log;
      EXPECT_EQ(RunPipeline(Context::Background(), Input(answer, stream)), answer)
          << log.sink().Dump();
      EXPECT_EQ(log.sink().Find("post_stream_validate_silent_pass").size(), 2u)
          << log.sink().Dump();
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

TEST_F(RealGuards, WhatNoRuleFixesGoesToTheModel) {
  const std::string answer = AnswerWith({kRifterOldName});
  chat_->Enqueue(ScriptedChat::Text(AnswerWith({kRifter})));
  const std::string out = RunPipeline(Context::Background(), Input(answer, false));
  ASSERT_EQ(chat_->CallCount(), 1u);
  const std::string request = chat_->Calls()[0].messages.back()["content"];
  EXPECT_TRUE(
      request.starts_with("The following fit failed validation. Validator output:\n\n"
                          "Fit #1 (Rifter):\nSTATUS: INVALID"))
      << request;
  EXPECT_NE(request.find("Energized Adaptive Nano Membrane II"), std::string::npos);
  EXPECT_NE(request.find("  Canonical SDE alternatives (did you mean?):\n    - \"Energized "
                         "Adaptive Nano Membrane II\" → "),
            std::string::npos)
      << request;
  EXPECT_TRUE(out.starts_with(std::string(platform::TrimSpace(AnswerWith({kRifter}))) +
                              "\n\n<!-- fit-repair-done -->"))
      << out;
}

class RealItemNames : public veskar::testing::RealFitSuite {};

// Whatever a fit holds reads as a module: every published ship, module, charge, drone and
// subsystem name, alone, counted or switched off, is the item the data knows, and without
// static data it is written as one, so a fit of real names is never taken for prose.
TEST_F(RealItemNames, EveryPublishedItemNameReadsAsAnItem) {
  sde::Statement st = raw_->Prepare(
      "SELECT t.typeName FROM invTypes t JOIN invGroups g ON g.groupID = t.groupID "
      "WHERE t.published = 1 AND g.categoryID IN (6, 7, 8, 18, 32)");
  std::vector<std::string> names;
  while (st.Step() == sde::Statement::StepResult::kRow) names.push_back(st.Text(0).value_or(""));
  ASSERT_GT(names.size(), 5000u);
  // One read of them all, a blank line between two, so that no line reads by its neighbours.
  std::vector<std::string> text;
  for (const std::string& name : names) {
    for (std::string line : {name, name + " x5", "  " + name + " /OFFLINE"}) {
      text.push_back(std::move(line));
      text.emplace_back();
    }
  }
  const std::vector<std::string_view> lines(text.begin(), text.end());
  FitLineReader with(deps_.SDE.get());
  FitLineReader without(nullptr);
  const std::vector<LineReading> known = with.Read(lines);
  const std::vector<LineReading> written = without.Read(lines);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    const bool item = known[i].kind == LineKind::kModule && known[i].type_id != 0 &&
                      written[i].kind == LineKind::kModule;
    if (!item && ++wrong <= 20) ADD_FAILURE() << lines[i];
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace veskar::guards
