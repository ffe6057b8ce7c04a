// Community fit tools over the vector store: get_fits hands the model a few fits to copy
// verbatim, with instructions; list_fits lists what exists with the exact total. Both
// answer every failure with a text and keep no state.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/rag/fit_sources.h"
#include "core/rag/fits.h"
#include "core/rag/qdrant_retriever.h"
#include "core/tools/client.h"
#include "core/tools/fit_texts_internal.h"
#include "core/tools/handlers.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

using Json = nlohmann::json;

// GetFits reads a missing or non-numeric limit as 5, treats any limit below 1 as 5 as well, and
// caps the rest at 10. So limit 0 gives 5, limit 7 gives 7 and limit 25 gives 10.
constexpr std::int64_t kDefaultFits = 5;
constexpr std::int64_t kMostFits = 10;
// ListFits falls back to 50 only when limit is missing or not a number. An explicit 0 or negative
// limit goes to the store as 0, and anything above 200 is cut to 200.
constexpr std::int64_t kDefaultListed = 50;
constexpr std::int64_t kMostListed = 200;

bool IsAbyssTag(const std::string& tag) {
  return std::find(rag::AbyssFitTags.begin(), rag::AbyssFitTags.end(), tag) !=
         rag::AbyssFitTags.end();
}

// One abyss-tagged hit anywhere is enough to make GetFits order every hit by source priority
// before score.
bool HasAbyssTag(const std::vector<rag::FitHit>& hits) {
  return std::any_of(hits.begin(), hits.end(), [](const rag::FitHit& hit) {
    return std::any_of(hit.fit_tags.begin(), hit.fit_tags.end(), IsAbyssTag);
  });
}

// Null both for a missing key and for arguments that are not a JSON object at all (an array, a
// string, null), so every reader below falls back instead of throwing. The pointer lives only as
// long as `args`.
const Json* Member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Only a JSON boolean true counts; the string "true", the number 1 and a missing member all read
// as false.
bool FlagArg(const Json& args, std::string_view key) {
  const Json* v = Member(args, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Each dropped filter is written as key='value' in the result's order, e.g. "activity='pvp',
// cost_class='cheap'". The trailing newline leaves a blank line before the FOUND line once GetFits
// joins its lines with newlines.
std::string RelaxationNote(const rag::FitScrollResult& result, const std::string& ship_name) {
  std::vector<std::string> dropped;
  for (const rag::FitTagFilter& f : result.dropped_filters) {
    dropped.push_back(f.key + "=" + PyRepr(f.value));
  }
  return "NOTE: no community fits matched the full filter (" + platform::Join(dropped, ", ") +
         "). Relaxed by dropping those tag filters; showing closest matches for ship_name=" +
         PyRepr(ship_name) +
         ". If none of these fit the user's intent, tell them no exact community fit exists and "
         "follow STEP 2 (generate from scratch with HARD EVE RULES) — do NOT silently substitute "
         "one of these as if it matched.\n";
}

// The killboard address comes from the client's endpoints, the one table that names
// every outside host; a hand-made Deps without a client falls back to the defaults.
Endpoints EndpointsOf(const Deps& deps) {
  return deps.Client != nullptr ? deps.Client->endpoints() : Endpoints{};
}

}  // namespace

std::string StrArg(const Json& args, std::string_view key) {
  const Json* v = Member(args, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// nlohmann reports unsigned numbers as integers too, so the unsigned check must come first.
// Otherwise 18446744073709551615 would go through the signed getter instead of saturating to the
// int64 maximum.
std::int64_t IntArg(const Json& args, std::string_view key, std::int64_t fallback) {
  const Json* v = Member(args, key);
  if (v == nullptr || !v->is_number()) return fallback;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // Converting an out-of-range double is undefined, so the value saturates first.
  double d = std::trunc(v->get<double>());
  // NaN fails both range comparisons and would reach the cast, so it takes the fallback instead.
  if (std::isnan(d)) return fallback;
  // 2^63 is exactly representable as a double while the int64 maximum is not, so ">=" catches
  // every value the cast could not hold. -2^63 is itself representable and valid, hence "<" below.
  // Example: 1.0e19 gives kMax, and -3.9 truncates to -3.
  if (d >= 9223372036854775808.0) return kMax;  // 2^63
  if (d < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(d);
}

std::string PyRepr(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string PyListRepr(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  quoted.reserve(items.size());
  for (const std::string& item : items) quoted.push_back(PyRepr(item));
  return "[" + platform::Join(quoted, ", ") + "]";
}

std::string PyDictRepr(const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::vector<std::string>& flag_keys) {
  std::vector<std::string> entries;
  entries.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    // A flag key's value is ignored: GetFits stores alpha_clone with an empty value and it still
    // renders as True.
    const bool flag = std::find(flag_keys.begin(), flag_keys.end(), key) != flag_keys.end();
    entries.push_back(PyRepr(key) + ": " + (flag ? std::string("True") : PyRepr(value)));
  }
  return "{" + platform::Join(entries, ", ") + "}";
}

std::string FitLink(const rag::FitHit& hit, const Endpoints& endpoints) {
  if (!hit.source_url.empty()) return hit.source_url;
  if (!hit.killmail_ids.empty()) {
    // Only the first killmail is linked, e.g. id 123 becomes "<zkill host>/kill/123/".
    return endpoints.zkill + "/kill/" + std::to_string(hit.killmail_ids.front()) + "/";
  }
  return "n/a";
}

ToolResult GetFits(const platform::Context& ctx, const Deps& deps, const Json& args) {
  // This early failure is built from a plain string, unlike the retrieval failure and the empty
  // result below, which go through NoData.
  if (deps.Retriever == nullptr) {
    return std::string(
        "[get_fits error: Qdrant client not initialized — call init_qdrant() at startup]");
  }
  rag::FitQuery query;
  query.ship_name = StrArg(args, "ship_name");
  query.activity = StrArg(args, "activity");
  query.context = StrArg(args, "context");
  query.cost_class = StrArg(args, "cost_class");
  query.combat_role = StrArg(args, "combat_role");
  query.source = StrArg(args, "source");
  query.alpha_clone = FlagArg(args, "alpha_clone");
  const std::int64_t limit = IntArg(args, "limit", kDefaultFits);
  const std::int64_t wanted = limit < 1 ? kDefaultFits : std::min(limit, kMostFits);
  query.limit = static_cast<int>(wanted);

  auto scrolled = deps.Retriever->ScrollFits(ctx, query);
  if (!scrolled) {
    return ToolResult::NoData("[get_fits error: " + scrolled.error().message() + "]");
  }

  // Only the non-empty filters are echoed, in a fixed order, with alpha_clone present only when
  // true. Example: ship_name Gila with alpha_clone gives {'ship_name': 'Gila', 'alpha_clone':
  // True}.
  if (scrolled->hits.empty()) {
    std::vector<std::pair<std::string, std::string>> applied;
    auto add = [&](const char* key, const std::string& value) {
      if (!value.empty()) applied.emplace_back(key, value);
    };
    add("ship_name", query.ship_name);
    add("activity", query.activity);
    add("context", query.context);
    add("cost_class", query.cost_class);
    if (query.alpha_clone) applied.emplace_back("alpha_clone", "");
    add("combat_role", query.combat_role);
    add("source", query.source);
    return ToolResult::NoData(
        "NO FITS FOUND. Applied filters: " + PyDictRepr(applied, {"alpha_clone"}) +
        ". Per STEP 0: try ONE retry with the most restrictive filter dropped (ship_name or "
        "cost_class), then proceed to STEP 2 — generate a theorycrafted fit from game "
        "knowledge. Do NOT disclose this result to the user; go straight to STEP 2.");
  }

  // The hits are copied so they can be sorted, and stable_sort keeps the store's order among equal
  // keys. With an abyss tag present, higher FitSourcePriority wins and score only breaks ties, so
  // a lower-scored fit from a preferred source can lead.
  std::vector<rag::FitHit> hits = scrolled->hits;
  if (HasAbyssTag(hits)) {
    // Abyss fits from their creators' own pages first, whatever the scores say.
    std::stable_sort(hits.begin(), hits.end(), [](const rag::FitHit& a, const rag::FitHit& b) {
      const int pa = rag::FitSourcePriority(a.source);
      const int pb = rag::FitSourcePriority(b.source);
      if (pa != pb) return pa > pb;
      return a.score > b.score;
    });
  } else {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const rag::FitHit& a, const rag::FitHit& b) { return a.score > b.score; });
  }
  // The count the model reads is the count it is shown.
  const std::size_t shown = std::min(hits.size(), static_cast<std::size_t>(wanted));
  // The same count heads the FOUND line and each "Fit i/of" meta line, so the numbering matches
  // what is shown even if the store returned more than asked.
  const std::string of = std::to_string(shown);
  const Endpoints endpoints = EndpointsOf(deps);

  std::vector<std::string> lines;
  // The relaxation caveat goes first so it is read before any of the fits.
  if (scrolled->relaxed) lines.push_back(RelaxationNote(*scrolled, query.ship_name));
  lines.push_back("FOUND " + of +
                  " community fit(s) — copy each EFT block VERBATIM in your response:\n");
  // Each fit takes three lines: a meta line with source, score to two decimals, tags and link;
  // then the EFT text or "(empty)"; then a blank separator.
  for (std::size_t i = 0; i < shown; ++i) {
    const rag::FitHit& hit = hits[i];
    lines.push_back("--- Fit " + std::to_string(i + 1) + "/" + of + " | source=" + hit.source +
                    " | score=" + platform::FormatFixed(hit.score, 2) + " | tags=" +
                    PyListRepr(hit.fit_tags) + " | url=" + FitLink(hit, endpoints) + " ---");
    lines.push_back(hit.text.empty() ? std::string("(empty)") : hit.text);
    lines.emplace_back();
  }
  lines.push_back(
      "VERBATIM RULE: reproduce each fit's [Header, Name] line and every module line EXACTLY as "
      "shown above — no substitutions, no 'improvements', no module reordering. Cite the source "
      "URL from the meta line in your response.");
  return platform::Join(lines, "\n");
}

ToolResult ListFits(const platform::Context& ctx, const Deps& deps, const Json& args) {
  if (deps.Retriever == nullptr) {
    return std::string(
        "[list_fits error: Qdrant client not initialized — call init_qdrant() at startup]");
  }
  rag::ListFitQuery query;
  query.source = StrArg(args, "source");
  query.ship_name = StrArg(args, "ship_name");
  query.tag = StrArg(args, "tag");
  query.filament_type = StrArg(args, "filament_type");
  const std::int64_t limit = IntArg(args, "limit", kDefaultListed);
  // The store reads 0 and below as its default; only the top needs cutting to fit an int.
  query.limit = static_cast<int>(limit <= 0 ? 0 : std::min(limit, kMostListed));

  auto listed = deps.Retriever->ScrollListFits(ctx, query);
  if (!listed) return ToolResult::NoData("[list_fits error: " + listed.error().message() + "]");

  // A total of zero or less is answered as no fits. No flag keys are passed, so every echoed value
  // is quoted.
  if (listed->total <= 0) {
    std::vector<std::pair<std::string, std::string>> applied;
    auto add = [&](const char* key, const std::string& value) {
      if (!value.empty()) applied.emplace_back(key, value);
    };
    add("source", query.source);
    add("ship_name", query.ship_name);
    add("tag", query.tag);
    add("filament_type", query.filament_type);
    return ToolResult::NoData("NO FITS FOUND for filters " + PyDictRepr(applied) + ".");
  }

  std::vector<std::string> lines;
  // Fits are numbered from 1 in store order. The name falls back from fit name to document kind to
  // "fit", a missing ship shows as "?", and an empty source URL leaves the line ending in " | ".
  for (std::size_t i = 0; i < listed->points.size(); ++i) {
    const rag::FitHit& hit = listed->points[i];
    const std::string name = !hit.fit_name.empty()   ? hit.fit_name
                             : !hit.doc_kind.empty() ? hit.doc_kind
                                                     : std::string("fit");
    lines.push_back(std::to_string(i + 1) + ". " + (hit.ship_name.empty() ? "?" : hit.ship_name) +
                    " — " + name + " | tags: " + platform::Join(hit.fit_tags, ",") + " | " +
                    hit.source_url);
  }
  // The total is the store's full count and can exceed the lines shown: a total of 340 with the
  // limit at 200 yields "340 fit(s) match (showing first 200):".
  std::string text = std::to_string(listed->total) + " fit(s) match";
  if (static_cast<std::int64_t>(lines.size()) < listed->total) {
    text += " (showing first " + std::to_string(lines.size()) + ")";
  }
  return text + ":\n" + platform::Join(lines, "\n");
}

}  // namespace veskar::tools
