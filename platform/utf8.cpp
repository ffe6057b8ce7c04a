/*
 * Reads and writes UTF-8 one rune at a time and sorts runes into Unicode classes. DecodeRune is
 * the single decoder behind validation, repair, counting, cutting and reading backwards. Each of
 * those therefore treats a bad byte the same way: as an error rune one byte wide, with the next
 * step resuming after it. Class questions above ASCII go to utf8proc's category table, except
 * IsSpaceRune, which uses a fixed list; ASCII is answered by range checks everywhere except
 * IsLetter.
 */
#include "platform/utf8.h"

#include <utf8proc.h>

namespace veskar::platform {
namespace {

// Bytes below this are one-byte ASCII runes; bytes at or above it belong to multi-byte sequences.
constexpr unsigned char kFirstNonAscii = 0x80;

// Continuation bytes have the bit pattern 10xxxxxx, that is 0x80 through 0xBF.
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

utf8proc_category_t Category(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

}  // namespace

// Takes the payload bits from the lead byte and narrows the accepted range of the second byte
// where the lead byte alone would allow an overlong form, a surrogate or a value above U+10FFFF.
// It then shifts in six bits per continuation byte. Every failure reports size 1 so callers resume
// at the next byte. Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < kFirstNonAscii) return {b0, 1};
  std::size_t size;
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
    // C0 and C1 could only start overlong two-byte forms, F5 and up would exceed U+10FFFF, and a
    // continuation byte cannot start a rune.
    return {kRuneError, 1};
  }
  // A sequence cut short by the end of input is one bad byte, not a shorter rune.
  if (s.size() < size) return {kRuneError, 1};
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return {kRuneError, 1};
  r = (r << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, size};
}

// Picks the length by range. The surrogate and range check sits after the two-byte case, since no
// value below 0x800 can fail it. Example: 0xE9 becomes C3 A9.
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

// ASCII is skipped without a call. A correctly encoded U+FFFD has size 3, which is why only the
// pair of U+FFFD and size 1 marks an error.
bool IsValidUTF8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < kFirstNonAscii) {
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

// Copies valid sequences byte for byte and puts the three-byte U+FFFD in place of each bad byte,
// so C3 followed by 'A' becomes EF BF BD 41.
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

// Every step advances at least one byte because s is not empty, so the loop ends; empty input
// counts 0.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

std::string_view CutUTF8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Only a sequence that starts before the cut and runs past it must go; invalid
  // bytes are units of one and may be cut anywhere.
  std::size_t start = max_bytes;
  // A sequence is at most four bytes, so at most three continuation bytes before the cut need
  // walking back. Example: 'a' C3 A9 with max_bytes 2 walks from index 2 back to the lead byte at
  // 1, decodes a two-byte rune that would end past 2, and returns "a".
  const std::size_t lim = max_bytes >= 3 ? max_bytes - 3 : 0;
  while (start > lim && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  // When s[max_bytes] is not a continuation byte, start stays at the cut and the full prefix is
  // kept; a lead byte that decodes with size 1 is kept as well.
  if (start < max_bytes) {
    DecodedRune r = DecodeRune(s.substr(start));
    if (r.size > 1 && start + r.size > max_bytes) return s.substr(0, start);
  }
  return s.substr(0, max_bytes);
}

// Walks back over at most three continuation bytes to a candidate lead byte and decodes forward
// from there. The rune is accepted only if it ends exactly at the end of s; otherwise the last
// byte alone is the error. Example: 'a' 80 backs up to 'a', decodes size 1, which stops short of
// the end, so the result is (U+FFFD, 1).
DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const std::size_t end = s.size();
  std::size_t start = end - 1;
  if (static_cast<unsigned char>(s[start]) < kFirstNonAscii) {
    return {static_cast<unsigned char>(s[start]), 1};
  }
  const std::size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  DecodedRune r = DecodeRune(s.substr(start, end - start));
  if (start + r.size != end) return {kRuneError, 1};
  return r;
}

// ---- Unicode classes ----

bool IsSpaceRune(char32_t r) {
  // A fixed list rather than a utf8proc lookup; the run U+2000 to U+200A is handled in the default
  // branch.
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

bool IsUpperRune(char32_t r) {
  if (r < kFirstNonAscii) return r >= 'A' && r <= 'Z';
  return Category(r) == UTF8PROC_CATEGORY_LU;
}

bool IsLowerRune(char32_t r) {
  if (r < kFirstNonAscii) return r >= 'a' && r <= 'z';
  return Category(r) == UTF8PROC_CATEGORY_LL;
}

bool IsLetter(char32_t r) {
  // Unlike the other class tests, ASCII also goes through utf8proc here.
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
  if (r < kFirstNonAscii) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}

// Separators other than the ASCII space are not printable here, so U+00A0 (category Zs) gives
// false, as do control, format, private-use and unassigned code points.
bool IsPrintRune(char32_t r) {
  if (r < kFirstNonAscii) return r >= 0x20 && r < 0x7F;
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

}  // namespace veskar::platform
