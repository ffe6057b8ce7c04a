// The answer guards end to end: the development server's in-process assistant over a
// fake model service and a static-data file of real rows. An answer holding an illegal
// fit reaches the caller repaired when it asked for a whole answer, and with the
// validator's warning when it asked for a stream; a legal fit reaches it unchanged.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/text.h"
#include "tests/fakes/fake_chat.h"
#include "tests/support/black_hole.h"
#include "tests/support/fit_shelf.h"
#include "tests/support/sde_fixture.h"
#include "tests/tools/devserver/dev_server.h"

namespace veskar::devserver {
namespace {

using nlohmann::json;
using testing::DevServer;
using veskar::testing::ChatReply;
using veskar::testing::FakeChatServer;
using veskar::testing::Sse;

// Only names the shelf knows, each with its fitting attributes, so the validator never
// asks the game API.
const std::string kLegal =
    "[Rifter, Solo AC]\n"
    "Damage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n200mm Steel Plates II\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
// What an alpha clone can fly: no T2 modules.
const std::string kAlphaLegal =
    "[Rifter, Alpha]\n"
    "Damage Control I\nSmall Armor Repairer I\nGyrostabilizer I\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "200mm AutoCannon I, EMP S\n200mm AutoCannon I, EMP S\n200mm AutoCannon I, EMP S\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";
// A fourth high and a second damage control: over CPU, over the high slots and over
// the one-per-fit limit.
const std::string kIllegal =
    "[Rifter, Brawl]\n"
    "Damage Control II\nDamage Control II\nSmall Armor Repairer II\nGyrostabilizer II\n\n"
    "1MN Y-S8 Compact Afterburner\nInitiated Compact Warp Scrambler\n"
    "Fleeting Compact Stasis Webifier\n\n"
    "200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n200mm AutoCannon II, EMP S\n"
    "Small Tractor Beam I\n\n"
    "Small Projectile Burst Aerator I\nSmall Projectile Burst Aerator I";

std::string AnswerWith(const std::string& fit) {
  return "A brawler for lowsec.\n\n```\n" + fit + "\n```\n\nFly it close.";
}

std::map<std::string, std::string> Env(const std::string& chat, const std::string& sde) {
  const std::string dead = veskar::testing::DeadURL();
  return {{"PATH", "/usr/bin:/bin"},         {"HOME", "/tmp"},
          {"VESKAR_API_URL", dead},          {"VESKAR_DATA_URL", dead},
          {"VESKAR_CORE_SDE_PATH", sde},     {"VESKAR_CORE_QDRANT_URL", dead},
          {"VESKAR_CORE_OLLAMA_URL", dead},  {"DEEPINFRA_CHAT_BASE_URL", chat},
          {"DEEPINFRA_API_KEY", "test-key"}, {"no_proxy", "*"}};
}

// The answer's text: the content deltas of the event stream, joined.
std::string ContentOf(const std::string& body) {
  std::string out;
  for (std::string_view line : platform::SplitLines(body)) {
    if (!line.starts_with("data: {")) continue;
    const json frame = json::parse(line.substr(6), nullptr, false);
    if (!frame.is_object() || !frame.contains("choices")) continue;
    for (const json& choice : frame["choices"]) {
      if (choice.contains("delta") && choice["delta"].contains("content") &&
          choice["delta"]["content"].is_string()) {
        out += choice["delta"]["content"].get<std::string>();
      }
    }
  }
  return out;
}

class GuardsEndToEnd : public ::testing::Test {
 protected:
  // One chat turn in the in-process mode; the fake model answers `answer` to the turn.
  // A repair request, when the guards send one, gets `repair`.
  std::string Ask(const std::string& answer, bool stream,
                  const std::string& question = "Give me a Rifter fit",
                  const std::string& repair = "") {
    FakeChatServer model;
    model.When(
        [](const veskar::testing::ChatRequestRecord& r) {
          const json& m = r.Messages();
          return m.is_array() && !m.empty() && m.back()["content"].is_string() &&
                 m.back()["content"].get<std::string>().starts_with(
                     "The following fit failed validation.");
        },
        ChatReply::Stream(Sse().Content(repair).Finish().Done()));
    model.SetDefault(ChatReply::Stream(Sse().Content(answer).Finish().Done()));
    DevServer server(Env(model.BaseURL(), sde_.path()), {"--listen", "127.0.0.1:0"});
    EXPECT_GT(server.port(), 0) << server.Stderr();
    platform::HttpRequest r;
    r.method = "POST";
    r.url = server.URL("/chat");
    r.headers.Set("Content-Type", "application/json");
    r.headers.Set("X-Inference-Mode", "local_brain");
    r.body =
        json{{"messages", {{{"role", "user"}, {"content", question}}}}, {"stream", stream}}.dump();
    auto reply = platform::HttpClient().Do(platform::Context::Background(), r);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message());
    if (!reply) return {};
    EXPECT_EQ(reply->status, 200) << reply->body;
    requests_ = model.Requests();
    EXPECT_EQ(server.Stop(), 0);
    log_ = server.Stderr();
    return ContentOf(reply->body);
  }

  veskar::testing::SDEFixture sde_{veskar::testing::kFitShelf};
  std::vector<veskar::testing::ChatRequestRecord> requests_;
  std::string log_;
};

TEST_F(GuardsEndToEnd, ALegalFitReachesTheCallerUnchanged) {
  for (bool stream : {false, true}) {
    EXPECT_EQ(Ask(AnswerWith(kLegal), stream), AnswerWith(kLegal)) << "stream " << stream << "\n"
                                                                   << log_;
    EXPECT_EQ(requests_.size(), 1u) << "stream " << stream;  // no guard asked the model
  }
}

TEST_F(GuardsEndToEnd, AnIllegalFitIsRepairedForAWholeAnswer) {
  const std::string out = Ask(AnswerWith(kIllegal), false);
  EXPECT_TRUE(out.starts_with("A brawler for lowsec.\n\n```\n[Rifter, Brawl]\n")) << out;
  EXPECT_TRUE(out.ends_with("```\n\nFly it close.\n\n<!-- fit-repair-done -->")) << out;
  EXPECT_EQ(out.find("Small Tractor Beam I"), std::string::npos) << out;
  EXPECT_EQ(out.find("Damage Control II\nDamage Control II"), std::string::npos) << out;
  EXPECT_EQ(out.find("Fit validation failed"), std::string::npos) << out;
  EXPECT_NE(log_.find("fit_repair_deterministic_ok"), std::string::npos) << log_;
  EXPECT_EQ(requests_.size(), 1u);  // repaired by rules, no second model call
}

TEST_F(GuardsEndToEnd, TheModelRepairsAnIllegalFitForAWholeAnswer) {
  // T2 modules are out of an alpha clone's reach, and no rule swaps them.
  const std::string question = "Give me a Rifter fit for my alpha clone";
  const std::string repaired = AnswerWith(kAlphaLegal);
  EXPECT_EQ(Ask(AnswerWith(kLegal), false, question, repaired),
            repaired + "\n\n<!-- fit-repair-done -->")
      << log_;
  ASSERT_EQ(requests_.size(), 2u);
  const json& sent = requests_[1].Messages();
  EXPECT_EQ(sent[sent.size() - 2]["content"], AnswerWith(kLegal));
  EXPECT_NE(sent.back()["content"].get<std::string>().find("alpha-clone restricted module(s)"),
            std::string::npos);
  EXPECT_NE(log_.find("fit_repair_validated_ok"), std::string::npos) << log_;
}

TEST_F(GuardsEndToEnd, AFitTheModelCannotRepairIsRefused) {
  const std::string question = "Give me a Rifter fit for my alpha clone";
  const std::string out = Ask(AnswerWith(kLegal), false, question, AnswerWith(kLegal));
  EXPECT_TRUE(
      out.starts_with("I couldn't produce a valid **Rifter** fit for that request. The "
                      "validator caught the following problem(s) even after one repair "
                      "pass:\n\n- alpha-clone restricted module(s) (Omega skills "
                      "required): "))
      << out;
  EXPECT_TRUE(out.ends_with("\n\n<!-- fit-repair-hard-block -->")) << out;
  EXPECT_EQ(out.find("[Rifter,"), std::string::npos) << out;
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_NE(log_.find("fit_repair_hard_block_still_invalid"), std::string::npos) << log_;
}

// A fit name may hold brackets ("[Solo]", "[NPC]"): the fit is checked all the same.
TEST_F(GuardsEndToEnd, AFitNameInBracketsIsChecked) {
  std::string fit = kIllegal;
  fit.replace(0, std::string_view("[Rifter, Brawl]").size(), "[Rifter, [Solo] Brawl]");
  const std::string streamed = Ask(AnswerWith(fit), true);
  EXPECT_TRUE(
      streamed.starts_with(AnswerWith(fit) +
                           "\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by "
                           "32.8 tf (195.2/162.5 tf)."))
      << streamed << "\n"
      << log_;
  EXPECT_EQ(requests_.size(), 1u);

  const std::string whole = Ask(AnswerWith(fit), false);
  EXPECT_TRUE(whole.starts_with("A brawler for lowsec.\n\n```\n[Rifter, [Solo] Brawl]\n")) << whole;
  EXPECT_TRUE(whole.ends_with("```\n\nFly it close.\n\n<!-- fit-repair-done -->")) << whole;
  EXPECT_EQ(whole.find("Small Tractor Beam I"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("Fit validation failed"), std::string::npos) << whole;
  EXPECT_NE(log_.find("fit_repair_deterministic_ok"), std::string::npos) << log_;
  EXPECT_EQ(requests_.size(), 1u);
}

// A fit written without a fence, advice after it: every line of the advice reaches the
// caller, and the legal fit gets no warning, streamed or whole.
TEST_F(GuardsEndToEnd, AdviceAfterAnUnfencedFitIsKept) {
  const std::string answer =
      "Try this:\n\n" + kLegal + "\n\nOverheat guns\nOrbit at 500m\nUse Void ammo\n\nGood hunting!";
  for (bool stream : {false, true}) {
    EXPECT_EQ(Ask(answer, stream), answer) << "stream " << stream << "\n" << log_;
    EXPECT_EQ(requests_.size(), 1u) << "stream " << stream;
    EXPECT_EQ(log_.find("fit_repair_prose_stripped"), std::string::npos) << log_;
  }
}

// Modules no one ever made are still modules: the fit is flagged for a stream, and a whole
// answer goes to the model for repair.
TEST_F(GuardsEndToEnd, AFitOfInventedModulesIsFlagged) {
  const std::string answer =
      "Here is a fit:\n\n```\n[Rifter, PvP]\nQuantum Flux Disruptor II\nHyper Armor Plate X\n"
      "```\n\nFly it close.";
  EXPECT_EQ(Ask(answer, true),
            answer +
                "\n\n---\n⚠️ **Fit validation failed** — Rifter: unknown module(s) (not in "
                "SDE/ESI — likely fabricated): Quantum Flux Disruptor II, Hyper Armor Plate X\n"
                "_Run `/ask fix it` for a corrected version._")
      << log_;
  EXPECT_EQ(requests_.size(), 1u);

  const std::string repaired = AnswerWith(kLegal);
  EXPECT_EQ(Ask(answer, false, "Give me a Rifter fit", repaired),
            repaired + "\n\n<!-- fit-repair-done -->")
      << log_;
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_NE(requests_[1].Messages().back()["content"].get<std::string>().find(
                "likely fabricated): Quantum Flux Disruptor II, Hyper Armor Plate X"),
            std::string::npos);
}

// A line that reads as a sentence is advice, even when it names a module; and a second fit
// is its own fit whatever the brackets of its name. Each answer reaches the caller whole.
TEST_F(GuardsEndToEnd, SentencesAndSecondFitsAreReadForWhatTheyAre) {
  const std::string tackle =
      "[Rifter, [Cheap Tackle]\nDamage Control I\nGyrostabilizer II\n\n"
      "Warp Scrambler I\nStasis Webifier I";
  const std::string answers[] = {
      "Try this:\n\n" + kLegal +
          "\n\nDamage Control II, because it is cheap and keeps you alive.\n"
          "Gyrostabilizer II, for more damage.",
      "Try this:\n\n" + kLegal + "\nOverheat guns\nOrbit at 500m\nKeep transversal high",
      "Two fits:\n\n```\n" + kLegal + "\n\n" + tackle + "\n```\n\nFly them in pairs.",
  };
  for (const std::string& answer : answers) {
    for (bool stream : {false, true}) {
      EXPECT_EQ(Ask(answer, stream), answer) << "stream " << stream << "\n" << log_;
      EXPECT_EQ(requests_.size(), 1u) << "stream " << stream;
      EXPECT_EQ(log_.find("fit_repair_prose_stripped"), std::string::npos) << log_;
      EXPECT_EQ(log_.find("post_stream_validate_invalid"), std::string::npos) << log_;
    }
  }
}

// A header dressed as models dress it, or a fit with Windows line ends, is checked as any
// other: footed for a stream, repaired by the rules for a whole answer.
TEST_F(GuardsEndToEnd, AFitIsCheckedHoweverItsHeaderIsWritten) {
  const std::string body = kIllegal.substr(kIllegal.find('\n') + 1);
  const std::string answers[] = {
      "A brawler:\n\n### \U0001f525 [Rifter, Brawl]\n" + body + "\n\nFly it close.",
      "A brawler:\n\n**[Rifter, Brawl] \u26a1**\n```\n" + body + "\n```\n\nFly it close.",
      "A brawler:\n\n```\n\U0001f6e1\ufe0f [Rifter, Brawl]\n" + body + "\n```\n\nFly it close.",
      platform::ReplaceAll(AnswerWith(kIllegal), "\n", "\r\n"),
      platform::ReplaceFirst(AnswerWith(kIllegal), "Brawl]\n", "Brawl]\r\n"),
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    const std::string streamed = Ask(answer, true);
    EXPECT_NE(streamed.find("\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by"),
              std::string::npos)
        << streamed << "\n"
        << log_;
    // Pictographs alone beside a header are no marks to clean: the text is the model's.
    if (answer.find("```\n\U0001f6e1") != std::string::npos) {
      EXPECT_TRUE(streamed.starts_with(answer)) << streamed;
    }
    const std::string whole = Ask(answer, false);
    EXPECT_TRUE(whole.ends_with("<!-- fit-repair-done -->")) << whole << "\n" << log_;
    EXPECT_EQ(whole.find("Small Tractor Beam I"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("Fit validation failed"), std::string::npos) << whole;
    EXPECT_NE(whole.find("Fly it close."), std::string::npos) << whole;
    EXPECT_EQ(requests_.size(), 1u);
  }
}

// A hull the static data lacks: a stream gets a footer that names it; a whole answer goes
// to the model, and a reply that keeps the hull is refused.
TEST_F(GuardsEndToEnd, AFitForAnUnknownHullIsIllegal) {
  std::string fit = kLegal;
  fit.replace(0, fit.find(']') + 1, "[Rifter Fleet Issue, Solo AC]");
  const std::string answer = AnswerWith(fit);
  EXPECT_EQ(Ask(answer, true),
            answer +
                "\n\n---\n⚠️ **Fit validation failed** — Rifter Fleet Issue: unknown ship: the "
                "static data has no hull named 'Rifter Fleet Issue'; the header must name the "
                "hull the modules are fitted to\n_Run `/ask fix it` for a corrected version._")
      << log_;
  const std::string whole = Ask(answer, false, "Give me a Rifter fit", answer);
  EXPECT_TRUE(whole.starts_with("I couldn't produce a valid **Rifter Fleet Issue** fit")) << whole;
  EXPECT_TRUE(whole.ends_with("<!-- fit-repair-hard-block -->")) << whole;
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(GuardsEndToEnd, AnIllegalFitIsFootedForAStream) {
  const std::string out = Ask(AnswerWith(kIllegal), true);
  const std::string warning =
      "\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by 32.8 tf (195.2/162.5 tf). "
      "Top "
      "consumers: 'Damage Control II' (30.0 tf), 'Damage Control II' (30.0 tf), 'Gyrostabilizer "
      "II' (30.0 tf). Remove or downgrade one of these. (+2 more violations)\n_Run `/ask fix it` "
      "for a corrected version._";
  EXPECT_TRUE(out.starts_with(AnswerWith(kIllegal) + warning)) << out;
  EXPECT_EQ(requests_.size(), 1u);
}

}  // namespace
}  // namespace veskar::devserver
