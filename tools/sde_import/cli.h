#ifndef VESKAR_TOOLS_SDE_IMPORT_CLI_H_
#define VESKAR_TOOLS_SDE_IMPORT_CLI_H_

// The command line of veskar-sde-import:
//   veskar-sde-import <export folder> <output file>   build the static-data file
//   veskar-sde-import --version                       print the importer version
// The export folder is the one holding fsd/, bsd/ and universe/. Progress and the summary
// (every table's row count, the elapsed time) go to `err`; the version goes to `out`.
// Returns the process exit status: 0 on success, 1 on a failed import, 2 on bad usage.

#include <atomic>
#include <ostream>
#include <span>
#include <string>

namespace veskar::sde_import {

int RunImportCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                     const std::atomic<bool>* stop);

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_CLI_H_
