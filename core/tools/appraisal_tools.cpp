// Appraisal (Janice) and ISK-to-currency tools. The appraisal key goes out in its own
// request header and nowhere else: no answer, error or log line carries it, and the
// keyed request follows no redirect, which would hand the header to another host. A
// service that echoes the key back (a refusal quoting it) has it removed from every
// text before the text leaves the tool.

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/tools/appraisal_texts_internal.h"
#include "core/tools/client.h"
#include "core/tools/esi.h"
#include "core/tools/handlers.h"
#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/reply_text.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/utf8.h"

namespace veskar::tools {
namespace {

using platform::Error;
using platform::FormatFixed;
using platform::Json;

constexpr std::string_view kAppraisalPath = "/api/rest/v1/appraisal";
// Appraisal pages live under "/a/" on the same site as the interface.
constexpr std::string_view kAppraisalPagePath = "/a/";
constexpr std::string_view kPlexOrdersQuery =
    "?type_id=44992&order_type=sell&datasource=tranquility";
constexpr std::string_view kRatesPath = "/latest?from=USD&to=EUR";

struct Appraisal {
  std::string code;
  double buy = 0;
  double sell = 0;
  double split = 0;
};

std::optional<Appraisal> DecodeAppraisal(std::string_view body) {
  auto doc = platform::ParseJson(body);
  if (!doc || !(doc->is_object() || doc->is_null())) return std::nullopt;
  auto code = platform::GetString(*doc, "code");
  auto buy = platform::GetDouble(*doc, "buyTotal");
  auto sell = platform::GetDouble(*doc, "sellTotal");
  auto split = platform::GetDouble(*doc, "splitTotal");
  if (!code || !buy || !sell || !split) return std::nullopt;
  return Appraisal{*code, *buy, *sell, *split};
}

// The lowest price of the first page of PLEX sell orders; 0 when it cannot be read.
double LowestPrice(std::string_view body) {
  auto orders = DecodeEsiOrders(body);
  if (!orders || orders->empty()) return 0;
  double lowest = (*orders)[0].price;
  for (const EsiOrder& o : *orders) lowest = std::min(lowest, o.price);
  return lowest;
}

// Euros per US dollar, or the fallback when the rate service cannot say.
double EuroRate(const platform::Context& ctx, const Client& client) {
  auto response = DoGet(ctx, client, client.endpoints().frankfurter + std::string(kRatesPath));
  if (!response || response->Status != 200) return kFallbackEuroRate;
  auto doc = platform::ParseJson(response->Body);
  if (!doc || !(doc->is_object() || doc->is_null())) return kFallbackEuroRate;
  auto rates = platform::GetObject(*doc, "rates");
  if (!rates || !rates->contains("EUR")) return kFallbackEuroRate;
  auto eur = platform::GetDouble(*rates, "EUR");
  return eur ? *eur : kFallbackEuroRate;
}

// The most bytes that one byte of the key takes in a spelling: \u00XX. A byte beyond ASCII
// takes at most five (%25XX), and a rune's \u form at most three a byte.
constexpr std::size_t kLongestSpellingPerKeyByte = 6;

// `literal` as a pattern, its ASCII letters in either case.
void AppendCaseless(std::string& pattern, std::string_view literal) {
  for (char c : literal) {
    const char lower = platform::ToLowerASCII(c);
    if (lower >= 'a' && lower <= 'z') {
      pattern += '[';
      pattern += static_cast<char>(lower - 'a' + 'A');
      pattern += lower;
      pattern += ']';
    } else {
      pattern += RE2::QuoteMeta(re2::StringPiece(&c, 1));
    }
  }
}

// `value` as `digits` hex digits, in a pattern that takes them in either case.
void AppendCaselessHex(std::string& pattern, unsigned value, int digits) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%0*X", digits, value);
  AppendCaseless(pattern, hex);
}

// Every way one byte of the key can stand in a text: itself (a letter in either case),
// %XX, %25XX (escaped twice), "+" for a blank, a JSON backslash escape, and \u00XX for
// ASCII.
void AppendByteSpellings(std::string& pattern, unsigned char b) {
  const char c = static_cast<char>(b);
  pattern += "(?:";
  AppendCaseless(pattern, std::string_view(&c, 1));
  if (b == ' ') pattern += "|\\+";
  pattern += "|%";
  AppendCaselessHex(pattern, b, 2);
  pattern += "|%25";
  AppendCaselessHex(pattern, b, 2);
  if (b == '"' || b == '\\' || b == '/') {
    pattern += "|\\\\";
    pattern += RE2::QuoteMeta(re2::StringPiece(&c, 1));
  }
  if (b < 0x80) {
    pattern += "|\\\\u";
    AppendCaselessHex(pattern, b, 4);
  }
  pattern += ')';
}

// A pattern for every spelling of `key`, each piece spelled its own way. A rune beyond
// ASCII is either its bytes, each spelled as above, or one \uXXXX (a surrogate pair
// beyond U+FFFF).
std::string SpellingsPattern(std::string_view key) {
  std::string pattern;
  std::size_t k = 0;
  while (k < key.size()) {
    const platform::DecodedRune rune = platform::DecodeRune(key.substr(k));
    if (rune.size < 2 || rune.rune == platform::kRuneError) {
      AppendByteSpellings(pattern, static_cast<unsigned char>(key[k]));
      ++k;
      continue;
    }
    pattern += "(?:";
    for (std::size_t i = 0; i < rune.size; ++i) {
      AppendByteSpellings(pattern, static_cast<unsigned char>(key[k + i]));
    }
    pattern += "|\\\\u";
    if (rune.rune <= 0xFFFF) {
      AppendCaselessHex(pattern, rune.rune, 4);
    } else {
      AppendCaselessHex(pattern, 0xD800 + ((rune.rune - 0x10000) >> 10), 4);
      pattern += "\\\\u";
      AppendCaselessHex(pattern, 0xDC00 + ((rune.rune - 0x10000) & 0x3FF), 4);
    }
    pattern += ')';
    k += rune.size;
  }
  return pattern;
}

RE2::Options SpellingOptions(bool longest) {
  RE2::Options options;
  // One pattern character is one byte, so any text, valid UTF-8 or not, is searched as bytes.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_longest_match(longest);
  options.set_log_errors(false);
  return options;
}

// Finds the key's spellings in a text in time linear in the text, with the work per byte
// bounded by the pattern's size and so by the key's length. Over text where spellings
// overlap (a key of backslashes, say), a leftmost-longest search carries far more states
// than a leftmost-first one: the leftmost-first search finds where the leftmost spelling
// starts, and a longest search anchored there finds its end.
class KeySpellings {
 public:
  explicit KeySpellings(std::string_view key) : KeySpellings(SpellingsPattern(key)) {}

  // False when the pattern for the key could not be built (a key of many thousands of bytes).
  bool ok() const { return leftmost_.ok() && longest_.ok(); }

  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  // The leftmost spelling that starts at or after `from`, the longest of those that start
  // there; nullopt when there is none.
  std::optional<Span> Find(std::string_view text, std::size_t from) const {
    const re2::StringPiece subject(text.data(), text.size());
    re2::StringPiece match;
    if (!leftmost_.Match(subject, from, text.size(), RE2::UNANCHORED, &match, 1)) {
      return std::nullopt;
    }
    const auto begin = static_cast<std::size_t>(match.data() - text.data());
    if (!longest_.Match(subject, begin, text.size(), RE2::ANCHOR_START, &match, 1)) {
      return std::nullopt;  // not reached: the leftmost-first match is a match here
    }
    return Span{begin, begin + match.size()};
  }

 private:
  explicit KeySpellings(const std::string& pattern)
      : leftmost_(pattern, SpellingOptions(false)), longest_(pattern, SpellingOptions(true)) {}

  RE2 leftmost_;
  RE2 longest_;
};

}  // namespace

std::string WithoutKey(std::string_view text, std::string_view key, std::size_t kept) {
  kept = std::min(kept, text.size());
  if (key.empty()) return std::string(text.substr(0, kept));
  if (kept == 0) return "";
  const KeySpellings spellings(key);
  // A key whose spellings cannot be looked for: nothing of the text is shown.
  if (!spellings.ok()) return std::string(kKeyRemoved);
  // A spelling that starts in the kept part ends within the longest spelling's length;
  // nothing after that is read.
  const std::size_t margin = kLongestSpellingPerKeyByte * key.size();
  const std::string_view read = text.substr(0, kept + std::min(margin, text.size() - kept));
  std::string out;
  out.reserve(kept);
  std::size_t at = 0;
  while (at < kept) {
    const std::optional<KeySpellings::Span> found = spellings.Find(read, at);
    if (!found || found->begin >= kept) break;
    out.append(read.substr(at, found->begin - at));
    out.append(kKeyRemoved);
    at = found->end;
  }
  if (at < kept) out.append(read.substr(at, kept - at));
  return out;
}

bool IsSendableHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

std::string JaniceAppraisalLink(const Endpoints& endpoints, std::string_view code) {
  return endpoints.janice + std::string(kAppraisalPagePath) + platform::PathEscape(code);
}

ToolResult AppraiseItems(const platform::Context& ctx, const Client& client,
                         const std::string& items, const std::string& janice_api_key) {
  if (janice_api_key.empty()) return ToolResult::NoData("Janice API key not configured.");
  // A line break in the value would end the header and start another one of the
  // key's choosing; such a request is refused before anything is sent.
  if (!IsSendableHeaderValue(janice_api_key)) {
    return Error("appraise_items: the appraisal key holds a control character");
  }

  const std::string url = client.endpoints().janice + std::string(kAppraisalPath);
  auto permit = client.throttle().Acquire(ctx, url);
  if (!permit) return permit.error();
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.Set("Content-Type", "text/plain");
  request.headers.Set("X-ApiKey", janice_api_key);
  request.body = items;
  auto response = client.KeyedHTTP().Do(ctx, request);
  permit->Release();
  if (!response) {
    return ToolResult::NoData("Janice appraisal request failed: " +
                              WithoutKey(response.error().message(), janice_api_key));
  }

  if (response->status != 200) {
    // Only the quoted part is scrubbed, as the body may run to megabytes; a spelling of the
    // key across the cut goes whole, so that no part of it survives at the edge.
    return ToolResult::NoData("Janice error " + std::to_string(response->status) + ": " +
                              platform::ReplyText(response->body, response->headers,
                                                  [&](std::string_view body, std::size_t quoted) {
                                                    return WithoutKey(body, janice_api_key, quoted);
                                                  }));
  }
  std::optional<Appraisal> appraisal = DecodeAppraisal(response->body);
  if (!appraisal) return ToolResult::NoData("Failed to parse Janice appraisal response.");
  std::vector<std::string> lines = {
      "**Janice Appraisal:**",
      "  Buy: " + FormatFixed(appraisal->buy, 2) + " ISK",
      "  Sell: " + FormatFixed(appraisal->sell, 2) + " ISK",
      "  Split: " + FormatFixed(appraisal->split, 2) + " ISK",
  };
  if (!appraisal->code.empty()) {
    // The code is the service's text too.
    lines.push_back(
        "Full appraisal: " +
        JaniceAppraisalLink(client.endpoints(), WithoutKey(appraisal->code, janice_api_key)));
  }
  return platform::Join(lines, "\n");
}

ToolResult ConvertISKToReal(const platform::Context& ctx, const Client& client,
                            const std::string& currency, double isk_amount) {
  auto orders =
      DoGet(ctx, client, EsiBase(client) + EsiMarketOrdersPath() + std::string(kPlexOrdersQuery));
  if (!orders || orders->Status != 200) {
    return ToolResult::NoData("Could not fetch PLEX price for ISK→real conversion.");
  }
  const double plex_price = LowestPrice(orders->Body);
  if (plex_price == 0) return ToolResult::NoData("Could not determine PLEX price.");

  const double euro_rate = EuroRate(ctx, client);
  const double isk_per_usd = IskPerUsd(plex_price);
  const double usd = isk_amount / isk_per_usd;
  const double eur = usd * euro_rate;

  std::string figure;
  const std::string wanted = platform::ToUpper(currency);
  if (wanted == "EUR") {
    figure = "  ≈ €" + FormatFixed(eur, 2) + " EUR";
  } else if (wanted == "USD") {
    figure = "  ≈ $" + FormatFixed(usd, 2) + " USD";
  } else {
    figure = "  ≈ $" + FormatFixed(usd, 2) + " USD / €" + FormatFixed(eur, 2) + " EUR";
  }
  return platform::Join(
      std::vector<std::string>{
          "**ISK → Real Money** (" + FormatFixed(isk_amount, 0) + " ISK at PLEX rate):",
          "  PLEX price: " + FormatFixed(plex_price, 2) + " ISK",
          "  Effective rate: " + FormatFixed(isk_per_usd, 2) + " ISK/USD",
          "",
          figure,
      },
      "\n");
}

}  // namespace veskar::tools
