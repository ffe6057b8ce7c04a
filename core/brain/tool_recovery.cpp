/*
 * Recovers tool calls that a model wrote into its reply text instead of sending them as structured
 * calls, and strips the markup of such calls from the text. ExtractLeakedToolCalls tries seven
 * forms in a fixed order and returns the calls of the first form that yields any, each shaped as
 * {"function":{"name","arguments"}}. The tag form recurses into its own body. The patterns are
 * compiled once, with the names of tools marked from_text built into their alternations, and each
 * tool's primary argument receives the single value of a bare call. KeywordArgumentReader parses
 * keyword arguments strictly by hand, while ParsePythonKwargs reads them loosely with a regex.
 */
#include "core/brain/tool_recovery.h"

#include <re2/re2.h>

#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "core/brain/config.h"
#include "core/tools/tool_records.h"
#include "platform/json.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::brain {
namespace {

using nlohmann::json;

// The one argument that a bare call fills, by tool.
const std::map<std::string_view, std::string_view>& PrimaryArgs() {
  // Built once. Tools without a primary argument are left out, so bare inline and slash calls to
  // them are not recovered.
  static const std::map<std::string_view, std::string_view> table = [] {
    std::map<std::string_view, std::string_view> out;
    for (const tools::ToolRecord& tool : tools::ToolRecords()) {
      if (!tool.recovery.primary_arg.empty()) out.emplace(tool.name, tool.recovery.primary_arg);
    }
    return out;
  }();
  return table;
}

// The tools whose calls may be read from text, in catalogue order. No name is a prefix of
// another, so the order of the alternation never changes a match.
std::string NamesAlternation() {
  // Tool names are joined with '|' as written; tools a and b give "a|b".
  std::string out;
  for (const tools::ToolRecord& tool : tools::ToolRecords()) {
    if (!tool.recovery.from_text) continue;
    if (!out.empty()) out += '|';
    out += tool.name;
  }
  return out;
}

const RE2& ToolCallTagPattern() {
  // (?s) lets the body span lines. The lazy match extends past inner braces until a } is followed
  // by the closing tag, so nested objects are captured whole; DecodeNamedObject checks the JSON
  // afterwards.
  static const RE2 re(R"((?s)<tool_call>\s*(\{.*?\})\s*</tool_call>)");
  return re;
}

const RE2& ToolCodeTagPattern() {
  // The whole body of each tag is captured, and FromToolCodeTags feeds it back into
  // ExtractLeakedToolCalls.
  static const RE2 re(R"((?s)<tool_code>\s*(.*?)\s*</tool_code>)");
  return re;
}

// A Markdown fence of the language "tool_code", as Gemma-style models leak their calls.
const RE2& FencedToolCodePattern() {
  // The language name must end its line; the body ends at the next triple backtick.
  static const RE2 re("(?s)```tool_code[ \t]*\r?\n(.*?)```");
  return re;
}

const RE2& KeywordLinePattern() {
  // Matches a line that holds only NAME(...), with no ) inside the parentheses.
  static const RE2 re("(?m)^(" + NamesAlternation() + R"()\s*\(([^)]*)\)\s*$)");
  return re;
}

const RE2& InlineCallPattern() {
  // Matches anywhere in the text: a known name with one value, optionally quoted, that contains no
  // comma, quote or ). NAME("Rifter") captures Rifter, while NAME(a, b) does not match.
  static const RE2 re(R"re(\b()re" + NamesAlternation() +
                      R"re()\s*\(\s*['"]?([^,'")]+?)['"]?\s*\))re");
  return re;
}

const RE2& SlashCommandPattern() {
  // Matches a line that starts with /NAME and a space; the rest of the line, less trailing spaces,
  // is the value.
  static const RE2 re("(?m)^/(" + NamesAlternation() + R"()\s+(.+?)\s*$)");
  return re;
}

const RE2& KwargPattern() {
  // Group 1 is the key; groups 2 to 5 are double-quoted, single-quoted, numeric and bare-word
  // values, and a match sets only one of them.
  static const RE2 re(R"re((\w+)\s*=\s*(?:"([^"]*)"|'([^']*)'|(-?\d+(?:\.\d+)?)|(\w+)))re");
  return re;
}

// Being a namespace-scope constant, this forces every pattern to be built during static
// initialisation.
[[maybe_unused]] const bool kPatternsCompiled =
    ToolCallTagPattern().ok() && ToolCodeTagPattern().ok() && FencedToolCodePattern().ok() &&
    KeywordLinePattern().ok() && InlineCallPattern().ok() && SlashCommandPattern().ok() &&
    KwargPattern().ok();

// The shape of a streamed call without id and type, which ToolLoop adds.
json Call(std::string_view name, json arguments) {
  return json{{"function", json{{"name", std::string(name)}, {"arguments", std::move(arguments)}}}};
}

// A decoded object with a non-empty text `name`, or null.
json DecodeNamedObject(std::string_view text) {
  // Other members are kept as they are.
  platform::Result<json> parsed = platform::ParseJson(text);
  if (!parsed || !parsed->is_object()) return nullptr;
  auto name = parsed->find("name");
  if (name == parsed->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return nullptr;
  }
  return std::move(*parsed);
}

// `arguments` when present (whatever its type), else `parameters`, else {}.
json ArgumentsOf(const json& obj) {
  if (auto it = obj.find("arguments"); it != obj.end()) return *it;
  if (auto it = obj.find("parameters"); it != obj.end()) return *it;
  return json::object();
}

// A tag whose body does not decode, or has no name, is skipped without affecting the other tags.
std::vector<json> FromToolCallTags(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(ToolCallTagPattern(), text)) {
    json obj = DecodeNamedObject(m.Group(text, 1));
    if (obj.is_null()) continue;
    calls.push_back(Call(obj["name"].get<std::string>(), ArgumentsOf(obj)));
  }
  return calls;
}

// Each tag body is searched as a text of its own, so any of the seven forms may appear inside it.
std::vector<json> FromToolCodeTags(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(ToolCodeTagPattern(), text)) {
    for (json& call : ExtractLeakedToolCalls(m.Group(text, 1))) calls.push_back(std::move(call));
  }
  return calls;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads the argument list of a keyword-argument call, `key=value, ...)`, from just after its

// opening parenthesis: values are quoted texts (triple quotes and backslash escapes
// included), numbers, True/False, None (the key is left out) and lists of those. Any other
// shape fails the whole call rather than guessing.
class KeywordArgumentReader {
 public:
  // Keeps only a view, so the text must outlive the reader; reading starts at offset 0.
  explicit KeywordArgumentReader(std::string_view text) : text_(text) {}

  // Example: ship="Rifter", n=2, x=None) gives {"ship":"Rifter","n":2}. a=1 b=2) fails for lack of
  // a comma. A repeated key keeps its last value.
  std::optional<json> Arguments() {
    json out = json::object();
    SkipSpace();
    if (Take(')')) return out;
    for (;;) {
      std::string key(Identifier());
      SkipSpace();
      if (key.empty() || !Take('=')) return std::nullopt;
      SkipSpace();
      std::optional<json> value = Value();
      if (!value) return std::nullopt;
      if (!value->is_null()) out[key] = std::move(*value);
      SkipSpace();
      if (Take(')')) return out;
      if (!Take(',')) return std::nullopt;
      SkipSpace();
      if (Take(')')) return out;  // a trailing comma
    }
  }

  // Reads a run of letters, digits and underscores. A run that starts with a digit is refused and
  // pos_ is reset, and nothing is consumed when no word byte is at pos_.
  std::string_view Identifier() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsWordByte(text_[pos_])) ++pos_;
    if (pos_ > start && IsAsciiDigit(text_[start])) {
      pos_ = start;
      return {};
    }
    return text_.substr(start, pos_ - start);
  }

  void SkipSpace() {
    while (pos_ < text_.size() && IsAsciiSpace(text_[pos_])) ++pos_;
  }

  bool Take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // The offset within the reader's own text; FromFencedToolCode uses it to resume after a parsed
  // call.
  std::size_t pos() const { return pos_; }

 private:
  static bool IsWordByte(char c) { return c == '_' || IsAsciiAlnum(c); }

  // The first byte picks the kind of value. None or null yields JSON null, which Arguments drops
  // but List keeps.
  std::optional<json> Value() {
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '"' || c == '\'') return Quoted(c);
    if (c == '[') return List();
    if (c == '-' || c == '+' || c == '.' || IsAsciiDigit(c)) return Number();
    const std::string_view word = Identifier();
    if (word == "True" || word == "true") return json(true);
    if (word == "False" || word == "false") return json(false);
    if (word == "None" || word == "null") return json(nullptr);
    return std::nullopt;
  }

  // Items may be any values, including nested lists and nulls; a trailing comma before ] is
  // accepted.
  std::optional<json> List() {
    ++pos_;  // [
    json out = json::array();
    SkipSpace();
    if (Take(']')) return out;
    for (;;) {
      std::optional<json> item = Value();
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
      SkipSpace();
      if (Take(']')) return out;
      if (!Take(',')) return std::nullopt;
      SkipSpace();
      if (Take(']')) return out;
    }
  }

  // Signs, digits, dots and exponents are collected without checking their order, and from_chars
  // then judges the whole run. "+42" gives the integer 42, "1.5e3" gives 1500.0, and "1.2.3"
  // fails. An integer too large for int64 falls through to the double parse.
  std::optional<json> Number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    bool fraction = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (IsAsciiDigit(c)) {
        ++pos_;
      } else if (c == '.' || c == 'e' || c == 'E') {
        fraction = true;
        ++pos_;
        if ((c == 'e' || c == 'E') && pos_ < text_.size() &&
            (text_[pos_] == '-' || text_[pos_] == '+')) {
          ++pos_;
        }
      } else {
        break;
      }
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (!fraction) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size()) return json(n);
    }
    double d = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return json(d);
  }

  // Triple quotes allow newlines and end at the next three quote bytes. Example: 'it\'s' gives
  // it's, while "a\qb" keeps \q. A text that reaches the end without its closing quote fails.
  std::optional<json> Quoted(char quote) {
    const std::string triple(3, quote);
    const bool is_triple = text_.substr(pos_, 3) == triple;
    pos_ += is_triple ? 3 : 1;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_triple ? text_.substr(pos_, 3) == triple : c == quote) {
        pos_ += is_triple ? 3 : 1;
        return json(std::move(out));
      }
      if (!is_triple && c == '\n') return std::nullopt;  // an unclosed one-line text
      if (c != '\\' || pos_ + 1 >= text_.size()) {
        out.push_back(c);
        ++pos_;
        continue;
      }
      const char e = text_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case '\\':
        case '\'':
        case '"':
          out.push_back(e);
          break;
        case '\n':  // a line continuation
          break;
        case 'u':
          if (std::optional<char32_t> cp = Hex4(); cp) {
            platform::AppendRune(out, *cp);
            break;
          }
          out += "\\u";
          break;
        default:  // kept as written, backslash and all
          out.push_back('\\');
          out.push_back(e);
      }
    }
    return std::nullopt;
  }

  // Advances only on success, so after a failed escape the bytes are still there to copy.
  std::optional<char32_t> Hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    char32_t cp = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char h = text_[pos_ + i];
      int v;
      if (h >= '0' && h <= '9') {
        v = h - '0';
      } else if (h >= 'a' && h <= 'f') {
        v = h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        v = h - 'A' + 10;
      } else {
        return std::nullopt;
      }
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    pos_ += 4;
    return cp;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Every default_api.NAME(...) of every fenced tool_code block, most often wrapped in
// print(...). A call whose arguments cannot be read is passed over.
std::vector<json> FromFencedToolCode(std::string_view text) {
  // Each occurrence of the prefix starts a fresh reader on the rest of the block. After a parsed
  // call, the search resumes just past its closing parenthesis, so a prefix inside its argument
  // texts is not read as another call. After a failure, the search moves on by one byte.
  constexpr std::string_view kPrefix = "default_api.";
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(FencedToolCodePattern(), text)) {
    const std::string_view block = m.Group(text, 1);
    for (std::size_t at = block.find(kPrefix); at != std::string_view::npos;
         at = block.find(kPrefix, at + 1)) {
      KeywordArgumentReader reader(block.substr(at + kPrefix.size()));
      const std::string name(reader.Identifier());
      reader.SkipSpace();
      if (name.empty() || !reader.Take('(')) continue;
      std::optional<json> args = reader.Arguments();
      if (!args) continue;
      calls.push_back(Call(name, std::move(*args)));
      at += kPrefix.size() + reader.pos() - 1;
    }
  }
  return calls;
}

// Applies only when the whole trimmed reply is one object with an arguments or parameters member,
// so a JSON answer that merely has a name is not taken for a call.
std::vector<json> FromBareJson(std::string_view text) {
  std::string_view trimmed = platform::TrimSpace(text);
  if (!platform::HasPrefix(trimmed, "{") || !platform::HasSuffix(trimmed, "}")) return {};
  json obj = DecodeNamedObject(trimmed);
  if (obj.is_null() || (!obj.contains("arguments") && !obj.contains("parameters"))) return {};
  return {Call(obj["name"].get<std::string>(), ArgumentsOf(obj))};
}

// A line whose arguments give no key=value pair is skipped, so a bare NAME() is not recovered by
// this form.
std::vector<json> FromKeywordLines(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(KeywordLinePattern(), text)) {
    json args = ParsePythonKwargs(m.Group(text, 2));
    if (args.empty()) continue;
    calls.push_back(Call(m.Group(text, 1), std::move(args)));
  }
  return calls;
}

// The value becomes the tool's primary argument: wrapped in a list for names, an integer for
// type_id when it parses as decimal, otherwise text. A name is marked seen before the
// primary-argument and empty-value checks, so a skipped first call still hides later calls of that
// tool.
std::vector<json> FromInlineCalls(std::string_view text) {
  std::vector<json> calls;
  std::set<std::string_view> seen;
  for (const platform::RegexMatch& m : platform::FindAll(InlineCallPattern(), text)) {
    std::string_view name = m.Group(text, 1);
    if (!seen.insert(name).second) continue;  // only the first call of each tool counts
    std::string_view value = platform::TrimSpace(m.Group(text, 2));
    auto primary = PrimaryArgs().find(name);
    if (primary == PrimaryArgs().end() || value.empty()) continue;
    json arg;
    std::int64_t number = 0;
    if (primary->second == "names") {
      arg = json::array({std::string(value)});
    } else if (primary->second == "type_id" && ParseDecimalInt(value, &number)) {
      arg = number;
    } else {
      arg = std::string(value);
    }
    calls.push_back(Call(name, json{{std::string(primary->second), std::move(arg)}}));
  }
  return calls;
}

// Unlike inline calls, every slash line counts, repeats included; type_id values stay text, and a
// value that becomes empty after trimming quotes is still used.
std::vector<json> FromSlashCommands(std::string_view text) {
  std::vector<json> calls;
  for (const platform::RegexMatch& m : platform::FindAll(SlashCommandPattern(), text)) {
    std::string_view name = m.Group(text, 1);
    std::string_view value = platform::TrimRunes(platform::TrimSpace(m.Group(text, 2)), "'\"");
    auto primary = PrimaryArgs().find(name);
    if (primary == PrimaryArgs().end()) continue;
    json arg =
        primary->second == "names" ? json::array({std::string(value)}) : json(std::string(value));
    calls.push_back(Call(name, json{{std::string(primary->second), std::move(arg)}}));
  }
  return calls;
}

}  // namespace

// The first form that yields any call wins, so tagged calls hide looser forms elsewhere in the
// same text.
std::vector<json> ExtractLeakedToolCalls(std::string_view text) {
  if (text.empty()) return {};
  using Form = std::vector<json> (*)(std::string_view);
  static constexpr Form kForms[] = {FromToolCallTags, FromToolCodeTags, FromFencedToolCode,
                                    FromBareJson,     FromKeywordLines, FromInlineCalls,
                                    FromSlashCommands};
  for (Form form : kForms) {
    std::vector<json> calls = form(text);
    if (!calls.empty()) return calls;
  }
  return {};
}

// Removes only tool_code tags, tool_code fences and tool_call tags, then trims. Bare JSON, keyword
// lines, inline calls and slash commands stay in the text. tool_code tags go first, so a tool_call
// tag inside one is removed with it.
std::string StripLeakedToolCallText(std::string_view text) {
  std::string out = platform::ReplaceAllLiteral(ToolCodeTagPattern(), text, "");
  out = platform::ReplaceAllLiteral(FencedToolCodePattern(), out, "");
  out = platform::ReplaceAllLiteral(ToolCallTagPattern(), out, "");
  return std::string(platform::TrimSpace(out));
}

// Finds key=value pairs anywhere and ignores whatever lies between them. An empty quoted value
// sets nothing, and a later pair overwrites an earlier one with the same key. Example: a="x", n=3,
// f=2.5, on=True gives {"a":"x","n":3,"f":2.5,"on":"True"}.
json ParsePythonKwargs(std::string_view text) {
  json out = json::object();
  if (platform::TrimSpace(text).empty()) return out;
  for (const platform::RegexMatch& m : platform::FindAll(KwargPattern(), text)) {
    std::string key(m.Group(text, 1));
    std::string_view dq = m.Group(text, 2);
    std::string_view sq = m.Group(text, 3);
    std::string_view num = m.Group(text, 4);
    std::string_view word = m.Group(text, 5);
    if (!dq.empty()) {
      out[key] = std::string(dq);
    } else if (!sq.empty()) {
      out[key] = std::string(sq);
    } else if (!num.empty()) {
      if (num.find('.') != std::string_view::npos) {
        double d = 0;
        auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
        if (ec == std::errc() && ptr == num.data() + num.size()) out[key] = d;
      } else {
        std::int64_t n = 0;
        if (ParseDecimalInt(num, &n)) out[key] = n;
      }
    } else if (!word.empty()) {
      out[key] = std::string(word);
    }
  }
  return out;
}

}  // namespace veskar::brain
