#ifndef VESKAR_PLATFORM_STRINGS_H_
#define VESKAR_PLATFORM_STRINGS_H_

// Case, search, trim, split, join, replace, quoting and padding of UTF-8 texts, with
// the exact output the fixed answer texts and log lines depend on. Runes are read as
// utf8.h reads them. Every function is pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::platform {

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

// ---- Quoting ----

// Double-quoted with backslash escapes: \a \b \f \n \r \t \v \" \\, \xNN for other
// control bytes, DEL and invalid bytes, \uNNNN / \UNNNNNNNN for other non-printing
// runes; printable non-ASCII runes are kept as they are.
std::string QuoteWithEscapes(std::string_view s);
// Reverses QuoteWithEscapes; also reads \NNN octal escapes. False when `quoted` is not
// one double-quoted text with valid escapes.
bool UnquoteWithEscapes(std::string_view quoted, std::string* out);

// ---- Padding ----

// Blanks after (PadRight) or before (PadLeft) up to `width` runes; a longer text is
// kept whole.
std::string PadRight(std::string_view s, std::size_t width);
std::string PadLeft(std::string_view s, std::size_t width);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_STRINGS_H_
