// Appraisal (Janice) and ISK-to-currency tools. The appraisal key goes out in its own
// request header and nowhere else: no answer, error or log line carries it, and the
// keyed request follows no redirect, which would hand the header to another host. A
// service that echoes the key back (a refusal quoting it) has it removed from every
// text before the text leaves the tool.

#include <algorithm>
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

}  // namespace

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = platform::ToLowerASCII(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The value of the `digits` hex digits at text[at], or -1.
long HexAt(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// One piece of the key as a spelling may write it: key[k] (or the whole rune starting
// there) at text[s], or no match.
struct Step {
  std::size_t key_end;
  std::size_t text_end;
};

// Every way the key's byte or rune at `k` can stand at text[s]: itself in any case, %XX,
// %25XX (escaped twice), "+" for a blank, a JSON backslash escape or \uXXXX (a surrogate
// pair beyond U+FFFF).
void StepsAt(std::string_view text, std::size_t s, std::string_view key, std::size_t k,
             std::vector<Step>& out) {
  if (s >= text.size()) return;
  const auto b = static_cast<unsigned char>(key[k]);
  const char c = text[s];
  if (platform::ToLowerASCII(c) == platform::ToLowerASCII(key[k])) out.push_back({k + 1, s + 1});
  if (c == '+' && b == ' ') out.push_back({k + 1, s + 1});
  if (c == '%') {
    if (HexAt(text, s + 1, 2) == b) out.push_back({k + 1, s + 3});
    if (HexAt(text, s + 1, 2) == 0x25 && HexAt(text, s + 3, 2) == b) out.push_back({k + 1, s + 5});
  }
  if (c != '\\' || s + 1 >= text.size()) return;
  if (text[s + 1] == key[k] && (b == '"' || b == '\\' || b == '/')) out.push_back({k + 1, s + 2});
  if (text[s + 1] != 'u') return;
  const long unit = HexAt(text, s + 2, 4);
  if (unit < 0) return;
  if (b < 0x80) {
    if (unit == b) out.push_back({k + 1, s + 6});
    return;
  }
  const platform::DecodedRune rune = platform::DecodeRune(key.substr(k));
  if (rune.rune == platform::kRuneError) return;
  if (rune.rune <= 0xFFFF) {
    if (static_cast<char32_t>(unit) == rune.rune) out.push_back({k + rune.size, s + 6});
    return;
  }
  const char32_t high = 0xD800 + ((rune.rune - 0x10000) >> 10);
  const char32_t low = 0xDC00 + ((rune.rune - 0x10000) & 0x3FF);
  if (static_cast<char32_t>(unit) == high && text.substr(s + 6, 2) == "\\u" &&
      static_cast<char32_t>(HexAt(text, s + 8, 4)) == low) {
    out.push_back({k + rune.size, s + 12});
  }
}

// The end of the longest spelling of the key that starts at text[s], or npos. Each piece
// may be spelled its own way, so a key half escaped is found too.
std::size_t KeyEndAt(std::string_view text, std::size_t s, std::string_view key) {
  const char c = text[s];
  if (platform::ToLowerASCII(c) != platform::ToLowerASCII(key[0]) && c != '%' && c != '\\' &&
      c != '+') {
    return std::string_view::npos;
  }
  // Where in the text each key position can be reached; filled in key order, since every
  // step moves forward in the key.
  std::vector<std::vector<std::size_t>> reach(key.size() + 1);
  reach[0].push_back(s);
  std::vector<Step> steps;
  for (std::size_t k = 0; k < key.size(); ++k) {
    std::sort(reach[k].begin(), reach[k].end());
    reach[k].erase(std::unique(reach[k].begin(), reach[k].end()), reach[k].end());
    for (std::size_t at : reach[k]) {
      steps.clear();
      StepsAt(text, at, key, k, steps);
      for (const Step& step : steps) reach[step.key_end].push_back(step.text_end);
    }
  }
  if (reach[key.size()].empty()) return std::string_view::npos;
  return *std::max_element(reach[key.size()].begin(), reach[key.size()].end());
}

}  // namespace

std::string WithoutKey(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = KeyEndAt(text, i, key);
    if (end == std::string_view::npos) {
      out.push_back(text[i]);
      ++i;
    } else {
      out.append(kKeyRemoved);
      i = end;
    }
  }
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
    // The key goes before the cut, so that no part of it survives at the edge.
    return ToolResult::NoData(
        "Janice error " + std::to_string(response->status) + ": " +
        platform::ReplyText(WithoutKey(response->body, janice_api_key), response->headers));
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
