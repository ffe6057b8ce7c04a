#include "tools/sde_import/progress.h"

#include <cstdio>
#include <utility>

namespace veskar::sde_import {

namespace {
constexpr auto kLineInterval = std::chrono::seconds(1);
}  // namespace

Progress::Progress(std::ostream* out, Clock now, const std::atomic<bool>* stop)
    : out_(out), now_(std::move(now)), stop_(stop) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
  start_ = now_();
  last_line_ = start_;
}

void Progress::Begin(std::string_view file) {
  file_.assign(file);
  records_ = 0;
}

bool Progress::Tick() {
  ++records_;
  if (out_ != nullptr) {
    auto now = now_();
    if (now - last_line_ >= kLineInterval) {
      last_line_ = now;
      char elapsed[32];
      std::snprintf(elapsed, sizeof elapsed, "%.1f",
                    std::chrono::duration<double>(now - start_).count());
      *out_ << "sde import: " << file_ << ": " << records_ << " records, " << elapsed << " s\n"
            << std::flush;
    }
  }
  return !StopRequested();
}

bool Progress::StopRequested() const { return stop_ != nullptr && stop_->load(); }

double Progress::ElapsedSeconds() const {
  return std::chrono::duration<double>(now_() - start_).count();
}

}  // namespace veskar::sde_import
