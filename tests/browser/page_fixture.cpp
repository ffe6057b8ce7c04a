// Test-only: writes the page as the server renders it, and the embedded static tree,
// into a folder for the browser tests' loopback server:
//   page_fixture --out DIR [--desktop] [--auth] [--title T] [--runtime R] [--tools N]
//                [--model M] [--eval E] [--version V]
// DIR/index.html is Layout's output; DIR/static/<path> each embedded file; and
// DIR/files.json lists [{path, type, etag}] so the server answers with the table's own
// content types rather than guessing from names.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/context.h"
#include "services/native/static/static_files.h"
#include "services/native/view/html.h"
#include "services/native/view/layout.h"

namespace fs = std::filesystem;
namespace view = veskar::native::view;
namespace files = veskar::native::static_files;

namespace {

bool WriteFile(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out;
  std::string title = "VESKAR";
  bool desktop = false, auth = false;
  view::StatusbarData stats{"degraded", "—", "—", "—", "—"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&](std::string* field) {
      if (i + 1 < argc) *field = argv[++i];
    };
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--desktop") {
      desktop = true;
    } else if (arg == "--auth") {
      auth = true;
    } else if (arg == "--title") {
      next(&title);
    } else if (arg == "--runtime") {
      next(&stats.Runtime);
    } else if (arg == "--tools") {
      next(&stats.Tools);
    } else if (arg == "--model") {
      next(&stats.Model);
    } else if (arg == "--eval") {
      next(&stats.Eval);
    } else if (arg == "--version") {
      next(&stats.Version);
    } else {
      std::cerr << "page_fixture: unknown argument " << arg << "\n";
      return 2;
    }
  }
  if (out.empty()) {
    std::cerr << "usage: page_fixture --out DIR [options]\n";
    return 2;
  }
  view::StringWriter page;
  auto st = view::Layout(title, auth, stats, desktop)
                .Render(veskar::platform::Context::Background(), page);
  if (!st.ok()) {
    std::cerr << "page_fixture: " << st.error().message() << "\n";
    return 1;
  }
  if (!WriteFile(out / "index.html", page.str())) return 1;
  nlohmann::json list = nlohmann::json::array();
  for (const files::File& f : files::All()) {
    if (!WriteFile(out / "static" / std::string(f.path), f.data)) return 1;
    list.push_back({{"path", f.path}, {"type", f.content_type}, {"etag", f.etag}});
  }
  return WriteFile(out / "files.json", list.dump(2)) ? 0 : 1;
}
