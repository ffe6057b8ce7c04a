/*
 * Tests the prompt builder: the fixed system prompt with its markers, tool names and example fit;
 * the PvE and PvP intent paragraphs; and the helpers that read a user message. StripThinkTriggers
 * cleans the text, ResolveThinking and ShouldThink decide whether thinking is on, IsListQuery and
 * DetectFitIntent classify the question, and BuildSystem and MaybeInjectAuthoritativeList combine
 * those answers into the final system text or user message. The tests pin exact line counts,
 * strings and groupings of kSystemPrompt, so any edit to that text must keep them or change these
 * tests with it.
 */
#include "core/brain/prompt/prompt.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/brain/guards/tables.h"
#include "core/brain/prompt/prompt_internal.h"
#include "core/tools/dispatch.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::prompt {
namespace {

using platform::Contains;

// Splitting on newlines gives 70 entries, with the last one empty, so the prompt is 69 lines
// ending in a newline.
TEST(SystemPromptTest, StartsWithTheNoThinkMarkerAndHas70Lines) {
  EXPECT_TRUE(platform::HasPrefix(kSystemPrompt, "/no_think You are Veskar"));
  const std::vector<std::string_view> lines = platform::Split(kSystemPrompt, "\n");
  ASSERT_EQ(lines.size(), 70u);
  EXPECT_TRUE(lines.back().empty());
  // Blank lines belong only to the example fit; elsewhere a line is a whole rule.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(platform::TrimSpace(lines[i]), lines[i]) << "line " << i + 1;
  }
}

TEST(SystemPromptTest, CarriesTheMarkersOtherCodeReads) {
  for (std::string_view marker : {
           "## Sources",
           "[ShipName, FitLabel]",
           "Hardpoints: N turret / M launcher",
           "## Battle Report — ",
           "MAX_TOOL_ROUNDS=10",
           "RULE 1,",
           "RULE 4,",
           "HARD EVE RULE 1:",
           "HARD EVE RULE 10:",
           "NO FITS FOUND",
       }) {
    EXPECT_TRUE(Contains(kSystemPrompt, marker)) << marker;
  }
}

TEST(SystemPromptTest, NamesEveryMagic14Skill) {
  // Every skill in the guards' Magic 14 table must appear word for word in the prompt.
  for (std::string_view skill : guards::kMagic14Skills) {
    EXPECT_TRUE(Contains(kSystemPrompt, skill)) << skill;
  }
}

// A tool name the catalogue does not know sends the model after a tool that is not there.
TEST(SystemPromptTest, NamesOnlyCatalogueToolsAndEveryOneOfThem) {
  // Matches any snake_case word opening with one of these verbs. The two loops check both ways: a
  // tool-like word that is not in kToolNames fails the first loop, and a catalogue tool the prompt
  // never names fails the second.
  static const re2::RE2 kToolLike(
      R"(\b(?:get|search|find|list|analyze|validate|appraise|convert)_[a-z_]+\b)");
  std::set<std::string> named;
  for (std::string_view m : platform::FindAllStrings(kToolLike, kSystemPrompt)) {
    named.insert(std::string(m));
  }
  const std::set<std::string> known(tools::kToolNames.begin(), tools::kToolNames.end());
  for (const std::string& name : named) EXPECT_TRUE(known.count(name)) << name;
  for (const std::string& name : known) EXPECT_TRUE(named.count(name)) << name;
}

// The example fit is the one block the model copies the format from.
TEST(SystemPromptTest, ExampleFitIsABareDroneFrigateBlock) {
  // The fence is searched as "\n```\n". Starting the second search at open + 4 lets the closing
  // fence begin at the opening fence's trailing newline. The body runs from open + 5, just past
  // the opening fence, up to the closing fence's newline.
  const std::size_t open = kSystemPrompt.find("\n```\n");
  ASSERT_NE(open, std::string_view::npos);
  const std::size_t close = kSystemPrompt.find("\n```\n", open + 4);
  ASSERT_NE(close, std::string_view::npos);
  const std::string_view body = kSystemPrompt.substr(open + 5, close - open - 5);
  const std::vector<std::string_view> groups = platform::Split(body, "\n\n");
  // The first group holds the header plus the high slots, so its size of 4 means three highs.
  ASSERT_EQ(groups.size(), 6u);  // header and highs, mids, lows, rigs, drones, charges
  std::vector<std::vector<std::string_view>> lines;
  for (std::string_view g : groups) lines.push_back(platform::Split(g, "\n"));
  EXPECT_EQ(lines[0].front(), "[Imicus Navy Issue, Drone Brawler]");
  const std::vector<std::size_t> want_sizes = {4, 3, 4, 3, 2, 1};  // highs with the header
  for (std::size_t i = 0; i < want_sizes.size(); ++i) {
    EXPECT_EQ(lines[i].size(), want_sizes[i]) << "group " << i;
  }
  // Only the drone and charge groups, indices 4 and 5, may end in " xN"; any other line ending
  // that way fails.
  static const re2::RE2 kQuantity(R"(^\S.* x\d+$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::string_view line : lines[i]) {
      EXPECT_EQ(platform::TrimSpace(line), line);
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(platform::MatchString(kQuantity, line), i >= 4) << line;
    }
  }
}

TEST(FitIntentParagraphTest, StartWithTheirMarkers) {
  EXPECT_TRUE(platform::HasPrefix(kPvEParagraph, "FIT INTENT: PVE."));
  EXPECT_TRUE(platform::HasPrefix(kPvPParagraph, "FIT INTENT: PVP."));
  EXPECT_TRUE(Contains(kPvPParagraph, "Warp Scrambler II"));
  EXPECT_TRUE(Contains(kPvPParagraph, "Warp Disruptor II"));
}

// Triggers are removed only as whole words, in any case, and the blanks left behind collapse to
// one space. Trailing blanks are cut per line and Unicode white space is trimmed at the ends, but
// inner line breaks survive.
TEST(StripThinkTriggersTest, RemovesTriggersAndTidiesBlanks) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"no trigger", "what is a Rifter", "what is a Rifter"},
      {"trigger at the start", "ultrathink what is a Rifter", "what is a Rifter"},
      {"slash trigger mid-text leaves one blank", "what is  /think a Rifter", "what is a Rifter"},
      {"longer word is no trigger", "/thinking about ships", "/thinking about ships"},
      {"ultrathinking is no trigger", "ultrathinking", "ultrathinking"},
      {"think step by step", "please think step by step: how", "please : how"},
      {"case-insensitive", "Think HARD about it", "about it"},
      {"the whole text is a trigger", "think more", ""},
      {"tabs collapse", "a\t\t b", "a b"},
      {"lines lose trailing blanks", "line one   \nline two\t\n", "line one\nline two"},
      {"unicode white space is trimmed at the ends", "\u00a0hello\u2003", "hello"},
      {"line breaks inside are kept", "a\n\nb", "a\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripThinkTriggers(c.in), c.want) << c.name;
}

// Both functions must agree on every case. Besides explicit triggers, fit, comparison, explanation
// and combat-report requests turn thinking on, including the Polish and German phrasings.
TEST(ResolveThinkingTest, TriggersAndDeepRequests) {
  struct Case {
    const char* in;
    bool want;
  };
  const Case cases[] = {
      {"hello there", false},
      {"what is a Rifter", false},
      {"/think hello", true},
      {"ultrathink", true},
      {"think carefully about this", true},
      {"make me a fit for my Rifter", true},
      {"give me a cheap fit", true},
      {"fit for missions please", true},
      {"why did my fit fail", true},
      {"how should I fly a Vexor", true},
      {"compared with a Vexor", true},
      {"what killed my Drake", true},
      {"damage breakdown of that fight", true},
      {"zrób mi fit na Rifter", true},
      {"porównaj Vexor i Algos", true},
      {"jak powinienem latać", true},
      {"mach mir einen Fit für Missionen", true},
      {"erklär mir Tracking", true},
      {"wie sollte ich fliegen", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveThinking(c.in), c.want) << c.in;
    EXPECT_EQ(ShouldThink(c.in), c.want) << c.in;
  }
}

TEST(IsListQueryTest, ListShapes) {
  struct Case {
    const char* in;
    bool want;
  };
  const Case cases[] = {
      {"what are the Magic 14 skills", true},
      {"magic fourteen?", true},
      {"core skills for a new pilot", true},
      {"list of T1 frigates", true},
      {"name all pirate factions", true},
      {"which skills are the most important", true},
      {"capital ship construction requirements", true},
      // Broad by design: a fit question of this shape is a list question too.
      {"what is the best Rifter fit", true},
      {"hello", false},
      {"how do I list stuff", false},
      {"magic 140", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsListQuery(c.in), c.want) << c.in;
}

// The answer is "pve", "pvp", "hauler" or "". When both activities are named the result is "", and
// the slang table is not consulted.
TEST(DetectFitIntentTest, SharedRulesThenSlang) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"make me a fit for missions", "pve"},
      {"gatecamping fit for a Rifter", "pvp"},
      {"a fit for missions and gatecamping", ""},
      {"I need a hauler fit", "hauler"},
      {"fit for combat sites", "pve"},
      {"fit for T5 dark abyss", ""},
      {"what about the snek", "pvp"},
      {"povertilla Gila", "pve"},
      {"krabbing in my Ishtar", "pve"},
      {"frig roam ideas", "pvp"},
      {"solo brawler tips", "pvp"},
      // Both activities named: the slang table is not consulted, ratting or not.
      {"best ratting and gatecamping ship", ""},
      {"what is a Rifter", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectFitIntent(c.in), c.want) << c.in;
}

TEST(BuildSystemTest, MarkerParagraphAndContext) {
  const std::string prompt(kSystemPrompt);
  // Cutting kNoThinkMarker.size() characters off the front only works because the prompt starts
  // with that marker.
  const std::string no_marker = prompt.substr(kNoThinkMarker.size());
  const std::string context = "### Rifter (https://wiki.example/Rifter)\nA Minmatar frigate.";
  struct Case {
    const char* name;
    std::string user;
    std::string context;
    std::string want;
  };
  // A deep request drops the marker, an intent paragraph follows after a blank line, and wiki
  // context comes last under its own header. A trigger already stripped by StripThinkTriggers no
  // longer counts as a deep request.
  const Case cases[] = {
      {"plain question", "hello", "", prompt},
      {"deep request drops the marker", "why did my fit fail", "", no_marker},
      // The engine strips the trigger first, so the marker stays for the prompt.
      {"stripped think trigger keeps the marker", StripThinkTriggers("/think hello"), "", prompt},
      {"pve intent", "make me a fit for missions", "",
       no_marker + "\n\n" + std::string(kPvEParagraph)},
      {"pvp intent by slang, no deep request", "snek", "",
       prompt + "\n\n" + std::string(kPvPParagraph)},
      {"context after the paragraph", "gatecamping fit", context,
       prompt + "\n\n" + std::string(kPvPParagraph) + "\n\nEVE University Wiki context:\n\n" +
           context},
      {"context alone", "hello", context,
       prompt + "\n\nEVE University Wiki context:\n\n" + context},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildSystem(c.user, c.context), c.want) << c.name;
}

// The fetch runs only for list questions and its block replaces the message. A null fetch or a
// non-list question returns the input unchanged, and the asked log proves exactly one call was
// made.
TEST(MaybeInjectAuthoritativeListTest, FetchesOnlyForListQuestions) {
  std::vector<std::string> asked;
  const ListFetch fetch = [&](std::string_view q) {
    asked.emplace_back(q);
    return "BLOCK:" + std::string(q);
  };
  EXPECT_EQ(MaybeInjectAuthoritativeList("what are the Magic 14 skills", fetch),
            "BLOCK:what are the Magic 14 skills");
  EXPECT_EQ(MaybeInjectAuthoritativeList("hello", fetch), "hello");
  EXPECT_EQ(MaybeInjectAuthoritativeList("", fetch), "");
  EXPECT_EQ(MaybeInjectAuthoritativeList("list of T1 frigates", nullptr), "list of T1 frigates");
  EXPECT_EQ(asked, std::vector<std::string>{"what are the Magic 14 skills"});
}

}  // namespace
}  // namespace veskar::prompt
