/*
 * Runs the importer's command line: it answers a sole "--version" argument, rejects any other
 * count but two, then runs Import with progress and the stop flag and prints a row-count table and
 * a total to `err`.
 */
#include "tools/sde_import/cli.h"

#include <cstdio>

#include "tools/sde_import/importer.h"

namespace veskar::sde_import {

int RunImportCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                     const std::atomic<bool>* stop) {
  if (args.size() == 1 && args[0] == "--version") {
    out << kImporterVersion << "\n";
    return 0;
  }
  if (args.size() != 2) {
    err << "usage: veskar-sde-import <export folder with fsd/ bsd/ universe/> <output file>\n"
           "       veskar-sde-import --version\n";
    return 2;
  }
  ImportOptions options;
  // Progress goes to `err` as well, so `out` carries only the version line.
  options.progress = &err;
  options.stop = stop;
  platform::Result<ImportSummary> summary = Import(args[0], args[1], options);
  if (!summary) {
    err << summary.error().message() << "\n";
    return 1;
  }
  int64_t rows = 0;
  for (const TableCount& t : summary->tables) {
    // Each table line pads the name to 28 and the count to 10 columns; snprintf cuts a line that
    // would overflow the buffer rather than writing past it.
    char line[96];
    std::snprintf(line, sizeof line, "  %-28s %10lld\n", t.table.c_str(),
                  static_cast<long long>(t.rows));
    err << line;
    rows += t.rows;
  }
  char done[160];
  std::snprintf(done, sizeof done, "sde import: %zu tables, %lld rows, written in %.1f s\n",
                summary->tables.size(), static_cast<long long>(rows), summary->seconds);
  err << done << "sde import: " << args[1] << "\n";
  return 0;
}

}  // namespace veskar::sde_import
