/*
 * Renders the page Layout and its components into a StringWriter and inspects the HTML. StartTags
 * is a small tag scanner that relies on the page writing every attribute value in double quotes.
 * Tests use it to count script and img tags, read script and link attributes in order, and check
 * ids and icon symbols. Other checks look for fixed substrings in order, the asset-version token
 * from AssetToken and AssetV, escaping of hostile title and statusbar text, and that a cancelled
 * context writes nothing.
 */
#include "services/native/view/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "services/native/view/asset.h"
#include "services/native/view/components.h"
#include "services/native/view/html.h"
#include "services/native/view/statusbar.h"

namespace veskar::native::view {
namespace {

// A start tag as the page writes them: every attribute value double-quoted.
struct Tag {
  std::string name;
  std::map<std::string, std::string> attrs;  // bare attributes map to ""
};

// Only start tags are collected. Comments are skipped whole, and a '<' not followed by a letter
// (end tags, "<!doctype", a stray "<") is stepped over. Attribute names end at '=', space,
// newline, '/' or '>'. A value is read from after '="' to the next '"', which works because
// escaped text holds &quot; rather than a bare quote.
std::vector<Tag> StartTags(const std::string& html) {
  std::vector<Tag> tags;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      // i is left on "-->", and the next search for '<' starts from there, past the whole comment.
      i = html.find("-->", i);
      if (i == std::string::npos) break;
      continue;
    }
    std::size_t j = i + 1;
    if (j >= html.size() || !std::isalpha(static_cast<unsigned char>(html[j]))) {
      ++i;
      continue;
    }
    Tag tag;
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-'))
      tag.name += html[j++];
    while (j < html.size() && html[j] != '>') {
      while (j < html.size() && (html[j] == ' ' || html[j] == '\n' || html[j] == '/')) ++j;
      std::string name;
      while (j < html.size() && html[j] != '=' && html[j] != ' ' && html[j] != '>' &&
             html[j] != '\n' && html[j] != '/')
        name += html[j++];
      std::string value;
      if (j < html.size() && html[j] == '=') {
        // Skips the '=' and the opening quote, which the page is assumed always to write.
        j += 2;  // ="
        std::size_t end = html.find('"', j);
        value = html.substr(j, end - j);
        j = end + 1;
      }
      // A repeated attribute keeps its last value.
      if (!name.empty()) tag.attrs[name] = value;
    }
    tags.push_back(std::move(tag));
    // Scanning resumes at the closing '>', so the next '<' found belongs to the following tag.
    i = j;
  }
  return tags;
}

// A render failure is recorded without stopping the test, and whatever was written so far is still
// returned.
std::string Render(const Component& c) {
  StringWriter w;
  platform::Status st = c.Render(platform::Context::Background(), w);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
  return w.str();
}

// The five fields fill the statusbar in order; the last is the version that also appears as
// data-app-version.
StatusbarData Stats() { return {"online", "21", "qwen-72b", "97% / 190 Q", "v0.11.4"}; }

// By default the auth gate is off and the desktop flag on.
std::string Page(bool gate = false, bool desktop = true) {
  return Render(Layout("VESKAR", gate, Stats(), desktop));
}

TEST(AssetToken, PrefersEnvironmentThenBuildThenDev) {
  struct Case {
    std::optional<std::string_view> env;
    std::string_view build;
    std::string want;
  };
  // A non-empty environment value wins. An empty one counts as absent, falling to the build
  // version, and "dev" is used only when both are empty.
  const Case kCases[] = {
      {"2025.1", "v0.11.4", "2025.1"},
      {"", "v0.11.4", "v0.11.4"},
      {std::nullopt, "v0.11.4", "v0.11.4"},
      {std::nullopt, "", "dev"},
      {"", "", "dev"},
  };
  for (const Case& c : kCases) EXPECT_EQ(AssetToken(c.env, c.build), c.want);
}

TEST(Asset, AppendsTheProcessToken) {
  EXPECT_EQ(Asset("/static/css/app.css"), "/static/css/app.css?v=" + AssetV());
  EXPECT_EQ(BuildVersion(), "v0.11.4");
}

TEST(Layout, HostileTextsAreWrittenAsText) {
  const std::string kHostile[] = {
      "<",
      "&",
      "\"",
      "'",
      "</title><script>alert(1)</script>",
      "\"><img src=x onerror=1>",
      "bad\xff utf8",
  };
  for (const std::string& in : kHostile) {
    const std::string esc = EscapeHTML(in);
    // The title and every statusbar field get the same hostile text, so each place it is written
    // is checked.
    StatusbarData s{in, in, in, in, in};
    std::string html = Render(Layout(in, false, s, false));
    EXPECT_NE(html.find("<title>" + esc + " — VESKAR</title>"), std::string::npos) << in;
    EXPECT_NE(html.find("data-app-version=\"" + esc + "\""), std::string::npos) << in;
    for (std::string label : {"veskar · ", "tools registered · ", "model · ", "eval · "}) {
      EXPECT_NE(html.find(label + esc + "</span>"), std::string::npos) << label << in;
    }
    EXPECT_NE(html.find("session · 4b2c <span>" + esc + "</span>"), std::string::npos) << in;
    // An injected tag would be escaped to "&lt;", which StartTags does not treat as a tag, so the
    // counts stay fixed whatever the input.
    int scripts = 0, imgs = 0;
    for (const Tag& t : StartTags(html)) {
      scripts += t.name == "script";
      imgs += t.name == "img";
    }
    EXPECT_EQ(scripts, 13) << in;  // two flags and eleven files, nothing injected
    EXPECT_EQ(imgs, 3) << in;      // two ship ports and the avatar placeholder
  }
}

TEST(Layout, ScriptsComeInOrderAfterTheFlags) {
  struct Script {
    std::string src;
    bool deferred;
  };
  const std::string v = "?v=" + AssetV();
  // The two third-party libraries carry no ?v= token and are not deferred, and app.js is not
  // deferred either; every other script is deferred and versioned.
  const std::vector<std::pair<std::string, bool>> want = {
      {"/static/js/app.js" + v, false},        {"/static/js/auth.js" + v, true},
      {"/static/js/settings.js" + v, true},    {"/static/js/conversations.js" + v, true},
      {"/static/js/ui_controls.js" + v, true}, {"/static/js/fits-search.js" + v, true},
      {"/static/js/bugreport.js" + v, true},   {"/static/js/marked.min.js", false},
      {"/static/js/purify.min.js", false},     {"/static/js/stubs.js" + v, true},
      {"/static/js/chat.js" + v, true},
  };
  std::vector<std::pair<std::string, bool>> got;
  // Only scripts with src are collected, so the inline flag scripts do not appear in the list.
  for (const Tag& t : StartTags(Page())) {
    if (t.name == "script" && t.attrs.count("src")) {
      got.emplace_back(t.attrs.at("src"), t.attrs.count("defer") > 0);
    }
  }
  EXPECT_EQ(got, want);
}

TEST(Layout, FlagsAreBareLiteralsBeforeTheFirstScriptFile) {
  struct Case {
    bool gate, desktop;
    std::string first, second;
  };
  const Case kCases[] = {
      {false, true, "window.veskarAuthGateEnabled = false;", "window.veskarIsDesktop = true;"},
      {true, false, "window.veskarAuthGateEnabled = true;", "window.veskarIsDesktop = false;"},
  };
  for (const Case& c : kCases) {
    std::string html = Page(c.gate, c.desktop);
    std::size_t a = html.find("<script>" + c.first + "</script>");
    std::size_t b = html.find("<script>" + c.second + "</script>");
    // Requiring both flags before the first src script means every script file can read them when
    // it runs.
    std::size_t first_src = html.find("<script src=");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, first_src);
  }
}

TEST(Layout, HeadLinksSheetsInOrderWithTheToken) {
  std::vector<std::string> sheets;
  std::string icon;
  for (const Tag& t : StartTags(Page())) {
    if (t.name != "link") continue;
    // The first stylesheet is the web-font URL, checked by substrings; the three local sheets
    // carry the token, while the icon link does not.
    if (t.attrs.at("rel") == "stylesheet") sheets.push_back(t.attrs.at("href"));
    if (t.attrs.at("rel") == "icon") icon = t.attrs.at("type") + " " + t.attrs.at("href");
  }
  const std::string v = "?v=" + AssetV();
  ASSERT_EQ(sheets.size(), 4u);
  EXPECT_THAT(sheets[0], ::testing::HasSubstr("family=Space+Grotesk:wght@300;400;500;600;700"));
  EXPECT_THAT(sheets[0], ::testing::HasSubstr("family=JetBrains+Mono:wght@400;500;600"));
  EXPECT_THAT(sheets[0], ::testing::HasSubstr("display=swap"));
  EXPECT_EQ(sheets[1], "/static/css/tokens.css" + v);
  EXPECT_EQ(sheets[2], "/static/css/app.css" + v);
  EXPECT_EQ(sheets[3], "/static/css/fits-search.css" + v);
  EXPECT_EQ(icon, "image/svg+xml /static/img/veskar-icon.svg");
}

TEST(Layout, EveryIdIsUniqueAndTheScriptsFindTheirs) {
  std::map<std::string, int> ids;
  std::map<std::string, int> symbols;
  for (const Tag& t : StartTags(Page())) {
    if (t.attrs.count("id")) ++ids[t.attrs.at("id")];
    // Symbols are counted by viewBox size, so the 32 and 16 unit icon sets are checked separately.
    if (t.name == "symbol") ++symbols[t.attrs.at("viewBox")];
  }
  for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << id;
  const char* kRequired[] = {"hullGrad",
                             "sb",
                             "modePills",
                             "sbPrimary",
                             "sbPrimaryLabel",
                             "sbMenu",
                             "sbList",
                             "bugReportBtn",
                             "modeInd",
                             "modeText",
                             "convoTitle",
                             "convoMeta",
                             "mainArea",
                             "auth-gate-prompt",
                             "auth-gate-signin",
                             "composerInput",
                             "modeChip",
                             "hint1",
                             "hint2",
                             "settingsOverlay",
                             "settingsClose",
                             "inf-opt-cloud",
                             "inf-opt-ollama",
                             "inf-opt-byo",
                             "settings-fields-ollama",
                             "settings-ollama-url",
                             "settings-ollama-model",
                             "settings-fields-openai",
                             "settings-openai-url",
                             "settings-openai-key",
                             "settings-openai-model",
                             "settings-status",
                             "settings-save",
                             "auth-signed-out",
                             "auth-signin",
                             "auth-signed-in",
                             "auth-avatar",
                             "auth-name",
                             "auth-signout",
                             "auth-signed-in-norole",
                             "auth-need-role",
                             "cfCount",
                             "cfQuery",
                             "cfSource",
                             "cfShip",
                             "cfResults",
                             "cfResultTemplate",
                             "cfOverview",
                             "mi-rocket",
                             "mi-rig-shield",
                             "ic-chat",
                             "ic-crosshair",
                             "ic-branch",
                             "ic-paste",
                             "ic-lock"};
  for (const char* id : kRequired) EXPECT_EQ(ids.count(id), 1u) << id;
  // There are exactly ten symbols with the 32 by 32 viewBox.
  EXPECT_EQ(symbols["0 0 32 32"], 10);
  // The twenty-six interface icons and the three that stand in for glyphs a stock desktop's
  // fonts lack (branch, paste, lock).
  EXPECT_EQ(symbols["0 0 16 16"], 29);
}

TEST(Layout, BodyHoldsTheComponentsInOrder) {
  std::string html = Page();
  const char* kOrder[] = {"<svg class=\"veskar-icons\"",
                          "<div class=\"app\">",
                          "<aside id=\"sb\"",
                          "<main id=\"mainArea\" class=\"main\" data-mode=\"chat\">",
                          "<header class=\"main-head\">",
                          "<section class=\"view view-chat active\" data-view=\"chat\">",
                          "<section class=\"view view-pve\" data-view=\"pve\">",
                          "<section class=\"view view-pvp\" data-view=\"pvp\">",
                          "<div class=\"composer-wrap\">",
                          "<div class=\"statusbar\">",
                          "</main>",
                          "<div id=\"settingsOverlay\"",
                          "<script>window.veskarAuthGateEnabled"};
  std::size_t at = 0;
  for (const char* piece : kOrder) {
    // Each piece is searched from where the previous one was found, so the list passes only if the
    // pieces appear in this order.
    std::size_t next = html.find(piece, at);
    ASSERT_NE(next, std::string::npos) << piece;
    at = next;
  }
  // rfind with position 0 can only match at the very start, so this checks that the page begins
  // with the doctype and root tag.
  EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"en\" data-app-version=\"v0.11.4\">", 0), 0u);
}

TEST(Statusbar, ShowsFixedSessionWhateverTheData) {
  // The session text "4b2c" is fixed and does not come from the data; dashes stand for the unknown
  // values.
  EXPECT_EQ(Render(Statusbar({"degraded", "—", "—", "—", "—"})),
            "<div class=\"statusbar\"><div class=\"l\"><span><span class=\"pip\"></span>veskar · "
            "degraded</span> <span>tools registered · —</span> <span>model · —</span> <span>eval "
            "· —</span></div><div class=\"r\">session · 4b2c <span>—</span></div></div>");
}

TEST(Composer, StatesTheCatalogueToolCount) {
  EXPECT_THAT(Render(Composer()), ::testing::HasSubstr("⚙ Tools: <b>21</b>"));
}

TEST(Layout, CancelledRequestGetsNoBytes) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  StringWriter w;
  // Cancelling before Render gives a context error and leaves the writer empty.
  platform::Status st = Layout("VESKAR", false, Stats(), true).Render(ctx, w);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().IsContextError());
  EXPECT_EQ(w.str(), "");
}

}  // namespace
}  // namespace veskar::native::view
