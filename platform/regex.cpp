/*
 * Wraps RE2 so that every match comes back as byte offsets into the caller's text. MatchAt is the
 * single matching step: it searches from an offset while RE2 still sees the whole text, and turns
 * RE2's group pointers into offsets. FindAll and ReplaceAllFunc loop over MatchAt and step one
 * rune past each empty match so they always advance. The split, string and template helpers build
 * on those two, with Expand filling in "$" references.
 */
#include "platform/regex.h"

#include <map>

#include "platform/utf8.h"

namespace veskar::platform {
namespace {

// The leftmost match at or after `pos`, with `text` as the context so that ^, $ and
// \b see the bytes around `pos`.
std::optional<RegexMatch> MatchAt(const RE2& re, std::string_view text, std::size_t pos) {
  // A null data pointer would make an empty group that did match look, in the loop below, like one
  // that took no part.
  if (text.data() == nullptr) text = std::string_view("", 0);  // keeps empty groups present
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n));
  const re2::StringPiece subject(text.data(), text.size());
  if (!re.Match(subject, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    return std::nullopt;
  }
  RegexMatch m;
  m.groups.reserve(groups.size());
  for (const re2::StringPiece& g : groups) {
    if (g.data() == nullptr) {
      m.groups.emplace_back();
    } else {
      const auto begin = static_cast<std::size_t>(g.data() - text.data());
      m.groups.push_back(RegexMatch::Span{begin, begin + g.size()});
    }
  }
  return m;
}

std::size_t RuneWidthAt(std::string_view text, std::size_t pos) {
  return pos < text.size() ? DecodeRune(text.substr(pos)).size : 0;
}

// Template expansion: "$$", "$name", "${name}"; a malformed reference is literal.
void Expand(std::string& out, const RE2& re, std::string_view tmpl, std::string_view text,
            const RegexMatch& m) {
  while (!tmpl.empty()) {
    const std::size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view str = tmpl;
    const bool brace = !str.empty() && str[0] == '{';
    if (brace) str.remove_prefix(1);
    std::size_t i = 0;
    while (i < str.size()) {
      DecodedRune r = DecodeRune(str.substr(i));
      if (!IsLetter(r.rune) && !IsDigitRune(r.rune) && r.rune != '_') break;
      i += r.size;
    }
    // When there is no name, or a "${" has no closing brace, the '$' is kept as a literal and the
    // rest is scanned again as plain text.
    if (i == 0 || (brace && (i >= str.size() || str[i] != '}'))) {
      out.push_back('$');
      continue;
    }
    const std::string_view name = str.substr(0, i);
    if (brace) ++i;
    tmpl = str.substr(i);

    // A name counts as a group number only if it is at most nine ASCII digits. Anything else, like
    // "1x", goes to the named-group lookup, and an unknown name expands to nothing.
    long num = 0;
    for (char c : name) {
      if (c < '0' || c > '9' || num >= 100000000) {
        num = -1;
        break;
      }
      num = num * 10 + (c - '0');
    }
    if (name.size() > 1 && name[0] == '0') num = -1;
    if (num < 0) {
      const auto& names = re.NamedCapturingGroups();
      auto it = names.find(std::string(name));
      if (it == names.end()) continue;
      num = it->second;
    }
    out.append(m.Group(text, static_cast<std::size_t>(num)));
  }
  out.append(tmpl);
}

}  // namespace

std::string_view RegexMatch::Group(std::string_view text, std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return {};
  return text.substr(groups[i]->begin, groups[i]->size());
}

bool MatchString(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::optional<RegexMatch> FindFirst(const RE2& re, std::string_view text) {
  return MatchAt(re, text, 0);
}

// Example with "a*" on "baaac": an empty match at 0, then "aaa" at 1–4. The empty match at 4 is
// dropped because it touches the previous match, and the empty match at 5, the end, is kept.
std::vector<RegexMatch> FindAll(const RE2& re, std::string_view text) {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  std::optional<std::size_t> prev_end;
  while (pos <= text.size()) {
    std::optional<RegexMatch> m = MatchAt(re, text, pos);
    if (!m) break;
    bool accept = true;
    // An end equal to pos means an empty match at pos. The next search starts one rune on, or past
    // the end when no rune is left, which ends the loop.
    if (m->end() == pos) {
      // An empty match right after the previous match is not reported.
      if (prev_end && m->begin() == *prev_end) accept = false;
      const std::size_t width = RuneWidthAt(text, pos);
      pos = width > 0 ? pos + width : text.size() + 1;
    } else {
      // An empty match found beyond pos lands here and is reported. The next search finds it again
      // at pos, and prev_end drops it.
      pos = m->end();
    }
    prev_end = m->end();
    if (accept) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<std::string_view> FindAllStrings(const RE2& re, std::string_view text) {
  std::vector<std::string_view> out;
  for (const RegexMatch& m : FindAll(re, text)) out.push_back(m.Group(text, 0));
  return out;
}

std::string ReplaceAllFunc(const RE2& re, std::string_view text,
                           const std::function<std::string(const RegexMatch&)>& replace) {
  std::string out;
  std::size_t last_end = 0;
  std::size_t search = 0;
  while (search <= text.size()) {
    std::optional<RegexMatch> m = MatchAt(re, text, search);
    if (!m) break;
    out.append(text.substr(last_end, m->begin() - last_end));
    // No replacement for an empty match right after another match, or patterns that
    // match both empty and non-empty texts would replace twice.
    if (m->end() > last_end || m->begin() == 0) out.append(replace(*m));
    last_end = m->end();
    // The search moves one rune past an empty match (one byte at the end, to leave the loop) and
    // otherwise to the match's end. With "a*" and "X", "baaac" becomes "XbXcX".
    const std::size_t width = RuneWidthAt(text, search);
    if (search + width > m->end()) {
      search += width;
    } else if (search + 1 > m->end()) {
      ++search;
    } else {
      search = m->end();
    }
  }
  out.append(text.substr(last_end));
  return out;
}

std::string ReplaceAllString(const RE2& re, std::string_view text, std::string_view tmpl) {
  return ReplaceAllFunc(re, text, [&](const RegexMatch& m) {
    std::string out;
    Expand(out, re, tmpl, text, m);
    return out;
  });
}

std::string ReplaceAllLiteral(const RE2& re, std::string_view text, std::string_view replacement) {
  return ReplaceAllFunc(re, text, [&](const RegexMatch&) { return std::string(replacement); });
}

std::vector<std::string_view> RegexSplit(const RE2& re, std::string_view text) {
  // With a non-empty pattern an empty text gives one empty piece. With an empty pattern it gives
  // none, since its only match is the empty one at 0.
  if (!re.pattern().empty() && text.empty()) return {std::string_view()};
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  std::size_t end = 0;
  for (const RegexMatch& m : FindAll(re, text)) {
    end = m.begin();
    // An empty match at offset 0 adds no empty leading piece.
    if (m.end() != 0) out.push_back(text.substr(begin, end - begin));
    begin = m.end();
  }
  // end holds where the last match began, so an empty last match at the text's end adds no
  // trailing piece. Splitting "a,b," on "," still ends with "".
  if (end != text.size()) out.push_back(text.substr(begin));
  return out;
}

}  // namespace veskar::platform
