// Figures for the window, not a test: time from start to the page's first paint, and the
// resident memory of the program with its web and network processes while it sits idle.
// Run under run_gui.sh:
//   tests/gui/run_gui.sh build/tests/gui_measure [runs] [idle minutes] [offline]

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/gui_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using veskar::gui::Child;
using veskar::gui::XDisplay;

std::vector<int> Descendants(int root) {
  std::vector<std::pair<int, int>> parent_of;  // pid, ppid
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    parent_of.emplace_back(pid, ppid);
  }
  closedir(proc);
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid == out[i]) out.push_back(pid);
    }
  }
  return out;
}

// kB of a /proc file's line "Name:   N kB".
long Field(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name)) return std::atol(line.c_str() + name.size());
  }
  return 0;
}

struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;
  std::string detail;
};

Memory Measure(int root) {
  Memory m;
  for (int pid : Descendants(root)) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    const long rss = Field(base + "/status", "VmRSS:");
    const long pss = Field(base + "/smaps_rollup", "Pss:");
    m.rss_kb += rss;
    m.pss_kb += pss;
    m.detail += " " + name + "=" + std::to_string(rss / 1024) + "MB";
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int idle_minutes = argc > 2 ? std::atoi(argv[2]) : 0;
  auto env = veskar::gui::QuietEnv("http://127.0.0.1:9");
  // "offline": every outside request goes to a dead loopback proxy, as in the tests.
  if (argc > 3 && std::string(argv[3]) == "offline") {
    env["http_proxy"] = "http://127.0.0.1:9";
    env["https_proxy"] = "http://127.0.0.1:9";
    env["no_proxy"] = "127.0.0.1,localhost";
  }
  std::vector<double> window_ms, paint_ms;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = Clock::now();
    Child program({veskar::gui::ProgramPath()}, env, "/tmp/veskar-measure.log");
    XDisplay x;
    auto window = x.WaitForWindow("VESKAR", std::chrono::seconds(60));
    const auto t_window = Clock::now();
    if (!window) return 1;
    x.WaitForPaint(window->id, std::chrono::seconds(60));
    const auto t_paint = Clock::now();
    window_ms.push_back(std::chrono::duration<double, std::milli>(t_window - t0).count());
    paint_ms.push_back(std::chrono::duration<double, std::milli>(t_paint - t0).count());
    std::printf("run %d: window mapped %.0f ms, first paint %.0f ms\n", run + 1, window_ms.back(),
                paint_ms.back());
    if (run == runs - 1 && idle_minutes > 0) {
      for (int minute = 0; minute <= idle_minutes; ++minute) {
        Memory m = Measure(program.pid());
        std::printf("idle %2d min: rss %ld MB, pss %ld MB;%s\n", minute, m.rss_kb / 1024,
                    m.pss_kb / 1024, m.detail.c_str());
        std::fflush(stdout);
        if (minute < idle_minutes) std::this_thread::sleep_for(std::chrono::minutes(1));
      }
    }
    x.Close(window->id);
    program.Wait(std::chrono::seconds(30));
  }
  std::sort(paint_ms.begin(), paint_ms.end());
  std::sort(window_ms.begin(), window_ms.end());
  std::printf("median: window mapped %.0f ms, first paint %.0f ms (of %d runs)\n",
              window_ms[window_ms.size() / 2], paint_ms[paint_ms.size() / 2], runs);
  return 0;
}
