#ifndef VESKAR_TOOLS_SDE_IMPORT_PROGRESS_H_
#define VESKAR_TOOLS_SDE_IMPORT_PROGRESS_H_

// Progress of an import on a text stream: which file, how many records, time so far. At most
// one line a second, so a terminal or a CI log stays readable; quick files print nothing.
//
// Also the import's stop check: Tick() reports whether the caller asked to stop (for example
// on SIGINT), so long loops end cleanly instead of being killed mid-write.
//
// Not thread-safe; used by the one import thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace veskar::sde_import {

class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `out` may be null (silent); `stop` may be null (never stops).
  Progress(std::ostream* out, Clock now, const std::atomic<bool>* stop);

  // Starts counting records of another file.
  void Begin(std::string_view file);
  // One record done; returns false when the caller asked to stop.
  bool Tick();
  bool StopRequested() const;

  double ElapsedSeconds() const;

 private:
  std::ostream* out_;
  Clock now_;
  const std::atomic<bool>* stop_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_line_;
  std::string file_;
  int64_t records_ = 0;
};

}  // namespace veskar::sde_import

#endif  // VESKAR_TOOLS_SDE_IMPORT_PROGRESS_H_
