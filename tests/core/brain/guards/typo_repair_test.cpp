/*
 * Tests the guard that catches misspelt ship names and asks the chat model to correct them.
 * RatioOf scores how alike two strings are by code point. GetCloseMatch picks the best candidate
 * at or above a cutoff. DetectShipTypo compares the names in an answer with the name the user
 * asked about, using a small in-memory static-data database. MaybeTypoRepair asks a scripted chat
 * once to re-output the answer with the name swapped, and keeps the original unless the reply
 * really makes that swap. Captured log events show which path each case took.
 */
#include "core/brain/guards/typo_repair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/bootstrap/bootstrap.h"
#include "core/brain/guards/guards.h"
#include "core/brain/guards/tables.h"
#include "core/brain/guards/typo_repair_internal.h"
#include "core/sde/sde.h"
#include "platform/log.h"
#include "tests/fakes/fake_chat.h"
#include "tests/support/sde_fixture.h"

namespace veskar::guards {
namespace {

using nlohmann::json;
using platform::Context;
using testing::ScriptedChat;

// The values fit twice the matched characters over the total length. "abcd" and "bcda" share
// "bcd": 2*3/8 = 0.75. "tristan" and "tristram" match "trist" plus one "a": 2*6/15 = 0.8. A
// seven-letter name inside an eighteen-letter one gives 2*7/25 = 0.56. Two empty strings give 0
// here.
TEST(RatioOfTest, KnownValues) {
  EXPECT_DOUBLE_EQ(RatioOf("abcd", "bcda"), 0.75);
  EXPECT_DOUBLE_EQ(RatioOf("tristan", "tristram"), 0.8);
  EXPECT_NEAR(RatioOf("caracal", "caracal navy issue"), 0.56, 0.005);
  EXPECT_DOUBLE_EQ(RatioOf("", ""), 0);
  EXPECT_DOUBLE_EQ(RatioOf("vexor", "vexor"), 1);
  EXPECT_DOUBLE_EQ(RatioOf("ä", "Ä"), 0);  // code points, not bytes: no shared byte counts
}

// Comparison ignores case, since "ABCE" still finds "abcd". When two candidates score the same,
// the one listed first wins. "abce" scores 0.75 against both "abcd" and "abcf", so list order
// decides.
TEST(GetCloseMatchTest, CutoffAndTies) {
  EXPECT_EQ(GetCloseMatch("ABCE", {"abcd", "abcf"}, 0.6).candidate, "abcd");
  EXPECT_EQ(GetCloseMatch("abce", {"abcf", "abcd"}, 0.6).candidate, "abcf");
  EXPECT_DOUBLE_EQ(GetCloseMatch("abce", {"abcf"}, 0.6).score, 0.75);
  const CloseMatch none = GetCloseMatch("zzzz", {"abcd"}, 0.6);
  EXPECT_EQ(none.candidate, "");
  // With no candidate, the score returned sits just below the cutoff (0.6 - 1e-9), not at zero.
  EXPECT_DOUBLE_EQ(none.score, 0.6 - 1e-9);
  // Exactly at the cut-off qualifies.
  EXPECT_EQ(GetCloseMatch("abce", {"abcf"}, 0.75).candidate, "abcf");
}

// Seeds invTypes with a few published hulls and one module, so name lookups run against real rows.
class TypoRepairTest : public ::testing::Test {
 protected:
  TypoRepairTest()
      : db_(R"sql(
          INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
            (626, 26, 'Vexor', 1), (29336, 26, 'Vexor Navy Issue', 1), (24698, 419, 'Drake', 1),
            (17715, 26, 'Gila', 1), (587, 25, 'Rifter', 1), (594, 25, 'Incursus', 1),
            (597, 25, 'Punisher', 1), (12038, 830, 'Purifier', 1),
            (4405, 645, 'Drone Damage Amplifier II', 1);
        )sql") {
    // A failed open is recorded as a test failure, but construction goes on with no SDE in the
    // deps.
    auto opened = sde::SDE::Open(db_.path());
    EXPECT_TRUE(opened);
    auto deps = std::make_shared<bootstrap::Deps>();
    if (opened) deps->Tools.SDE = std::make_shared<sde::SDE>(std::move(*opened));
    deps_ = deps;
  }

  // Returns null when the database did not open, which DetectShipTypo must tolerate.
  const sde::SDE* sde() const { return deps_->Tools.SDE.get(); }

  // Builds a history of a system turn and then the user turn. The repair request appends the old
  // answer and the instruction after these two messages.
  GuardInput Input(std::string user, std::string answer) {
    GuardInput in;
    in.UserMessage = std::move(user);
    in.Response = std::move(answer);
    in.Messages = {{{"role", "system"}, {"content", "sys"}},
                   {{"role", "user"}, {"content", in.UserMessage}}};
    in.Deps = deps_;
    in.Chat = chat_;
    return in;
  }

  testing::SDEFixture db_;
  std::shared_ptr<const bootstrap::Deps> deps_;
  // One chat per test, so queued replies are used up in order and Calls() keeps every request
  // across the loop's cases.
  std::shared_ptr<ScriptedChat> chat_ = std::make_shared<ScriptedChat>();
};

TEST_F(TypoRepairTest, DetectsEachKindOfTypo) {
  struct Case {
    const char* name;
    std::string user;
    std::string answer;
    TypoPair want;
  };
  // A look-alike real hull counts only when it is close to the asked name. A prose word the score
  // leaves unsure counts only when it repeats. Plurals are the name itself. A word may be at most
  // 4 bytes shorter than the name. A user name shorter than the tested cutoff, or an unknown one,
  // yields nothing.
  const Case cases[] = {
      {"misspelt header",
       "Can you fit a Vexor for ratting?",
       "[Vexxor, PvE]\nDrone Damage Amplifier II",
       {"Vexxor", "Vexor"}},
      {"look-alike hull",
       "Fit my Punisher",
       "Your Punisher wants lasers.\n[Purifier, PvE]\nx",
       {"Purifier", "Punisher"}},
      {"a real hull further off is no look-alike",
       "Fit my Vexor Navy Issue",
       "Your Vexor Navy Issue wants drones.\n[Vexor, PvE]\nDrone Damage Amplifier II",
       {}},
      {"prose word, sure",
       "How does the Drake tank?",
       "The Drakke tanks with shields.",
       {"Drakke", "Drake"}},
      {"prose word, unsure once", "Is the Gila good?", "The Gilo is good.", {}},
      {"prose word, unsure twice",
       "Is the Gila good?",
       "The Gilo is good. Fly the Gilo.",
       {"Gilo", "Gila"}},
      {"a plural is the name itself", "A Vexor question", "Vexors are drone boats.", {}},
      {"a plural header is the name itself", "A Vexor question", "[Vexors, PvE]\nx", {}},
      {"a word up to 4 bytes shorter counts",
       "Fit my Vexor Navy Issue",
       "The Vexornavyiss is a drone boat.",
       {"Vexornavyiss", "Vexor Navy Issue"}},
      {"a word 5 bytes shorter never counts",
       "Fit my Vexor Navy Issue",
       "The Vexornavyis is a drone boat.",
       {}},
      {"right names", "Fit a Rifter", "[Rifter, Solo]\nThe Rifter is fast.", {}},
      {"no known user name", "Fit a Xyzzyx", "[Vexxor, PvE]", {}},
      {"short names are no names", "Fit a Gil", "The Gilo is good. Fly the Gilo.", {}},
  };
  for (const Case& c : cases) {
    // An empty TypoPair means no typo; both fields are checked so a half-filled pair fails.
    const TypoPair got = DetectShipTypo(c.user, c.answer, sde());
    EXPECT_EQ(got.wrong, c.want.wrong) << c.name;
    EXPECT_EQ(got.correct, c.want.correct) << c.name;
  }
  // Without static data no name can be checked, so detection yields an empty pair.
  EXPECT_EQ(DetectShipTypo("Vexor", "[Vexxor, PvE]", nullptr).wrong, "");
}

TEST_F(TypoRepairTest, AsksOnceAndTakesOnlyARealReplacement) {
  const std::string answer = "[Vexxor, PvE]\nDrone Damage Amplifier II\n\nThe Vexxor is slow.";
  struct Case {
    const char* name;
    ScriptedChat::Reply reply;
    bool applied;
    const char* event;
  };
  // Only a reply that keeps the asked name and drops every copy of the wrong one is applied, after
  // its think block is removed. Blank or think-only replies, and failed or broken streams, each
  // log their own event.
  const Case cases[] = {
      {"applied", ScriptedChat::Text("<think>ok</think>\n[Vexor, PvE]\nThe Vexor is slow."), true,
       "typo_repair_applied"},
      {"still wrong", ScriptedChat::Text("[Vexor, PvE]\nThe Vexxor is slow."), false,
       "typo_repair_didnt_apply"},
      {"lacks the name", ScriptedChat::Text("[Ship, PvE]"), false, "typo_repair_didnt_apply"},
      {"empty", ScriptedChat::Text(" "), false, "typo_repair_empty_reply"},
      {"think only", ScriptedChat::Text("<think>Vexor</think>"), false, "typo_repair_empty_reply"},
      {"fails", ScriptedChat::Fails(platform::Error("HTTP 500")), false,
       "typo_repair_stream_failed"},
      {"broken", ScriptedChat::Broken("[Vexor, PvE]", platform::Error("reset")), false,
       "typo_repair_stream_failed"},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    chat_->Enqueue(c.reply);
    const GuardInput in = Input("Can you fit a Vexor for ratting?", answer);
    const std::string out = MaybeTypoRepair(Context::Background(), in);
    // The answer is either the repaired text, without its think block, or the untouched original.
    EXPECT_EQ(out, c.applied ? "[Vexor, PvE]\nThe Vexor is slow." : answer) << c.name;
    EXPECT_TRUE(log.sink().Has("typo_repair_triggered")) << c.name;
    EXPECT_TRUE(log.sink().Has(c.event)) << c.name << log.sink().Dump();
  }
  // Calls()[0] is the first case's request. It carries no tools and null options, and its four
  // messages are system, user, the old answer as assistant, and the instruction naming both
  // spellings.
  const ScriptedChat::Call call = chat_->Calls().at(0);
  EXPECT_TRUE(call.tools.empty());
  EXPECT_TRUE(call.options.is_null());
  ASSERT_EQ(call.messages.size(), 4u);
  EXPECT_EQ(call.messages[2], (json{{"role", "assistant"}, {"content", answer}}));
  EXPECT_EQ(call.messages[3],
            (json{{"role", "user"},
                  {"content",
                   "You wrote 'Vexxor' in your previous answer, but the user asked about 'Vexor'. "
                   "'Vexxor' is not a real EVE Online ship or item. Re-output your previous answer "
                   "with 'Vexor' replacing every occurrence of 'Vexxor'. Keep the rest of the "
                   "answer identical — do not call any tools or change the structure."}}));
}

// A tool message marked with kGotDataKey is forwarded, but without that key.
TEST_F(TypoRepairTest, TheRepairRequestCarriesNoEngineMark) {
  chat_->Enqueue(ScriptedChat::Text("[Vexor, PvE]"));
  GuardInput in = Input("Can you fit a Vexor for ratting?", "[Vexxor, PvE]\nx");
  in.Messages.push_back(
      {{"role", "tool"}, {"content", "Vexor: type_id=626"}, {std::string(kGotDataKey), true}});
  EXPECT_EQ(MaybeTypoRepair(Context::Background(), in), "[Vexor, PvE]");
  ASSERT_EQ(chat_->CallCount(), 1u);
  const std::vector<json> sent = chat_->Calls()[0].messages;
  // Five messages: system, user, the tool result, then the assistant answer and the instruction.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2], (json{{"role", "tool"}, {"content", "Vexor: type_id=626"}}));
}

// A real hull beside the asked one, a navy variant, or a plural must not trigger a request at all.
TEST_F(TypoRepairTest, RealHullsBesideTheAskedOneCostNoModelCall) {
  struct Case {
    const char* name;
    std::string user;
    std::string answer;
  };
  const Case cases[] = {
      {"a Rifter and an Incursus side by side", "Fit a Rifter for solo PvP",
       "Two options.\n\n[Rifter, Solo]\n200mm AutoCannon II\nDamage Control II\n\n"
       "[Incursus, Solo]\nLight Neutron Blaster II\nRocket Launcher II\n\nBoth are cheap."},
      {"the navy hull asked, the plain hull shown", "Fit my Vexor Navy Issue",
       "Your Vexor Navy Issue wants drones.\n[Vexor, PvE]\nx"},
      {"a plural of the asked name", "How good is the Rifter?",
       "Rifters are cheap. A Rifter fleet is fun."},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    const GuardInput in = Input(c.user, c.answer);
    EXPECT_EQ(MaybeTypoRepair(Context::Background(), in), c.answer) << c.name;
    EXPECT_FALSE(log.sink().Has("typo_repair_triggered")) << c.name << log.sink().Dump();
  }
  // Zero calls across all cases proves each was settled before reaching the chat.
  EXPECT_EQ(chat_->CallCount(), 0u);
}

// Questions about whether a name exists skip repair at info level. Missing static data or a
// missing chat each log exactly one warning. The toggle, an answer without a typo, or an empty
// question end with no warning.
TEST_F(TypoRepairTest, StopsBeforeTheModel) {
  struct Case {
    const char* name;
    GuardInput in;
    const char* warn;  // the one Warn record, or nullptr for none
    const char* info;
  };
  GuardInput no_sde = Input("Fit a Vexor", "[Vexxor, PvE]");
  no_sde.Deps = nullptr;
  GuardInput no_chat = Input("Fit a Vexor", "[Vexxor, PvE]");
  no_chat.Chat = nullptr;
  GuardInput off = Input("Fit a Vexor", "[Vexxor, PvE]");
  off.Toggles = std::map<std::string, bool>{{"typo_repair", false}};
  const Case cases[] = {
      {"diagnostic", Input("is Vexxor a real ship", "[Vexxor, PvE]"), nullptr,
       "typo_repair_skipped_diagnostic_intent"},
      {"does it exist", Input("Does the Vexxor exist?", "[Vexxor, PvE]"), nullptr,
       "typo_repair_skipped_diagnostic_intent"},
      {"no static data", no_sde, "typo_repair_skipped_no_sde", nullptr},
      {"no chat", no_chat, "typo_repair_skipped_no_chat", nullptr},
      {"switched off", off, nullptr, nullptr},
      {"no typo", Input("Fit a Vexor", "[Vexor, PvE]"), nullptr, nullptr},
      {"empty question", Input("", "[Vexxor, PvE]"), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    EXPECT_EQ(MaybeTypoRepair(Context::Background(), c.in), c.in.Response) << c.name;
    std::size_t warns = 0;
    // Adding the bool counts warn-level records as 0 or 1 each.
    for (const platform::Record& r : log.sink().Records()) warns += r.level == platform::LogLevel::kWarn;
    EXPECT_EQ(warns, c.warn ? 1u : 0u) << c.name << log.sink().Dump();
    if (c.warn) {
      EXPECT_TRUE(log.sink().Has(c.warn)) << c.name;
    }
    if (c.info) {
      EXPECT_TRUE(log.sink().Has(c.info)) << c.name;
    }
  }
  EXPECT_EQ(chat_->CallCount(), 0u);
}

TEST_F(TypoRepairTest, TheRequestEndingDoesNotCancelTheRepairButItsLimitDoes) {
  // The context is cancelled before the call, yet the repair still runs and its reply is applied.
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel();
  chat_->Enqueue(ScriptedChat::Text("[Vexor, PvE]"));
  EXPECT_EQ(MaybeTypoRepair(ctx, Input("Fit a Vexor", "[Vexxor, PvE]")), "[Vexor, PvE]");

  platform::ScopedCaptureLog log;
  chat_->Enqueue(ScriptedChat::Stalls());
  const GuardInput in = Input("Fit a Vexor", "[Vexxor, PvE]");
  // The third argument limits the repair call. A stalled reply ends after 20 ms with a deadline
  // error logged, and the original answer is returned.
  EXPECT_EQ(MaybeTypoRepair(Context::Background(), in, std::chrono::milliseconds(20)), in.Response);
  ASSERT_TRUE(log.sink().Has("typo_repair_stream_failed"));
  EXPECT_EQ(log.sink().Find("typo_repair_stream_failed")[0].Find("error")->String(),
            "context deadline exceeded");
}

// RunPipeline runs typo repair only when Stream is false; the first call must leave the chat
// untouched.
TEST_F(TypoRepairTest, ThePipelineRunsItOnlyForRepliesThatAreNotStreamed) {
  GuardInput in = Input("Fit a Vexor", "[Vexxor, PvE]");
  in.Stream = true;
  EXPECT_EQ(RunPipeline(Context::Background(), in), "[Vexxor, PvE]");
  EXPECT_EQ(chat_->CallCount(), 0u);
  chat_->Enqueue(ScriptedChat::Text("[Vexor, PvE]"));
  in.Stream = false;
  EXPECT_EQ(RunPipeline(Context::Background(), in), "[Vexor, PvE]");
  EXPECT_EQ(chat_->CallCount(), 1u);
}

}  // namespace
}  // namespace veskar::guards
