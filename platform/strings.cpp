/*
 * String helpers that treat text as UTF-8 runes: case mapping, case-insensitive comparison,
 * trimming, splitting, replacing, escaped quoting and padding. Most walk the text with DecodeRune
 * or DecodeLastRune and step by the size each reports, so a multi-byte character is never split.
 * Trimming and splitting return views into the input, while mapping, joining, replacing and
 * quoting build new strings.
 */
#include "platform/strings.h"

#include <utf8proc.h>

#include <algorithm>

#include "platform/utf8.h"

namespace veskar::platform {
namespace {

// Runes below this are ASCII and take the inline case rules instead of utf8proc.
constexpr char32_t kFirstNonAscii = 0x80;

// Decodes the cutset rune by rune, so a multi-byte character in it matches only as a whole.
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

// The output is rebuilt from decoded runes with AppendRune rather than copied, so its byte length
// can change; the reserve is only a first guess.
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

// Maps one rune to one rune, so no character expands into several.
char32_t SimpleLower(char32_t r) {
  if (r < kFirstNonAscii) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t SimpleUpper(char32_t r) {
  if (r < kFirstNonAscii) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  // utf8proc maps U+00DF to U+1E9E; Unicode's simple mapping keeps it.
  if (r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

// Width counts runes, not bytes: a one-rune "é" padded to 3 gets two spaces. A longer string is
// returned whole, never cut.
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

}  // namespace

// ---- Case ----

std::string ToLower(std::string_view s) { return MapRunes(s, SimpleLower); }
std::string ToUpper(std::string_view s) { return MapRunes(s, SimpleUpper); }

// Only the bytes A to Z change; every other byte, ASCII or not, is kept.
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

// Compares rune by rune, so "ß" never equals "SS". Both lower and upper forms are tried because
// some pairs meet under only one: "ς" and "σ" share the upper form "Σ" but not a lower form.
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
  // A string that is a prefix of the other is not equal to it.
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

// Splits on runs of IsSpaceRune runes, so no field is empty: "  a  b " gives {"a", "b"}, and an
// all-space string gives none.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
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
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  // An empty separator gives one piece per rune, and nothing for an empty string.
  if (sep.empty()) {
    while (!s.empty()) {
      const std::size_t n = DecodeRune(s).size;
      out.push_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    return out;
  }
  // With a separator there is always at least one piece: "a,,b" split on "," gives {"a", "", "b"},
  // and "" gives {""}.
  while (true) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  out.push_back(s);
  return out;
}

// A trailing newline adds a final empty line, and a "\r" before "\n" stays on its line.
std::vector<std::string_view> SplitLines(std::string_view s) { return Split(s, "\n"); }

namespace {
// The separator goes only between parts; an empty list gives "".
template <typename Part>
std::string JoinParts(const std::vector<Part>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string Replace(std::string_view s, std::string_view old_text, std::string_view new_text,
                    bool only_first) {
  // Equal texts would change nothing, so the input is copied at once.
  if (old_text == new_text) return std::string(s);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t j;
    // Traced for "ab" with "" and "-": inserts at 0, then one rune on at 1 and at 2, then stops at
    // the end, giving "-a-b-". With only_first it gives "-ab".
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

// ---- Quoting ----

std::string QuoteWithEscapes(std::string_view s) {
  // Printable runes pass through as their own bytes. Quotes and backslashes get a backslash,
  // common controls get C escapes, and the rest get hex escapes.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    const char32_t r = d.rune;
    // A lone undecodable byte is written as \x with its value. A kRuneError decoded from several
    // bytes is a real character and goes on to the checks below.
    if (r == kRuneError && d.size == 1) {
      const auto b = static_cast<unsigned char>(s[0]);
      out.append("\\x");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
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

// Reads the quoted form back. On any error it returns false and leaves *out as it was, since the
// result is assigned only at the end.
bool UnquoteWithEscapes(std::string_view quoted, std::string* out) {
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
    // An unescaped quote or newline inside the quotes is rejected; other bytes, UTF-8 or not, are
    // copied raw.
    if (c == '"' || c == '\n') return false;
    if (c != '\\') {
      result.push_back(c);
      s.remove_prefix(1);
      continue;
    }
    // A backslash as the last character has nothing to escape.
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
        // Octal needs exactly three digits and a value of at most 255: "\101" is 'A' (64 + 0 + 1),
        // and "\400" is rejected.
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

// ---- Padding ----

std::string PadRight(std::string_view s, std::size_t width) { return Pad(s, width, false); }
// PadLeft puts the spaces first, aligning the text to the right.
std::string PadLeft(std::string_view s, std::size_t width) { return Pad(s, width, true); }

}  // namespace veskar::platform
