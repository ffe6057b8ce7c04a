/*
 * Tests the fit repair guard, where MaybeFitRepairLoop takes a guard input (answer, user question,
 * turn messages, deps, chat, toggles) and returns one of four results. It returns the answer
 * unchanged, mends it by rules with a done marker, replaces it with one model reply plus that
 * marker, or swaps it for refusal prose with a hard-block marker. The first suite drives it
 * through a ScriptedChat and a captured log, comparing both the returned text and the order of
 * fit_repair_ events. The second suite checks the texts it builds: SDE suggestions under the
 * unknown-module line, the repair request sent to the model, and the refusal prose. Fits such as
 * kLegalRifter and helpers such as AnswerWith, Input and sde() come from FitGuardSuite.
 */
#include "core/brain/guards/fit_repair_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/brain/guards/fit_reading.h"
#include "core/brain/guards/fit_repair_loop_internal.h"
#include "core/brain/guards/guards.h"
#include "core/brain/guards/validator_report.h"
#include "core/tools/fit_report.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tests/core/brain/guards/fit_guard_suite.h"
#include "tests/fakes/fake_chat.h"
#include "tests/fakes/fake_esi.h"
#include "tests/support/black_hole.h"
#include "tests/support/cancel_on_log.h"

namespace veskar::guards {
namespace {

using nlohmann::json;
using platform::Context;
using testing::ScriptedChat;

// Appended after a repaired answer; an answer that already ends with it passes through untouched,
// as the "already repaired" gate shows.
const std::string kDone = "\n\n<!-- fit-repair-done -->";
// Appended after a refusal; like kDone, it makes a later run leave the answer alone.
const std::string kHardBlock = "\n\n<!-- fit-repair-hard-block -->";

// An old module name that no longer exists and that nothing in the shelf resembles, so no
// rule can repair the fit.
const std::string kUnknownRifter = [] {
  // The replace length 21 is the length of "200mm Steel Plates II", so the whole plate name is
  // swapped for one the shelf has no near match for; this relies on kLegalRifter holding that
  // line.
  std::string fit = kLegalRifter;
  fit.replace(fit.find("200mm Steel Plates II"), 21, "Energized Adaptive Nano Membrane II");
  return fit;
}();
// A drone fit carrying a Drone Damage Amplifier II, with unknown low and high modules, so the
// validator marks it invalid and the model is asked; ADroneBoatKeepsItsAmplifier uses it.
const std::string kUnknownGila =
    "[Gila, Drones]\nDrone Damage Amplifier II\nDamage Control II\nEnergized Adaptive Nano "
    "Membrane II\n\n10MN Afterburner II\nWarp Scrambler II\n\nSmall Energy Nosferatu II\n\n\n"
    "Hammerhead II x2";
// A second hull that validates as written, used where a reply must keep a fit it was not asked to
// mend, or must not add a hull.
const std::string kLegalVexor =
    "[Vexor, Drones]\nDrone Damage Amplifier II\nDamage Control II\n\n10MN Afterburner II\n"
    "Warp Scrambler II";

// A reply replaces the answer as the model wrote it, trimmed.
std::string Trimmed(const std::string& text) { return std::string(platform::TrimSpace(text)); }

// Keeps only the loop's outcome events: a message must start with fit_repair_ (rfind at position 0
// is a prefix test). Prose stripping and every per-rule message naming a downgrade, removal or
// remove are dropped, so the expected event lists do not change with which rules fired.
std::vector<std::string> GuardEvents(platform::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const platform::Record& r : sink.Records()) {
    if (r.message.rfind("fit_repair_", 0) == 0 && r.message != "fit_repair_prose_stripped" &&
        r.message.find("_downgrade") == std::string::npos &&
        r.message.find("_removal") == std::string::npos &&
        r.message.find("_remove") == std::string::npos) {
      out.push_back(r.message);
    }
  }
  return out;
}

// Each test gets one shared scripted chat, so CallCount over a whole test counts every model
// request the loop made.
class FitRepairLoopTest : public FitGuardSuite {
 protected:
  // Builds the suite's input and attaches chat_; tests that want a chat per case overwrite in.Chat
  // afterwards.
  GuardInput LoopInput(std::string answer, std::string user = "Give me a fit") {
    GuardInput in = Input(std::move(answer), std::move(user));
    in.Chat = chat_;
    return in;
  }
  // Runs the validator on one block with the same tool deps the loop sees, so expected reports and
  // refusals match the loop's own text; alpha selects the alpha-clone check.
  std::string Report(const std::string& block, bool alpha = false) {
    return ValidateBlock(Context::Background(), &deps_->Tools, block, alpha).report;
  }
  std::shared_ptr<ScriptedChat> chat_ = std::make_shared<ScriptedChat>();
};

// Every case here must return the answer byte for byte and never reach the model.
TEST_F(FitRepairLoopTest, Gates) {
  const std::string invalid = AnswerWith({kUnknownRifter});
  struct Case {
    const char* name;
    std::string answer;
    std::vector<json> turn;
    std::vector<std::string> events;
    bool with_deps = true;
    bool with_chat = true;
    // nullopt leaves the loop at its default, which the other cases show is on.
    std::optional<std::map<std::string, bool>> toggles = std::nullopt;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"switched off",
       invalid,
       {},
       {},
       true,
       true,
       std::map<std::string, bool>{{"fit_repair_loop", false}}},
      {"already repaired", invalid + kDone, {}, {}},
      {"already refused", invalid + kHardBlock, {}, {}},
      {"get_fits handed over fits",
       invalid,
       {StreamCall("c1", "get_fits"), ToolResult("c1", "FOUND 3 community fits")},
       {"fit_repair_skipped_get_fits_called"}},
      {"community host cited",
       invalid + "\nhttps://abysstracker.com/fits/1",
       {},
       {"fit_repair_skipped_community_fit_url_cited"}},
      {"no fit block", "Fly a Rifter.", {}, {}},
      {"no deps", invalid, {}, {"fit_repair_skipped_no_deps"}, false},
      {"no chat", invalid, {}, {"fit_repair_skipped_no_chat"}, true, false},
  };
  // A fresh capture per case keeps one case's events out of the next case's list.
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    GuardInput in = LoopInput(c.answer);
    for (const json& m : c.turn) in.Messages.push_back(m);
    if (!c.with_deps) in.Deps = nullptr;
    if (!c.with_chat) in.Chat = nullptr;
    in.Toggles = c.toggles;
    EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), in), c.answer) << c.name;
    EXPECT_EQ(GuardEvents(log.sink()), c.events) << c.name << "\n" << log.sink().Dump();
    // A gated answer also keeps its prose: stripping happens only once the loop runs.
    EXPECT_FALSE(log.sink().Has("fit_repair_prose_stripped")) << c.name;
  }
  // Summed over all cases, zero calls proves no gate lets the model be asked.
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Every case carries a get_fits call that found nothing, showing such a call does not gate the
// loop, while fits that already validate need no model.
TEST_F(FitRepairLoopTest, RuleOutcomesNeedNoModel) {
  std::string with_prose = kLegalRifter;
  // "\n\n1MN" is the blank line ahead of the mid rack, so the sentence becomes the last line of
  // the low rack.
  with_prose.insert(with_prose.find("\n\n1MN"), "\nThis fit tanks well.");
  std::string worm_with_prose = kLegalWorm;
  worm_with_prose.insert(worm_with_prose.find("\n\n1MN"), "\nCap stable.");
  // A fence that loses its prose keeps one blank line between racks.
  std::string worm_stripped = kLegalWorm;
  // The three newlines before the drones become two, which is how the stripped Worm is expected to
  // look.
  worm_stripped.replace(worm_stripped.find("\n\n\nHobgoblin"), 3, "\n\n");
  struct Case {
    const char* name;
    std::string answer;
    std::string want;  // "" when checked below
    std::vector<std::string> events;
  };
  // A legal fit yields no events and no marker; stripped prose alone counts as a deterministic
  // resolution and earns kDone.
  const Case cases[] = {
      {"legal fit stays as it is", AnswerWith({kLegalRifter}), AnswerWith({kLegalRifter}), {}},
      {"prose out of a legal fit",
       AnswerWith({with_prose}),
       AnswerWith({kLegalRifter}) + kDone,
       {"fit_repair_resolved_deterministically"}},
      {"prose out of every legal fit, not only the first",
       AnswerWith({with_prose, worm_with_prose}),
       AnswerWith({kLegalRifter, worm_stripped}) + kDone,
       {"fit_repair_resolved_deterministically"}},
      {"theorycrafted after get_fits found nothing",
       AnswerWith({kLegalRifter}),
       AnswerWith({kLegalRifter}),
       {}},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    GuardInput in = LoopInput(c.answer);
    // Appended to every case, so each run sees a get_fits call whose result found no fits.
    in.Messages.push_back(StreamCall("c1", "get_fits"));
    in.Messages.push_back(ToolResult("c1", "NO FITS FOUND for Rifter"));
    EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), in), c.want) << c.name;
    EXPECT_EQ(GuardEvents(log.sink()), c.events) << c.name << "\n" << log.sink().Dump();
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// kSlotAndGroupRifter breaks only rules the loop can mend itself, so the model stays idle and
// deterministic_ok precedes resolved_deterministically.
TEST_F(FitRepairLoopTest, RepairedByRulesAlone) {
  const std::string answer = AnswerWith({kSlotAndGroupRifter});
  platform::ScopedCaptureLog log;
  const std::string out = MaybeFitRepairLoop(Context::Background(), LoopInput(answer));
  EXPECT_EQ(chat_->CallCount(), 0u);
  ASSERT_TRUE(out.ends_with(kDone)) << out;
  EXPECT_EQ(GuardEvents(log.sink()),
            (std::vector<std::string>{"fit_repair_deterministic_ok",
                                      "fit_repair_resolved_deterministically"}))
      << log.sink().Dump();
  // The prose around the fit stays; the fit itself now validates.
  EXPECT_TRUE(out.starts_with("Here is what I would fly.\n\n### Option 1\n```\n[Rifter, Brawl]"));
  // The closing fence, a blank line and the outro sentence are all still present after the repair.
  EXPECT_NE(out.find("```\n\nFly it carefully.\n"), std::string::npos) << out;
  // Re-extracting and validating proves the mended text, not only the events, is legal.
  const std::vector<std::string> fits = ExtractFitBlocks(out);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_TRUE(tools::ReportIsValid(Report(fits[0]))) << fits[0];
}

// Outside a fence the rules mend only module lines: a sentence between them stays.
TEST_F(FitRepairLoopTest, AnUnfencedFitKeepsItsSentencesThroughTheRules) {
  // The sentence goes right before the Small Armor Repairer line, inside the low rack of an
  // unfenced fit.
  std::string fit = kSlotAndGroupRifter;
  fit.insert(fit.find("\nSmall Armor"), "\nThis fit tanks well.");
  // Puts the fit in bare text between an intro and an outro, with no fence around it.
  const auto answer_with = [](const std::string& fit) {
    return "Here is what I would fly.\n\n" + fit + "\n\n\nFly it carefully.\n";
  };
  // The expected fit keeps the sentence in place between Damage Control II and the repairer, while
  // the module lines around it are mended.
  const std::string repaired =
      "[Rifter, Brawl]\n"
      "Damage Control II\nThis fit tanks well.\nSmall Armor Repairer II\nGyrostabilizer II\n\n"
      "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
      "Fleeting Compact Stasis Webifier\n\n"
      "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n\n"
      "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
  // kDone goes after the whole answer, outro included, not after the fit.
  EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), LoopInput(answer_with(fit))),
            answer_with(repaired) + kDone);
  EXPECT_EQ(chat_->CallCount(), 0u);
}

TEST_F(FitRepairLoopTest, AsksTheModelOnceWithTheReports) {
  const std::string answer = AnswerWith({kUnknownRifter});
  const std::string report = Report(kUnknownRifter);
  // Guards the premise: the fit must be invalid, or the loop would never ask.
  ASSERT_EQ(tools::ReadValidatorReport(report).status, tools::ReportStatus::kInvalid) << report;
  const std::string reply = AnswerWith({kLegalRifter});
  // The reply replaces the whole answer, so the expected output is the trimmed reply plus kDone.
  chat_->Enqueue(ScriptedChat::Text(reply));
  platform::ScopedCaptureLog log;
  GuardInput in = LoopInput(answer);
  EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), in), Trimmed(reply) + kDone);
  EXPECT_EQ(GuardEvents(log.sink()),
            (std::vector<std::string>{"fit_repair_triggered", "fit_repair_validated_ok"}))
      << log.sink().Dump();
  const auto triggered = log.sink().Find("fit_repair_triggered");
  ASSERT_EQ(triggered.size(), 1u);
  // The triggered event lists the hulls it sends and, under modules, the same 12 that the
  // InvalidFit below carries.
  EXPECT_EQ(triggered[0].Find("ships")->String(), "[Rifter]");
  EXPECT_EQ(triggered[0].Find("modules")->String(), "[12]");

  ASSERT_EQ(chat_->CallCount(), 1u);
  const ScriptedChat::Call call = chat_->Calls()[0];
  // The repair call offers no tools, turns thinking off and caps the reply at 2048 tokens.
  EXPECT_TRUE(call.tools.empty());
  EXPECT_EQ(call.options,
            json::parse(R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":2048})"));
  // The request is the turn's own messages, then the rejected answer as an assistant turn, then
  // one user turn with the repair request.
  ASSERT_EQ(call.messages.size(), in.Messages.size() + 2);
  for (std::size_t i = 0; i < in.Messages.size(); ++i) EXPECT_EQ(call.messages[i], in.Messages[i]);
  EXPECT_EQ(call.messages[in.Messages.size()], (json{{"role", "assistant"}, {"content", answer}}));
  const json& request = call.messages.back();
  EXPECT_EQ(request["role"], "user");
  // Tying the content to BuildFitRepairUserMessage keeps this test in step with the texts tests
  // below.
  EXPECT_EQ(request["content"],
            BuildFitRepairUserMessage(Context::Background(), {{"Rifter", 12, report}}, sde()));
  const std::string text = request["content"];
  // The validator report is quoted as is up to its unknown-module bullet; the suggestions are
  // inserted after that bullet.
  EXPECT_TRUE(
      text.starts_with("The following fit failed validation. Validator output:\n\nFit #1 "
                       "(Rifter):\n" +
                       report.substr(0, report.find("\n• unknown"))))
      << text;
  EXPECT_NE(text.find("\n  Canonical SDE alternatives (did you mean?):\n    - \"Energized "
                      "Adaptive Nano Membrane II\" → (no close SDE match)"),
            std::string::npos)
      << text;
}

TEST_F(FitRepairLoopTest, ModelReplies) {
  const std::string answer = AnswerWith({kUnknownRifter});
  // Swaps the whole first line, the bracket header, for a bold one; the expected output shows it
  // back as kLegalRifter's own header.
  const std::string bold_header = [] {
    std::string fit = kLegalRifter;
    fit.replace(0, fit.find('\n'), "**Rifter, Solo AC**");
    return "Fixed:\n\n" + fit;
  }();
  std::string refusal_reason;
  struct Case {
    const char* name;
    ScriptedChat::Reply reply;
    std::string want;  // "REFUSAL" for the refusal text of the answer's own report
    std::vector<std::string> events;
  };
  // Apart from the bold header, only a CPU-overloaded fit yields a refusal; every other bad reply
  // leaves the original answer standing.
  const Case cases[] = {
      {"a header written bold counts",
       ScriptedChat::Text(bold_header),
       "Fixed:\n\n" + kLegalRifter + kDone,
       {"fit_repair_triggered", "fit_repair_validated_ok"}},
      {"another hull beside the repaired one",
       ScriptedChat::Text(AnswerWith({kLegalRifter, kLegalVexor})),
       answer,
       {"fit_repair_triggered", "fit_repair_validated_ok", "fit_repair_hull_mismatch"}},
      {"still over CPU",
       ScriptedChat::Text(AnswerWith({kOverCPURifter})),
       "REFUSAL",
       {"fit_repair_triggered", "fit_repair_partial", "fit_repair_hard_block_still_invalid"}},
      {"think only",
       ScriptedChat::Text("<think>let me see</think>"),
       answer,
       {"fit_repair_triggered", "fit_repair_empty_reply"}},
      {"prose without a fit",
       ScriptedChat::Text("Swap the membrane for a plate."),
       answer,
       {"fit_repair_triggered", "fit_repair_no_eft_in_reply"}},
      {"a block that is no fit validates nothing",
       ScriptedChat::Text("[Rifter, Solo]\nDamage Control II"),
       answer,
       {"fit_repair_triggered", "fit_repair_reply_dropped_fit"}},
      {"the call fails",
       ScriptedChat::Fails(platform::Error("HTTP 503")),
       answer,
       {"fit_repair_triggered", "fit_repair_stream_failed"}},
      {"the reply breaks off",
       ScriptedChat::Broken(AnswerWith({kLegalRifter}), platform::Error("reset")),
       answer,
       {"fit_repair_triggered", "fit_repair_stream_failed"}},
  };
  // The refusal is built from the answer's report, not the reply's, so the over-CPU case is
  // refused with the unknown-module text.
  const std::string refusal =
      FormatFitRepairHardBlockProse({{"Rifter", 12, Report(kUnknownRifter)}}, sde()) + kHardBlock;
  for (const Case& c : cases) {
    // A fresh chat per case, so each call count covers one run.
    auto chat = std::make_shared<ScriptedChat>();
    chat->Enqueue(c.reply);
    platform::ScopedCaptureLog log;
    GuardInput in = LoopInput(answer);
    in.Chat = chat;
    EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), in), c.want == "REFUSAL" ? refusal : c.want)
        << c.name;
    EXPECT_EQ(GuardEvents(log.sink()), c.events) << c.name << "\n" << log.sink().Dump();
    // Exactly one call in every case: whatever the reply, the loop never asks twice.
    EXPECT_EQ(chat->CallCount(), 1u) << c.name;
  }
}

// Two hulls, one fit for the model to mend: the reply keeps the legal fit as it was, as the
// request asks, and is judged by the fit it mended.
TEST_F(FitRepairLoopTest, ARepairOfOneOfTwoHullsKeepsTheOtherAsItWas) {
  // The legal Vexor comes first and the broken Rifter second, so only the Rifter is sent for
  // repair.
  const std::string answer = AnswerWith({kLegalVexor, kUnknownRifter});
  const std::string refusal =
      FormatFitRepairHardBlockProse({{"Rifter", 12, Report(kUnknownRifter)}}, sde()) + kHardBlock;
  std::string renamed = kLegalVexor;
  // Only the header's name changes; the fit still counts as kept.
  renamed.replace(0, renamed.find(']') + 1, "[Vexor, Kept]");
  // The racks are swapped in order; the same modules still count as the same fit.
  const std::string reordered =
      "[Vexor, Drones]\n10MN Afterburner II\nWarp Scrambler II\n\nDrone Damage Amplifier II\n"
      "Damage Control II";
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
    std::vector<std::string> events;
  };
  // An accepted reply logs validated_ok once per fit. A changed Vexor is a hull mismatch with no
  // validated_ok, and a dropped Vexor is caught after the Rifter validates.
  const Case cases[] = {
      {"mended, the other kept",
       AnswerWith({kLegalVexor, kLegalRifter}),
       Trimmed(AnswerWith({kLegalVexor, kLegalRifter})) + kDone,
       {"fit_repair_triggered", "fit_repair_validated_ok", "fit_repair_validated_ok"}},
      {"mended, the other kept under another name",
       AnswerWith({renamed, kLegalRifter}),
       Trimmed(AnswerWith({renamed, kLegalRifter})) + kDone,
       {"fit_repair_triggered", "fit_repair_validated_ok", "fit_repair_validated_ok"}},
      {"mended, the other kept but laid out anew",
       AnswerWith(
           {platform::ReplaceAll(kLegalVexor, "Control II\n\n", "Control II\n"), kLegalRifter}),
       Trimmed(AnswerWith(
           {platform::ReplaceAll(kLegalVexor, "Control II\n\n", "Control II\n"), kLegalRifter})) +
           kDone,
       {"fit_repair_triggered", "fit_repair_validated_ok", "fit_repair_validated_ok"}},
      {"mended, the other kept in another rack order",
       AnswerWith({reordered, kLegalRifter}),
       Trimmed(AnswerWith({reordered, kLegalRifter})) + kDone,
       {"fit_repair_triggered", "fit_repair_validated_ok", "fit_repair_validated_ok"}},
      {"the same answer back",
       answer,
       refusal,
       {"fit_repair_triggered", "fit_repair_validated_ok", "fit_repair_partial",
        "fit_repair_hard_block_still_invalid"}},
      {"the other changed",
       AnswerWith({kLegalVexor + "\nDrone Damage Amplifier II", kLegalRifter}),
       answer,
       {"fit_repair_triggered", "fit_repair_hull_mismatch"}},
      {"the other dropped",
       AnswerWith({kLegalRifter}),
       answer,
       {"fit_repair_triggered", "fit_repair_validated_ok", "fit_repair_reply_dropped_fit"}},
  };
  for (const Case& c : cases) {
    auto chat = std::make_shared<ScriptedChat>();
    chat->Enqueue(ScriptedChat::Text(c.reply));
    platform::ScopedCaptureLog log;
    GuardInput in = LoopInput(answer);
    in.Chat = chat;
    EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), in), c.want) << c.name;
    EXPECT_EQ(GuardEvents(log.sink()), c.events) << c.name << "\n" << log.sink().Dump();
    EXPECT_EQ(chat->CallCount(), 1u) << c.name;
  }
}

// A fit for a hull the data lacks is refused, not swapped: a reply that fits the hull it
// meant has not mended the fit the answer showed.
TEST_F(FitRepairLoopTest, AReplyThatRenamesAnUnknownHullIsNoRepair) {
  // A hull the shelf lacks, so the answer's fit can only be refused.
  const std::string unknown =
      platform::ReplaceAll(kLegalRifter, "[Rifter,", "[Rifter Fleet Issue,");
  const std::string answer = AnswerWith({unknown});
  chat_->Enqueue(ScriptedChat::Text(AnswerWith({kLegalRifter})));
  platform::ScopedCaptureLog log;
  const std::string out = MaybeFitRepairLoop(Context::Background(), LoopInput(answer));
  // The refusal names the unknown hull and its report; the reply's switch to a real Rifter is
  // logged as a rename, not as a hull mismatch.
  EXPECT_EQ(out,
            FormatFitRepairHardBlockProse({{"Rifter Fleet Issue", 12, Report(unknown)}}, sde()) +
                kHardBlock);
  const auto renamed = log.sink().Find("fit_repair_hull_renamed");
  ASSERT_EQ(renamed.size(), 1u) << log.sink().Dump();
  EXPECT_EQ(renamed[0].Find("from")->String(), "Rifter Fleet Issue");
  EXPECT_EQ(renamed[0].Find("to")->String(), "Rifter");
  EXPECT_TRUE(log.sink().Find("fit_repair_hull_mismatch").empty());
}

// A reply that never ends is cut off by the limit passed as the third argument.
TEST_F(FitRepairLoopTest, AStalledModelEndsAtTheLimit) {
  chat_->Enqueue(ScriptedChat::Stalls());
  const std::string answer = AnswerWith({kUnknownRifter});
  platform::ScopedCaptureLog log;
  EXPECT_EQ(
      MaybeFitRepairLoop(Context::Background(), LoopInput(answer), std::chrono::milliseconds(20)),
      answer);
  const auto failed = log.sink().Find("fit_repair_stream_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The error text shows the limit ended the call, not a failure of the chat.
  EXPECT_EQ(failed[0].Find("error")->String(), "context deadline exceeded");
}

TEST_F(FitRepairLoopTest, ARunThatEndsEndsTheModelCall) {
  chat_->Enqueue(ScriptedChat::Stalls());
  const std::string answer = AnswerWith({kUnknownRifter});
  // Ended before: nothing is read, so the model is never asked.
  auto [ended, cancel] = platform::WithCancel(Context::Background());
  // Cancelled before the run, so the loop returns at once and the chat is never called.
  cancel();
  EXPECT_EQ(MaybeFitRepairLoop(ended, LoopInput(answer)), answer);
  EXPECT_EQ(chat_->CallCount(), 0u);

  // Ended as the model is asked: the call gives up and the answer stands.
  auto [ctx, end] = platform::WithCancel(Context::Background());
  // Ends the context the moment fit_repair_triggered is logged, which is just before the model is
  // asked.
  veskar::testing::CancelOnLog on_ask(end, {"fit_repair_triggered"});
  EXPECT_EQ(MaybeFitRepairLoop(ctx, LoopInput(answer)), answer);
  EXPECT_EQ(on_ask.Count("fit_repair_stream_failed"), 1u);
}

// Each check of a fit with a name the data lacks asks the game API for that name once: the
// rules and the second pass take the first check of the answer's fit, and only the
// model's reply is checked anew.
TEST_F(FitRepairLoopTest, AFitTextIsCheckedOnce) {
  // Counts how often the game API's name lookup is asked about the unknown module across the whole
  // loop.
  testing::FakeEsi esi;
  // A copy, so the new client does not leak into the suite's shared deps.
  auto deps = std::make_shared<bootstrap::Deps>(*deps_);
  tools::ClientOptions o;
  const std::string dead = testing::DeadURL();
  // Only the first endpoint is the fake; the other five point at an address from DeadURL.
  o.endpoints = {esi.Address(), dead, dead, dead, dead, dead};
  deps->Tools.Client = std::make_shared<tools::Client>(std::move(o));
  const std::string answer = AnswerWith({kUnknownRifter});
  // The reply repeats the broken answer, so the run ends in a refusal after checking both texts.
  chat_->Enqueue(ScriptedChat::Text(answer));
  GuardInput in = LoopInput(answer);
  in.Deps = deps;
  EXPECT_TRUE(MaybeFitRepairLoop(Context::Background(), in).ends_with(kHardBlock));
  std::size_t asked = 0;
  for (const testing::FakeRequest& r : esi.Requests()) {
    if (r.path.ends_with("/universe/ids/") &&
        r.body.find("Energized Adaptive Nano Membrane II") != std::string::npos) {
      ++asked;
    }
  }
  // Two lookups: the answer's fit once, shared by the rules and the refusal, then the reply once.
  EXPECT_EQ(asked, 2u) << "the answer's fit, then the reply's";
}

TEST_F(FitRepairLoopTest, AReplyThatDropsAFitIsNoRepair) {
  // Two broken Rifters; the reply brings back one, fixed.
  const std::string answer = AnswerWith({kUnknownRifter, kUnknownRifter});
  chat_->Enqueue(ScriptedChat::Text(AnswerWith({kLegalRifter})));
  platform::ScopedCaptureLog log;
  EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), LoopInput(answer)), answer);
  const auto dropped = log.sink().Find("fit_repair_reply_dropped_fit");
  ASSERT_EQ(dropped.size(), 1u) << log.sink().Dump();
  // The missing list names the hull of the fit the reply left out.
  EXPECT_EQ(dropped[0].Find("missing")->String(), "[Rifter]");
  EXPECT_NE(chat_->Calls()[0].messages.back()["content"].get<std::string>().find(
                "The following 2 fits failed validation."),
            std::string::npos);

  // Both back and fixed: accepted.
  chat_->Enqueue(ScriptedChat::Text(AnswerWith({kLegalRifter, kLegalRifter})));
  EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), LoopInput(answer)),
            Trimmed(AnswerWith({kLegalRifter, kLegalRifter})) + kDone);
}

TEST_F(FitRepairLoopTest, ADroneBoatKeepsItsAmplifier) {
  const std::string answer = AnswerWith({kUnknownGila});
  ASSERT_EQ(tools::ReadValidatorReport(Report(kUnknownGila)).status, tools::ReportStatus::kInvalid);
  // The reply drops the Drone Damage Amplifier II, which the loop rejects for this hull before
  // judging it valid.
  chat_->Enqueue(ScriptedChat::Text(
      "[Gila, Drones]\nDamage Control II\n\n10MN Afterburner II\nWarp Scrambler II"));
  platform::ScopedCaptureLog log;
  EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), LoopInput(answer)), answer);
  const auto no_dda = log.sink().Find("fit_repair_no_dda");
  ASSERT_EQ(no_dda.size(), 1u) << log.sink().Dump();
  EXPECT_EQ(no_dda[0].Find("hull")->String(), "Gila");
  // The count logged is how many amplifiers the reply kept, here 0.
  EXPECT_EQ(no_dda[0].Find("count")->String(), "0");
  EXPECT_FALSE(log.sink().Has("fit_repair_validated_ok"));
}

TEST_F(FitRepairLoopTest, TheQuestionCanMakeItAnAlphaFit) {
  // Legal for an Omega account; T2 modules are out of an alpha clone's reach.
  const std::string answer = AnswerWith({kLegalRifter});
  // "a cheap fit" does not make it an alpha check, so the legal fit passes and the model stays
  // idle.
  EXPECT_EQ(MaybeFitRepairLoop(Context::Background(), LoopInput(answer, "a cheap fit")), answer);
  EXPECT_EQ(chat_->CallCount(), 0u);
  // The reply does not matter here; only the request sent is inspected.
  chat_->Enqueue(ScriptedChat::Text("no"));
  platform::ScopedCaptureLog log;
  // Mentioning an Alpha clone makes the loop validate as alpha, where the T2 modules fail, so it
  // asks the model.
  MaybeFitRepairLoop(Context::Background(), LoopInput(answer, "fit for my Alpha clone"));
  EXPECT_EQ(chat_->CallCount(), 1u) << log.sink().Dump();
  EXPECT_NE(chat_->Calls()[0].messages.back()["content"].get<std::string>().find("alpha-clone"),
            std::string::npos);
}

TEST_F(FitRepairLoopTest, ThePipelineRunsItOnlyForAnswersNotStreamed) {
  GuardInput in = LoopInput(AnswerWith({kUnknownRifter}));
  chat_->Enqueue(ScriptedChat::Text(AnswerWith({kLegalRifter})));
  // Streamed answers skip the loop; the pipeline adds a validation warning instead.
  in.Stream = true;
  const std::string streamed = RunPipeline(Context::Background(), in);
  EXPECT_EQ(chat_->CallCount(), 0u);
  EXPECT_NE(streamed.find("⚠️ **Fit validation failed** — Rifter: "), std::string::npos);
  in.Stream = false;
  // Not streamed, the loop runs first, so the warning never appears and the repaired answer leads.
  const std::string whole = RunPipeline(Context::Background(), in);
  EXPECT_EQ(chat_->CallCount(), 1u);
  EXPECT_TRUE(whole.starts_with(Trimmed(AnswerWith({kLegalRifter})) + kDone)) << whole;
  EXPECT_EQ(whole.find("Fit validation failed"), std::string::npos);
}

// ---- Texts ----

std::string Report(std::vector<std::string> bullets, std::string ship = "Rifter") {
  // Builds a report in the validator's layout, with a status line counting the bullets, a CPU
  // line, "• " bullets and a closing note, so the texts tests do not depend on the validator.
  std::string out = "STATUS: INVALID (" + std::to_string(bullets.size()) + " violation(s)) — " +
                    ship + "\n\nCPU: 1.0 / 162.5 tf\n\nVIOLATIONS:";
  for (const std::string& b : bullets) out += "\n• " + b;
  return out + "\nNote: skill profile = all V. Data: SDE.";
}

// Needs only the suite's static data through sde().
class FitRepairTextsTest : public FitGuardSuite {};

TEST_F(FitRepairTextsTest, SuggestionsUnderTheUnknownLine) {
  // The repeated "Zzq Alpha" and the trailing period test how names are read off the unknown line.
  const std::string report =
      Report({"unknown module(s) (not in SDE/ESI — likely fabricated): Zzq Alpha, Hammerhead II "
              "Medium Drone, Zzq Alpha.",
              "CPU over by 1.0 tf (2.0/1.0 tf)."});
  const std::string unknown_line =
      "• unknown module(s) (not in SDE/ESI — likely fabricated): Zzq Alpha, Hammerhead II Medium "
      "Drone, Zzq Alpha.";
  // Suggestions go right after the unknown line; the duplicate name appears once.
  std::string want = report;
  want.insert(
      want.find(unknown_line) + unknown_line.size(),
      "\n  Canonical SDE alternatives (did you mean?):\n    - \"Zzq Alpha\" → (no close SDE "
      "match)\n    - \"Hammerhead II Medium Drone\" → Hammerhead II");
  const Context live = Context::Background();
  EXPECT_EQ(AugmentValidatorOutputWithSDESuggestions(live, report, sde()), want);
  // Without static data, for an empty report, or with no unknown line, the text comes back
  // unchanged.
  EXPECT_EQ(AugmentValidatorOutputWithSDESuggestions(live, report, nullptr), report);
  EXPECT_EQ(AugmentValidatorOutputWithSDESuggestions(live, "", sde()), "");
  const std::string plain = Report({"CPU over by 1.0 tf (2.0/1.0 tf)."});
  EXPECT_EQ(AugmentValidatorOutputWithSDESuggestions(live, plain, sde()), plain);
}

// Each suggestion is a search of the static data: a fit's first twelve names are looked
// up, the others listed as not looked up, and none once the request has ended.
TEST_F(FitRepairTextsTest, SuggestionsForABoundedNumberOfNames) {
  // Twelve names with no close match, then a thirteenth that does have one.
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("Zzq " + std::string(1, static_cast<char>('A' + i)));
  names.push_back("Hammerhead II Medium Drone");
  const std::string report = Report(
      {"unknown module(s) (not in SDE/ESI — likely fabricated): " + platform::Join(names, ", ")});
  const auto entries = [&](const Context& ctx) {
    const std::string out = AugmentValidatorOutputWithSDESuggestions(ctx, report, sde());
    const std::size_t at = out.find("(did you mean?):\n");
    EXPECT_NE(at, std::string::npos) << out;
    std::vector<std::string> lines;
    for (std::string_view line : platform::SplitLines(out.substr(at))) {
      if (line.starts_with("    - ")) lines.emplace_back(line);
    }
    return lines;
  };
  const std::vector<std::string> live = entries(Context::Background());
  ASSERT_EQ(live.size(), 13u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_TRUE(live[i].starts_with("    - \"" + names[i] + "\" → ")) << live[i];
    EXPECT_FALSE(live[i].ends_with("(not looked up)")) << live[i];
  }
  // The thirteenth name is past the limit, so even a name with a close match is not looked up.
  EXPECT_EQ(live[12], "    - \"Hammerhead II Medium Drone\" → (not looked up)");

  // Cancelled first, so every name, the first twelve included, is marked as not looked up.
  auto [ended, cancel] = platform::WithCancel(Context::Background());
  cancel();
  const std::vector<std::string> late = entries(ended);
  ASSERT_EQ(late.size(), 13u);
  for (std::size_t i = 0; i < late.size(); ++i) {
    EXPECT_EQ(late[i], "    - \"" + names[i] + "\" → (not looked up)");
  }
}

TEST_F(FitRepairTextsTest, RequestSections) {
  const std::string a = Report({"CPU over by 1.0 tf (2.0/1.0 tf)."});
  const std::string b = Report({"hi slots over: 4 used, 3 available. Remove: 'X'."}, "Vexor");
  // One fit uses the singular header with the report quoted under "Fit #1".
  const std::string one =
      BuildFitRepairUserMessage(Context::Background(), {{"Rifter", 12, a}}, sde());
  EXPECT_TRUE(
      one.starts_with("The following fit failed validation. Validator output:\n\nFit #1 "
                      "(Rifter):\n" +
                      a + "\n\n"))
      << one;
  // Several fits use a counted plural header, with the reports joined by "---" lines and numbered
  // in order.
  const std::string two =
      BuildFitRepairUserMessage(Context::Background(), {{"Rifter", 12, a}, {"Vexor", 9, b}}, sde());
  EXPECT_TRUE(
      two.starts_with("The following 2 fits failed validation. Validator output:\n\nFit "
                      "#1 (Rifter):\n" +
                      a + "\n\n---\n\nFit #2 (Vexor):\n" + b + "\n\n"))
      << two;
  // The rest is the same instruction for any fits.
  EXPECT_EQ(one.substr(one.find("\n\nEDIT")), two.substr(two.find("\n\nEDIT")));
  // Phrases the instruction must carry whatever the fits, including the drone hull list and the
  // tool names the model may cite.
  for (std::string_view must : {"PRESERVE the weapon class.", "PRESERVE the hull archetype.",
                                "Tristan, Vexor, Vexor Navy Issue, Myrmidon, Dominix, Dominix Navy "
                                "Issue, Ishtar, Gila, Worm",
                                "Canonical SDE alternatives", "`get_ship_stats`",
                                "`find_canonical_module`", "Call no tools."}) {
    EXPECT_NE(one.find(must), std::string::npos) << must;
  }
}

// The pieces the refusal is assembled from; the head names only the first fit's hull.
const std::string kHead =
    "I couldn't produce a valid **Rifter** fit for that request. The validator caught the "
    "following problem(s) even after one repair pass:\n\n";
const std::string kTryHead = "\n\n**Things to try:**";
const std::string kTryCommunity =
    "\n- Ask for a *community-verified* build instead: `popular Rifter fit` or `meta Rifter fit` "
    "pulls a known-good fit from the database via `get_fits`. Community fits use canonical module "
    "names.";
const std::string kTryRelax =
    "\n- Relax the role: a less CPU/PG-hungry doctrine (e.g. shield buffer instead of active armor "
    "rep, or T1 / meta modules instead of T2 / faction) frees fitting headroom.";
const std::string kTrySlots =
    "\n- Check `get_ship_stats Rifter` for the exact slot AND hardpoint counts — some hulls have "
    "more high slots than turret/launcher hardpoints, so the extra hi-slot must be a non-weapon "
    "utility (Drone Link Augmentor, Smartbomb, Salvager).";
const std::string kTryHull =
    "\n- If the Rifter is too tight for your needs, ask about a similar hull in the same role (the "
    "assistant can suggest alternatives with looser fitting budgets).";
const std::string kUseCanonical =
    "\n  Use the canonical typeName from the suggestion above (or call `search_item_by_name` to "
    "verify) before listing a module.";
const std::string kCommentary =
    "- **Commentary leaked into the EFT block:** the fit contains markdown prose (headings, "
    "bullets, notes) between module lines, which EVE's import cannot parse. The EFT block must "
    "contain ONLY the ship header + module names + drone bay + ammo, separated by slot groups. "
    "Move all explanatory text outside the triple-backtick fence.";

TEST_F(FitRepairTextsTest, Refusals) {
  const std::string cpu =
      "CPU over by 20.8 tf (183.2/162.5 tf). Top consumers: 'Warp Scrambler II' (36.0 tf).";
  // A slot bullet brings the get_ship_stats tip, and a CPU bullet brings the tip to relax the
  // role.
  const std::string hi = "hi slots over: 4 used, 3 available. Remove: 'Small Tractor Beam I'.";
  const std::string group =
      "only 1 module(s) of 'Damage Control II' (or same group) can be fitted; found 2 (Damage "
      "Control II, Damage Control II)";
  // The em dash after the 398 x's is a multi-byte character; the expected text ends at the x's
  // plus an ellipsis, so the cut never splits it.
  const std::string long_raw = "STATUS: VALID — Rifter\n" + std::string(398, 'x') + "—tail";
  struct Case {
    const char* name;
    std::vector<InvalidFit> fits;
    bool with_sde;
    std::string want;
  };
  // Seven bullets show six (d is dropped), and a group limit gets the maxGroupFitted note.
  // Markdown-looking unknown names become the commentary bullet. Without static data each name
  // reads "(SDE unavailable)" with its quotes escaped. Of three extra fits, two are named.
  const Case cases[] = {
      {"no fit", {}, true, ""},
      {"cpu, slots and group",
       {{"Rifter", 13, Report({cpu, hi, group, "a", "b", "c", "d"})}},
       true,
       kHead + "- **" + cpu + "**\n- **" + hi + "**\n- **" + group +
           "** (some modules — Damage Control, Reactive Armor Hardener, Triage / Bastion / Mining "
           "Foreman Bursts — are limited to 1 per fit by EVE's `maxGroupFitted` rule).\n- a\n- "
           "b\n- c" +
           kTryHead + kTryRelax + kTrySlots + kTryHull},
      {"commentary only",
       {{"Rifter", 5,
         Report({"unknown module(s) (not in SDE/ESI — likely fabricated): ### Notes, "
                 "**Why it works**, `Overheat`, " +
                 std::string(41, 'n')})}},
       true,
       kHead + kCommentary + kTryHead + kTryCommunity + kTryHull},
      {"unknown names without static data",
       {{"Rifter", 5,
         Report({"unknown module(s) (not in SDE/ESI — likely fabricated): Zzq \"A\", Zzq B"})}},
       false,
       kHead +
           "- **Unknown module name(s):** \"Zzq \\\"A\\\"\", \"Zzq B\". EVE Online does not have "
           "items by those exact names. The closest published SDE items (per name) are:\n"
           "    - `Zzq \"A\"` → (SDE unavailable)\n    - `Zzq B` → (SDE unavailable)" +
           kUseCanonical + kTryHead + kTryCommunity + kTryHull},
      {"more fits name two more ships",
       {{"Rifter", 13, Report({hi})}, {"Vexor", 9, ""}, {"Gila", 9, ""}, {"Worm", 9, ""}},
       true,
       kHead + "- **" + hi + "**\n\nAdditional fit(s) had similar problems: \"Vexor\", \"Gila\"." +
           kTryHead + kTrySlots + kTryHull},
      {"no violations: the raw report without its status",
       {{"Rifter", 5, "STATUS: INVALID (0 violation(s)) — Rifter\n\nCPU: 1.0 / 162.5 tf"}},
       true,
       kHead + "\nRaw validator output:\n```\n\nCPU: 1.0 / 162.5 tf\n```" + kTryHead + kTryHull},
      {"a long raw report is cut between characters",
       {{"Rifter", 5, long_raw}},
       true,
       kHead + "\nRaw validator output:\n```\n" + std::string(398, 'x') + "…\n```" + kTryHead +
           kTryHull},
      {"an empty report",
       {{"Rifter", 5, ""}},
       true,
       kHead +
           "- The validator returned no diagnostic detail. This usually means the fit couldn't "
           "even "
           "be parsed (empty EFT, malformed header, or modules entered as bullet points). Please "
           "paste the fit as a plain EFT block inside a triple-backtick fence with one module per "
           "line." +
           kTryHead + kTryHull},
  };
  // Each case passes sde() or nullptr, which decides whether unknown names get suggestions.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFitRepairHardBlockProse(c.fits, c.with_sde ? sde() : nullptr), c.want)
        << c.name;
  }
}

TEST_F(FitRepairTextsTest, NineUnknownNamesShowSix) {
  std::vector<std::string> names;
  // Eight nonsense names, then a ninth that resembles a real one, so hiding it shows the cut is by
  // position.
  for (char c = 'a'; c < 'a' + 8; ++c) names.push_back(std::string("Zzq ") + c);
  names.push_back("Damage Control 2");
  const std::string list = platform::Join(names, ", ");
  const std::string out = FormatFitRepairHardBlockProse(
      {{"Rifter", 9, Report({"unknown module(s) (not in SDE/ESI — likely fabricated): " + list})}},
      sde());
  // Six names are shown and the rest are counted, here "(+ 3 more)".
  EXPECT_NE(out.find("- **Unknown module name(s):** \"Zzq a\", \"Zzq b\", \"Zzq c\", \"Zzq d\", "
                     "\"Zzq e\", \"Zzq f\" (+ 3 more). EVE Online"),
            std::string::npos)
      << out;
  // One line per shown name: the static data's suggestions, at most four, between
  // backticks, or the note that it has none.
  std::string per_name;
  // The expected lines are rebuilt from SuggestCanonical with a limit of 4, so the test follows
  // the shelf rather than fixed names.
  for (std::size_t i = 0; i < 6; ++i) {
    std::vector<std::string> ticked;
    for (const sde::NamePair& p : sde()->SuggestCanonical(names[i], 4)) {
      ticked.push_back("`" + p.type_name + "`");
    }
    EXPECT_LE(ticked.size(), 4u);
    per_name +=
        "\n    - `" + names[i] + "` → " +
        (ticked.empty() ? std::string("no close match in SDE") : platform::Join(ticked, ", "));
  }
  EXPECT_NE(out.find("are:" + per_name + "\n  Use the canonical"), std::string::npos) << out;
  EXPECT_EQ(out.find("Zzq g"), std::string::npos);
  EXPECT_EQ(out.find("Damage Control 2"), std::string::npos);

  const std::string one = FormatFitRepairHardBlockProse(
      {{"Rifter", 9,
        Report({"unknown module(s) (not in SDE/ESI — likely fabricated): Zzq Alpha"})}},
      sde());
  // A name with no suggestion reads "no close match in SDE" here, worded unlike the "(no close SDE
  // match)" of the augmented report.
  EXPECT_NE(one.find("\n    - `Zzq Alpha` → no close match in SDE\n"), std::string::npos) << one;
}

}  // namespace
}  // namespace veskar::guards
