/*
 * Reads typed values out of one YAML record and keeps only the first failure. Every read first
 * checks ok() and, once a failure is set, does nothing but return a default, so a converter can
 * make all its reads and check once. Required reads look the key up through Scalar with `required`
 * set and then reuse the optional read for the parsing. Number text goes through ParseInt and
 * ParseReal, which accept the whole text or nothing. Structure reads return a shared empty node on
 * failure, so loops over them run zero times.
 */
#include "tools/sde_import/fields.h"

#include <charconv>
#include <cmath>

#include "tools/sde_import/fields_internal.h"

namespace veskar::sde_import {

namespace {

// Returned for failed structure reads, so callers can iterate it without checks.
const YamlNode& EmptyNode() {
  static const YamlNode kEmpty;
  return kEmpty;
}

// std::from_chars rejects a leading '+', so it is dropped here; a lone "+" is kept whole and then
// fails to parse.
std::string_view StripPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+') text.remove_prefix(1);
  return text;
}

// Cuts long values in messages to 40 characters plus "...", so one bad multi-line text cannot
// flood the error.
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 40;
  std::string out = "\"";
  out.append(text.substr(0, kShown));
  if (text.size() > kShown) out.append("...");
  out.append("\"");
  return out;
}

}  // namespace

// For example, "+42" parses as 42 on the fast path; "4.0" stops the integer parse at the dot, so
// it falls through to ParseReal and comes back as 4; "4.5" and "1e400" give nullopt.
std::optional<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = StripPlus(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return v;
  // The export writes some ids as reals ("metaGroupID: 4.0"); a whole real is that integer.
  std::optional<double> real = ParseReal(text);
  // Reals at or above 2^53 are refused, since beyond it a double may not be the integer the text
  // wrote.
  constexpr double kLimit = 9007199254740992.0;  // 2^53: every integer below it is exact
  if (real && std::trunc(*real) == *real && std::fabs(*real) < kLimit) {
    return static_cast<int64_t>(*real);
  }
  return std::nullopt;
}

std::optional<double> ParseReal(std::string_view text) {
  text = StripPlus(text);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The text must be non-empty and consumed completely, so "1.5x" and "" give nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which YAML spells otherwise and the export never has.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Later failures are dropped, so the message always names the first bad field the converter read.
void Fields::Fail(size_t line, std::string_view what, std::string_view problem) {
  if (!error_.empty()) return;
  error_ = "line " + std::to_string(line) + ": " + std::string(what) + ": " + std::string(problem);
}

// Returns nullptr without a message when the key is absent and not required; a present key that is
// a mapping or a list is a failure even for an optional read.
const YamlNode* Fields::Scalar(const YamlNode& map, std::string_view key, bool required) {
  if (!ok()) return nullptr;
  const YamlNode* v = map.Find(key);
  if (v == nullptr || v->IsNull()) {
    // A missing key has no line of its own, so the record's line is reported.
    if (required) Fail(map.line, key, "missing");
    return nullptr;
  }
  if (v->kind != YamlNode::Kind::kScalar) {
    Fail(v->line, key, "expected a single value");
    return nullptr;
  }
  return v;
}

std::optional<int64_t> Fields::OptInt(const YamlNode& map, std::string_view key) {
  const YamlNode* v = Scalar(map, key, false);
  if (v == nullptr) return std::nullopt;
  std::optional<int64_t> n = ParseInt(v->scalar);
  if (!n) Fail(v->line, key, "not an integer: " + Quoted(v->scalar));
  return n;
}

std::optional<double> Fields::OptReal(const YamlNode& map, std::string_view key) {
  const YamlNode* v = Scalar(map, key, false);
  if (v == nullptr) return std::nullopt;
  std::optional<double> n = ParseReal(v->scalar);
  if (!n) Fail(v->line, key, "not a number: " + Quoted(v->scalar));
  return n;
}

// Only these six spellings are booleans; "yes", "1" and the like are failures with the value
// quoted.
std::optional<bool> Fields::OptBool(const YamlNode& map, std::string_view key) {
  const YamlNode* v = Scalar(map, key, false);
  if (v == nullptr) return std::nullopt;
  const std::string& s = v->scalar;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  Fail(v->line, key, "not a boolean: " + Quoted(s));
  return std::nullopt;
}

std::optional<std::string_view> Fields::OptText(const YamlNode& map, std::string_view key) {
  const YamlNode* v = Scalar(map, key, false);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v->scalar);
}

// An absent or null language map, or one without an "en" entry, gives nullopt without failing;
// only a wrong node kind fails.
std::optional<std::string_view> Fields::OptEnglish(const YamlNode& map, std::string_view key) {
  if (!ok()) return std::nullopt;
  const YamlNode* langs = map.Find(key);
  if (langs == nullptr || langs->IsNull()) return std::nullopt;
  if (langs->kind != YamlNode::Kind::kMapping) {
    Fail(langs->line, key, "expected a map of languages");
    return std::nullopt;
  }
  const YamlNode* en = langs->Find("en");
  if (en == nullptr || en->IsNull()) return std::nullopt;
  if (en->kind != YamlNode::Kind::kScalar) {
    Fail(en->line, std::string(key) + ".en", "expected a text");
    return std::nullopt;
  }
  return std::string_view(en->scalar);
}

// The first lookup records "missing"; once it passes, OptInt looks the key up again and does the
// parsing, and an unparsable value gives 0.
int64_t Fields::Int(const YamlNode& map, std::string_view key) {
  if (!Scalar(map, key, true)) return 0;
  return OptInt(map, key).value_or(0);
}

double Fields::Real(const YamlNode& map, std::string_view key) {
  if (!Scalar(map, key, true)) return 0;
  return OptReal(map, key).value_or(0);
}

bool Fields::Bool(const YamlNode& map, std::string_view key) {
  if (!Scalar(map, key, true)) return false;
  return OptBool(map, key).value_or(false);
}

std::string_view Fields::Text(const YamlNode& map, std::string_view key) {
  const YamlNode* v = Scalar(map, key, true);
  return v ? std::string_view(v->scalar) : std::string_view();
}

// The failure is added only while ok(), so a wrong-kind error already recorded by OptEnglish is
// not replaced by "missing".
std::string_view Fields::English(const YamlNode& map, std::string_view key) {
  std::optional<std::string_view> en = OptEnglish(map, key);
  if (!en && ok()) Fail(map.line, std::string(key) + ".en", "missing");
  return en.value_or(std::string_view());
}

// Absent and null both give the shared empty node, which callers iterate as having no entries.
const YamlNode& Fields::Mapping(const YamlNode& map, std::string_view key) {
  if (!ok()) return EmptyNode();
  const YamlNode* v = map.Find(key);
  if (v == nullptr || v->IsNull()) return EmptyNode();
  if (v->kind != YamlNode::Kind::kMapping) {
    Fail(v->line, key, "expected a mapping");
    return EmptyNode();
  }
  return *v;
}

const YamlNode& Fields::Sequence(const YamlNode& map, std::string_view key) {
  if (!ok()) return EmptyNode();
  const YamlNode* v = map.Find(key);
  if (v == nullptr || v->IsNull()) return EmptyNode();
  if (v->kind != YamlNode::Kind::kSequence) {
    Fail(v->line, key, "expected a list");
    return EmptyNode();
  }
  return *v;
}

// For list elements; a mapping or list element fails as "expected a single value".
int64_t Fields::IntOf(const YamlNode& scalar, std::string_view what) {
  if (!ok()) return 0;
  if (scalar.kind != YamlNode::Kind::kScalar) {
    Fail(scalar.line, what, "expected a single value");
    return 0;
  }
  return IntOfKey(scalar.scalar, scalar.line, what);
}

// Parses mapping keys, which are plain text with no node of their own, so the caller passes the
// line of the key's value.
int64_t Fields::IntOfKey(std::string_view key, size_t line, std::string_view what) {
  if (!ok()) return 0;
  std::optional<int64_t> n = ParseInt(key);
  if (!n) {
    Fail(line, what, "not an integer: " + Quoted(key));
    return 0;
  }
  return *n;
}

}  // namespace veskar::sde_import
