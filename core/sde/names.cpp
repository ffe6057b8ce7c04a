// Type names: id to name, exact and loose name resolution, fuzzy ranking and the
// canonical suggestions the guards offer for names that do not exist.

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/sde/handle_internal.h"
#include "core/sde/similarity.h"
#include "core/sde/text_rules_internal.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace veskar::sde {
namespace {

using platform::Contains;
using platform::HasSuffix;

// FuzzyMatch scores at most this many candidates of a prefix (lowest ids first), so
// a common prefix costs a bounded amount of work.
constexpr int kFuzzyCandidates = 500;
constexpr double kDefaultLowestRatio = 0.6;
// No type name is this long (the longest is under 100 bytes): a longer text is no name,
// and is cut before scoring so that its cost stays bounded.
constexpr std::size_t kLongestScoredName = 256;
constexpr int kDefaultLimit = 5;
constexpr int kCorePhraseRows = 30;
constexpr std::int64_t kChargeGroupAttribute = 604;  // chargeGroup1 of a launcher

// Names the guards must never offer as a module: blueprints, SKINs, skill books for
// specializations and operations.
bool Suggestible(std::string_view name) {
  const std::string lower = platform::ToLower(name);
  return !HasSuffix(lower, " blueprint") && !Contains(lower, " skin") &&
         !Contains(lower, "specialization") && !Contains(lower, "operation");
}

// The first two code points (fewer when the name is shorter), never half a UTF-8
// sequence.
std::string_view LeadingRunes(std::string_view s, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end < s.size(); ++i) {
    std::size_t size = platform::DecodeRune(s.substr(end)).size;
    end += size == 0 ? 1 : size;
  }
  return s.substr(0, end);
}

std::string JoinWords(const std::vector<std::string_view>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

std::optional<std::int64_t> PublishedTypeNamed(Connection& c, std::string_view name) {
  Statement st = c.Prepare("SELECT typeID FROM invTypes WHERE published = 1 AND typeName = ?");
  st.BindAll(name);
  while (st.Step() == Statement::StepResult::kRow) {
    if (auto id = st.Int(0)) return id;
  }
  return std::nullopt;
}

// Suggestions in the order found, each type once, filtered as Suggestible says.
class Suggestions {
 public:
  void Add(std::int64_t id, std::string name) {
    if (!Suggestible(name) || !seen_.insert(id).second) return;
    pairs_.push_back({id, std::move(name)});
  }
  // Adds the (id, name) rows of a query; a failed query adds nothing.
  void AddRows(Statement& st) {
    std::vector<NamePair> rows;
    bool ok = detail::ForEachRow(st, [&](Statement& row) {
      auto id = row.Int(0);
      auto name = row.Text(1);
      if (id && name) rows.push_back({*id, std::move(*name)});
    });
    if (!ok) return;
    for (auto& p : rows) Add(p.type_id, std::move(p.type_name));
  }
  bool empty() const { return pairs_.empty(); }
  std::vector<NamePair> First(std::size_t n) && {
    if (pairs_.size() > n) pairs_.resize(n);
    return std::move(pairs_);
  }

 private:
  std::unordered_set<std::int64_t> seen_;
  std::vector<NamePair> pairs_;
};

}  // namespace

namespace detail {

std::optional<std::string> GetTypeName(Connection& c, std::int64_t type_id) {
  Statement st = c.Prepare("SELECT typeName FROM invTypes WHERE typeID = ?");
  st.BindAll(type_id);
  if (st.Step() != Statement::StepResult::kRow) return std::nullopt;
  return st.Text(0);
}

std::map<std::string, std::int64_t> ResolveNames(Connection& c,
                                                 const std::vector<std::string>& names,
                                                 std::vector<std::string>* unpublished) {
  if (names.empty()) return {};
  // The winner per name is picked here rather than by an ORDER BY: sorting the rows
  // cost the lookup of a long list (a fit with a full cargo hold) about a fifth of
  // its time, and the rule is the same. The column is declared INTEGER, so every
  // published value read as a whole number compares as a number, as the sort did.
  Statement st = c.Prepare(
      "SELECT typeName, typeID, published FROM invTypes WHERE typeName COLLATE NOCASE IN (" +
      Placeholders(names.size()) + ")");
  BindList(st, names);
  // Keyed by the ASCII-lower-cased name, the same folding NOCASE applied, so two names
  // that NOCASE tells apart never collapse into one key. Per key, published first,
  // then the lowest id.
  struct Best {
    std::int64_t published = 0;
    std::int64_t id = 0;
  };
  std::unordered_map<std::string, Best> best_by_name;
  best_by_name.reserve(names.size());
  bool ok = ForEachRow(st, [&](Statement& row) {
    auto name = row.Text(0);
    auto id = row.Int(1);
    auto published = row.Int(2);
    if (!name || !id || !published) return;
    for (char& ch : *name) ch = platform::ToLowerASCII(ch);
    auto [it, added] = best_by_name.try_emplace(std::move(*name), Best{*published, *id});
    Best& b = it->second;
    if (!added && (*published > b.published || (*published == b.published && *id < b.id))) {
      b = {*published, *id};
    }
  });
  if (!ok) return {};
  std::map<std::string, std::int64_t> out;
  std::string key;  // one buffer for every folded name
  for (const std::string& given : names) {
    key.assign(given);
    for (char& ch : key) ch = platform::ToLowerASCII(ch);
    auto it = best_by_name.find(key);
    if (it == best_by_name.end()) continue;
    if (unpublished != nullptr && it->second.published != 1) {
      unpublished->push_back(given);
      continue;
    }
    out.emplace(given, it->second.id);
  }
  return out;
}

std::vector<NamePair> FuzzyMatch(Connection& c, std::string_view name, int limit,
                                 double lowest_ratio) {
  name = platform::CutUTF8(name, kLongestScoredName);
  if (name.empty()) return {};
  if (lowest_ratio == 0) lowest_ratio = kDefaultLowestRatio;
  if (limit <= 0) limit = kDefaultLimit;

  // The prefix is bound, never spliced, but its "%" and "_" still act as LIKE
  // wildcards: a loose prefix only widens the candidates, and the LIMIT bounds them.
  Statement st = c.Prepare(
      "SELECT typeID, typeName FROM invTypes WHERE published = 1 AND typeName LIKE ? "
      "ORDER BY typeID LIMIT ?");
  st.BindAll(std::string(LeadingRunes(name, 2)) + "%", kFuzzyCandidates);

  struct Scored {
    std::int64_t id;
    std::string name;
    double score;
  };
  const std::u32string wanted = DecodeRunes(platform::ToLower(name));
  std::vector<Scored> kept;
  bool ok = ForEachRow(st, [&](Statement& row) {
    auto id = row.Int(0);
    auto candidate = row.Text(1);
    if (!id || !candidate) return;
    const std::u32string other = DecodeRunes(platform::ToLower(*candidate));
    const std::size_t total = wanted.size() + other.size();
    const double score = total == 0 ? 1.0
                                    : 2.0 * static_cast<double>(CountMatchingRunes(wanted, other)) /
                                          static_cast<double>(total);
    if (score >= lowest_ratio) kept.push_back({*id, std::move(*candidate), score});
  });
  if (!ok) return {};
  // Stable: equal scores and lengths keep the id order of the query.
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.name.size() < b.name.size();
  });
  std::vector<NamePair> out;
  for (auto& s : kept) {
    if (out.size() == static_cast<std::size_t>(limit)) break;
    out.push_back({s.id, std::move(s.name)});
  }
  return out;
}

std::map<std::int64_t, std::string> NamesByID(Connection& c, std::string_view select_in,
                                              const std::vector<std::int64_t>& ids) {
  Statement st = c.Prepare(std::string(select_in) + Placeholders(ids.size()) + ")");
  BindList(st, ids);
  std::map<std::int64_t, std::string> out;
  bool ok = ForEachRow(st, [&](Statement& row) {
    auto id = row.Int(0);
    auto name = row.Text(1);
    if (id && name) out.emplace(*id, std::move(*name));
  });
  if (!ok) return {};
  return out;
}

}  // namespace detail

std::optional<std::string> SDE::GetTypeName(std::int64_t type_id) const {
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  return detail::GetTypeName(*c, type_id);
}

std::map<std::int64_t, std::string> SDE::GetTypeNames(const std::vector<std::int64_t>& ids) const {
  if (ids.empty()) return {};
  ConnectionLease c = Acquire();
  if (!c) return {};
  return detail::NamesByID(*c, "SELECT typeID, typeName FROM invTypes WHERE typeID IN (", ids);
}

std::map<std::string, std::int64_t> SDE::ResolveNames(const std::vector<std::string>& names) const {
  if (names.empty()) return {};
  ConnectionLease c = Acquire();
  if (!c) return {};
  return detail::ResolveNames(*c, names);
}

std::map<std::string, std::int64_t> SDE::ResolvePublishedNames(
    const std::vector<std::string>& names, std::vector<std::string>* unpublished) const {
  if (names.empty()) return {};
  ConnectionLease c = Acquire();
  if (!c) return {};
  std::vector<std::string> none;
  return detail::ResolveNames(*c, names, unpublished != nullptr ? unpublished : &none);
}

std::optional<PhrasePair> SDE::ResolveNameLoose(std::string_view text,
                                                int max_dropped_words) const {
  const std::vector<std::string_view> words = platform::Fields(platform::TrimSpace(text));
  if (words.empty()) return std::nullopt;
  ConnectionLease c = Acquire();
  if (!c) return std::nullopt;
  std::size_t drop_limit = max_dropped_words <= 0 ? 5 : static_cast<std::size_t>(max_dropped_words);
  drop_limit = std::min(drop_limit, words.size() - 1);
  for (std::size_t dropped = 0; dropped <= drop_limit; ++dropped) {
    std::string phrase = JoinWords(words, words.size() - dropped);
    auto found = detail::ResolveNames(*c, {phrase});
    if (auto it = found.find(phrase); it != found.end()) {
      return PhrasePair{std::move(phrase), it->second};
    }
  }
  return std::nullopt;
}

std::vector<NamePair> SDE::FuzzyMatch(std::string_view name, int limit, double lowest_ratio) const {
  if (name.empty()) return {};
  ConnectionLease c = Acquire();
  if (!c) return {};
  return detail::FuzzyMatch(*c, name, limit, lowest_ratio);
}

std::string SDE::NameWordKey(std::string_view word) {
  std::string out = platform::AsciiToLower(platform::TrimRunes(word, "'\"()[],.:;!?*`"));
  if (out.size() > 3 && out.back() == 's') out.pop_back();
  return out;
}

namespace detail {

void ForEachNameWord(std::string_view name, const std::function<void(std::string)>& word) {
  for (std::string_view w : platform::Fields(name)) {
    const std::string_view bare = platform::TrimRunes(w, "'\"()[],.:;!?*`");
    if (bare.empty()) continue;
    const char first = bare.front();
    if ((first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9')) {
      word(SDE::NameWordKey(bare));
    }
  }
}

}  // namespace detail

std::shared_ptr<const std::unordered_set<std::string>> SDE::NameWords(
    const std::vector<std::int64_t>& categories) const {
  std::vector<std::int64_t> key = categories;
  std::sort(key.begin(), key.end());
  std::lock_guard lock(impl_->words_mu);
  if (auto it = impl_->words.find(key); it != impl_->words.end()) return it->second;
  auto words = std::make_shared<std::unordered_set<std::string>>();
  ConnectionLease c = Acquire();
  if (!c || key.empty()) return words;
  Statement st = c->Prepare(
      "SELECT t.typeName FROM invTypes t JOIN invGroups g ON g.groupID = t.groupID "
      "WHERE t.published = 1 AND g.categoryID IN (" +
      Placeholders(key.size()) + ")");
  BindList(st, key);
  const bool ok = detail::ForEachRow(st, [&](Statement& row) {
    const std::optional<std::string> name = row.Text(0);
    if (!name) return;
    detail::ForEachNameWord(*name, [&](std::string key) { words->insert(std::move(key)); });
  });
  // A failed read is not kept: the next call reads again.
  if (!ok) return std::make_shared<std::unordered_set<std::string>>();
  impl_->words.emplace(std::move(key), words);
  return words;
}

std::vector<NamePair> SDE::SuggestCanonical(std::string_view raw_name, int limit) const {
  const std::string_view name =
      platform::TrimSpace(platform::CutUTF8(platform::TrimSpace(raw_name), kLongestScoredName));
  if (name.empty()) return {};
  ConnectionLease c = Acquire();
  if (!c) return {};

  // An exact published name is its own answer.
  {
    Statement st = c->Prepare(
        "SELECT typeID, typeName FROM invTypes WHERE published = 1 AND typeName = ? LIMIT 1");
    st.BindAll(name);
    if (st.Step() == Statement::StepResult::kRow) {
      auto id = st.Int(0);
      auto stored = st.Text(1);
      if (id && stored) return {{*id, std::move(*stored)}};
    }
  }

  Suggestions found;

  // The core phrase: the name without its maker or faction word and without a
  // trailing tech level, e.g. "Navy Scourge Heavy Missile" of "Caldari Navy Scourge
  // Heavy Missile".
  std::vector<std::string_view> words = platform::Fields(name);
  if (words.size() >= 2) {
    static constexpr std::array<std::string_view, 5> kRomans = {"I", "V", "II", "IV", "III"};
    while (!words.empty() &&
           std::find(kRomans.begin(), kRomans.end(), words.back()) != kRomans.end()) {
      words.pop_back();
    }
    if (!words.empty() && platform::EqualFold(words.back(), "charge")) words.pop_back();
    if (!words.empty()) words.erase(words.begin());
    const std::string phrase = JoinWords(words, words.size());
    if (!phrase.empty()) {
      Statement st = c->Prepare(
          "SELECT typeID, typeName FROM invTypes WHERE published = 1 AND typeName LIKE ? "
          "ORDER BY LENGTH(typeName), typeID LIMIT ?");
      st.BindAll("%" + phrase + "%", kCorePhraseRows);
      found.AddRows(st);
    }
  }

  if (limit <= 0) limit = kDefaultLimit;

  // A charge name points at its launcher, whose charge group lists the real charges.
  if (IsChargeName(name)) {
    const std::string base = StripChargeSuffix(name);
    if (!base.empty()) {
      std::optional<std::int64_t> launcher = PublishedTypeNamed(*c, base);
      for (std::string_view suffix : {" Launcher I", " Launcher II", " Launcher"}) {
        if (launcher) break;
        launcher = PublishedTypeNamed(*c, base + std::string(suffix));
      }
      std::optional<std::int64_t> charge_group;
      if (launcher) {
        Statement st = c->Prepare(
            "SELECT CAST(COALESCE(valueInt, valueFloat) AS INTEGER) FROM dgmTypeAttributes "
            "WHERE typeID = ? AND attributeID = ? LIMIT 1");
        st.BindAll(*launcher, kChargeGroupAttribute);
        if (st.Step() == Statement::StepResult::kRow) charge_group = st.Int(0);
      }
      if (charge_group && *charge_group != 0) {
        Statement st = c->Prepare(
            "SELECT typeID, typeName FROM invTypes WHERE published = 1 AND groupID = ? "
            "ORDER BY LENGTH(typeName), typeID LIMIT ?");
        st.BindAll(*charge_group, 2 * limit);
        found.AddRows(st);
      }
    }
  }

  if (found.empty()) {
    for (auto& p : detail::FuzzyMatch(*c, name, 2 * limit, kDefaultLowestRatio)) {
      found.Add(p.type_id, std::move(p.type_name));
    }
  }
  return std::move(found).First(static_cast<std::size_t>(limit));
}

}  // namespace veskar::sde
