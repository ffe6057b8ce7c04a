#ifndef VESKAR_TOOLS_SDE_IMPORT_IMPORTER_H_
#define VESKAR_TOOLS_SDE_IMPORT_IMPORTER_H_

// Converts the game's official static-data export (the YAML tree with fsd/, bsd/ and
// universe/) into the SQLite file the program reads.
//
// The file is built under a temporary name in the output's folder and renamed over the output
// only when every table was written, so a failed or interrupted import leaves whatever was
// there before and never a half-built file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "tools/sde_import/progress.h"

namespace veskar::sde_import {

// Raised whenever a change alters what the importer writes; the set-up script keys its cache
// on it together with the export's version.
inline constexpr std::string_view kImporterVersion = "2";

struct ImportOptions {
  std::ostream* progress = nullptr;         // progress lines; null is silent
  Progress::Clock now;                      // empty: the steady clock
  const std::atomic<bool>* stop = nullptr;  // set to abandon the import
};

struct TableCount {
  std::string table;
  int64_t rows = 0;
};

struct ImportSummary {
  std::vector<TableCount> tables;  // every table, in schema order
  double seconds = 0;
};

// Errors name the export file and the record: "fsd/types.yaml: record 587: line 12: groupID:
// missing".
platform::Result<ImportSummary> Import(const std::filesystem::path& export_dir,
                                       const std::filesystem::path& output,
                                       const ImportOptions& options);

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_IMPORTER_H_
