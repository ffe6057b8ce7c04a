#ifndef VESKAR_TOOLS_SDE_IMPORT_SCHEMA_H_
#define VESKAR_TOOLS_SDE_IMPORT_SCHEMA_H_

// The tables of the static-data file, in the common SQLite conversion's names and exact case:
// the program probes them with an exact, case-sensitive catalogue lookup, so every one must be
// a real table with exactly these names. A few columns beyond what the program reads are kept
// because they come free with the records (and a reader may want them later).

#include <span>
#include <string_view>

namespace veskar::sde_import {

// Every table, in the order the summary lists them.
std::span<const std::string_view> TableNames();

// CREATE TABLE statements, run before any data.
std::span<const std::string_view> TableStatements();

// CREATE INDEX statements, run after all data: building an index once over sorted data is far
// cheaper than keeping it up to date on every insert.
std::span<const std::string_view> IndexStatements();

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_SCHEMA_H_
