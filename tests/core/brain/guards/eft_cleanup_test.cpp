/*
 * Tests two functions. CleanEFTInResponse rewrites a decorated fit header to its bare "[Hull,
 * Name]" form. It strips heading marks, bold, backticks, indentation and pictographs around the
 * header, and drops the carriage return on that line. It also turns a bold "Hull, Name" line into
 * a bracketed header when a fit body follows it within an 800-byte window. LooksLikeEFTBody
 * decides what counts as a fit body: among the first twelve non-blank lines, three or more must
 * hold a marker from kEftBodyMarkers. Each test walks a table of named cases, so a failure names
 * the case.
 */
#include "core/brain/guards/eft_cleanup.h"

#include <gtest/gtest.h>

#include <string>

#include "core/brain/guards/eft_cleanup_internal.h"

namespace veskar::guards {
namespace {

// Five module lines that LooksLikeEFTBody accepts; placed after a bold line, they let the bold
// pass add brackets, and after a bare header they must pass through unchanged.
const std::string kBody =
    "Drone Damage Amplifier II\n"
    "Drone Damage Amplifier II\n"
    "Large Shield Extender II\n"
    "Hobgoblin II x5\n"
    "Omnidirectional Tracking Link II\n";

TEST(CleanEFTInResponseTest, RewritesOnlyFitHeaders) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A line is rewritten only when it holds exactly one header with a comma after the hull.
  // Brackets may nest inside the fit name but not in the hull. Two headers on one line, a markdown
  // link, a lower-case, hyphenated or apostrophed hull, and a bare header's "\r\n" all stay as
  // written.
  const Case cases[] = {
      {"empty", "", ""},
      {"heading and bold", "### **[Gila, C3 Ratting]**\nDrone Damage Amplifier II",
       "[Gila, C3 Ratting]\nDrone Damage Amplifier II"},
      {"backticks", "`[Gila, C3 Ratting]`", "[Gila, C3 Ratting]"},
      {"indented bold in brackets", "   **[Gila, C3 Ratting]**  ", "[Gila, C3 Ratting]"},
      {"several decorated headers", "## [Gila, A]\ntext\n**[Drake, B]**\n",
       "[Gila, A]\ntext\n[Drake, B]\n"},
      {"bare header unchanged", "[Gila, C3 Ratting]\n" + kBody, "[Gila, C3 Ratting]\n" + kBody},
      {"bracket without comma unchanged", "### [Gila]", "### [Gila]"},
      {"a fit name in brackets", "### **[Rifter, [Solo] Brawler]**\nDamage Control II",
       "[Rifter, [Solo] Brawler]\nDamage Control II"},
      {"a fit name with a comma", "`[Rifter, PvP, cheap]`", "[Rifter, PvP, cheap]"},
      {"a hull in brackets is no header", "### [[Rifter], PvP]", "### [[Rifter], PvP]"},
      {"a heading of two headers stays a heading",
       "### [Rifter, PvP] vs [Rifter, PvE]\n- PvP wants tackle.",
       "### [Rifter, PvP] vs [Rifter, PvE]\n- PvP wants tackle."},
      {"bold of two fits stays bold", "**[Rifter, PvP] and [Vexor, PvE]**",
       "**[Rifter, PvP] and [Vexor, PvE]**"},
      {"an unclosed bracket in the name", "### [Rifter, [Solo Brawler]",
       "### [Rifter, [Solo Brawler]"},
      {"paired brackets in the name", "**[Merlin, [PvP] Kiter]**", "[Merlin, [PvP] Kiter]"},
      {"a link is no header", "**[Rifter, a frigate](https://wiki.example/rifter)**",
       "**[Rifter, a frigate](https://wiki.example/rifter)**"},
      {"prose around a header line is kept", "Here:\n### [Gila, X]\nDone.",
       "Here:\n[Gila, X]\nDone."},
      {"bold without brackets before a fit body", "**Gila, C3 Ratting**\n" + kBody,
       "[Gila, C3 Ratting]\n" + kBody},
      {"bold with indentation keeps it", "  **Gila, C3 Ratting**\n" + kBody,
       "  [Gila, C3 Ratting]\n" + kBody},
      {"bold before prose stays bold",
       "**Gila, C3 Ratting**\nThis hull is great.\nIt flies well.\nBring friends.\n",
       "**Gila, C3 Ratting**\nThis hull is great.\nIt flies well.\nBring friends.\n"},
      {"hyphen in the ship name is never rewritten", "**Gila-X, C3**\n" + kBody,
       "**Gila-X, C3**\n" + kBody},
      {"apostrophe in the ship name is never rewritten", "**Gila's, C3**\n" + kBody,
       "**Gila's, C3**\n" + kBody},
      {"lower-case ship name is not a header", "**gila, C3**\n" + kBody, "**gila, C3**\n" + kBody},
      {"no bracket skips the decorated pass but not the bold pass", "**Vexor, Ratting**\n" + kBody,
       "[Vexor, Ratting]\n" + kBody},
      // Pictographs beside a header go with its marks; a bare header keeps its line end.
      {"an emoji in a heading", "### \u2694\ufe0f [Gila, C3]\n" + kBody, "[Gila, C3]\n" + kBody},
      {"an emoji after a bold header", "**[Gila, C3] \U0001f6e1\ufe0f**\n```\n" + kBody + "```",
       "[Gila, C3]\n```\n" + kBody + "```"},
      {"emoji on both sides", "## \U0001f680 **[Gila, C3]** \U0001f525\U0001f4a5", "[Gila, C3]"},
      // Pictographs alone are no marks: the readers read the header beside them.
      {"an emoji alone before a header", "\u26a1 [Gila, C3]", "\u26a1 [Gila, C3]"},
      {"an emoji alone after a header", "[Gila, C3] \u26a1", "[Gila, C3] \u26a1"},
      {"an emoji before the marks", "\U0001f6e1\ufe0f ### [Gila, C3]", "[Gila, C3]"},
      {"an emoji with a skin tone and a joiner",
       "### \U0001f9d1\U0001f3fd\u200d\U0001f680 [Gila, C3]", "[Gila, C3]"},
      {"an emoji inside the name stays", "[Gila, C3 \u26a1]", "[Gila, C3 \u26a1]"},
      {"an emoji title is no header", "### \U0001f6e1\ufe0f Armor Rifter",
       "### \U0001f6e1\ufe0f Armor Rifter"},
      {"emoji beside a bold name before a fit body",
       "**\u2694\ufe0f Gila, C3 Ratting \U0001f6e1\ufe0f**\n" + kBody, "[Gila, C3 Ratting]\n" + kBody},
      {"a Windows line end after a decorated header", "### [Gila, C3]\r\n" + kBody,
       "[Gila, C3]\n" + kBody},
      {"a Windows line end after a bare header", "[Gila, C3]\r\n" + kBody,
       "[Gila, C3]\r\n" + kBody},
      {"two headers beside an emoji stay", "### \u2694\ufe0f [Rifter, PvP] vs [Rifter, PvE]",
       "### \u2694\ufe0f [Rifter, PvP] vs [Rifter, PvE]"},
  };
  // The case name is streamed into the failure message so a broken row identifies itself.
  for (const Case& c : cases) EXPECT_EQ(CleanEFTInResponse(c.in), c.want) << c.name;
}

TEST(CleanEFTInResponseTest, BodyWindowIs800Bytes) {
  // The header line "**Gila, C3**\n" is 13 bytes; 800 spaces after it put the first module line
  // exactly 800 bytes past the line end, just outside the window.
  std::string filler(800, ' ');
  // The module lines start just past the window: the header stays bold.
  std::string far = "**Gila, C3**\n" + filler + kBody;
  EXPECT_EQ(CleanEFTInResponse(far), far);
  // 700 spaces plus a newline is 701 bytes, inside the window, so the bold line is rewritten;
  // rfind(..., 0) == 0 checks only that the result starts with the bracketed header.
  std::string near = "**Gila, C3**\n" + std::string(700, ' ') + "\n" + kBody;
  EXPECT_EQ(CleanEFTInResponse(near).rfind("[Gila, C3]", 0), 0u);
}

TEST(LooksLikeEFTBodyTest, CountsMarkedLines) {
  struct Case {
    const char* name;
    std::string in;
    bool want;
  };
  const Case cases[] = {
      {"three module lines", "Damage Control II\nArmor Repairer I\nWeb\n", true},
      {"two lines whatever they hold", "Damage Control II\nArmor Repairer II\n", false},
      {"blank lines do not count", "\n\n  \nDamage Control II\n\n\nArmor Repairer II\n", false},
      {"two marked of three", "Damage Control II\nprose\nArmor Repairer II\n", false},
      {"a bare I at line end is no marker", "Hobgoblin I\nAcolyte I\nWarrior I\nWasp\n", false},
      {"I followed by a quantity is", "Hobgoblin I x5\nAcolyte I x5\nWarrior I x5\n", true},
      {"markers are case-sensitive", "shield\narmor\ndrone\n", false},
      {"only the first twelve non-blank lines count",
       std::string("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n") + "Shield\nArmor\nDrone\n", false},
      {"markers within the first twelve", "a\nb\nc\nd\ne\nf\ng\nh\ni\nShield\nArmor\nDrone\n",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeEFTBody(c.in), c.want) << c.name;
}

TEST(LooksLikeEFTBodyTest, EveryMarkerCounts) {
  // Each marker is wrapped in "X" and "Y" to show it matches inside a line, not only as a whole
  // word. The line is repeated three times to reach the three-line threshold.
  for (std::string_view marker : kEftBodyMarkers) {
    std::string line = "X" + std::string(marker) + "Y\n";
    EXPECT_TRUE(LooksLikeEFTBody(line + line + line)) << marker;
  }
  // Pins the marker count, so adding or removing a marker must also update this test.
  EXPECT_EQ(kEftBodyMarkers.size(), 37u);
}

}  // namespace
}  // namespace veskar::guards
