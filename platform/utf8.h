#ifndef VESKAR_PLATFORM_UTF8_H_
#define VESKAR_PLATFORM_UTF8_H_

// UTF-8 runes and Unicode classes over UTF-8 byte strings. Invalid UTF-8 never fails:
// each invalid byte reads as one U+FFFD rune of width 1 wherever runes are decoded.
// Every function is pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace veskar::platform {

inline constexpr char32_t kRuneError = 0xFFFD;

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
// The last rune of `s`, read the way DecodeRune reads the first.
DecodedRune DecodeLastRune(std::string_view s);

// ---- Unicode classes ----

bool IsSpaceRune(char32_t r);  // Unicode White_Space; not U+200B nor U+FEFF
bool IsUpperRune(char32_t r);  // category Lu
bool IsLowerRune(char32_t r);  // category Ll
bool IsLetter(char32_t r);     // categories L*
bool IsDigitRune(char32_t r);  // category Nd
bool IsPrintRune(char32_t r);  // categories L, M, N, P, S and the ASCII space

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_UTF8_H_
