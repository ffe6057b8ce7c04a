// veskar-sde-import: builds the static-data SQLite file from the game's YAML export.

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/sde_import/cli.h"

namespace {

// Set by SIGINT/SIGTERM; the import stops at the next record and removes its temporary file.
std::atomic<bool> g_stop{false};

extern "C" void RequestStop(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return veskar::sde_import::RunImportCommand(args, std::cout, std::cerr, &g_stop);
  } catch (const std::exception& e) {
    std::cerr << "sde import: " << e.what() << "\n";
    return 1;
  }
}
