/*
 * Implements the rune decoding, Unicode classes, case mapping, searching, trimming, splitting,
 * replacing, quoting, number formatting and padding declared by the text headers. DecodeRune is
 * the UTF-8 reader that the case maps, trims, splits, counts and quoting step through texts with,
 * so an invalid byte is consumed as a unit of one that yields kRuneError. Unicode categories and
 * non-ASCII case maps come from utf8proc, while ASCII runes are decided inline. Number texts come
 * from std::to_chars or snprintf, whose digits are then reshaped. No function keeps state between
 * calls.
 */
#include "platform/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace veskar::platform {
namespace {

// Bytes below this are whole one-byte ASCII runes; a byte at or above it starts or continues a
// multi-byte sequence.
constexpr unsigned char kRuneSelf = 0x80;

// Continuation bytes have the bit pattern 10xxxxxx.
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The last rune of `s`, read the way DecodeRune reads the first.
DecodedRune DecodeLastRune(std::string_view s) {
  // Steps back over continuation bytes, then decodes forward from there. For "a\xC3\xA9" it stops
  // at index 1 and decodes a 2-byte rune that ends exactly at the end, so that rune is returned.
  if (s.empty()) return {kRuneError, 0};
  const std::size_t end = s.size();
  std::size_t start = end - 1;
  if (static_cast<unsigned char>(s[start]) < kRuneSelf) {
    return {static_cast<unsigned char>(s[start]), 1};
  }
  // start may step down to end-4, so at most three continuation bytes are skipped, which is enough
  // to reach the lead byte of the longest sequence.
  const std::size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  DecodedRune r = DecodeRune(s.substr(start, end - start));
  // The sequence found does not end at the end of s, as in "\xC3\xA9\xA9", so the last byte alone
  // is reported as invalid and one byte is dropped.
  if (start + r.size != end) return {kRuneError, 1};
  return r;
}

// Linear scan that decodes each cutset rune. An invalid byte in the cutset decodes to kRuneError
// and so matches invalid bytes in the trimmed text.
bool CutsetContains(std::string_view cutset, char32_t r) {
  while (!cutset.empty()) {
    DecodedRune c = DecodeRune(cutset);
    if (c.rune == r) return true;
    cutset.remove_prefix(c.size);
  }
  return false;
}

// Drop leading runes of `s` while `cut` holds for them.
template <typename Pred>
std::string_view TrimLeftWhile(std::string_view s, Pred cut) {
  // The result is a view into the caller's storage. Nothing is copied.
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (!cut(r.rune)) break;
    s.remove_prefix(r.size);
  }
  return s;
}

// Drop trailing runes of `s` while `cut` holds for them.
template <typename Pred>
std::string_view TrimRightWhile(std::string_view s, Pred cut) {
  while (!s.empty()) {
    DecodedRune r = DecodeLastRune(s);
    if (!cut(r.rune)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

utf8proc_category_t Category(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

// Invalid bytes reach map as kRuneError, and AppendRune writes whatever rune map returns. The
// reserve is only a guess, because mapped runes may encode to a different length.
template <typename Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    AppendRune(out, map(r.rune));
    s.remove_prefix(r.size);
  }
  return out;
}

// ASCII is mapped inline; every other rune goes through utf8proc's single-rune lowercase map.
char32_t SimpleLower(char32_t r) {
  if (r < kRuneSelf) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t SimpleUpper(char32_t r) {
  if (r < kRuneSelf) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  // utf8proc maps U+00DF to U+1E9E; Unicode's simple mapping keeps it.
  if (r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

// Width is counted in runes, not bytes, and an invalid byte counts as one. For example, "é" (2
// bytes, 1 rune) with width 3 gets two blanks.
std::string Pad(std::string_view s, std::size_t width, bool left) {
  const std::size_t n = RuneCount(s);
  if (n >= width) return std::string(s);
  std::string out;
  out.reserve(s.size() + (width - n));
  if (left) out.append(width - n, ' ');
  out.append(s);
  if (!left) out.append(width - n, ' ');
  return out;
}

// Splits the output of to_chars(x, scientific) into its significant digits and
// decimal exponent: "1.25e-03" -> {"125", -3}.
struct Digits {
  bool negative = false;
  std::string digits;
  // Power of ten of the first digit: the value is d[0].d[1]d[2]… × 10^exponent.
  int exponent = 0;
};

// to_chars in scientific form without a precision gives the shortest digits that read back to the
// same double. For example, 1234.5 gives "1.2345e+03", which becomes {"12345", 3}.
Digits ShortestDigits(double x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  if (!text.empty() && text[0] == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  std::string_view exp = text.substr(e + 1);
  // from_chars does not accept a leading '+', so it is dropped before the exponent is read.
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  return d;
}

// NaN carries no sign in the output; the infinities keep theirs.
std::string NonFinite(double x) {
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "+Inf" : "-Inf";
}

}  // namespace

// ---- UTF-8 ----

DecodedRune DecodeRune(std::string_view s) {
  // An empty input gives size 0. Every caller loops only while its text is non-empty, so none of
  // them sees a zero step.
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < kRuneSelf) return {b0, 1};
  std::size_t size;
  // The second byte's range is narrowed for the leads E0, ED, F0 and F4, so overlong forms,
  // surrogates and values above U+10FFFF fail here.
  unsigned char lo = 0x80, hi = 0xBF;  // accepted range of the second byte
  char32_t r;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut short consumes one byte only, so the caller tries again at the next byte.
  if (s.size() < size) return {kRuneError, 1};
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return {kRuneError, 1};
  // Each byte adds 6 bits. For E2 82 AC: r=2, then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C =
  // 0x20AC.
  r = (r << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, size};
}

// Surrogates and values past U+10FFFF are written as the encoding of U+FFFD. The test comes after
// the 2-byte case because every rune it catches is at least 0xD800.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    out.append("\xEF\xBF\xBD");
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

// Only a size-1 kRuneError means a bad byte. A real encoded U+FFFD decodes with size 3 and still
// counts as valid.
bool IsValidUTF8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < kRuneSelf) {
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

// Each invalid byte becomes its own U+FFFD, and valid sequences are copied byte for byte. A
// truncated "\xE2\x82" therefore gives two replacements.
std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.size == 1) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

// Counts decoder steps, so each invalid byte counts as one rune.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

// Never returns more than max_bytes bytes. For "a\xC3\xA9" with max_bytes 2, the walk back stops
// at index 1, and that 2-byte rune would end past 2, so "a" is returned.
std::string_view CutUTF8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Only a sequence that starts before the cut and runs past it must go; invalid
  // bytes are units of one and may be cut anywhere.
  std::size_t start = max_bytes;
  // At most three steps back, the farthest a lead byte can sit from a cut inside its sequence.
  const std::size_t lim = max_bytes >= 3 ? max_bytes - 3 : 0;
  while (start > lim && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  if (start < max_bytes) {
    DecodedRune r = DecodeRune(s.substr(start));
    if (r.size > 1 && start + r.size > max_bytes) return s.substr(0, start);
  }
  return s.substr(0, max_bytes);
}

// ---- Unicode classes ----

bool IsSpaceRune(char32_t r) {
  // ASCII white space plus the listed non-ASCII space runes; the default branch adds the range
  // 0x2000–0x200A.
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// ASCII is decided inline; other runes must have the uppercase-letter general category.
bool IsUpperRune(char32_t r) {
  if (r < kRuneSelf) return r >= 'A' && r <= 'Z';
  return Category(r) == UTF8PROC_CATEGORY_LU;
}

bool IsLowerRune(char32_t r) {
  if (r < kRuneSelf) return r >= 'a' && r <= 'z';
  return Category(r) == UTF8PROC_CATEGORY_LL;
}

// No ASCII shortcut: every rune goes through utf8proc's category.
bool IsLetter(char32_t r) {
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigitRune(char32_t r) {
  if (r < kRuneSelf) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}

// The accepted categories are letters, marks, numbers, punctuation and symbols. Separators,
// controls, format and private-use runes are not printable, so QuoteWithEscapes escapes non-ASCII
// spaces. ASCII space passes through the inline test.
bool IsPrintRune(char32_t r) {
  if (r < kRuneSelf) return r >= 0x20 && r < 0x7F;
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// ---- Case ----

std::string ToLower(std::string_view s) { return MapRunes(s, SimpleLower); }
std::string ToUpper(std::string_view s) { return MapRunes(s, SimpleUpper); }

// Bytes of 0x80 and above never fall in 'A'–'Z', so multi-byte sequences pass through unchanged.
std::string AsciiToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string AsciiToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

// Runes are paired one to one, and a pair matches when the runes are equal or equal after the
// lower or the upper map. So "Straße" and "STRASSE" differ: ß is paired with S, and the texts hold
// different numbers of runes.
bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    DecodedRune ra = DecodeRune(a);
    DecodedRune rb = DecodeRune(b);
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
    if (ra.rune == rb.rune) continue;
    if (SimpleLower(ra.rune) == SimpleLower(rb.rune)) continue;
    if (SimpleUpper(ra.rune) == SimpleUpper(rb.rune)) continue;
    return false;
  }
  // Both texts must run out together; a longer text never equals its prefix.
  return a.empty() && b.empty();
}

// ---- Searching, trimming, splitting ----

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  return TrimRightWhile(TrimLeftWhile(s, IsSpaceRune), IsSpaceRune);
}

std::string_view TrimLeftRunes(std::string_view s, std::string_view cutset) {
  return TrimLeftWhile(s, [cutset](char32_t r) { return CutsetContains(cutset, r); });
}

std::string_view TrimRightRunes(std::string_view s, std::string_view cutset) {
  return TrimRightWhile(s, [cutset](char32_t r) { return CutsetContains(cutset, r); });
}

std::string_view TrimRunes(std::string_view s, std::string_view cutset) {
  return TrimRightRunes(TrimLeftRunes(s, cutset), cutset);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means the scan is not inside a field. For "  a b ", "a" is closed by the space after it,
  // and "b" is closed by the final space.
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = DecodeRune(s.substr(i));
    const bool space = IsSpaceRune(r.rune);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  // A field that runs to the end of s has no closing space, so it is added here.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  // An empty sep gives one part per decoder step, so each invalid byte becomes a part of its own.
  if (sep.empty()) {
    while (!s.empty()) {
      const std::size_t n = DecodeRune(s).size;
      out.push_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    return out;
  }
  while (true) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  // The text after the last separator is always added. "a,b," split on "," gives {"a","b",""}.
  out.push_back(s);
  return out;
}

// "a\n" gives {"a",""}.
std::vector<std::string_view> SplitLines(std::string_view s) { return Split(s, "\n"); }

namespace {
template <typename Part>
std::string JoinParts(const std::vector<Part>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts; an empty parts list gives "".
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string Replace(std::string_view s, std::string_view old_text, std::string_view new_text,
                    bool only_first) {
  // Equal texts, including both empty, mean nothing would change, so s is copied as it is.
  if (old_text == new_text) return std::string(s);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t j;
    // For "ab", an empty old_text and "-", the matches fall at 0, 1 and 2, giving "-a-b-". With
    // only_first the result is "-ab".
    if (old_text.empty()) {
      // Empty matches sit before every rune and at the end.
      j = start;
      if (!first) {
        if (start == s.size()) break;
        j += DecodeRune(s.substr(start)).size;
      }
    } else {
      j = s.find(old_text, start);
      if (j == std::string_view::npos) break;
    }
    out.append(s.substr(start, j - start));
    out.append(new_text);
    // The scan resumes after the match, so matches never overlap.
    start = j + old_text.size();
    first = false;
    if (only_first) break;
  }
  if (start <= s.size()) out.append(s.substr(start));
  return out;
}
}  // namespace

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  return JoinParts(parts, sep);
}
std::string Join(const std::vector<std::string_view>& parts, std::string_view sep) {
  return JoinParts(parts, sep);
}

std::string ReplaceAll(std::string_view s, std::string_view old_text, std::string_view new_text) {
  return Replace(s, old_text, new_text, false);
}

std::string ReplaceFirst(std::string_view s, std::string_view old_text, std::string_view new_text) {
  return Replace(s, old_text, new_text, true);
}

// ---- Formatting ----

std::string QuoteWithEscapes(std::string_view s) {
  // Escapes use lowercase hex digits. For example, a, tab, b and byte FF give "\"a\\tb\\xff\"".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    const char32_t r = d.rune;
    // An invalid byte is written as \x with the raw byte value. UnquoteWithEscapes turns this back
    // into the same byte.
    if (r == kRuneError && d.size == 1) {
      const auto b = static_cast<unsigned char>(s[0]);
      out.append("\\x");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
      // Printable runes are copied as their source bytes, not re-encoded.
      out.append(s.substr(0, d.size));
    } else {
      switch (r) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (r < ' ' || r == 0x7F) {
            out.append("\\x");
            out.push_back(kHex[(r >> 4) & 0xF]);
            out.push_back(kHex[r & 0xF]);
          } else if (r < 0x10000) {
            out.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
          } else {
            out.append("\\U");
            for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
          }
      }
    }
    s.remove_prefix(d.size);
  }
  out.push_back('"');
  return out;
}

bool UnquoteWithEscapes(std::string_view quoted, std::string* out) {
  // Both ends must be quotes, so "\"" alone (size 1) fails. out is written only on success.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string result;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (!s.empty()) {
    const char c = s[0];
    // The outer quotes are already stripped, so a bare quote or newline here means the input is
    // not one quoted text.
    if (c == '"' || c == '\n') return false;
    if (c != '\\') {
      // Unescaped bytes are copied without any UTF-8 check.
      result.push_back(c);
      s.remove_prefix(1);
      continue;
    }
    // A backslash at the very end has no escape letter.
    if (s.size() < 2) return false;
    const char e = s[1];
    s.remove_prefix(2);
    switch (e) {
      case 'a':
        result.push_back('\a');
        break;
      case 'b':
        result.push_back('\b');
        break;
      case 'f':
        result.push_back('\f');
        break;
      case 'n':
        result.push_back('\n');
        break;
      case 'r':
        result.push_back('\r');
        break;
      case 't':
        result.push_back('\t');
        break;
      case 'v':
        result.push_back('\v');
        break;
      case '\\':
      case '"':
        result.push_back(e);
        break;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (s.size() < n) return false;
        char32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const int h = hex(s[i]);
          if (h < 0) return false;
          v = (v << 4) | static_cast<char32_t>(h);
        }
        s.remove_prefix(n);
        if (e == 'x') {
          result.push_back(static_cast<char>(v));
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
          AppendRune(result, v);
        }
        break;
      }
      default:
        // Exactly three octal digits are needed. "\\101" gives 1·64+0·8+1 = 65, 'A'. A first digit
        // of 4–7 can exceed 255, for example 0777 = 511, and is rejected.
        if (e >= '0' && e <= '7') {
          if (s.size() < 2) return false;
          int v = e - '0';
          for (int i = 0; i < 2; ++i) {
            if (s[i] < '0' || s[i] > '7') return false;
            v = v * 8 + (s[i] - '0');
          }
          if (v > 255) return false;
          s.remove_prefix(2);
          result.push_back(static_cast<char>(v));
          break;
        }
        return false;
    }
  }
  *out = std::move(result);
  return true;
}

// Formats in two passes. The first pass writes into a 64-byte stack buffer, and snprintf returns
// the full length needed. When that length does not fit, as with 1e300 at 2 decimals (304
// characters), a string of n+1 bytes holds the terminator, and the terminator is then cut off.
std::string FormatFixed(double x, int decimals) {
  if (!std::isfinite(x)) return NonFinite(x);
  decimals = std::clamp(decimals, 0, 1000);
  // glibc rounds the exact binary value half to even, which is the rounding we promise.

  char small[64];
  const int n = std::snprintf(small, sizeof small, "%.*f", decimals, x);
  // A negative return is an encoding error and yields an empty text.
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, x);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string FormatFloatShortest(double x) {
  if (!std::isfinite(x)) return NonFinite(x);
  // Zero is handled before ShortestDigits, and its sign is kept.
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  const Digits d = ShortestDigits(x);
  std::string out;
  if (d.negative) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  // Scientific form is used for exponents below -4 or at least 6. So 123456 stays "123456", 1e6
  // becomes "1e+06", and the exponent gets at least two digits.
  if (d.exponent < -4 || d.exponent >= 6) {
    out.push_back(d.digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    int exp = d.exponent;
    out.push_back(exp < 0 ? '-' : '+');
    if (exp < 0) exp = -exp;
    if (exp < 10) out.push_back('0');
    out.append(std::to_string(exp));
    return out;
  }
  // For 0.0015 the digits are "15" and the exponent is -3, so dp is -2. The integer part is "0",
  // frac is 4, and the positions -2…1 give "0015", so the result is "0.0015". For 1200, dp is 4
  // and the digits are padded with zeros to give "1200".
  const int dp = d.exponent + 1;  // digits before the decimal point
  if (dp > 0) {
    for (int i = 0; i < dp; ++i) out.push_back(i < nd ? d.digits[i] : '0');
  } else {
    out.push_back('0');
  }
  const int frac = std::max(nd - dp, 0);
  if (frac > 0) {
    out.push_back('.');
    for (int i = 0; i < frac; ++i) {
      const int at = dp + i;
      out.push_back(at >= 0 && at < nd ? d.digits[at] : '0');
    }
  }
  return out;
}

// The shortest fixed form, with no exponent ever, and ".0" appended when no point appears. So 3
// gives "3.0".
std::string PythonFloat(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[512];  // the longest fixed form of a double is under 330 characters
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string out(buf, static_cast<std::size_t>(res.ptr - buf));
  if (out.find('.') == std::string::npos) out.append(".0");
  return out;
}

std::string FormatWithCommas(std::int64_t n) {
  // Work on the magnitude as unsigned so the lowest int64 has a positive form.
  const bool negative = n < 0;
  std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string out;
  if (negative) out.push_back('-');
  // The leading group holds 1–3 digits so the rest split evenly. 1234567 has 7 digits, so lead is
  // 1 and the result is "1,234,567".
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out.push_back(',');
    out.append(digits, i, 3);
  }
  return out;
}

std::string PadRight(std::string_view s, std::size_t width) { return Pad(s, width, false); }
std::string PadLeft(std::string_view s, std::size_t width) { return Pad(s, width, true); }

}  // namespace veskar::platform
