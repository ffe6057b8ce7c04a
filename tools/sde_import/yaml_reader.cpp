#include "tools/sde_import/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace veskar::sde_import {

using platform::Error;
using platform::Result;
using platform::Status;

namespace {

// The export nests at most six levels; anything far deeper is not an export file, and
// recursing into it without a bound would overflow the stack.
constexpr int kMaxDepth = 64;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool Keeps(KeyFilter keep, std::string_view key) {
  return keep.empty() || std::find(keep.begin(), keep.end(), key) != keep.end();
}

}  // namespace

const YamlNode* YamlNode::Find(std::string_view key) const {
  if (kind != Kind::kMapping) return nullptr;
  for (const YamlEntry& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

bool YamlNode::IsNull() const {
  return kind == Kind::kScalar && plain &&
         (scalar.empty() || scalar == "~" || scalar == "null" || scalar == "Null" ||
          scalar == "NULL");
}

void YamlNode::Clear() {
  kind = Kind::kScalar;
  scalar.clear();
  plain = true;
  items.clear();
  entries.clear();
  line = 0;
}

struct YamlReader::Parser {
  std::unique_ptr<std::FILE, FileCloser> file;
  yaml_parser_t parser;
  yaml_event_t event;
  bool has_event = false;

  Parser() { yaml_parser_initialize(&parser); }
  ~Parser() {
    if (has_event) yaml_event_delete(&event);
    yaml_parser_delete(&parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  yaml_event_type_t type() const { return event.type; }
  size_t line() const { return event.start_mark.line + 1; }

  Status Advance() {
    if (has_event) {
      yaml_event_delete(&event);
      has_event = false;
    }
    if (!yaml_parser_parse(&parser, &event)) {
      std::string msg = "line " + std::to_string(parser.problem_mark.line + 1) + " column " +
                        std::to_string(parser.problem_mark.column + 1) + ": " +
                        (parser.problem ? parser.problem : "malformed YAML");
      if (parser.context) msg += std::string(" ") + parser.context;
      return Error(std::move(msg));
    }
    has_event = true;
    return {};
  }

  Error Unexpected(std::string_view wanted) const {
    return Error("line " + std::to_string(line()) + ": expected " + std::string(wanted));
  }

  Status Expect(yaml_event_type_t want, std::string_view what) {
    if (Status s = Advance(); !s) return s;
    if (type() != want) return Unexpected(what);
    return {};
  }

  // Reads the node whose first event is current; leaves its last event current.
  Status ReadNode(YamlNode* out, int depth, KeyFilter keep) {
    if (depth > kMaxDepth) return Error("line " + std::to_string(line()) + ": nesting too deep");
    out->line = line();
    switch (type()) {
      case YAML_SCALAR_EVENT:
        out->kind = YamlNode::Kind::kScalar;
        out->scalar.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                           event.data.scalar.length);
        out->plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        return {};
      case YAML_SEQUENCE_START_EVENT:
        out->kind = YamlNode::Kind::kSequence;
        for (;;) {
          if (Status s = Advance(); !s) return s;
          if (type() == YAML_SEQUENCE_END_EVENT) return {};
          out->items.emplace_back();
          if (Status s = ReadNode(&out->items.back(), depth + 1, {}); !s) return s;
        }
      case YAML_MAPPING_START_EVENT:
        out->kind = YamlNode::Kind::kMapping;
        for (;;) {
          if (Status s = Advance(); !s) return s;
          if (type() == YAML_MAPPING_END_EVENT) return {};
          if (type() != YAML_SCALAR_EVENT) return Unexpected("a scalar mapping key");
          std::string_view key(reinterpret_cast<const char*>(event.data.scalar.value),
                               event.data.scalar.length);
          if (!Keeps(keep, key)) {
            if (Status s = Advance(); !s) return s;
            if (Status s = SkipNode(); !s) return s;
            continue;
          }
          out->entries.push_back(YamlEntry{std::string(key), {}});
          if (Status s = Advance(); !s) return s;
          if (Status s = ReadNode(&out->entries.back().value, depth + 1, {}); !s) return s;
        }
      case YAML_ALIAS_EVENT:
        return Error("line " + std::to_string(line()) + ": aliases are not supported");
      default:
        return Unexpected("a value");
    }
  }

  // Consumes the node whose first event is current without building it.
  Status SkipNode() {
    if (type() == YAML_ALIAS_EVENT) {
      return Error("line " + std::to_string(line()) + ": aliases are not supported");
    }
    if (type() == YAML_SCALAR_EVENT) return {};
    if (type() != YAML_SEQUENCE_START_EVENT && type() != YAML_MAPPING_START_EVENT) {
      return Unexpected("a value");
    }
    int open = 1;
    while (open > 0) {
      if (Status s = Advance(); !s) return s;
      switch (type()) {
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          ++open;
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          --open;
          break;
        case YAML_ALIAS_EVENT:
          return Error("line " + std::to_string(line()) + ": aliases are not supported");
        default:
          break;
      }
    }
    return {};
  }

  Status BeginDocument() {
    if (Status s = Expect(YAML_STREAM_START_EVENT, "the start of the file"); !s) return s;
    if (Status s = Advance(); !s) return s;
    if (type() == YAML_STREAM_END_EVENT) return Error("the file holds no document");
    if (type() != YAML_DOCUMENT_START_EVENT) return Unexpected("a document");
    return {};
  }

  // After the document's top node: the document and the stream must end here.
  Status EndDocument() {
    if (Status s = Expect(YAML_DOCUMENT_END_EVENT, "the end of the document"); !s) return s;
    if (Status s = Expect(YAML_STREAM_END_EVENT, "the end of the file"); !s) return s;
    return {};
  }
};

YamlReader::YamlReader(std::unique_ptr<Parser> parser) : parser_(std::move(parser)) {}
YamlReader::YamlReader(YamlReader&&) noexcept = default;
YamlReader& YamlReader::operator=(YamlReader&&) noexcept = default;
YamlReader::~YamlReader() = default;

Result<YamlReader> YamlReader::Open(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Error(std::string("open: ") + std::strerror(errno));
  if (std::fseek(file.get(), -1, SEEK_END) == 0) {
    int last = std::fgetc(file.get());
    if (last != '\n') return Error("the file ends mid-line (cut short?)");
  } else {
    return Error("the file is empty");
  }
  std::rewind(file.get());
  auto parser = std::make_unique<Parser>();
  yaml_parser_set_input_file(&parser->parser, file.get());
  parser->file = std::move(file);
  return YamlReader(std::move(parser));
}

Status YamlReader::BeginMapping() {
  if (Status s = parser_->BeginDocument(); !s) return s;
  return parser_->Expect(YAML_MAPPING_START_EVENT, "a mapping of records");
}

Result<bool> YamlReader::NextEntry(std::string* key, YamlNode* value, KeyFilter keep) {
  Parser& p = *parser_;
  if (Status s = p.Advance(); !s) return s.error();
  if (p.type() == YAML_MAPPING_END_EVENT) {
    if (Status s = p.EndDocument(); !s) return s.error();
    return false;
  }
  if (p.type() != YAML_SCALAR_EVENT) return p.Unexpected("a record key");
  key->assign(reinterpret_cast<const char*>(p.event.data.scalar.value), p.event.data.scalar.length);
  value->Clear();
  if (Status s = p.Advance(); !s) return s.error();
  if (Status s = p.ReadNode(value, 0, keep); !s) return s.error();
  return true;
}

Status YamlReader::BeginSequence() {
  if (Status s = parser_->BeginDocument(); !s) return s;
  return parser_->Expect(YAML_SEQUENCE_START_EVENT, "a list of records");
}

Result<bool> YamlReader::NextItem(YamlNode* value, KeyFilter keep) {
  Parser& p = *parser_;
  if (Status s = p.Advance(); !s) return s.error();
  if (p.type() == YAML_SEQUENCE_END_EVENT) {
    if (Status s = p.EndDocument(); !s) return s.error();
    return false;
  }
  value->Clear();
  if (Status s = p.ReadNode(value, 0, keep); !s) return s.error();
  return true;
}

Result<YamlNode> YamlReader::ReadDocument(KeyFilter keep) {
  Parser& p = *parser_;
  if (Status s = p.BeginDocument(); !s) return s.error();
  if (Status s = p.Advance(); !s) return s.error();
  YamlNode doc;
  if (Status s = p.ReadNode(&doc, 0, keep); !s) return s.error();
  if (Status s = p.EndDocument(); !s) return s.error();
  return doc;
}

}  // namespace veskar::sde_import
