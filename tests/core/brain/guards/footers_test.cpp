// The guards that append footers or only log: repeated-line collapse, numbers, Magic 14,
// sources injection and audit, transparency log and self-critique.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/brain/guards/guards.h"
#include "core/brain/guards/tables.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tests/fakes/fake_chat.h"

namespace veskar::guards {
namespace {

using nlohmann::json;
using platform::Context;
using testing::ScriptedChat;

// The whole output is compared as the answer followed by this footer, so any change to the guard's
// wording has to be copied here exactly.
constexpr std::string_view kSourcedFooter =
    "\n\n---\n✓ Numerical values above sourced from live EVE Online ESI tools "
    "(`get_market_price`, `get_jumps_between`, `get_ship_stats`, etc.) fetched this turn.";
// This footer is added when the answer carries figures or live-state claims that no successful
// tool result from this turn backs.
constexpr std::string_view kUnverifiedFooter =
    "\n\n---\n⚠️ **The values above were not verified via live tools.** For canonical numbers "
    "(ISK prices, kill counts, sovereignty status, system activity, ADM, route distances) ask "
    "explicitly — e.g. 'check current price', 'get ship stats', 'how many jumps from X to Y', "
    "'who holds sov over X', 'kills in X last 24h'.";

// Builds a GuardInput with only the response set and every other field default, which is all most
// of these guards read.
GuardInput Answer(std::string text) {
  GuardInput in;
  in.Response = std::move(text);
  return in;
}

// Joins n copies of line with sep only between them. For example, Repeat("ok", 3, "\n") gives
// "ok\nok\nok", and n of 0 gives "".
std::string Repeat(std::string_view line, int n, std::string_view sep) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += sep;
    out += line;
  }
  return out;
}

// Ten equal lines collapse to the first copy plus a "... x10" marker, and nine stay as they are.
// Very short lines like "ok" are never collapsed. Blank lines between copies are absorbed into the
// run, but blanks after its last copy are kept. Lines compare after trimming, so five "  same line
// " and five "same line" make one run of ten that keeps the first copy's spacing.
TEST(DedupeRepeatedLinesTest, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ten with blanks", "top\n" + Repeat("Warp to the anomaly", 10, "\n\n") + "\nend",
       "top\nWarp to the anomaly\n... x10 (repeated lines collapsed)\nend"},
      {"nine stay", Repeat("Warp to the anomaly", 9, "\n"), Repeat("Warp to the anomaly", 9, "\n")},
      {"short lines stay", Repeat("ok", 12, "\n"), Repeat("ok", 12, "\n")},
      {"trimmed equal", Repeat("  same line ", 5, "\n") + "\n" + Repeat("same line", 5, "\n"),
       "  same line \n... x10 (repeated lines collapsed)"},
      {"blanks before a different line stay",
       Repeat("Warp to the anomaly", 10, "\n") + "\n\n\nnext",
       "Warp to the anomaly\n... x10 (repeated lines collapsed)\n\n\nnext"},
      {"empty", "", ""},
  };
  // Each case's name goes into the failure message so a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(MaybeDedupeRepeatedLines(Answer(c.in)), c.want) << c.name;
}

json User(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }
// A tool message as the tool loop writes it; `got_data` is its mark.
json Tool(std::string text, bool got_data) {
  // The mark sits under kGotDataKey. A tool message without that key, as in the unmarked case
  // below, never counts as having fetched data.
  return {{"role", "tool"}, {"content", std::move(text)}, {std::string(kGotDataKey), got_data}};
}
// An assistant turn that only calls get_market_price, so its content is empty and the call sits
// under tool_calls.
json MarketCall() {
  return {{"role", "assistant"},
          {"content", ""},
          {"tool_calls",
           {{{"id", "c1"},
             {"type", "function"},
             {"function", {{"name", "get_market_price"}, {"arguments", R"({"type_id":587})"}}}}}}};
}

// Only a tool message marked got_data true sources the answer's numbers. A failed layer, a market
// call that failed or was refused its arguments, and an unmarked tool message all give the
// unverified footer. Answers that name a live source, carry a Sources section, admit the data
// could not be fetched, or hold no figures come back unchanged.
TEST(NumericalGuardFooterTest, Table) {
  const std::vector<json> tool_ok = {User("price?"), MarketCall(),
                                     Tool("Jita sell: 12,000,000 ISK", true)};
  const std::vector<json> tool_failed = {
      User("price?"), Tool("tool error: deterministic layer unavailable (SDE not loaded)", false)};
  const std::vector<json> market_failed = {
      User("price?"), MarketCall(),
      Tool("ISK price unavailable for type_id=587 — ESI request failed.", false)};
  const std::vector<json> refused = {User("price?"), MarketCall(),
                                     Tool("type_id required for get_market_price", false)};
  const std::vector<json> unmarked = {
      User("price?"), json{{"role", "tool"}, {"content", "Jita sell: 12,000,000 ISK"}}};
  // The nudge arrives as a user message after the tool result, yet the earlier fetched data still
  // counts for this turn.
  const std::vector<json> after_nudge = {User("price?"), Tool("Jita sell: 12,000,000 ISK", true),
                                         User(std::string(kNudgeMessage))};
  struct Case {
    const char* name;
    std::string answer;
    std::vector<json> messages;
    std::string_view footer;  // "" for unchanged
    const char* event;
  };
  const Case cases[] = {
      {"sourced", "A Rifter costs about 12M ISK.", tool_ok, kSourcedFooter,
       "post_stream_numerical_attribution_added"},
      {"claims its source", "About 12M ISK (live ESI market data).", tool_ok, "", nullptr},
      {"no tool",
       "About 12M ISK.",
       {User("price?")},
       kUnverifiedFooter,
       "post_stream_numerical_guard_triggered"},
      {"every tool failed", "About 12M ISK.", tool_failed, kUnverifiedFooter,
       "post_stream_numerical_guard_triggered"},
      {"the market call failed in its own words", "A Rifter costs about 12M ISK.", market_failed,
       kUnverifiedFooter, "post_stream_numerical_guard_triggered"},
      {"the market call was refused its arguments", "A Rifter costs about 12M ISK.", refused,
       kUnverifiedFooter, "post_stream_numerical_guard_triggered"},
      {"a tool message the engine did not write", "A Rifter costs about 12M ISK.", unmarked,
       kUnverifiedFooter, "post_stream_numerical_guard_triggered"},
      {"the nudge keeps the turn", "About 12M ISK.", after_nudge, kSourcedFooter,
       "post_stream_numerical_attribution_added"},
      {"sources section", "About 12M ISK.\n\n## Sources\n- x", {}, "", nullptr},
      {"admits no data", "Price could not be fetched; roughly 12M ISK.", {}, "", nullptr},
      {"no numbers", "Fly it at range.", {}, "", nullptr},
      {"live claim",
       "Tama is currently held by nobody.",
       {},
       kUnverifiedFooter,
       "post_stream_numerical_guard_triggered"},
      {"jumps",
       "It is 9 jumps away.",
       {},
       kUnverifiedFooter,
       "post_stream_numerical_guard_triggered"},
  };
  for (const Case& c : cases) {
    // A fresh capture per case, so each case's log check sees only the records that this call
    // produced.
    platform::ScopedCaptureLog log;
    GuardInput in = Answer(c.answer);
    in.Messages = c.messages;
    EXPECT_EQ(MaybeNumericalGuardFooter(in), c.answer + std::string(c.footer)) << c.name;
    if (c.event) {
      EXPECT_TRUE(log.sink().Has(c.event)) << c.name << log.sink().Dump();
    } else {
      // Cases that add nothing must log nothing at all, not just skip the named event.
      EXPECT_TRUE(log.sink().Records().empty()) << c.name;
    }
  }
  // "Currently held by" holds no figure, yet it is a live claim: it triggers exactly one event,
  // and that event's has_live_claim field reads "true".
  platform::ScopedCaptureLog log;
  MaybeNumericalGuardFooter(Answer("Tama is currently held by nobody."));
  const auto triggered = log.sink().Find("post_stream_numerical_guard_triggered");
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(triggered[0].Find("has_live_claim")->String(), "true");
}

// Figures inside an EFT fit block, inside the fit validator's warning footer, inside the refusal
// marked fit-repair-hard-block, or inside the "Not in the game data" note are not read as claims.
// A figure in the answer's own prose, such as "2 km", still triggers the footer even next to a
// warning.
TEST(NumericalGuardFooterTest, TheGuardsOwnFiguresAndFitBlocksAreNoClaims) {
  const std::string fit =
      "[Rifter, 500 m/s kiter]\nDamage Control II\nGyrostabilizer II\n\n1MN Afterburner II";
  const std::string warning =
      "\n\n---\n⚠️ **Fit validation failed** — Rifter: CPU over by 20.8 tf (183.2/162.5 tf). "
      "Top consumers: 'Warp Scrambler II' (36.0 tf). Remove or downgrade one of these.\n_Run "
      "`/ask fix it` for a corrected version._";
  const std::string refusal =
      "I couldn't produce a valid **Rifter** fit for that request. The validator caught the "
      "following problem(s) even after one repair pass:\n\n- **CPU over by 26.0 tf (188.5/162.5 "
      "tf). Top consumers: 'Warp Scrambler II' (36.0 tf). Remove or downgrade one of "
      "these.**\n\n**Things to try:**\n- If the Rifter is too tight for your needs, ask about a "
      "similar hull in the same role (the assistant can suggest alternatives with looser fitting "
      "budgets).\n\n<!-- fit-repair-hard-block -->";
  struct Case {
    const char* name;
    std::string answer;
    std::string_view footer;
  };
  const Case cases[] = {
      {"the validation warning", "Here is a fit.\n\n" + fit + warning, ""},
      {"the refusal", refusal, ""},
      {"the note that quotes a fit's line",
       "Here is a fit.\n\n" + fit + "\n\n---\nℹ️ **Not in the game data** — Rifter: "
       "'Kite At 500 m/s'. Read as a note, not as a module: no item has this name.",
       ""},
      {"figures only in a fit block", "Here is a fit.\n\n" + fit + "\n\nFly it well.", ""},
      {"the answer's own figure still counts", "Orbit at 2 km.\n\n" + fit + warning,
       kUnverifiedFooter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaybeNumericalGuardFooter(Answer(c.answer)), c.answer + std::string(c.footer))
        << c.name;
  }
}

// An answer naming every entry of kMagic14Skills, or one mentioning "magic 14" without naming any
// skill, is returned unchanged.
TEST(Magic14Test, ListsMissingSkillsInTableOrder) {
  std::string all;
  for (std::string_view s : kMagic14Skills) all += std::string(s) + ", ";
  EXPECT_EQ(MaybeEnforceMagic14Completeness(Answer("The Magic 14: " + all)),
            "The Magic 14: " + all);
  EXPECT_EQ(MaybeEnforceMagic14Completeness(Answer("the magic 14 skills")), "the magic 14 skills");
  platform::ScopedCaptureLog log;
  // Twelve of the fourteen are named here, so the footer must list Navigation and Warp Drive
  // Operation in table order, and the event's n field reads "2".
  const std::string answer =
      "Train the Magic 14: CPU Management, Power Grid Management, Capacitor Management, "
      "Capacitor Systems Operation, Mechanics, Hull Upgrades, Shield Management, Shield "
      "Operation, Long Range Targeting, Signature Analysis, Evasive Maneuvering, Spaceship "
      "Command.";
  EXPECT_EQ(MaybeEnforceMagic14Completeness(Answer(answer)),
            answer +
                "\n\n---\n⚠️ **Magic 14 — canonical list completeness check:** the answer above "
                "omitted `Navigation`, `Warp Drive Operation`. Add to the training plan — these "
                "are part of the canonical 14 foundation skills every character benefits from "
                "regardless of ship choice.");
  ASSERT_TRUE(log.sink().Has("post_stream_magic_14_missing"));
  EXPECT_EQ(log.sink().Find("post_stream_magic_14_missing")[0].Find("n")->String(), "2");
}

// A retrieved source in the json shape the injection step reads, with title and url fields.
json Source(std::string title, std::string url) { return {{"title", title}, {"url", url}}; }

// A Sources section is added only when RAGContext holds at least 5000 bytes (4999 gives nothing).
// The answer must not already cite sources, either with a Sources marker or a community-fit link,
// and at least one source must carry a url. Entries are deduplicated by url and by title, and at
// most three are listed.
TEST(InjectMissingSourcesTest, Table) {
  const std::string big(5000, 'c');
  struct Case {
    const char* name;
    std::string answer;
    std::vector<json> sources;
    std::string context;
    std::string added;
  };
  // A source with a title but no url is listed as plain text, one with only a url as a bare url,
  // and one with both as a markdown link. A javascript: url is shown as its title alone. Markdown
  // characters in titles are backslash-escaped, and a space or ")" in a url is percent-encoded.
  const Case cases[] = {
      {"dedup by url",
       "Answer.",
       {Source("Rifter", "https://wiki.example.org/Rifter"),
        Source("Rifter again", "https://wiki.example.org/Rifter"),
        Source("Drake", "https://wiki.example.org/Drake")},
       big,
       "\n\n## Sources\n- [Rifter](https://wiki.example.org/Rifter)\n- "
       "[Drake](https://wiki.example.org/Drake)"},
      {"at most three, titles and bare urls",
       "Answer.",
       {Source("Notes", ""), Source("Notes", ""), Source("", "https://a.example.org/1"),
        Source("Guide", "https://a.example.org/2"), Source("Late", "https://a.example.org/3")},
       big,
       "\n\n## Sources\n- Notes\n- https://a.example.org/1\n- [Guide](https://a.example.org/2)"},
      {"no url at all", "Answer.", {Source("Notes", ""), Source("Other", "")}, big, ""},
      {"script urls are no links",
       "Answer.",
       {Source("Evil", "javascript:alert(1)"), Source("Good] (x", "https://a.example.org/a b)")},
       big,
       "\n\n## Sources\n- Evil\n- [Good\\] \\(x](https://a.example.org/a%20b%29)"},
      {"hostile titles are inert text",
       "Answer.",
       {Source("[Rifter guide](javascript:alert(document.cookie))", "https://w.example.org/R"),
        Source("`code` <img src=x onerror=alert(1)> \\", "")},
       big,
       "\n\n## Sources\n- [\\[Rifter guide\\]\\(javascript:alert\\(document.cookie\\)\\)]"
       "(https://w.example.org/R)\n- \\`code\\` \\<img src=x onerror=alert\\(1\\)> \\\\"},
      {"small context",
       "Answer.",
       {Source("Rifter", "https://w.example.org/R")},
       std::string(4999, 'c'),
       ""},
      {"already cites", "Answer.\n**Sources**", {Source("R", "https://w.example.org/R")}, big, ""},
      {"community fit",
       "From https://eveworkbench.com/x",
       {Source("R", "https://w.example.org/R")},
       big,
       ""},
      {"odd values", "Answer.", {json{{"title", 5}, {"url", true}}, json("x")}, big, ""},
  };
  for (const Case& c : cases) {
    GuardInput in = Answer(c.answer);
    in.Sources = c.sources;
    in.RAGContext = c.context;
    EXPECT_EQ(MaybeInjectMissingSources(in), c.answer + c.added) << c.name;
  }
}

// Each entry of an answer's Sources section is checked against RAGContext by its url or its label.
// Entries that do not verify are listed by label, or by bare url when there is no label. Inline
// links outside a Sources section are not audited.
TEST(SourcesAuditFooterTest, Table) {
  const std::string context =
      "From the wiki: see https://wiki.example.org/Rifter and wiki.example.org/Drake for more. "
      "The Lore page talks about it.";
  const std::string head =
      "\n\n---\n⚠️ **Some cited sources could not be verified against the retrieved RAG "
      "context:**\n";
  const std::string tail =
      "\nThese citations may be hallucinated — ask the question again with more specific "
      "keywords if you need authoritative references.";
  struct Case {
    const char* name;
    std::string answer;
    std::string added;
  };
  const Case cases[] = {
      {"all verified",
       "Body.\n\n## Sources\n- [Rifter](https://wiki.example.org/Rifter)\n- "
       "[Drake](https://wiki.example.org/Drake/)\n- [The Lore page](https://x.example.org/l)",
       ""},
      {"invented", "Body.\n\n## Sources\n- [Made up](https://wiki.example.org/Nope)\n- https://z.example.org/q",
       head + "  - Made up\n  - https://z.example.org/q" + tail},
      {"no sources section", "Body with [x](https://z.example.org/q)", ""},
      {"short label unverified", "Body.\n\n## Sources\n- [Lor](https://q.example.org/)",
       head + "  - Lor" + tail},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    GuardInput in = Answer(c.answer);
    in.RAGContext = context;
    EXPECT_EQ(MaybeSourcesAuditFooter(in), c.answer + c.added) << c.name;
    // The unverified event is logged exactly when a footer is added, and never otherwise.
    EXPECT_EQ(log.sink().Has("post_stream_sources_audit_unverified"), !c.added.empty()) << c.name;
  }
  // The sources the injection step adds come from the context, so they verify.
  GuardInput in = Answer("Body.");
  in.Sources = {Source("Rifter", "https://wiki.example.org/Rifter")};
  // The 5000 spaces lift the context over the injection threshold without adding any text that
  // could verify or refute a source.
  in.RAGContext = context + std::string(5000, ' ');
  in.Response = MaybeInjectMissingSources(in);
  EXPECT_EQ(MaybeSourcesAuditFooter(in), in.Response);
}

// Seven unverified urls are given, and only the first five, numbered 0 to 4, are listed, with the
// tail following the fifth directly.
TEST(SourcesAuditFooterTest, ListsAtMostFive) {
  std::string answer = "Body.\n\n## Sources\n";
  for (int i = 0; i < 7; ++i) answer += "- https://z.example.org/" + std::to_string(i) + "\n";
  GuardInput in = Answer(answer);
  in.RAGContext = "nothing relevant";
  const std::string out = MaybeSourcesAuditFooter(in);
  EXPECT_NE(out.find("  - https://z.example.org/4\nThese"), std::string::npos);
  // The search starts past the answer's own length, so the urls in the answer itself are not
  // found.
  EXPECT_EQ(out.find("z.example.org/5", answer.size()), std::string::npos);
}

TEST(TransparencyLogTest, LogsAtMostEightPhrasesAndKeepsTheAnswer) {
  platform::ScopedCaptureLog log;
  const std::string answer =
      "Let me search. Let me check. Let me get. Let me look. Let me try. Let me first. "
      "Let me also. I'll search. I'll check. The RAG context says";
  EXPECT_EQ(MaybeTransparencyViolationLog(Answer(answer)), answer);
  ASSERT_EQ(log.sink().Find("post_stream_transparency_violation").size(), 1u);
  const platform::Record r = log.sink().Find("post_stream_transparency_violation")[0];
  EXPECT_EQ(r.level, platform::LogLevel::kWarn);
  EXPECT_EQ(r.Find("n_hits")->String(), "8");
  EXPECT_EQ(r.Find("phrases")->String(),
            "rag context, let me search, let me check, let me get, let me look, let me try, let "
            "me first, let me also");
  // The capture is cleared so the clean answer's check is not fooled by the first record.
  log.sink().Clear();
  MaybeTransparencyViolationLog(Answer("A clean answer."));
  EXPECT_TRUE(log.sink().Records().empty());
}

// Input gives a 250-byte answer with a question, a wiki context, the shared scripted chat and
// self_critique switched on. Each test queues replies on chat_, which the guard consumes in order.
class SelfCritiqueTest : public ::testing::Test {
 protected:
  GuardInput Input() {
    GuardInput in = Answer(std::string(250, 'a'));
    in.UserMessage = "What is a Rifter?";
    in.RAGContext = "The Rifter is a Minmatar frigate.";
    in.Chat = chat_;
    in.Toggles = std::map<std::string, bool>{{"self_critique", true}};
    return in;
  }
  // One chat object serves every Input, so the calls of all cases are recorded together, and
  // Calls().at(0) is the first case's request.
  std::shared_ptr<ScriptedChat> chat_ = std::make_shared<ScriptedChat>();
};

// A "clean." reply adds nothing. An UNSUPPORTED verdict adds the audit in a code fence, with the
// think block removed and only its first twelve lines kept. An unrecognised reply adds nothing,
// and a whitespace-only reply adds nothing and needs no event. A failed call, or a reply that
// breaks after sending "CLEAN", adds nothing and logs call_failed.
TEST_F(SelfCritiqueTest, VerdictsDecide) {
  const std::string flagged =
      "VERDICT: UNSUPPORTED\n1. claim one UNSUPPORTED\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13";
  struct Case {
    const char* name;
    ScriptedChat::Reply reply;
    std::string added;
    const char* event;
  };
  const Case cases[] = {
      {"clean", ScriptedChat::Text("clean."), "", "self_critique_clean"},
      {"flagged", ScriptedChat::Text("<think>hmm</think>\n" + flagged),
       "\n\n---\n⚠️ **Self-critique pass flagged unsupported claims** (audit, not ground-truth — "
       "verify with explicit tool calls if you need certainty):\n```\nVERDICT: UNSUPPORTED\n1. "
       "claim one UNSUPPORTED\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n```",
       "self_critique_flagged"},
      {"unrecognised", ScriptedChat::Text("Looks fine to me."), "", "self_critique_unrecognised"},
      {"empty", ScriptedChat::Text("  "), "", nullptr},
      {"fails", ScriptedChat::Fails(platform::Error("boom")), "", "self_critique_call_failed"},
      {"broken reply", ScriptedChat::Broken("CLEAN", platform::Error("reset")), "",
       "self_critique_call_failed"},
  };
  for (const Case& c : cases) {
    platform::ScopedCaptureLog log;
    chat_->Enqueue(c.reply);
    GuardInput in = Input();
    EXPECT_EQ(MaybeSelfCritiqueFooter(Context::Background(), in), in.Response + c.added) << c.name;
    if (c.event) {
      EXPECT_TRUE(log.sink().Has(c.event)) << c.name << log.sink().Dump();
    }
  }
  // The audit request carries no tools, null options and exactly a system message and a user
  // message.
  const ScriptedChat::Call call = chat_->Calls().at(0);
  EXPECT_TRUE(call.tools.empty());
  EXPECT_TRUE(call.options.is_null());
  ASSERT_EQ(call.messages.size(), 2u);
  // rfind with position 0 only matches at the start, so this checks that the system prompt begins
  // with the given text.
  EXPECT_EQ(call.messages[0]["content"].get<std::string>().rfind(
                "/no_think You are an EVE Online answer-quality auditor.", 0),
            0u);
  EXPECT_EQ(call.messages[1]["content"],
            "=== Wiki context ===\nThe Rifter is a Minmatar frigate.\n\n=== User question "
            "===\nWhat is a Rifter?\n\n=== Answer ===\n" +
                std::string(250, 'a') +
                "\n\nAudit the answer. Start with CLEAN or UNSUPPORTED on the first line.");
}

// With no chat the step is skipped and logged. A 199-byte answer is skipped, while the fixture's
// 250 bytes are audited. With no toggles the step is off. The zero call count confirms that none
// of these reached the chat.
TEST_F(SelfCritiqueTest, PreconditionsAndTheByteCap) {
  platform::ScopedCaptureLog log;
  GuardInput in = Input();
  in.Chat = nullptr;
  EXPECT_EQ(MaybeSelfCritiqueFooter(Context::Background(), in), in.Response);
  EXPECT_TRUE(log.sink().Has("self_critique_skipped_no_chat"));
  in = Input();
  in.Response = std::string(199, 'a');
  EXPECT_EQ(MaybeSelfCritiqueFooter(Context::Background(), in), in.Response);
  in = Input();
  in.Toggles.reset();
  EXPECT_EQ(MaybeSelfCritiqueFooter(Context::Background(), in), in.Response);
  EXPECT_EQ(chat_->CallCount(), 0u);

  // Twelve long lines of three-byte characters: the cut lands on a character boundary.
  std::string audit = "UNSUPPORTED";
  // Each line is 100 three-byte dashes, 300 bytes, so eleven of them plus the verdict far exceed
  // the 1500-byte cap.
  for (int i = 0; i < 11; ++i) audit += "\n" + Repeat("—", 100, "");
  chat_->Enqueue(ScriptedChat::Text(audit));
  in = Input();
  const std::string out = MaybeSelfCritiqueFooter(Context::Background(), in);
  // The added 4 skips the opening fence and its newline, and the closing fence is found from the
  // end.
  const std::size_t open = out.find("```\n") + 4;
  const std::string shown = out.substr(open, out.rfind("\n```") - open);
  EXPECT_LE(shown.size(), 1500u);
  // Cutting back to a character boundary can drop at most two bytes of a partial character, so the
  // shown text lands between 1497 and 1500 bytes.
  EXPECT_GE(shown.size(), 1497u);
  EXPECT_TRUE(platform::IsValidUTF8(shown));
}

}  // namespace
}  // namespace veskar::guards
