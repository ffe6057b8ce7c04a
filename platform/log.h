#ifndef VESKAR_PLATFORM_LOG_H_
#define VESKAR_PLATFORM_LOG_H_

// Structured logging: records of a level, a message and ordered key=value attributes
// with typed values, one line per record, in two line forms:
//   kText:    time=2026-12-15T06:35:44.123Z level=INFO msg=chat_dispatch mode=cloud
//             (key=value throughout; what start-up builds and hands to the service)
//   kDefault: 2026/12/15 06:35:44 INFO chat_dispatch mode=cloud
//             (local date and time, then the message unquoted; the process default)
// Texts that hold blanks, quotes, "=", control characters or invalid UTF-8 are written
// double-quoted with backslash escapes (QuoteWithEscapes), and an empty text as "".
// Loggers are cheap copyable handles; sinks are shared and thread-safe, and each
// record reaches its sink whole. Nothing here logs by itself, so callers decide what
// may appear: never log a secret (tokens, keys, cookies).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace veskar::platform {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR"; a level between them as the next level below plus
// the offset ("INFO+2", "DEBUG-2" below DEBUG).
std::string LevelName(LogLevel level);

// From a second up, hours and minutes once the duration reaches them, then seconds with
// the fraction's trailing zeros dropped ("1.5s", "2m0s", "1h0m0s"); under a second, the
// largest of ms, µs and ns not above it, with a fraction ("250ms", "1.5µs"); zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// A typed attribute value.
class LogValue {
 public:
  using Duration = std::chrono::nanoseconds;
  using Storage =
      std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Duration, Error>;

  LogValue(const char* s) : v_(std::string(s)) {}       // NOLINT: implicit by design
  LogValue(std::string s) : v_(std::move(s)) {}         // NOLINT
  LogValue(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  LogValue(bool b) : v_(b) {}                           // NOLINT
  LogValue(double d) : v_(d) {}                         // NOLINT
  LogValue(float f) : v_(static_cast<double>(f)) {}     // NOLINT
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>) LogValue(T n)
      : v_(static_cast<std::int64_t>(n)) {}  // NOLINT
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>) LogValue(T n)
      : v_(static_cast<std::uint64_t>(n)) {}  // NOLINT
  template <typename Rep, typename Period>
  LogValue(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(std::chrono::duration_cast<Duration>(d)) {}
  LogValue(Error e) : v_(std::move(e)) {}  // NOLINT

  const Storage& storage() const { return v_; }
  // The value's text before any quoting: a string as is, an integer in decimal, a real
  // number as FormatFloatShortest, a duration as FormatDuration, an error as its message.
  std::string String() const;
  // True for strings and errors, whose text is quoted when it needs to be.
  bool IsText() const;

 private:
  Storage v_;
};

struct Attr {
  std::string key;
  LogValue value;
};

struct Record {
  std::chrono::system_clock::time_point time;
  LogLevel level = LogLevel::kInfo;
  std::string message;
  std::vector<Attr> attrs;

  // The first attribute named `key`, or nullptr.
  const LogValue* Find(std::string_view key) const;
};

enum class LogFormat { kText, kDefault };

// One line, ending in "\n". Time in the local zone unless `local_time` is false (UTC,
// written with "Z").
std::string FormatRecord(const Record& record, LogFormat format, bool local_time = true);

// Reads one kText line (with or without its "\n") back into a record whose attribute
// values are all texts, for tests that check what a program wrote to standard error.
// Fails on a line that does not start with time=, level= and msg=.
Result<Record> ParseTextLine(std::string_view line);

// Where records go. Write is called from any thread and must be thread-safe.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const Record& record) = 0;
};

// Formats records and writes each line with one call under a lock.
class StreamSink : public LogSink {
 public:
  explicit StreamSink(LogFormat format, std::FILE* out = stderr);
  void Write(const Record& record) override;

 private:
  const LogFormat format_;
  std::FILE* const out_;  // not owned
  std::mutex mu_;
};

// Keeps every record, for tests that assert which events were logged.
class CaptureSink : public LogSink {
 public:
  void Write(const Record& record) override;

  std::vector<Record> Records() const;
  // The records with this message, in order.
  std::vector<Record> Find(std::string_view message) const;
  bool Has(std::string_view message) const { return !Find(message).empty(); }
  // Every record as a kText line with UTC time, for a readable test failure.
  std::string Dump() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

class Logger {
 public:
  // The process default form: kDefault lines on standard error, at Info and above.
  Logger();
  explicit Logger(std::shared_ptr<LogSink> sink, LogLevel min_level = LogLevel::kInfo);

  bool Enabled(LogLevel level) const { return level >= min_level_; }
  void Log(LogLevel level, std::string_view message, std::initializer_list<Attr> attrs = {}) const;
  void Log(LogLevel level, std::string_view message, std::vector<Attr> attrs) const;
  void Debug(std::string_view message, std::initializer_list<Attr> attrs = {}) const {
    Log(LogLevel::kDebug, message, attrs);
  }
  void Info(std::string_view message, std::initializer_list<Attr> attrs = {}) const {
    Log(LogLevel::kInfo, message, attrs);
  }
  void Warn(std::string_view message, std::initializer_list<Attr> attrs = {}) const {
    Log(LogLevel::kWarn, message, attrs);
  }
  void Error(std::string_view message, std::initializer_list<Attr> attrs = {}) const {
    Log(LogLevel::kError, message, attrs);
  }

  // A logger that writes `attrs` ahead of each record's own.
  Logger With(std::vector<Attr> attrs) const;

  const std::shared_ptr<LogSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<LogSink> sink_;
  LogLevel min_level_ = LogLevel::kInfo;
  std::vector<Attr> attrs_;
};

// The start-up logger: kText lines on `out`, at Info and above.
Logger NewTextLogger(std::FILE* out = stderr);

// The process default logger (kDefault lines on standard error until replaced).
// Both are thread-safe; a copy taken before SetDefaultLogger keeps its old sink.
Logger DefaultLogger();
void SetDefaultLogger(Logger logger);

// A capture sink installed as the default logger for one scope (at Debug and above),
// restoring the previous default when it ends. For tests.
class ScopedCaptureLog {
 public:
  ScopedCaptureLog();
  ~ScopedCaptureLog();
  ScopedCaptureLog(const ScopedCaptureLog&) = delete;
  ScopedCaptureLog& operator=(const ScopedCaptureLog&) = delete;

  CaptureSink& sink() { return *sink_; }
  Logger logger() const;

 private:
  std::shared_ptr<CaptureSink> sink_;
  Logger previous_;
};

}  // namespace veskar::platform

#endif  // VESKAR_PLATFORM_LOG_H_
