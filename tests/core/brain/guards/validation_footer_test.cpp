/*
 * Tests the footer added after answers that contain fits. FormatInvalidWarning turns a validator
 * report into a one-line warning. FormatUnplacedNote names lines that match no item.
 * MaybeValidateFittingFooter reads each fit block, validates it and appends warnings and notes in
 * block order. It skips a fit the turn already validated, turns where get_fits supplied fits, and
 * answers citing a community fit link. FitGuardSuite supplies canned fits, answer builders and
 * message helpers. Most cases also assert exactly which post_stream_validate event was logged.
 */
#include "core/brain/guards/validation_footer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/brain/guards/guards.h"
#include "core/brain/guards/tables.h"
#include "core/brain/guards/validation_footer_internal.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "tests/core/brain/guards/fit_guard_suite.h"
#include "tests/fakes/fake_chat.h"
#include "tests/support/cancel_on_log.h"

namespace veskar::guards {
namespace {

using nlohmann::json;
using platform::Context;

// Every failure warning ends with this hint to ask for a corrected version.
constexpr std::string_view kRunFix = "\n_Run `/ask fix it` for a corrected version._";

// Expected warning: a rule, the warning heading, the ship and text, then kRunFix.
std::string Warning(std::string_view ship, std::string_view text) {
  return "\n\n---\n⚠️ **Fit validation failed** — " + std::string(ship) + ": " +
         std::string(text) + std::string(kRunFix);
}

// Appended after the bullets so the parser must stop at a non-bullet line.
const std::string kNote = "Note: skill profile = all V. Data: SDE.";

// Mimics validator output. The status count equals the number of bullets, which follow a
// VIOLATIONS: line and end with kNote.
std::string InvalidReport(const std::vector<std::string>& bullets) {
  std::string out = "STATUS: INVALID (" + std::to_string(bullets.size()) +
                    " violation(s)) — Rifter\n\nCPU: 1.0 / 162.5 tf\n\nVIOLATIONS:";
  for (const std::string& b : bullets) out += "\n• " + b;
  return out + "\n" + kNote;
}

// Only the first non-empty bullet after VIOLATIONS: is shown. The others add "(+N more
// violation)", plural above one. Bullets before that line or after the unresolved-modules line are
// ignored, and a skipped empty bullet is not counted.
TEST(FormatInvalidWarningTest, FirstViolationAndCount) {
  struct Case {
    const char* name;
    std::string report;
    std::string want;
  };
  const Case cases[] = {
      {"one", InvalidReport({"CPU over by 3.2 tf (165.7/162.5 tf)."}),
       Warning("Rifter", "CPU over by 3.2 tf (165.7/162.5 tf).")},
      {"two", InvalidReport({"hi slots over: 4 used, 3 available.", "low slots over: 5 used."}),
       Warning("Rifter", "hi slots over: 4 used, 3 available. (+1 more violation)")},
      {"four", InvalidReport({"a", "b", "c", "d"}), Warning("Rifter", "a (+3 more violations)")},
      {"an empty first bullet gives way to the next",
       InvalidReport({"", "rig slots over: 4 used, 3 available."}),
       Warning("Rifter", "rig slots over: 4 used, 3 available.")},
      {"the unresolved list ends the bullets",
       "STATUS: INVALID (1 violation(s)) — Rifter\n\nVIOLATIONS:\n• unknown module(s) (not in "
       "SDE/ESI — likely fabricated): Foo\nUnresolved modules (not counted): Foo\n• not counted",
       Warning("Rifter", "unknown module(s) (not in SDE/ESI — likely fabricated): Foo")},
      {"bullets only after the violations line",
       "STATUS: INVALID (1 violation(s)) — Rifter\n• before\n\nVIOLATIONS:\n• after\n" + kNote,
       Warning("Rifter", "after")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatInvalidWarning(c.report, "Rifter"), c.want) << c.name;
  }
}

// Wording switches between singular and plural. Each line is quoted as written.
TEST(FormatUnplacedNoteTest, NamesEachLineAsWrittenAndCountsWhatItLeavesOut) {
  EXPECT_EQ(FormatUnplacedNote("Rifter", {"Shield Buffer"}),
            "\n\n---\nℹ️ **Not in the game data** — Rifter: 'Shield Buffer'. Read as "
            "a note, not as a module: no item has this name.");
  EXPECT_EQ(FormatUnplacedNote("Rifter", {"Shield Buffer", "Obsidian Ward Lattice"}),
            "\n\n---\nℹ️ **Not in the game data** — Rifter: 'Shield Buffer', "
            "'Obsidian Ward Lattice'. Read as notes, not as modules: no item has these names.");
  std::vector<std::string> many;
  // kNotedLinesShown + 3 lines, so the last listed index is kNotedLinesShown - 1 and exactly 3 are
  // reported as left out.
  for (std::size_t i = 0; i < kNotedLinesShown + 3; ++i) {
    many.push_back("Line " + std::to_string(i));
  }
  const std::string note = FormatUnplacedNote("Thorax", many);
  const std::string last = "'Line " + std::to_string(kNotedLinesShown - 1) + "'. ";
  EXPECT_NE(note.find(last), std::string::npos) << note;
  EXPECT_EQ(note.find("'Line " + std::to_string(kNotedLinesShown) + "'"), std::string::npos);
  EXPECT_TRUE(note.ends_with(" 3 more such lines are not listed.")) << note;
}

// Reuses the suite's deps, canned fits and Input builder.
class ValidationFooterTest : public FitGuardSuite {};

TEST_F(ValidationFooterTest, SkipsAndOutcomes) {
  const std::string invalid_answer = AnswerWith({kOverCPURifter});
  const std::string warned = invalid_answer + Warning("Rifter", kOverCPUViolation);
  struct Case {
    const char* name;
    std::string answer;
    std::vector<json> turn;  // after the user's question
    std::string want;
    std::string event;  // the one guard event logged, "" for none
    // False clears Deps to test the no-deps skip.
    bool with_deps = true;
  };
  // Skipping needs a VALID result for the same fit this turn, given as a streamed eft_text or a
  // recovered fenced eft_block, even before a nudge. A VALID result for another fit, or a call
  // without a fit, still gets checked. get_fits skips only when it returned fits or a
  // nearest-match note; an empty result or tool error does not. Community fit hosts and killboard
  // kill pages skip; a related-kills page does not. An unknown hull is invalid, and a single entry
  // is no fit.
  const Case cases[] = {
      {"empty answer", "", {}, "", ""},
      {"already warned", warned, {}, warned, ""},
      {"this fit validated VALID this turn (stream form)",
       invalid_answer,
       {StreamCall("c1", "validate_fitting", {{"eft_text", kOverCPURifter}}),
        ToolResult("c1", "STATUS: VALID — Rifter")},
       invalid_answer,
       "post_stream_validate_skipped_already_validated"},
      {"this fit validated VALID this turn (recovered form), nudge after it",
       invalid_answer,
       {RecoveredCall("validate_fitting", {{"eft_block", "```\n" + kOverCPURifter + "\n```"}}),
        ToolResult("", "STATUS: VALID — Rifter"), UserMessage(kNudgeMessage)},
       invalid_answer,
       "post_stream_validate_skipped_already_validated"},
      {"validated INVALID this turn and shown anyway",
       invalid_answer,
       {StreamCall("c1", "validate_fitting", {{"eft_text", kOverCPURifter}}),
        ToolResult("c1", InvalidReport({kOverCPUViolation}))},
       warned,
       "post_stream_validate_invalid"},
      {"another fit validated VALID this turn",
       invalid_answer,
       {StreamCall("c1", "validate_fitting", {{"eft_text", kLegalRifter}}),
        ToolResult("c1", "STATUS: VALID — Rifter")},
       warned,
       "post_stream_validate_invalid"},
      {"a validation without a fit",
       invalid_answer,
       {StreamCall("c1", "validate_fitting"), ToolResult("c1", "STATUS: VALID — Rifter")},
       warned,
       "post_stream_validate_invalid"},
      {"validated in an earlier turn", invalid_answer, {}, warned, "post_stream_validate_invalid"},
      {"get_fits handed over fits",
       invalid_answer,
       {StreamCall("c1", "get_fits"), ToolResult("c1", "FOUND 2 community fits for Rifter")},
       invalid_answer,
       "post_stream_validate_skipped_get_fits_called"},
      {"get_fits noted relaxed filters",
       invalid_answer,
       {RecoveredCall("get_fits"), ToolResult("", "NOTE: no exact match; nearest fits")},
       invalid_answer,
       "post_stream_validate_skipped_get_fits_called"},
      {"get_fits found nothing: a theorycrafted fit is checked",
       invalid_answer,
       {StreamCall("c1", "get_fits"), ToolResult("c1", "NO FITS FOUND for Rifter")},
       warned,
       "post_stream_validate_invalid"},
      {"get_fits failed: checked",
       invalid_answer,
       {StreamCall("c1", "get_fits"), ToolResult("c1", "tool error: timeout")},
       warned,
       "post_stream_validate_invalid"},
      {"community host cited",
       invalid_answer + "\nFrom https://eveworkbench.com/fitting/x",
       {},
       invalid_answer + "\nFrom https://eveworkbench.com/fitting/x",
       "post_stream_validate_skipped_community_fit_url_cited"},
      {"killboard kill page cited",
       invalid_answer + "\nSeen on zkillboard.com/kill/123456/",
       {},
       invalid_answer + "\nSeen on zkillboard.com/kill/123456/",
       "post_stream_validate_skipped_community_fit_url_cited"},
      {"a related-kills page is no community fit",
       invalid_answer + "\nhttps://zkillboard.com/related/30002187/202401011200/",
       {},
       invalid_answer + "\nhttps://zkillboard.com/related/30002187/202401011200/" +
           Warning("Rifter", kOverCPUViolation),
       "post_stream_validate_invalid"},
      {"no fit block", "Fly a Rifter with autocannons.", {}, "Fly a Rifter with autocannons.", ""},
      {"no deps",
       invalid_answer,
       {},
       invalid_answer,
       "post_stream_validate_skipped_no_deps",
       false},
      {"legal fit passes silently",
       AnswerWith({kLegalRifter}),
       {},
       AnswerWith({kLegalRifter}),
       "post_stream_validate_silent_pass"},
      {"one violation", invalid_answer, {}, warned, "post_stream_validate_invalid"},
      {"an unknown hull is an illegal fit",
       "[Rifterr, X]\nDamage Control II\nGyrostabilizer II",
       {},
       "[Rifterr, X]\nDamage Control II\nGyrostabilizer II\n\n---\n\u26a0\ufe0f **Fit validation "
       "failed** \u2014 Rifterr: unknown ship: the static data has no hull named 'Rifterr'; the "
       "header must name the hull the modules are fitted to\n_Run `/ask fix it` for a corrected "
       "version._",
       "post_stream_validate_invalid"},
      {"one entry is no fit",
       "[Rifter, X]\nDamage Control II",
       {},
       "[Rifter, X]\nDamage Control II",
       ""},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    GuardInput in = Input(c.answer);
    for (const json& m : c.turn) in.Messages.push_back(m);
    if (!c.with_deps) in.Deps = nullptr;
    EXPECT_EQ(MaybeValidateFittingFooter(Context::Background(), in), c.want) << c.name;
    std::vector<std::string> events;
    for (const platform::Record& r : log.sink().Records()) {
      // rfind at position 0 tests the prefix, keeping only this guard's events.
      if (r.message.rfind("post_stream_validate", 0) == 0) events.push_back(r.message);
    }
    // An empty expected event means the guard logged nothing of its own.
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty()) << c.name << "\n" << log.sink().Dump();
    } else {
      EXPECT_EQ(events, std::vector<std::string>{c.event}) << c.name << "\n" << log.sink().Dump();
    }
  }
}

// A line the reading could not place is named in a note after its fit: after the warning
// when the fit fails, and also where the fit is not validated again.
TEST_F(ValidationFooterTest, ALineNotPlacedIsNamedAfterItsFit) {
  // Inserts a bold title line under the header, which matches no item and so must be named in a
  // note.
  const auto with_title = [](const std::string& fit) {
    return platform::ReplaceFirst(fit, "Solo AC]\n", "Solo AC]\n**Shield Buffer**\n");
  };
  const std::string note =
      "\n\n---\nℹ️ **Not in the game data** — Rifter: 'Shield Buffer'. Read as a "
      "note, not as a module: no item has this name.";
  const std::string legal = AnswerWith({with_title(kLegalRifter)});
  const std::string invalid = AnswerWith({with_title(kOverCPURifter)});
  const std::string two = AnswerWith({with_title(kLegalRifter), with_title(kOverCPURifter)});
  struct Case {
    const char* name;
    std::string answer;
    std::vector<json> turn;
    std::string want;
  };
  // A failing fit gets its warning first and then its note. With two fits, each gets its own
  // footer pieces in block order. A fit validated this turn still gets its note. An answer already
  // ending in the note is left as is.
  const Case cases[] = {
      {"legal", legal, {}, legal + note},
      {"invalid: the warning, then the note", invalid, {},
       invalid + Warning("Rifter", kOverCPUViolation) + note},
      {"each fit its own, in order", two, {},
       two + note + Warning("Rifter", kOverCPUViolation) + note},
      {"validated this turn",
       invalid,
       {StreamCall("c1", "validate_fitting", {{"eft_text", kOverCPURifter}}),
        ToolResult("c1", "STATUS: VALID — Rifter")},
       invalid + note},
      {"noted already", legal + note, {}, legal + note},
  };
  for (const Case& c : cases) {
    GuardInput in = Input(c.answer);
    for (const json& m : c.turn) in.Messages.push_back(m);
    EXPECT_EQ(MaybeValidateFittingFooter(Context::Background(), in), c.want) << c.name;
  }
}

// This fit breaks three rules. The warning shows the first in full, with its top consumers, and
// counts the other two.
TEST_F(ValidationFooterTest, CountsFurtherViolations) {
  const std::string answer = AnswerWith({kSlotAndGroupRifter});
  platform::ScopedCaptureLog log;
  const std::string out = MaybeValidateFittingFooter(Context::Background(), Input(answer));
  EXPECT_EQ(out, answer + Warning("Rifter",
                                  "CPU over by 32.8 tf (195.2/162.5 tf). Top consumers: 'Damage "
                                  "Control II' (30.0 tf), 'Damage Control II' (30.0 tf), "
                                  "'Gyrostabilizer II' (30.0 tf). Remove or downgrade one of "
                                  "these. (+2 more violations)"));
  const auto invalid = log.sink().Find("post_stream_validate_invalid");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].Find("ship")->String(), "Rifter");
  // Log fields come back as strings, so the module count is compared as "13".
  EXPECT_EQ(invalid[0].Find("modules")->String(), "13");
}

// A request that ends between two fits: the second is no longer read, so neither looked
// up nor reported.
TEST_F(ValidationFooterTest, ARequestThatEndsStopsReadingTheFits) {
  // The first fit fails on CPU and the second on slots and groups. Only the first report should
  // ever appear.
  const std::string fits = AnswerWith({kOverCPURifter, kSlotAndGroupRifter});
  auto [ctx, end] = platform::WithCancel(Context::Background());
  // Ends the context as soon as the first invalid event is logged, so the loop sees the
  // cancellation before the second fit.
  veskar::testing::CancelOnLog on_report(end, {"post_stream_validate_invalid"});
  const std::string out = MaybeValidateFittingFooter(ctx, Input(fits));
  std::vector<std::string> reports = on_report.Messages();
  std::erase_if(reports,
                [](const std::string& m) { return !m.starts_with("post_stream_validate"); });
  EXPECT_EQ(reports, std::vector<std::string>{"post_stream_validate_invalid"});
  // The second fit's CPU figure is missing, so its warning was never appended.
  EXPECT_EQ(out.find("Rifter: CPU over by 32.8"), std::string::npos) << out;
}

// The legal fit between two invalid ones adds nothing, so the second warning follows the first
// directly.
TEST_F(ValidationFooterTest, TwoInvalidFitsInBlockOrder) {
  const std::string fits = AnswerWith({kOverCPURifter, kLegalWorm, kSlotAndGroupRifter});
  const std::string out = MaybeValidateFittingFooter(Context::Background(), Input(fits));
  ASSERT_EQ(out.rfind(fits, 0), 0u);
  const std::string tail = out.substr(fits.size());
  const std::string first = Warning("Rifter", kOverCPUViolation);
  ASSERT_EQ(tail.rfind(first, 0), 0u) << tail;
  EXPECT_EQ(tail.substr(first.size())
                .rfind("\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by 32.8", 0),
            0u)
      << tail;
}

// Without splitting, the merged block would fail; two silent passes prove each option was checked
// alone.
TEST_F(ValidationFooterTest, MergedOptionsAreValidatedOneByOne) {
  // Fences and headings between the fits are no stop lines, so both fits come in one
  // strict block; merged they would hold two damage controls.
  const std::string answer = "```\n" + kLegalRifter + "\n```\n\n### Option 2\n```\n" +
                             kLegalRifter + "\n```\nBoth are cheap.";
  platform::ScopedCaptureLog log;
  EXPECT_EQ(MaybeValidateFittingFooter(Context::Background(), Input(answer)), answer);
  EXPECT_EQ(log.sink().Find("post_stream_validate_silent_pass").size(), 2u) << log.sink().Dump();
}

// Every fence loses the prose inside it, not only the first that changed.
TEST_F(ValidationFooterTest, ProseInsideAFitGoesProseAfterItStays) {
  // Adds a prose line inside each fence before a blank-line rack break, which the guard must
  // strip.
  std::string rifter = kLegalRifter;
  rifter.insert(rifter.find("\n\n1MN"), "\nThis fit tanks well.");
  std::string worm = kLegalWorm;
  worm.insert(worm.find("\n\n1MN"), "\nCap stable.");
  const auto answer_with = [](const std::string& first, const std::string& second) {
    return "## Rifter\n```\n" + first + "\n```\n\n- Kite at scram range.\n\n## Worm\n```\n" +
           second + "\n```\nOverheat when it matters.\n";
  };
  // A fence that loses its prose keeps one blank line between racks.
  std::string worm_stripped = kLegalWorm;
  // kLegalWorm holds two blank lines before the Hobgoblin line. Once its fence is rewritten they
  // collapse to one, so the expected Worm text differs there.
  worm_stripped.replace(worm_stripped.find("\n\n\nHobgoblin"), 3, "\n\n");
  platform::ScopedCaptureLog log;
  EXPECT_EQ(MaybeValidateFittingFooter(Context::Background(), Input(answer_with(rifter, worm))),
            answer_with(kLegalRifter, worm_stripped));
  EXPECT_TRUE(log.sink().Has("fit_repair_prose_stripped"));
  EXPECT_EQ(log.sink().Find("post_stream_validate_silent_pass").size(), 2u) << log.sink().Dump();
}

// Saying "alpha clone" in the question changes nothing; only the AlphaClone flag adds the
// alpha-clone check.
TEST_F(ValidationFooterTest, ValidatesForTheAlphaFlagOnly) {
  const std::string answer = AnswerWith({kLegalRifter});
  GuardInput in = Input(answer, "fit for an alpha clone please");
  platform::ScopedCaptureLog log;
  EXPECT_EQ(MaybeValidateFittingFooter(Context::Background(), in), answer);
  in.AlphaClone = true;
  const std::string out = MaybeValidateFittingFooter(Context::Background(), in);
  EXPECT_NE(out.find("⚠️ **Fit validation failed** — Rifter: alpha-clone restricted"),
            std::string::npos)
      << out;
}

TEST_F(ValidationFooterTest, AValidatorErrorIsLoggedAndGivesNoWarning) {
  // Copies the suite's deps so clearing the client here leaves the shared deps intact.
  auto deps = std::make_shared<bootstrap::Deps>(*deps_);
  deps->Tools.Client = nullptr;  // dispatch refuses the validator without a client
  GuardInput in = Input(AnswerWith({kOverCPURifter}));
  in.Deps = deps;
  platform::ScopedCaptureLog log;
  // A validator error leaves the answer unchanged and logs one warn event with the ship and the
  // error text.
  EXPECT_EQ(MaybeValidateFittingFooter(Context::Background(), in), in.Response);
  const auto failed = log.sink().Find("post_stream_validate_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, platform::LogLevel::kWarn);
  EXPECT_EQ(failed[0].Find("ship")->String(), "Rifter");
  EXPECT_EQ(failed[0].Find("error")->String(),
            "validate_fitting: tool dependencies have no HTTP client");
}

// Even when streaming, the pipeline still appends the footer.
TEST_F(ValidationFooterTest, AStreamedAnswerGetsTheWarningThroughThePipeline) {
  GuardInput in = Input(AnswerWith({kOverCPURifter}));
  in.Stream = true;
  const std::string out = RunPipeline(Context::Background(), in);
  EXPECT_NE(out.find(Warning("Rifter", kOverCPUViolation)), std::string::npos) << out;
}

// A fit written without a fence ends where the first group of lines names no item: the
// advice after it stays as written and is never read as modules, in the streamed path
// (the footer alone) and in the whole-answer path (repair loop, then footer).
TEST_F(ValidationFooterTest, AnUnfencedFitEndsAtItsFirstProseGroup) {
  const std::string advice = "\n\nOverheat guns\nOrbit at 500m\nUse Void ammo\n\nGood hunting!";
  const std::string misspelt = [] {
    std::string fit = kLegalRifter;
    // 17 is the length of "Gyrostabilizer II"; one letter is dropped.
    fit.replace(fit.find("Gyrostabilizer II"), 17, "Gyrostablizer II");
    return fit;
  }();
  const std::string unknown_warning =
      Warning("Rifter", "unknown module(s) (not in SDE/ESI — likely fabricated): Gyrostablizer II");
  const std::string done = "\n\n<!-- fit-repair-done -->";
  struct Case {
    const char* name;
    std::string answer;
    bool stream;
    std::string want;
  };
  const Case cases[] = {
      {"legal fit, advice after it (streamed)", "Try this:\n\n" + kLegalRifter + advice, true,
       "Try this:\n\n" + kLegalRifter + advice},
      {"legal fit, advice after it (whole answer)", "Try this:\n\n" + kLegalRifter + advice, false,
       "Try this:\n\n" + kLegalRifter + advice},
      {"misspelt module, advice after it (streamed)", "Try this:\n\n" + misspelt + advice, true,
       "Try this:\n\n" + misspelt + advice + unknown_warning},
      {"misspelt module, advice after it (whole answer)", "Try this:\n\n" + misspelt + advice,
       false, "Try this:\n\n" + kLegalRifter + advice + done},
      {"misspelt module at the end (whole answer)", "Try this:\n\n" + misspelt, false,
       "Try this:\n\n" + kLegalRifter + done},
      {"an empty-slot group belongs to the fit (streamed)",
       "Try this:\n\n" + kLegalRifter + "\n\n[Empty Rig slot]" + advice, true,
       "Try this:\n\n" + kLegalRifter + "\n\n[Empty Rig slot]" + advice},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    GuardInput in = Input(c.answer);
    in.Stream = c.stream;
    auto chat = std::make_shared<testing::ScriptedChat>();
    in.Chat = chat;
    EXPECT_EQ(RunPipeline(Context::Background(), in), c.want) << c.name << log.sink().Dump();
    EXPECT_FALSE(log.sink().Has("fit_repair_prose_stripped")) << c.name;
    // A new chat per case shows that no path here reached the model.
    EXPECT_EQ(chat->CallCount(), 0u) << c.name;
  }
}

// An answer the loop settled carries its marker on a line apart, which no fit reader
// takes for a module, so the settled fit gets no warning after it.
TEST_F(ValidationFooterTest, TheRepairMarkerIsNoModuleLine) {
  // Both markers, after one or two line feeds, must leave a legal fit without a footer.
  for (std::string_view marker : {"<!-- fit-repair-done -->", "<!-- fit-repair-hard-block -->"}) {
    for (std::string_view gap : {"\n", "\n\n"}) {
      const std::string answer =
          "Try this:\n\n" + kLegalRifter + std::string(gap) + std::string(marker);
      EXPECT_EQ(MaybeValidateFittingFooter(Context::Background(), Input(answer)), answer)
          << marker << " after " << gap.size() << " line feed(s)";
    }
  }
}

}  // namespace
}  // namespace veskar::guards
