/*
 * Formats log records into kText or kDefault lines, reads kText lines back, and implements the
 * sinks, loggers and the process default logger. A Logger stamps the time, puts its own attributes
 * ahead of the call's and hands the Record to its shared sink. StreamSink renders the record with
 * FormatRecord and writes it under a lock, while CaptureSink keeps a copy. FormatRecord relies on
 * NeedsQuoting and QuoteWithEscapes to decide how each text appears. ParseTextLine reverses the
 * kText form with TakeToken, ParseRfc3339Millis and ParseLevel. The default logger lives in a
 * DefaultState that is never destroyed, and its mutex guards every read and every swap.
 */
#include "platform/log.h"

#include <time.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <new>
#include <utility>

#include "platform/number_format.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace veskar::platform {
namespace {

// A text is quoted when it is empty or holds a blank, "=", '"', an ASCII control byte,
// invalid UTF-8 (or U+FFFD), Unicode white space or a non-printing rune. DEL and
// backslashes alone do not force quotes.
bool NeedsQuoting(std::string_view s) {
  // An empty text is quoted so that it is still written as a visible "" token.
  if (s.empty()) return true;
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    // ASCII bytes are judged one at a time; a byte from 0x80 up starts a UTF-8 rune, which is
    // decoded and then skipped by its decoded size.
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError || IsSpaceRune(r.rune) || !IsPrintRune(r.rune)) return true;
    s.remove_prefix(r.size);
  }
  return false;
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out.append(QuoteWithEscapes(s));
  } else {
    out.append(s);
  }
}

void AppendAttrs(std::string& out, const std::vector<Attr>& attrs) {
  for (const Attr& a : attrs) {
    out.push_back(' ');
    AppendText(out, a.key);
    out.push_back('=');
    // Only strings and errors go through quoting; numbers, bools and durations are written as
    // their text without quotes, for example a duration as 1.5µs.
    if (a.value.IsText()) {
      AppendText(out, a.value.String());
    } else {
      out.append(a.value.String());
    }
  }
}

// Calendar fields of one instant, plus its millisecond part (0 to 999) and its offset east of UTC
// in seconds, which stays zero for UTC.
struct BrokenDownTime {
  struct tm tm {};
  int millis = 0;
  long offset_seconds = 0;
};

BrokenDownTime BreakDown(std::chrono::system_clock::time_point t, bool local_time) {
  using namespace std::chrono;
  BrokenDownTime out;
  const auto since = t.time_since_epoch();
  // Example: 1.5 s before the epoch truncates to secs -1 and ms -500, which the step below turns
  // into -2 s plus 500 ms.
  auto secs = duration_cast<seconds>(since);
  auto ms = duration_cast<milliseconds>(since - secs).count();
  if (ms < 0) {  // before 1970: keep the millisecond part positive, as truncation does
    ms += 1000;
    secs -= seconds(1);
  }
  const time_t tt = static_cast<time_t>(secs.count());
  if (local_time) {
    localtime_r(&tt, &out.tm);
    // tm_gmtoff is the zone's offset east of UTC in seconds, for example 19800 for five and a half
    // hours.
    out.offset_seconds = out.tm.tm_gmtoff;
  } else {
    gmtime_r(&tt, &out.tm);
  }
  out.millis = static_cast<int>(ms);
  return out;
}

std::string Rfc3339Millis(std::chrono::system_clock::time_point t, bool local_time) {
  const BrokenDownTime b = BreakDown(t, local_time);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", b.tm.tm_year + 1900,
                        b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec,
                        b.millis);
  std::string out(buf, static_cast<std::size_t>(n));
  // A zero offset is written as Z, whether it comes from UTC or from a local zone that sits at
  // UTC.
  if (b.offset_seconds == 0) {
    out.push_back('Z');
  } else {
    // The sign is written on its own and the magnitude is split into hours and minutes, so 19800
    // gives +05:30; any leftover seconds of an offset are dropped.
    const long off = b.offset_seconds < 0 ? -b.offset_seconds : b.offset_seconds;
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", b.offset_seconds < 0 ? '-' : '+',
                      off / 3600, (off / 60) % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The kDefault line's time: "2026/12/15 06:35:44", local or UTC.
std::string DefaultFormTime(std::chrono::system_clock::time_point t, bool local_time) {
  const BrokenDownTime b = BreakDown(t, local_time);
  char buf[64];
  const int n =
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", b.tm.tm_year + 1900,
                    b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
  return std::string(buf, static_cast<std::size_t>(n));
}

// The `prec` low digits of v as a fraction without trailing zeros.
void AppendFraction(std::string& digits_reversed, std::uint64_t& v, int prec) {
  // Digits arrive lowest first, so zeros are skipped until the first nonzero digit, which drops
  // trailing zeros, and v is left holding the integer part. Example: v 1500 with prec 3 pushes 5
  // and then ., leaving v at 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) digits_reversed.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits_reversed.push_back('.');
}

void AppendIntReversed(std::string& digits_reversed, std::uint64_t v) {
  if (v == 0) {
    digits_reversed.push_back('0');
    return;
  }
  while (v > 0) {
    digits_reversed.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  }
}

// Kept alive past static destruction, so threads that log during exit stay safe.
template <typename T>
class NoDestructor {
 public:
  NoDestructor() { new (storage_) T(); }
  // The object is built once by placement new, and its destructor is never run.
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

struct DefaultState {
  std::mutex mu;
  Logger logger;
};

// The function-local static is built on the first call, and C++ makes that first initialization
// thread-safe.
DefaultState& Default() {
  static NoDestructor<DefaultState> state;
  return state.get();
}

}  // namespace

std::string LevelName(LogLevel level) {
  const int l = static_cast<int>(level);
  // Appends a signed offset only when it is nonzero: name("INFO", 2) gives INFO+2 and
  // name("DEBUG", -2) gives DEBUG-2.
  auto name = [](const char* base, int delta) {
    std::string s(base);
    if (delta != 0) s += (delta > 0 ? "+" : "") + std::to_string(delta);
    return s;
  };
  // Each level is named after the highest named level at or below it, so 10 is ERROR+2 and 3 is
  // INFO+3; anything below INFO counts from DEBUG at -4.
  if (l < static_cast<int>(LogLevel::kInfo)) return name("DEBUG", l - -4);
  if (l < static_cast<int>(LogLevel::kWarn)) return name("INFO", l);
  if (l < static_cast<int>(LogLevel::kError)) return name("WARN", l - 4);
  return name("ERROR", l - 8);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count();
  const bool negative = ns < 0;
  // The magnitude is taken in unsigned arithmetic so that the lowest int64 still has a positive
  // form.
  std::uint64_t u =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string r;  // built backwards, lowest unit first
  // Under one second a single unit is chosen, and prec is how many low digits form its fraction.
  // Example: 1500 ns picks µs with prec 3, which gives 1.5µs.
  if (u < 1'000'000'000) {
    int prec = 0;
    r.push_back('s');
    if (u == 0) return "0s";
    if (u < 1'000) {
      r.push_back('n');
    } else if (u < 1'000'000) {
      prec = 3;
      r.append("\xB5\xC2");  // "µ" reversed
    } else {
      prec = 6;
      r.push_back('m');
    }
    AppendFraction(r, u, prec);
    AppendIntReversed(r, u);
  } else {
    r.push_back('s');
    AppendFraction(r, u, 9);
    AppendIntReversed(r, u % 60);
    u /= 60;
    if (u > 0) {
      r.push_back('m');
      AppendIntReversed(r, u % 60);
      u /= 60;
      if (u > 0) {
        r.push_back('h');
        AppendIntReversed(r, u);
      }
    }
  }
  // The sign is pushed last because r is reversed on return.
  if (negative) r.push_back('-');
  return std::string(r.rbegin(), r.rend());
}

std::string LogValue::String() const {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return FormatFloatShortest(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Duration d) const { return FormatDuration(d); }
    std::string operator()(const platform::Error& e) const { return e.message(); }
  };
  // Each alternative of the variant has a matching overload, so every stored type yields a text.
  return std::visit(Visitor{}, v_);
}

bool LogValue::IsText() const {
  return std::holds_alternative<std::string>(v_) || std::holds_alternative<platform::Error>(v_);
}

// The scan runs in insertion order, so a logger's own attributes, which Log puts first, win over a
// record's attribute with the same key.
const LogValue* Record::Find(std::string_view key) const {
  for (const Attr& a : attrs) {
    if (a.key == key) return &a.value;
  }
  return nullptr;
}

std::string FormatRecord(const Record& record, LogFormat format, bool local_time) {
  std::string out;
  if (format == LogFormat::kText) {
    out.append("time=");
    out.append(Rfc3339Millis(record.time, local_time));
    out.append(" level=");
    out.append(LevelName(record.level));
    out.append(" msg=");
    AppendText(out, record.message);
  } else {
    // The default form puts the date and time first and leaves the message unquoted.
    out.append(DefaultFormTime(record.time, local_time));
    out.push_back(' ');
    out.append(LevelName(record.level));
    out.push_back(' ');
    out.append(record.message);
  }
  AppendAttrs(out, record.attrs);
  // A line that already ends in a newline, such as a default-form message ending in one with no
  // attributes after it, gets no second newline.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

namespace {

// One key or value of a kText line: a quoted text with escapes or a bare run up to a blank.
std::optional<std::string> TakeToken(std::string_view& s, char stop) {
  // A quoted token runs to the first unescaped quote, because a backslash steps over the next byte
  // so that an escaped quote does not end it. An unterminated quote or an escape that
  // UnquoteWithEscapes rejects fails the whole token.
  if (!s.empty() && s[0] == '"') {
    std::size_t i = 1;
    while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    if (i >= s.size()) return std::nullopt;
    std::string out;
    if (!UnquoteWithEscapes(s.substr(0, i + 1), &out)) return std::nullopt;
    s.remove_prefix(i + 1);
    return out;
  }
  // A bare token runs to stop or to the end of the text, and it may be empty, as in key= followed
  // by a blank.
  const std::size_t end = s.find(stop);
  std::string out(s.substr(0, end));
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return out;
}

std::optional<std::chrono::system_clock::time_point> ParseRfc3339Millis(std::string_view t) {
  int y, mo, d, h, mi, sec, ms, n = 0;
  const std::string text(t);
  // %n stores how many characters the date and time used, so the zone that follows can be cut off
  // after it.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%n", &y, &mo, &d, &h, &mi, &sec, &ms,
                  &n) != 7) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // year_month_day::ok rejects days past the end of the month, such as February 30, or February 29
  // in a year that is not a leap year.
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            std::chrono::day(static_cast<unsigned>(d))};
  // Only what the writer can produce: a real date and a time of day (a leap second allowed).
  if (y < 0 || mo < 1 || d < 1 || !date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      sec < 0 || sec > 60 || ms < 0 || ms > 999) {
    return std::nullopt;
  }
  std::string_view zone = t.substr(static_cast<std::size_t>(n));
  long offset = 0;
  if (zone != "Z") {
    int oh, om;
    char sign;
    if (zone.size() != 6 ||
        std::sscanf(std::string(zone).c_str(), "%c%2d:%2d", &sign, &oh, &om) != 3 ||
        (sign != '+' && sign != '-') || oh < 0 || oh > 23 || om < 0 || om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below to turn local wall time into UTC, so 10:00:00.000+02:00
    // becomes 08:00 UTC.
    offset = (sign == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
  }
  const milliseconds since_epoch = sys_days(date).time_since_epoch() + hours(h) + minutes(mi) +
                                   seconds(sec) + milliseconds(ms) - seconds(offset);
  // The clock counts in units far finer than a millisecond, so years outside a few
  // centuries of 1970 do not fit in it.
  using Clock = system_clock;
  if (since_epoch > duration_cast<milliseconds>(Clock::duration::max()) ||
      since_epoch < duration_cast<milliseconds>(Clock::duration::min())) {
    return std::nullopt;
  }
  return Clock::time_point(duration_cast<Clock::duration>(since_epoch));
}

std::optional<LogLevel> ParseLevel(std::string_view name) {
  struct Base {
    std::string_view name;
    int level;
  };
  constexpr Base kBases[] = {{"DEBUG", -4}, {"INFO", 0}, {"WARN", 4}, {"ERROR", 8}};
  for (const Base& b : kBases) {
    // Only the first base that prefixes the name is tried, so a name such as INFOX fails instead
    // of trying later bases.
    if (!name.starts_with(b.name)) continue;
    std::string_view rest = name.substr(b.name.size());
    if (rest.empty()) return static_cast<LogLevel>(b.level);
    // The writer puts a signed offset after the name ("INFO+2", "DEBUG-1").
    if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
    const bool negative = rest[0] == '-';
    rest.remove_prefix(1);
    long long delta = 0;
    // A sign must be followed by a digit, so INFO+ and INFO+-3 both fail.
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), delta);
    // Capping delta at 2^40 keeps the sum within long long, and the check below then rejects any
    // level outside the range of int.
    if (ec != std::errc() || end != rest.data() + rest.size() || delta > (1LL << 40)) {
      return std::nullopt;
    }
    const long long level = b.level + (negative ? -delta : delta);
    if (level < std::numeric_limits<int>::min() || level > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<LogLevel>(static_cast<int>(level));
  }
  return std::nullopt;
}

}  // namespace

Result<Record> ParseTextLine(std::string_view line) {
  // The newline is dropped first so that neither the error text nor the last value includes it.
  if (line.ends_with('\n')) line.remove_suffix(1);
  const Error bad("parse log line: not a text-form record: " + QuoteWithEscapes(line));
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = line;
  while (!rest.empty()) {
    // Whether the key was quoted is noted before TakeToken consumes it, because a quoted key may
    // be empty or hold blanks while a bare key may not.
    const bool quoted_key = rest[0] == '"';
    auto key = TakeToken(rest, '=');
    if (!key || rest.empty() || rest[0] != '=') return bad;
    if (!quoted_key && (key->empty() || key->find(' ') != std::string::npos)) return bad;
    rest.remove_prefix(1);
    auto value = TakeToken(rest, ' ');
    if (!value) return bad;
    pairs.emplace_back(std::move(*key), std::move(*value));
    // Pairs are separated by exactly one blank, and anything else after a value fails the line.
    if (!rest.empty()) {
      if (rest[0] != ' ') return bad;
      rest.remove_prefix(1);
    }
  }
  // The first three pairs must be time, level and msg in that order; any further pairs become
  // attributes.
  if (pairs.size() < 3 || pairs[0].first != "time" || pairs[1].first != "level" ||
      pairs[2].first != "msg") {
    return bad;
  }
  auto time = ParseRfc3339Millis(pairs[0].second);
  auto level = ParseLevel(pairs[1].second);
  if (!time || !level) return bad;
  Record record;
  record.time = *time;
  record.level = *level;
  record.message = std::move(pairs[2].second);
  for (std::size_t i = 3; i < pairs.size(); ++i) {
    // Every attribute value comes back as a string, because the line form keeps no type.
    record.attrs.push_back(Attr{std::move(pairs[i].first), LogValue(std::move(pairs[i].second))});
  }
  return record;
}

StreamSink::StreamSink(LogFormat format, std::FILE* out) : format_(format), out_(out) {}

void StreamSink::Write(const Record& record) {
  // Formatting happens before the lock is taken, so only the write and the flush are serialized,
  // and two threads writing through this sink do not interleave their lines.
  const std::string line = FormatRecord(record, format_);
  std::lock_guard<std::mutex> lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void CaptureSink::Write(const Record& record) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back(record);
}

std::vector<Record> CaptureSink::Records() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // writing.
  return records_;
}

std::vector<Record> CaptureSink::Find(std::string_view message) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Record> out;
  for (const Record& r : records_) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

std::string CaptureSink::Dump() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  // UTC time keeps the dump the same in every time zone.
  for (const Record& r : records_) out.append(FormatRecord(r, LogFormat::kText, false));
  return out;
}

void CaptureSink::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  records_.clear();
}

Logger::Logger() : sink_(std::make_shared<StreamSink>(LogFormat::kDefault, stderr)) {}

Logger::Logger(std::shared_ptr<LogSink> sink, LogLevel min_level)
    : sink_(std::move(sink)), min_level_(min_level) {}

void Logger::Log(LogLevel level, std::string_view message,
                 std::initializer_list<Attr> attrs) const {
  // The level and the sink are checked before the list is copied into a vector, so a dropped
  // record costs no allocation.
  if (!Enabled(level) || sink_ == nullptr) return;
  Log(level, message, std::vector<Attr>(attrs));
}

void Logger::Log(LogLevel level, std::string_view message, std::vector<Attr> attrs) const {
  if (!Enabled(level) || sink_ == nullptr) return;
  try {
    Record record;
    record.time = std::chrono::system_clock::now();
    record.level = level;
    record.message = std::string(message);
    // The logger's own attributes go first, followed by the call's, which are moved out of the
    // vector passed by value.
    record.attrs.reserve(attrs_.size() + attrs.size());
    record.attrs.insert(record.attrs.end(), attrs_.begin(), attrs_.end());
    for (Attr& a : attrs) record.attrs.push_back(std::move(a));
    sink_->Write(record);
  } catch (...) {
    // A log line is never worth a failure of the work that wrote it.
  }
}

Logger Logger::With(std::vector<Attr> attrs) const {
  // The copy shares the same sink and level and only its attribute list grows, so the original
  // logger is unchanged.
  Logger out = *this;
  out.attrs_.insert(out.attrs_.end(), std::make_move_iterator(attrs.begin()),
                    std::make_move_iterator(attrs.end()));
  return out;
}

Logger NewTextLogger(std::FILE* out) {
  return Logger(std::make_shared<StreamSink>(LogFormat::kText, out), LogLevel::kInfo);
}

Logger DefaultLogger() {
  DefaultState& s = Default();
  std::lock_guard<std::mutex> lock(s.mu);
  // The copy is made under the mutex, so it never sees a logger that SetDefaultLogger is halfway
  // through assigning.
  return s.logger;
}

void SetDefaultLogger(Logger logger) {
  DefaultState& s = Default();
  std::lock_guard<std::mutex> lock(s.mu);
  s.logger = std::move(logger);
}

// sink_ is declared before previous_, so the capture sink exists before the old default is saved,
// and the new logger is installed only after both are set.
ScopedCaptureLog::ScopedCaptureLog()
    : sink_(std::make_shared<CaptureSink>()), previous_(DefaultLogger()) {
  SetDefaultLogger(logger());
}

// Restores the logger seen at construction, so overlapping scopes restore the right default only
// when they end in the reverse order of their creation.
ScopedCaptureLog::~ScopedCaptureLog() { SetDefaultLogger(previous_); }

// Each call builds a new Logger over the same capture sink, at Debug, so every standard level is
// kept.
Logger ScopedCaptureLog::logger() const { return Logger(sink_, LogLevel::kDebug); }

}  // namespace veskar::platform
