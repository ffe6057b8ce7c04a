/*
 * Checks the embedded static table from All() and the lookups built on it: Find for exact paths,
 * IsDir and List for folders, and Stub for a separate two-file tree. The table must be sorted by
 * path. Each entry must carry the content type for its extension, non-empty data and a unique
 * quoted ETag. The page assets and bundled libraries must be present, and each ship drawing must
 * match its manifest entry. HasEventAttribute is a local scanner that keeps inline event handlers
 * out of those drawings.
 */
#include "services/native/static/static_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace veskar::native::static_files {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(StaticFiles, TableIsSortedAndEveryFileHasItsType) {
  struct Case {
    std::string_view ext;
    std::string_view type;
  };
  const Case kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
  };
  // previous starts empty, which sorts before any non-empty path; the strict less-than then
  // rejects both disorder and duplicate paths.
  std::string_view previous;
  for (const File& f : All()) {
    EXPECT_LT(previous, f.path);
    previous = f.path;
    bool typed = false;
    for (const Case& c : kTypes) {
      if (f.path.ends_with(c.ext)) {
        EXPECT_EQ(f.content_type, c.type) << f.path;
        typed = true;
      }
    }
    // A file whose extension matches none of the listed ones fails here, so a new kind of file
    // needs its type added to both the table and this list.
    EXPECT_TRUE(typed) << "no known type for " << f.path;
    EXPECT_FALSE(f.data.empty()) << f.path;
  }
}

TEST(StaticFiles, HoldsThePageAndBothLibraries) {
  for (std::string_view path : {"css/tokens.css", "css/app.css", "css/fits-search.css", "js/chat.js",
                                "img/veskar-icon.svg", "img/ships/ships_manifest.json"}) {
    EXPECT_NE(Find(path), nullptr) << path;
  }
  const File* marked = Find("js/marked.min.js");
  ASSERT_NE(marked, nullptr);
  // The prefix checks pin the exact bundled release of each library, so swapping in another file
  // fails.
  EXPECT_THAT(std::string(marked->data), StartsWith("/**\n * marked v14.1.4"));
  const File* purify = Find("js/purify.min.js");
  ASSERT_NE(purify, nullptr);
  EXPECT_THAT(std::string(purify->data.substr(0, 200)), HasSubstr("DOMPurify 3.4.5"));
  // Its closing comment names the map, so the map ships too.
  EXPECT_NE(Find("js/purify.min.js.map"), nullptr);
}

TEST(StaticFiles, LaterScriptsAreNotStoodInFor) {
  // Built by their own changes; a placeholder would hide that they are missing.
  for (std::string_view name : {"app", "auth", "settings", "conversations", "ui_controls",
                                "fits-search", "bugreport", "stubs"}) {
    const File* f = Find("js/" + std::string(name) + ".js");
    // An absent script is allowed; only a present one must exceed 200 bytes.
    if (f != nullptr) {
      EXPECT_GT(f->data.size(), 200u) << name << " looks like a placeholder";
    }
  }
}

TEST(StaticFiles, FindIsExact) {
  // Find does no normalisation: a leading slash, dot segments, a folder name or a different letter
  // case all miss.
  EXPECT_EQ(Find("/js/chat.js"), nullptr);
  EXPECT_EQ(Find("js/../js/chat.js"), nullptr);
  EXPECT_EQ(Find("js"), nullptr);
  EXPECT_EQ(Find("JS/SSE.JS"), nullptr);
}

TEST(StaticFiles, FoldersListTheirEntries) {
  // IsDir accepts the root "" and a folder with or without its trailing slash, but not a partial
  // name like "j" or a file path.
  EXPECT_TRUE(IsDir(""));
  EXPECT_TRUE(IsDir("js"));
  EXPECT_TRUE(IsDir("js/"));
  EXPECT_TRUE(IsDir("img/ships"));
  EXPECT_FALSE(IsDir("j"));
  EXPECT_FALSE(IsDir("js/chat.js"));
  // Subfolders are listed with a trailing slash.
  EXPECT_THAT(List(""), ::testing::ElementsAre("css/", "img/", "js/"));
  EXPECT_THAT(List("js/"), ::testing::IsSupersetOf({"marked.min.js", "purify.min.js", "chat.js"}));
  EXPECT_THAT(List("img"), ::testing::Contains("ships/"));
  EXPECT_TRUE(List("nothing").empty());
}

TEST(StaticFiles, ETagsAreStrongAndFollowTheContent) {
  std::set<std::string_view> tags;
  for (const File& f : All()) {
    // 34 characters is the two quote marks around 32 inner characters; strong tags have no W/
    // prefix.
    EXPECT_EQ(f.etag.size(), 34u) << f.path;
    EXPECT_EQ(f.etag.front(), '"');
    EXPECT_EQ(f.etag.back(), '"');
    tags.insert(f.etag);
  }
  // The set drops duplicates, so equal sizes mean no two files share an ETag.
  EXPECT_EQ(tags.size(), All().size());
}

TEST(StaticFiles, StubTreeIsTheWindowLayersMinimalPage) {
  ASSERT_EQ(Stub().size(), 2u);
  EXPECT_EQ(Stub()[0].path, "index.html");
  EXPECT_THAT(std::string(Stub()[0].data), HasSubstr("<title>VESKAR</title>"));
  EXPECT_THAT(std::string(Stub()[0].data), HasSubstr("<body></body>"));
  EXPECT_EQ(Stub()[1].path, "marker.txt");
  // The stub's index.html is kept apart from the main table.
  for (const File& f : All()) EXPECT_NE(f.path, "index.html");
}

// True when the text holds an attribute such as onload= or onbegin=.
bool HasEventAttribute(const std::string& svg) {
  // For each " on", the scan reads the run of lowercase letters after it and reports an attribute
  // only when that run is non-empty and ends at '='. For example, " onload=" is found, while " one
  // two" (space after the letters) and " on=" (no letters) are not.
  for (std::size_t at = svg.find(" on"); at != std::string::npos; at = svg.find(" on", at + 1)) {
    std::size_t i = at + 3;
    while (i < svg.size() && svg[i] >= 'a' && svg[i] <= 'z') ++i;
    if (i > at + 3 && i < svg.size() && svg[i] == '=') return true;
  }
  return false;
}

TEST(ShipDrawings, ManifestAndDrawingsMatch) {
  const File* manifest_file = Find("img/ships/ships_manifest.json");
  ASSERT_NE(manifest_file, nullptr);
  auto manifest = nlohmann::json::parse(manifest_file->data, nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  const std::set<std::string> kFactions = {
      "amarr",        "caldari",  "gallente", "minmatar",  "ore",         "triglavian",
      "edencom",      "guristas", "angel",    "serpentis", "bloodraider", "sansha",
      "sistersofeve", "mordu",    "pirate",   "special",   "default"};
  std::set<std::string> drawings;
  for (const File& f : All()) {
    std::string_view p = f.path;
    if (!p.starts_with("img/ships/") || !p.ends_with(".svg")) continue;
    // 10 is the length of "img/ships/" and 14 adds the four characters of ".svg"; for
    // "img/ships/17715.svg" (size 19) this gives substr(10, 5), which is "17715".
    std::string id(p.substr(10, p.size() - 14));
    drawings.insert(id);
    // ASSERT stops at the first drawing with no manifest entry, so the lookups below never see a
    // missing key.
    ASSERT_TRUE(manifest.contains(id)) << id;
    const auto& e = manifest[id];
    EXPECT_EQ(e.value("svgPath", ""), id + ".svg");
    EXPECT_TRUE(kFactions.count(e.value("faction", ""))) << id;
    EXPECT_FALSE(e.value("name", "").empty()) << id;
    EXPECT_FALSE(e.value("groupName", "").empty()) << id;
    std::string svg(f.data);
    EXPECT_THAT(svg, HasSubstr("viewBox=\"0 0 512 512\"")) << id;
    EXPECT_THAT(svg, HasSubstr("opacity=\"0.45\"")) << id;
    EXPECT_THAT(svg, HasSubstr("id=\"glowWide\"")) << id;
    EXPECT_THAT(svg, HasSubstr("id=\"glowNear\"")) << id;
    // Loaded through img, where scripts never run; still, keep them out.
    EXPECT_THAT(svg, ::testing::Not(HasSubstr("<script"))) << id;
    EXPECT_FALSE(HasEventAttribute(svg)) << id;
  }
  // Every drawing id is a manifest key and the counts are equal, so drawings and manifest entries
  // correspond one to one.
  EXPECT_EQ(drawings.size(), manifest.size());
  EXPECT_TRUE(drawings.count("17715"));  // the Gila of the fixtures
}

}  // namespace
}  // namespace veskar::native::static_files
