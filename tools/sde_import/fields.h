#ifndef VESKAR_TOOLS_SDE_IMPORT_FIELDS_H_
#define VESKAR_TOOLS_SDE_IMPORT_FIELDS_H_

// Typed reads of the fields of one export record. A Fields keeps the first failure and gives
// defaults afterwards, so a converter reads every field it needs and then checks once; the
// failure names the field and its line.
//
// Numbers follow the export's YAML: integers in decimal, reals in decimal or exponent form,
// booleans true/false. A plain "", "~" or "null" counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sde_import/yaml_reader.h"

namespace veskar::sde_import {

class Fields {
 public:
  Fields() = default;

  // Required fields of a mapping: a missing or null one is a failure.
  int64_t Int(const YamlNode& map, std::string_view key);
  double Real(const YamlNode& map, std::string_view key);
  bool Bool(const YamlNode& map, std::string_view key);
  std::string_view Text(const YamlNode& map, std::string_view key);
  // The English text of a language map under `key` (`name: {en: ..., de: ...}`).
  std::string_view English(const YamlNode& map, std::string_view key);

  // Optional fields: absent or null gives nullopt; present but unreadable is a failure.
  std::optional<int64_t> OptInt(const YamlNode& map, std::string_view key);
  std::optional<double> OptReal(const YamlNode& map, std::string_view key);
  std::optional<bool> OptBool(const YamlNode& map, std::string_view key);
  std::optional<std::string_view> OptText(const YamlNode& map, std::string_view key);
  std::optional<std::string_view> OptEnglish(const YamlNode& map, std::string_view key);

  // Structure: an absent or null key gives an empty node; any other kind is a failure.
  const YamlNode& Mapping(const YamlNode& map, std::string_view key);
  const YamlNode& Sequence(const YamlNode& map, std::string_view key);

  // A scalar that is not a field value: a mapping key or a list element.
  int64_t IntOf(const YamlNode& scalar, std::string_view what);
  int64_t IntOfKey(std::string_view key, size_t line, std::string_view what);

  bool ok() const { return error_.empty(); }
  // "line N: <field>: <problem>"; empty while ok.
  const std::string& error() const { return error_; }
  void Fail(size_t line, std::string_view what, std::string_view problem);

 private:
  const YamlNode* Scalar(const YamlNode& map, std::string_view key, bool required);

  std::string error_;
};

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_FIELDS_H_
