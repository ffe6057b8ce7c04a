/*
 * Parses and dumps JSON through nlohmann for two document types, Json and OrderedJson, and reads
 * typed members from them. Parse first repairs the text (invalid UTF-8, then unpaired surrogate
 * escapes) and refuses over-deep nesting before nlohmann sees it, then turns nlohmann's exceptions
 * into kDecode errors. Dump never throws: it falls back to sanitized strings, then nlohmann's
 * replace mode, then "null". The Get readers all go through Member, so an absent or null member
 * reads as the type's zero value. Type mismatches are reported through JsonDecodeError.
 */
#include "platform/json.h"

#include <limits>
#include <optional>
#include <string>

#include "platform/strings.h"
#include "platform/utf8.h"

namespace veskar::platform {
namespace {

template <typename J>
J Sanitized(const J& j) {
  // Both string values and object keys pass through ToValidUTF8. Numbers, booleans and null are
  // returned unchanged below.
  if (j.is_string()) return J(ToValidUTF8(j.template get_ref<const std::string&>()));
  if (j.is_array()) {
    J out = J::array();
    for (const auto& item : j) out.push_back(Sanitized(item));
    return out;
  }
  if (j.is_object()) {
    J out = J::object();
    // Two keys that differ only in their invalid bytes can repair to the same key, and then one
    // value overwrites the other.
    for (auto it = j.begin(); it != j.end(); ++it) out[ToValidUTF8(it.key())] = Sanitized(*it);
    return out;
  }
  return j;
}

template <typename J>
std::string Dump(const J& j, int indent) noexcept {
  // The outer catch also covers a throw from Sanitized itself. The final "null" keeps the noexcept
  // promise when even replace mode fails.
  try {
    try {
      return j.dump(indent);
    } catch (const nlohmann::json::type_error&) {
      // Invalid UTF-8 somewhere. nlohmann's replace mode writes one U+FFFD per broken
      // sequence; readers of our output expect one per invalid byte.
      return Sanitized(j).dump(indent);
    }
  } catch (...) {
    try {
      return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
      return "null";
    }
  }
}

// The byte where parsing stopped, in single quotes, escaped as QuoteWithEscapes escapes it.
std::string QuoteChar(unsigned char c) {
  // The single quote is escaped because it delimits the result, and the double quote is written
  // bare.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  const std::string q = QuoteWithEscapes(EncodeRune(c));
  // Drops the first and last byte of the quoted form, its delimiters, and rewraps the rest in
  // single quotes.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// The four hex digits of the escape "\uXXXX" at `at` as a number, or -1.
int HexEscape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool IsHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Text with every unpaired surrogate escape in a string ("\ud83d" alone, cut from an
// emoji by a broken paste) written as "\ufffd", or nullopt when there is none. nlohmann
// refuses such escapes; they read as U+FFFD, the same as invalid UTF-8.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  // Only bytes inside strings are examined. An escaped quote never ends the string, because
  // HexEscape fails on it and the ++i below skips it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = HexEscape(text, i);
    if (unit < 0) {
      ++i;  // any other escape, "\\\\" included
      continue;
    }
    // A valid pair is skipped whole, 11 bytes here plus the loop's own step, which makes 12. When
    // no escape follows, HexEscape returns -1, which is not a low surrogate.
    if (IsHighSurrogate(unit) && IsLowSurrogate(HexEscape(text, i + 6))) {
      i += 11;
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      // Copies everything since the last replacement, then the replacement itself. `copied` moves
      // past the six-byte escape.
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      copied = i + 6;
    }
    // Together with the loop's ++i, this steps over the whole six-byte escape.
    i += 5;
  }
  // `copied` leaves zero only after a replacement, so zero means the text needs no change.
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Nesting deeper than kMaxJsonDepth is refused before nlohmann builds (and later
// recursively dumps) it.
bool TooDeep(std::string_view text) {
  // Brackets inside strings are ignored, and escapes there are skipped so that \" does not end the
  // string. Closers decrement without a floor. The scan returns at the first opener that takes the
  // depth past kMaxJsonDepth.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

template <typename J>
Result<J> Parse(std::string_view input) {
  // `repaired` and `replaced` own the bytes that `text` views, so both must outlive the parse
  // call.
  std::string repaired;
  std::string_view text = input;
  if (!IsValidUTF8(text)) {
    // Each invalid byte in a string reads as U+FFFD; nlohmann would refuse the text.
    repaired = ToValidUTF8(text);
    text = repaired;
  }
  std::optional<std::string> replaced = ReplaceLoneSurrogates(text);
  if (replaced) text = *replaced;
  if (TooDeep(text)) return Error("parse json: exceeded max depth", ErrorKind::kDecode);
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte is the 1-based position of the last byte read; past the end means the
    // input stopped early.
    std::size_t end = text.size();
    // Trailing whitespace is trimmed so that a failure on the whitespace after an unfinished value
    // still counts as an early end. Offsets refer to the repaired text, which can differ from
    // `input`.
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                       text[end - 1] == '\r')) {
      --end;
    }
    if (e.byte == 0 || e.byte > end) {
      return Error("parse json: unexpected end of JSON input", ErrorKind::kDecode);
    }
    // For example, a byte position of 2 for "[x" gives offset 1 and the message "invalid character
    // 'x' at offset 1".
    const std::size_t at = e.byte - 1;
    return Error("parse json: invalid character " +
                     QuoteChar(static_cast<unsigned char>(text[at])) + " at offset " +
                     std::to_string(at),
                 ErrorKind::kDecode);
  } catch (const std::exception& e) {
    // For example a number out of range; drop nlohmann's "[json.exception...] " tag.
    std::string_view what = e.what();
    // The tag is stripped only when the message starts with "[json.", so messages from other
    // exceptions are kept whole.
    if (const std::size_t tag = what.find("] ");
        what.starts_with("[json.") && tag != std::string_view::npos) {
      what.remove_prefix(tag + 2);
    }
    return Error("parse json: " + std::string(what), ErrorKind::kDecode);
  }
}

template <typename J>
std::string_view TypeName(const J& j) {
  // All three number kinds report as "number", and any other kind reports as "value".
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error DecodeError(std::string_view got, std::string_view key, std::string_view want) {
  // Reorders the arguments into JsonDecodeError's (where, want, got), with the key serving as
  // `where`.
  return JsonDecodeError(key, want, got);
}

// The member, nullptr when it reads as zero (absent or null), or a decode error when
// `j` is neither an object nor null.
template <typename J>
Result<const J*> Member(const J& j, std::string_view key, std::string_view want) {
  // A null document has no members, so each one reads as zero. A value that is neither an object
  // nor null fails with an empty `where`.
  if (j.is_null()) return static_cast<const J*>(nullptr);
  if (!j.is_object()) {
    return JsonDecodeError(
        "", "an object to read " + std::string(key) + " from (as " + std::string(want) + ")",
        TypeName(j));
  }
  auto it = j.find(std::string(key));
  // A member that is present but null reads the same as an absent one.
  if (it == j.end() || it->is_null()) return static_cast<const J*>(nullptr);
  return &*it;
}

}  // namespace

std::string DumpSafe(const Json& j, int indent) noexcept { return Dump(j, indent); }
std::string DumpSafe(const OrderedJson& j, int indent) noexcept { return Dump(j, indent); }

Result<Json> ParseJson(std::string_view text) { return Parse<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return Parse<OrderedJson>(text); }

std::string_view JsonTypeName(const Json& j) { return TypeName(j); }
std::string_view JsonTypeName(const OrderedJson& j) { return TypeName(j); }

Error JsonDecodeError(std::string_view where, std::string_view want, std::string_view got) {
  // For example, where "id", want "a string" and got "number" give "json: id: want a string, got
  // number". An empty `where` drops the "id: " part.
  std::string text = "json: ";
  if (!where.empty()) text.append(where).append(": ");
  text.append("want ").append(want).append(", got ").append(got);
  return Error(std::move(text), ErrorKind::kDecode);
}

template <typename J>
Result<std::string> GetString(const J& j, std::string_view key) {
  auto m = Member(j, key, "a string");
  if (!m) return m.error();
  if (*m == nullptr) return std::string();
  if (!(*m)->is_string()) return DecodeError(TypeName(**m), key, "a string");
  return (*m)->template get<std::string>();
}

template <typename J>
Result<std::int64_t> GetInt64(const J& j, std::string_view key) {
  auto m = Member(j, key, "a 64-bit integer");
  if (!m) return m.error();
  if (*m == nullptr) return std::int64_t{0};
  const J& v = **m;
  // nlohmann counts unsigned values as integers too, hence the exclusion. Unsigned values pass
  // only up to INT64_MAX. 9223372036854775808 fails as "got number 9223372036854775808", and so
  // does 1.5.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.template get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  if (v.is_number()) return DecodeError("number " + v.dump(), key, "a 64-bit integer");
  return DecodeError(TypeName(v), key, "a 64-bit integer");
}

template <typename J>
Result<double> GetDouble(const J& j, std::string_view key) {
  auto m = Member(j, key, "a number");
  if (!m) return m.error();
  if (*m == nullptr) return 0.0;
  if (!(*m)->is_number()) return DecodeError(TypeName(**m), key, "a number");
  // Integer members convert to double as well.
  return (*m)->template get<double>();
}

template <typename J>
Result<bool> GetBool(const J& j, std::string_view key) {
  auto m = Member(j, key, "a boolean");
  if (!m) return m.error();
  if (*m == nullptr) return false;
  if (!(*m)->is_boolean()) return DecodeError(TypeName(**m), key, "a boolean");
  return (*m)->template get<bool>();
}

template <typename J>
Result<J> GetArray(const J& j, std::string_view key) {
  auto m = Member(j, key, "an array");
  if (!m) return m.error();
  if (*m == nullptr) return J::array();
  if (!(*m)->is_array()) return DecodeError(TypeName(**m), key, "an array");
  return **m;
}

template <typename J>
Result<J> GetObject(const J& j, std::string_view key) {
  auto m = Member(j, key, "an object");
  if (!m) return m.error();
  if (*m == nullptr) return J::object();
  if (!(*m)->is_object()) return DecodeError(TypeName(**m), key, "an object");
  return **m;
}

template <typename J>
Result<std::vector<std::string>> GetStringArray(const J& j, std::string_view key) {
  auto m = Member(j, key, "an array of strings");
  if (!m) return m.error();
  std::vector<std::string> out;
  if (*m == nullptr) return out;
  if (!(*m)->is_array()) return DecodeError(TypeName(**m), key, "an array of strings");
  for (const auto& item : **m) {
    // Null elements become empty strings, so positions match the source array.
    if (item.is_null()) {
      out.emplace_back();
    } else if (item.is_string()) {
      out.push_back(item.template get<std::string>());
    } else {
      return DecodeError(TypeName(item), key, "strings only");
    }
  }
  return out;
}

// Explicit instantiations for both document types, so callers can link against the readers. A new
// reader needs a line here as well.
#define VESKAR_JSON_READERS(J)                                           \
  template Result<std::string> GetString<J>(const J&, std::string_view); \
  template Result<std::int64_t> GetInt64<J>(const J&, std::string_view); \
  template Result<double> GetDouble<J>(const J&, std::string_view);      \
  template Result<bool> GetBool<J>(const J&, std::string_view);          \
  template Result<J> GetArray<J>(const J&, std::string_view);            \
  template Result<J> GetObject<J>(const J&, std::string_view);           \
  template Result<std::vector<std::string>> GetStringArray<J>(const J&, std::string_view);

VESKAR_JSON_READERS(Json)
VESKAR_JSON_READERS(OrderedJson)
#undef VESKAR_JSON_READERS

}  // namespace veskar::platform
