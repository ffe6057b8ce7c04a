#ifndef VESKAR_PLATFORM_TEXT_H_
#define VESKAR_PLATFORM_TEXT_H_

// Text helpers whose exact output the fixed answer texts and log lines depend on.
// Texts are UTF-8 byte strings. Invalid UTF-8 never fails: each invalid byte reads as
// one U+FFFD rune of width 1 wherever runes are decoded.
// Every function is pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::platform {

inline constexpr char32_t kRuneError = 0xFFFD;

// ---- UTF-8 ----

struct DecodedRune {
  char32_t rune;
  std::size_t size;  // bytes consumed
};

// The first rune of `s`: (kRuneError, 0) on empty input, (kRuneError, 1) on an invalid,
// overlong, surrogate or truncated sequence.
DecodedRune DecodeRune(std::string_view s);
// Appends the UTF-8 form of `r`; an invalid rune (surrogate, > U+10FFFF) appends U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

bool IsValidUTF8(std::string_view s);
// Each invalid byte becomes one U+FFFD (not one per broken sequence).
std::string ToValidUTF8(std::string_view s);
// Runes in `s`, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s);
// The longest prefix of `s` of at most `max_bytes` bytes that does not end inside a
// valid multi-byte sequence.
std::string_view CutUTF8(std::string_view s, std::size_t max_bytes);

// ---- Unicode classes ----

bool IsSpaceRune(char32_t r);  // Unicode White_Space; not U+200B nor U+FEFF
bool IsUpperRune(char32_t r);  // category Lu
bool IsLowerRune(char32_t r);  // category Ll
bool IsLetter(char32_t r);     // categories L*
bool IsDigitRune(char32_t r);  // category Nd
bool IsPrintRune(char32_t r);  // categories L, M, N, P, S and the ASCII space

// ---- Case ----

// Unicode simple case mapping rune by rune; invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
std::string AsciiToLower(std::string_view s);  // only A-Z change; other bytes kept
std::string AsciiToUpper(std::string_view s);
// Equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

// ---- Searching, trimming, splitting ----

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view sub);
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);

// Without the Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
// Trims every rune found in `cutset` (a set of runes, not a prefix) from the left,
// the right or both ends.
std::string_view TrimLeftRunes(std::string_view s, std::string_view cutset);
std::string_view TrimRightRunes(std::string_view s, std::string_view cutset);
std::string_view TrimRunes(std::string_view s, std::string_view cutset);

// The non-empty runs between Unicode white space.
std::vector<std::string_view> Fields(std::string_view s);
// n+1 parts for n separators, so "" gives {""}; an empty `sep` splits after each
// UTF-8 sequence.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
// Split on "\n" only; a "\r" before it stays on the line.
std::vector<std::string_view> SplitLines(std::string_view s);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string Join(const std::vector<std::string_view>& parts, std::string_view sep);

// Every or only the first non-overlapping `old_text`, left to right. An empty
// `old_text` matches at the start and after each rune.
std::string ReplaceAll(std::string_view s, std::string_view old_text, std::string_view new_text);
std::string ReplaceFirst(std::string_view s, std::string_view old_text, std::string_view new_text);

// ---- Formatting ----

// Double-quoted with backslash escapes: \a \b \f \n \r \t \v \" \\, \xNN for other
// control bytes, DEL and invalid bytes, \uNNNN / \UNNNNNNNN for other non-printing
// runes; printable non-ASCII runes are kept as they are.
std::string QuoteWithEscapes(std::string_view s);
// Reverses QuoteWithEscapes; also reads \NNN octal escapes. False when `quoted` is not
// one double-quoted text with valid escapes.
bool UnquoteWithEscapes(std::string_view quoted, std::string* out);

// `decimals` digits after the point, the exact binary value rounded half to even
// ("0.12" for 0.125, "2" for 2.5, "-0" for -0.0); "NaN", "+Inf", "-Inf" when not finite.
std::string FormatFixed(double x, int decimals);
// The shortest digits that read back as x, in exponent form below 1e-4 and from 1e+06
// up ("1e+06", "100000", "0.0001", "1e-05").
std::string FormatFloatShortest(double x);
// Fixed-point with the shortest digits that read back as x, and ".0" added when there
// is no decimal point ("100.0", "0.1"); never an exponent; "nan", "inf", "-inf".
std::string PythonFloat(double x);
// Decimal with a comma every three digits ("-1,234,567").
std::string FormatWithCommas(std::int64_t n);

// Blanks after (PadRight) or before (PadLeft) up to `width` runes; a longer text is
// kept whole.
std::string PadRight(std::string_view s, std::size_t width);
std::string PadLeft(std::string_view s, std::size_t width);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_TEXT_H_
