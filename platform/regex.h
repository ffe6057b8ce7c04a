#ifndef VESKAR_PLATFORM_REGEX_H_
#define VESKAR_PLATFORM_REGEX_H_

// RE2 helpers: leftmost-first matches, non-overlapping FindAll that skips an empty
// match right after the previous match, and "$1" / "${name}" templates.
// Patterns live in function-local or namespace-scope `const RE2` objects compiled once;
// a compiled RE2 is immutable and safe to match from any thread.

#include <re2/re2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::platform {

// One match: the whole match and each capture group, as byte ranges into the text.
// A group that did not take part has no value.
struct RegexMatch {
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
  };
  std::vector<std::optional<Span>> groups;  // groups[0] is the whole match

  std::size_t begin() const { return groups[0]->begin; }
  std::size_t end() const { return groups[0]->end; }
  // The text of group `i` ("" when absent or out of range).
  std::string_view Group(std::string_view text, std::size_t i) const;
};

// A match anywhere in the text.
bool MatchString(const RE2& re, std::string_view text);

// The leftmost match, or nullopt.
std::optional<RegexMatch> FindFirst(const RE2& re, std::string_view text);
// Every non-overlapping match, left to right; an empty match right after the previous
// match is skipped.
std::vector<RegexMatch> FindAll(const RE2& re, std::string_view text);
// The texts of FindAll's whole matches.
std::vector<std::string_view> FindAllStrings(const RE2& re, std::string_view text);

// Each match replaced by what the callback makes of it, groups included.
std::string ReplaceAllFunc(const RE2& re, std::string_view text,
                           const std::function<std::string(const RegexMatch&)>& replace);
// Each match replaced by `tmpl`: "$1", "${1}", "$name", "${name}" expand (an unknown or
// absent group gives ""), "$$" is "$". A name runs as far as it can, so "$1x" names
// the group "1x"; write "${1}x" for group 1 then "x".
std::string ReplaceAllString(const RE2& re, std::string_view text, std::string_view tmpl);
// Each match replaced by `replacement` as it is, with no "$" expansion.
std::string ReplaceAllLiteral(const RE2& re, std::string_view text, std::string_view replacement);

// The texts between matches, all of them; "" gives {""}.
std::vector<std::string_view> RegexSplit(const RE2& re, std::string_view text);

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_REGEX_H_
