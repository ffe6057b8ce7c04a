#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/sde/sde.h"
#include "tests/core/sde/sde_printers.h"
#include "tests/support/sde_fixture.h"

namespace veskar::sde {
namespace {

using testing::SDEFixture;

constexpr std::string_view kNames = R"sql(
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
  (100, 25, 'Rifter', 0),              -- unpublished namesake with a lower id
  (587, 25, 'Rifter', 1),
  (300, 30, 'Twin', 1), (301, 30, 'Twin', 1),
  (400, 30, 'Dusty', 0), (401, 30, 'Dusty', 0),
  (621, 26, 'Caracal', 1),
  (17634, 26, 'Caracal Navy Issue', 1),
  (17635, 27, 'Caracal Navy Issue Blueprint', 1),
  (2454, 100, 'Hobgoblin I', 1),
  (2456, 100, 'Hobgoblin II', 1),
  (2455, 101, 'Hobgoblin I Blueprint', 1),
  (2457, 101, 'Hobgoblin II Blueprint', 1),
  (23559, 100, 'Hobgoblin SD-300', 1),
  (9001, 200, 'Imperial Navy Scourge Heavy Missile', 1),
  (9002, 200, 'Federation Navy Scourge Heavy Missile', 1),
  (9003, 201, 'Republic Navy Scourge Heavy Missile Blueprint', 1),
  (9004, 202, 'Navy Scourge Heavy Missile Skin Pack', 1),
  (9005, 200, 'Navy Scourge Heavy Missile Operation', 1),
  (9006, 200, 'Navy Scourge Heavy Missile', 0),
  (7000, 300, 'Foo Launcher I', 1),
  (7001, 900, 'Foo Rounds L', 1),
  (7002, 900, 'Foo Rounds', 1),
  (7003, 900, 'Foo Rounds Blueprint', 1),
  (7004, 900, 'Foo Rounds M', 1),
  (5000, 1, 'Rig', 1),
  (5001, 1, 'rigor', 1),
  (5002, 1, 'RIB', 1),
  (5003, 1, NULL, 1),
  (NULL, 1, 'Ripper', 1),
  (6000, 1, 'Xylophone', 1),
  (6001, 1, 'Xa', 1),
  (6002, 1, 'Xb', 1);
INSERT INTO dgmTypeAttributes (typeID, attributeID, valueInt, valueFloat) VALUES
  (7000, 604, NULL, 900.0);
)sql";

class NamesTest : public ::testing::Test {
 protected:
  NamesTest() : db_(kNames), sde_(SDE::Open(db_.path())) {}
  const SDE& sde() {
    EXPECT_TRUE(sde_.ok());
    return *sde_;
  }
  SDEFixture db_;
  platform::Result<SDE> sde_;
};

std::vector<std::string> Names(const std::vector<NamePair>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.type_name);
  return out;
}

TEST_F(NamesTest, GetTypeNameAndNames) {
  EXPECT_EQ(sde().GetTypeName(587), "Rifter");
  EXPECT_EQ(sde().GetTypeName(1), std::nullopt);
  EXPECT_EQ(sde().GetTypeName(5003), std::nullopt);  // NULL name

  EXPECT_TRUE(sde().GetTypeNames({}).empty());
  const std::map<std::int64_t, std::string> want = {{587, "Rifter"}, {621, "Caracal"}};
  EXPECT_EQ(sde().GetTypeNames({587, 621, 1, 5003, 587}), want);
}

TEST_F(NamesTest, ResolveNamesPrefersPublishedThenLowestId) {
  const std::map<std::string, std::int64_t> want = {
      {"rifter", 587}, {"Rifter", 587}, {"TWIN", 300}, {"dusty", 400}};
  EXPECT_EQ(sde().ResolveNames({"rifter", "Rifter", "TWIN", "dusty", "Nope", "rifter"}), want);
  EXPECT_TRUE(sde().ResolveNames({}).empty());
  // Equality, not a pattern: wildcards and partial names match nothing.
  EXPECT_TRUE(sde().ResolveNames({"Rif%", "Rifte", "Rifter "}).empty());
}

// A name that only unpublished types bear is known, but not as a published item.
TEST_F(NamesTest, ResolvePublishedNamesSetsAsideWhatOnlyUnpublishedTypesBear) {
  std::vector<std::string> unpublished;
  const std::map<std::string, std::int64_t> want = {{"rifter", 587}, {"TWIN", 300}};
  EXPECT_EQ(sde().ResolvePublishedNames({"rifter", "TWIN", "dusty", "Nope"}, &unpublished), want);
  EXPECT_EQ(unpublished, std::vector<std::string>{"dusty"});
  EXPECT_EQ(sde().ResolvePublishedNames({"Dusty", "Caracal"}, nullptr),
            (std::map<std::string, std::int64_t>{{"Caracal", 621}}));
  EXPECT_TRUE(sde().ResolvePublishedNames({}, &unpublished).empty());
}

constexpr std::string_view kWordNames = R"sql(
INSERT INTO invGroups (groupID, categoryID, groupName) VALUES (1, 7, 'Modules'), (2, 6, 'Ships');
INSERT INTO invTypes (typeID, groupID, typeName, published) VALUES
  (1, 1, 'Small Armor Repairer II', 1),
  (2, 1, '''Abatis'' 100mm Steel Plates', 1),
  (3, 1, 'Flames of the Rebellion Firework', 1),
  (4, 1, 'Hidden Lattice Core', 0),
  (5, 2, 'Rifter', 1);
)sql";

// The words of published names of the categories asked, as NameWordKey folds them; words a
// name writes in small letters ("of", "the") are none.
TEST(NameWordsTest, WordsOfPublishedNamesOfTheCategories) {
  SDEFixture db(kWordNames);
  platform::Result<SDE> sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  const auto words = sde->NameWords({7});
  ASSERT_NE(words, nullptr);
  const std::unordered_set<std::string> want = {"small", "armor", "repairer", "ii", "abati",
                                                "100mm", "steel", "plate", "flame", "rebellion",
                                                "firework"};
  EXPECT_EQ(*words, want);
  EXPECT_EQ(sde->NameWords({7}), words);  // read once
  EXPECT_EQ(*sde->NameWords({6}), (std::unordered_set<std::string>{"rifter"}));
  EXPECT_TRUE(sde->NameWords({}).get()->empty());
  EXPECT_EQ(SDE::NameWordKey("**Plates,"), "plate");
  EXPECT_EQ(SDE::NameWordKey("Gas"), "gas");
  EXPECT_EQ(SDE::NameWordKey("(II)"), "ii");
}

TEST_F(NamesTest, ResolveNameLooseKeepsTheCallersWords) {
  struct Case {
    std::string_view text;
    int limit;
    std::optional<PhrasePair> want;
  };
  const Case cases[] = {
      {"Caracal Navy Issue fit for PvP", 5, PhrasePair{"Caracal Navy Issue", 17634}},
      {"  caracal   navy\tissue  ", 0, PhrasePair{"caracal navy issue", 17634}},
      {"Rifter", 5, PhrasePair{"Rifter", 587}},
      // Two words may be dropped, so "Caracal Navy Issue" (three dropped) is out of reach,
      // and so is "Caracal".
      {"Caracal Navy Issue fit for PvP", 2, std::nullopt},
      {"Caracal fit", 0, PhrasePair{"Caracal", 621}},
      {"   ", 5, std::nullopt},
      {"", 5, std::nullopt},
      {"Unknown ship", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sde().ResolveNameLoose(c.text, c.limit), c.want) << c.text;
  }
}

TEST_F(NamesTest, FuzzyMatchRanksByRatioThenLength) {
  // 'ri' against 'rig' is 0.8, 'rib' 0.8, 'rigor' 0.571, 'rifter' 0.5: the default
  // lowest ratio of 0.6 keeps two, the shorter name first and equal lengths by id.
  const std::vector<NamePair> want = {{5000, "Rig"}, {5002, "RIB"}};
  EXPECT_EQ(sde().FuzzyMatch("Ri", 0, 0), want);
  // A negative lowest ratio is used as given: everything with the prefix passes.
  EXPECT_EQ(Names(sde().FuzzyMatch("Ri", 10, -1)),
            (std::vector<std::string>{"Rig", "RIB", "rigor", "Rifter"}));
  EXPECT_EQ(Names(sde().FuzzyMatch("Ri", 1, -1)), (std::vector<std::string>{"Rig"}));
  EXPECT_TRUE(sde().FuzzyMatch("", 5, 0).empty());
}

TEST_F(NamesTest, FuzzyMatchOnlyScoresPublishedTypesOfThePrefix) {
  // A one-letter name is its own prefix; "Xylophone" shares it but scores low.
  EXPECT_EQ(Names(sde().FuzzyMatch("X", 5, 0.5)), (std::vector<std::string>{"Xa", "Xb"}));
  // The prefix is case-blind (LIKE), and unpublished namesakes never appear.
  EXPECT_EQ(sde().FuzzyMatch("rifterr", 5, 0.6), (std::vector<NamePair>{{587, "Rifter"}}));
  // A leading blank is kept: the name is not trimmed, so the prefix " R" finds nothing.
  EXPECT_TRUE(sde().FuzzyMatch(" Rifter", 5, 0.6).empty());
  // The prefix is bound but not escaped: "_" still stands for any one character.
  EXPECT_EQ(sde().FuzzyMatch("_ifter", 5, 0.6), (std::vector<NamePair>{{587, "Rifter"}}));
}

TEST(FuzzyMatchCap, OnlyTheLowestIdsOfACrowdedPrefixAreScored) {
  struct Case {
    int fillers;
    bool found;
  };
  for (Case c : {Case{499, true}, Case{500, false}}) {
    SCOPED_TRACE(c.fillers);
    SDEFixture db("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(c.fillers) +
                  ") INSERT INTO invTypes (typeID, groupID, typeName, published) "
                  "SELECT 1000 + i, 1, 'Zq filler number ' || i, 1 FROM n;"
                  "INSERT INTO invTypes (typeID, groupID, typeName, published) "
                  "VALUES (99999, 1, 'Zq target', 1);");
    auto sde = SDE::Open(db.path());
    ASSERT_TRUE(sde.ok());
    auto got = sde->FuzzyMatch("Zq targt", 1, 0.6);
    EXPECT_EQ(!got.empty() && got[0].type_id == 99999, c.found);
  }
}

TEST_F(NamesTest, SuggestCanonicalExactNameStandsAlone) {
  EXPECT_EQ(sde().SuggestCanonical("  Hobgoblin II ", 3),
            (std::vector<NamePair>{{2456, "Hobgoblin II"}}));
}

TEST_F(NamesTest, SuggestCanonicalCorePhraseShortestFirstAndFiltered) {
  // No exact type; the core phrase "Navy Scourge Heavy Missile" finds the two faction
  // variants. Blueprints, SKINs, operations and unpublished types are never offered.
  EXPECT_EQ(Names(sde().SuggestCanonical("Caldari Navy Scourge Heavy Missile", 0)),
            (std::vector<std::string>{"Imperial Navy Scourge Heavy Missile",
                                      "Federation Navy Scourge Heavy Missile"}));
}

TEST_F(NamesTest, SuggestCanonicalFallsBackToFuzzyWithFilters) {
  // "Hobgoblin III": dropping the numeral and the first word leaves no core phrase.
  EXPECT_EQ(Names(sde().SuggestCanonical("Hobgoblin III", 3)),
            (std::vector<std::string>{"Hobgoblin II", "Hobgoblin I", "Hobgoblin SD-300"}));
}

TEST_F(NamesTest, SuggestCanonicalChargeFindsTheLaunchersChargeGroup) {
  // "Foo Charge II" -> base "Foo" -> "Foo Launcher I" -> charge group 900.
  EXPECT_EQ(Names(sde().SuggestCanonical("Foo Charge II", 2)),
            (std::vector<std::string>{"Foo Rounds", "Foo Rounds L"}));
  EXPECT_EQ(Names(sde().SuggestCanonical("Foo Charge", 5)),
            (std::vector<std::string>{"Foo Rounds", "Foo Rounds L", "Foo Rounds M"}));
}

// Names made only of numerals and "charge" leave no words; nothing may crash.
TEST_F(NamesTest, SuggestCanonicalSurvivesNamesThatVanish) {
  for (std::string_view name : {"Charge II", "II V", "charge", "I", "   "}) {
    EXPECT_NO_FATAL_FAILURE(sde().SuggestCanonical(name, 3)) << name;
  }
  EXPECT_TRUE(sde().SuggestCanonical("   ", 3).empty());
}

TEST(NamesClosed, LookupsOnAClosedHandleGiveNothing) {
  SDEFixture db(kNames);
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  ASSERT_TRUE(sde->Close().ok());
  EXPECT_TRUE(sde->GetTypeNames({587}).empty());
  EXPECT_TRUE(sde->ResolveNames({"Rifter"}).empty());
  EXPECT_EQ(sde->ResolveNameLoose("Rifter", 1), std::nullopt);
  EXPECT_TRUE(sde->FuzzyMatch("Rifter", 1, 0).empty());
  EXPECT_TRUE(sde->SuggestCanonical("Rifter", 1).empty());
}

// Without invTypes every query fails; each lookup gives its nothing-result.
TEST(NamesMissingTable, FailedQueriesGiveNothing) {
  SDEFixture db("DROP TABLE invTypes;");
  auto sde = SDE::Open(db.path());
  ASSERT_TRUE(sde.ok());
  EXPECT_EQ(sde->GetTypeName(587), std::nullopt);
  EXPECT_TRUE(sde->GetTypeNames({587}).empty());
  EXPECT_TRUE(sde->ResolveNames({"Rifter"}).empty());
  EXPECT_TRUE(sde->FuzzyMatch("Rifter", 1, 0).empty());
  EXPECT_TRUE(sde->SuggestCanonical("Rifter", 1).empty());
}

}  // namespace
}  // namespace veskar::sde
