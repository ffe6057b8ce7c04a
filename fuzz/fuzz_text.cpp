// The text helpers over any bytes: UTF-8 decoding and repair, case mapping, trimming,
// splitting and joining, quoting and unquoting, number formatting, and the log line
// reader. Each call must keep the promise its header makes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

namespace platform = veskar::platform;

void CheckUTF8(std::string_view s) {
  const std::string valid = platform::ToValidUTF8(s);
  FUZZ_CHECK(platform::IsValidUTF8(valid));
  if (platform::IsValidUTF8(s)) FUZZ_CHECK(valid == s);
  FUZZ_CHECK(platform::RuneCount(valid) == platform::RuneCount(s));

  std::size_t runes = 0;
  std::string rebuilt;
  for (std::string_view rest = s; !rest.empty(); ++runes) {
    const platform::DecodedRune r = platform::DecodeRune(rest);
    FUZZ_CHECK(r.size >= 1 && r.size <= 4 && r.size <= rest.size());
    platform::AppendRune(rebuilt, r.rune);
    rest.remove_prefix(r.size);
  }
  FUZZ_CHECK(runes == platform::RuneCount(s));
  FUZZ_CHECK(rebuilt == valid);

  for (std::size_t max : {std::size_t{0}, std::size_t{1}, s.size() / 2, s.size()}) {
    const std::string_view cut = platform::CutUTF8(s, max);
    FUZZ_CHECK(cut.size() <= max && s.substr(0, cut.size()) == cut);
  }
}

void CheckCaseAndTrim(std::string_view s) {
  const std::string lower = platform::ToLower(s);
  const std::string upper = platform::ToUpper(s);
  FUZZ_CHECK(platform::IsValidUTF8(lower) && platform::IsValidUTF8(upper));
  FUZZ_CHECK(platform::RuneCount(lower) == platform::RuneCount(s));
  FUZZ_CHECK(platform::EqualFold(s, s));
  FUZZ_CHECK(platform::AsciiToLower(s).size() == s.size());
  (void)platform::EqualFold(lower, upper);

  const std::string_view trimmed = platform::TrimSpace(s);
  FUZZ_CHECK(s.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(platform::TrimSpace(trimmed) == trimmed);
  (void)platform::TrimRunes(s, " \t\xe2\x80\x83x");
  for (std::string_view field : platform::Fields(s)) {
    FUZZ_CHECK(!field.empty() && platform::TrimSpace(field) == field);
  }
}

void CheckSplitAndReplace(std::string_view s) {
  // The first byte (when printable) is the separator of the rest.
  if (s.empty()) return;
  const std::string_view sep = s.substr(0, 1);
  const std::string_view rest = s.substr(1);
  const std::vector<std::string_view> parts = platform::Split(rest, sep);
  FUZZ_CHECK(platform::Join(parts, sep) == rest);
  FUZZ_CHECK(platform::Join(platform::SplitLines(rest), "\n") == rest);
  const std::string replaced = platform::ReplaceAll(rest, sep, "<>");
  FUZZ_CHECK(replaced.size() == rest.size() + (parts.size() - 1));
  (void)platform::ReplaceFirst(rest, sep, "");
  (void)platform::ReplaceAll(rest.substr(0, 64), "", "-");
  (void)platform::Split(rest.substr(0, 64), "");
}

void CheckQuoting(std::string_view s) {
  const std::string quoted = platform::QuoteWithEscapes(s);
  FUZZ_CHECK(platform::IsValidUTF8(quoted));
  std::string unquoted;
  FUZZ_CHECK(platform::UnquoteWithEscapes(quoted, &unquoted));
  FUZZ_CHECK(unquoted == platform::ToValidUTF8(s) || unquoted == s);
  std::string any;
  if (platform::UnquoteWithEscapes(s, &any))
    FUZZ_CHECK(platform::UnquoteWithEscapes(platform::QuoteWithEscapes(any), &unquoted) &&
               unquoted == any);
  (void)platform::PadLeft(s, 40);
  (void)platform::PadRight(s, 40);
}

void CheckNumbers(std::string_view s) {
  if (s.size() < 8) return;
  double x;
  std::int64_t n;
  std::memcpy(&x, s.data(), sizeof x);
  std::memcpy(&n, s.data(), sizeof n);
  const std::string shortest = platform::FormatFloatShortest(x);
  if (std::isfinite(x)) FUZZ_CHECK(std::strtod(shortest.c_str(), nullptr) == x);
  const std::string with_point = platform::PythonFloat(x);
  if (std::isfinite(x)) FUZZ_CHECK(std::strtod(with_point.c_str(), nullptr) == x);
  (void)platform::FormatFixed(x, static_cast<unsigned char>(s[0]) % 20);
  const std::string commas = platform::FormatWithCommas(n);
  std::string digits;
  for (char c : commas) {
    if (c != ',') digits.push_back(c);
  }
  FUZZ_CHECK(digits == std::to_string(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s = veskar::fuzz::AsText(data, size);
  CheckUTF8(s);
  CheckCaseAndTrim(s);
  CheckSplitAndReplace(s);
  CheckQuoting(s);
  CheckNumbers(s);
  // A record read from a line reads back the same from the line it writes.
  auto record = platform::ParseTextLine(s);
  if (record) {
    auto again = platform::ParseTextLine(
        platform::FormatRecord(*record, platform::LogFormat::kText, false));
    FUZZ_CHECK(again.ok() && again->time == record->time && again->level == record->level);
  }
  return 0;
}
