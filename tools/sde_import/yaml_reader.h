#ifndef VESKAR_TOOLS_SDE_IMPORT_YAML_READER_H_
#define VESKAR_TOOLS_SDE_IMPORT_YAML_READER_H_

// Streaming reader over one YAML file of the game's static-data export, built on libyaml's
// event parser. The big files are maps or lists of small records, so the reader hands out one
// record at a time as a YamlNode tree and never holds the whole document; subtrees a converter
// does not need are skipped without being built.
//
// Not thread-safe; one reader per file. Movable, not copyable.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace veskar::sde_import {

struct YamlEntry;

// One node of a record. Scalars keep their text exactly as libyaml resolved it (quotes removed,
// escapes applied); mapping entries keep the file's order.
struct YamlNode {
  enum class Kind { kScalar, kSequence, kMapping };

  Kind kind = Kind::kScalar;
  std::string scalar;
  bool plain = true;  // an unquoted scalar: only those can mean null
  std::vector<YamlNode> items;
  std::vector<YamlEntry> entries;
  size_t line = 0;  // 1-based line of the node's start

  // The value of `key` in a mapping, or nullptr (also for non-mappings).
  const YamlNode* Find(std::string_view key) const;
  // A plain "", "~" or "null" scalar.
  bool IsNull() const;
  void Clear();
};

struct YamlEntry {
  std::string key;
  YamlNode value;
};

// The record keys a converter reads; every other key of a record is skipped unparsed.
// Empty keeps every key.
using KeyFilter = std::span<const std::string_view>;

class YamlReader {
 public:
  // Fails when the file cannot be opened, or when it does not end with a line feed: every file
  // of the export does, so a missing final line feed means the file was cut short.
  static platform::Result<YamlReader> Open(const std::filesystem::path& path);

  YamlReader(YamlReader&&) noexcept;
  YamlReader& operator=(YamlReader&&) noexcept;
  ~YamlReader();

  // A file whose document is a mapping of records keyed by id (the fsd files).
  platform::Status BeginMapping();
  // Reads the next key and its record; false after the last record, once the rest of the
  // file has been checked to be well formed.
  platform::Result<bool> NextEntry(std::string* key, YamlNode* value, KeyFilter keep);

  // A file whose document is a list of records (the bsd files).
  platform::Status BeginSequence();
  platform::Result<bool> NextItem(YamlNode* value, KeyFilter keep);

  // A small file read whole; `keep` filters the document's top-level keys.
  platform::Result<YamlNode> ReadDocument(KeyFilter keep);

 private:
  struct Parser;
  explicit YamlReader(std::unique_ptr<Parser> parser);
  std::unique_ptr<Parser> parser_;
};

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_YAML_READER_H_
