/*
 * Tests the logging layer. FormatRecord renders a Record either as a key=value text line or as a
 * default line with a slash-separated date, and ParseTextLine reads the text form back. LevelName
 * and FormatDuration render levels and durations, and Logger drops records below its level before
 * passing the rest to a LogSink. Records are built at a fixed UTC time so lines compare exactly.
 * CaptureSink keeps records in memory and StreamSink writes lines to a FILE. The default-logger
 * tests replace the process-wide logger and always restore the previous one, so later tests keep
 * theirs.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace veskar::platform {
namespace {

using namespace std::chrono_literals;

// 2026-12-15 06:35:44.123 UTC plus 0.9 ms, which the line form truncates away.
std::chrono::system_clock::time_point FixedTime() {
  using namespace std::chrono;
  // The 900 microseconds lie below millisecond precision, so the text form must truncate rather
  // than round to print .123.
  return sys_days(year(2026) / 12 / 15) + 6h + 35min + 44s + 123ms + 900us;
}

// Every test that compares formatted output relies on this fixed time.
Record MakeRecord(LogLevel level, std::string message, std::vector<Attr> attrs) {
  Record r;
  r.time = FixedTime();
  r.level = level;
  r.message = std::move(message);
  r.attrs = std::move(attrs);
  return r;
}

// The text form writes time with milliseconds and a Z suffix, plus level= and msg= keys. The
// default form writes a slash date with whole seconds and a bare level and message. The false
// argument asks for UTC rather than local time.
TEST(FormatRecordTest, WritesBothLineForms) {
  const Record r =
      MakeRecord(LogLevel::kInfo, "chat_dispatch", {{"mode", "cloud"}, {"messages", 3}});
  EXPECT_EQ(FormatRecord(r, LogFormat::kText, false),
            "time=2026-12-15T06:35:44.123Z level=INFO msg=chat_dispatch mode=cloud messages=3\n");
  EXPECT_EQ(FormatRecord(r, LogFormat::kDefault, false),
            "2026/12/15 06:35:44 INFO chat_dispatch mode=cloud messages=3\n");
}

TEST(FormatRecordTest, QuotesOnlyTextsThatNeedIt) {
  struct Case {
    LogValue value;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\path)", R"(C:\path)"},  // a backslash alone needs no quotes
      {"tab\there", R"("tab\there")"},
      {"line\n", R"("line\n")"},
      {"\x7f", "\x7f"},  // DEL alone needs no quotes
      {"\xC3\xA9\xE2\x80\x94", "\xC3\xA9\xE2\x80\x94"},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xFF", R"("\xff")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"http://127.0.0.1:11434/api?x=1", R"("http://127.0.0.1:11434/api?x=1")"},
      {std::int64_t{-5}, "-5"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1e6, "1e+06"},
      {0.5, "0.5"},
      {true, "true"},
      {1500ms, "1.5s"},
      {Error("engine: no user message in request"), R"("engine: no user message in request")"},
      {Error("boom"), "boom"},
  };
  for (const Case& c : cases) {
    const Record r = MakeRecord(LogLevel::kWarn, "m", {{"k", c.value}});
    EXPECT_EQ(FormatRecord(r, LogFormat::kText, false),
              "time=2026-12-15T06:35:44.123Z level=WARN msg=m k=" + std::string(c.want) + "\n")
        << QuoteWithEscapes(c.value.String());
  }
}

// The text form quotes the message because it contains a blank, while the default form leaves it
// bare. A key containing a blank is quoted in both forms.
TEST(FormatRecordTest, QuotesMessageAndKeysOnlyInTheTextForm) {
  const Record r = MakeRecord(LogLevel::kError, "engine: tool_executed", {{"a key", "v"}});
  EXPECT_EQ(FormatRecord(r, LogFormat::kText, false),
            R"(time=2026-12-15T06:35:44.123Z level=ERROR msg="engine: tool_executed" "a key"=v)"
            "\n");
  EXPECT_EQ(FormatRecord(r, LogFormat::kDefault, false),
            "2026/12/15 06:35:44 ERROR engine: tool_executed \"a key\"=v\n");
}

// Sets TZ to a POSIX zone five and a half hours ahead so local output is known without zone files.
// The previous TZ is put back, or removed, before any assertion runs, so a failed check cannot
// leak the zone into later tests. Local text then ends in +05:30 instead of Z, and both forms show
// the clock shifted by 5h30m.
TEST(FormatRecordTest, LocalTimeCarriesTheZoneOffset) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "IST-5:30", 1);  // POSIX form: needs no zone files
  tzset();
  const Record r = MakeRecord(LogLevel::kInfo, "x", {});
  const std::string text = FormatRecord(r, LogFormat::kText, true);
  const std::string log = FormatRecord(r, LogFormat::kDefault, true);
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(text, "time=2026-12-15T12:05:44.123+05:30 level=INFO msg=x\n");
  EXPECT_EQ(log, "2026/12/15 12:05:44 INFO x\n");
}

TEST(ParseTextLineTest, ReadsBackWhatTheTextFormWrites) {
  // Level 2 has no name of its own and is written as an offset, so the round trip covers offset
  // syntax. The error, the empty value and the odd key exercise quoting and escapes.
  const Record r = MakeRecord(static_cast<LogLevel>(2), "engine: tool_executed",
                              {{"tool", "get_market_price"},
                               {"err", Error("tool error: \"x\" = y\n")},
                               {"empty", ""},
                               {"n", 42},
                               {"odd key", "\xC2\xA0\xFF"}});
  // Both the UTC and local forms must parse back to the same instant.
  for (bool local : {false, true}) {
    auto parsed = ParseTextLine(FormatRecord(r, LogFormat::kText, local));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    // The parsed time equals the record time cut to milliseconds, because the line drops anything
    // finer.
    EXPECT_EQ(parsed->time, std::chrono::time_point_cast<std::chrono::milliseconds>(r.time));
    EXPECT_EQ(parsed->level, r.level);
    EXPECT_EQ(parsed->message, r.message);
    ASSERT_EQ(parsed->attrs.size(), r.attrs.size());
    for (std::size_t i = 0; i < r.attrs.size(); ++i) {
      EXPECT_EQ(parsed->attrs[i].key, r.attrs[i].key);
      // Values come back as text, so they are compared through String rather than by their
      // original type.
      EXPECT_EQ(parsed->attrs[i].value.String(), r.attrs[i].value.String());
    }
  }
}

// Each line must be refused: the default form, a missing time, an unknown level, an unterminated
// quote, a doubled blank, or a key without a value. Calendar fields, hours, minutes or zone
// offsets out of range are refused, as are years the clock cannot represent. Level offsets that
// are not a plain signed number, or that push the level past the range of int, fail too.
TEST(ParseTextLineTest, RefusesOtherLines) {
  const std::string_view bad[] = {
      "",
      "2026/12/15 06:35:44 INFO chat_dispatch",
      "level=INFO msg=x",
      "time=2026-12-15T06:35:44.123Z level=LOUD msg=x",
      "time=yesterday level=INFO msg=x",
      R"(time=2026-12-15T06:35:44.123Z level=INFO msg="unterminated)",
      "time=2026-12-15T06:35:44.123Z level=INFO msg=x  double=blank",
      "time=2026-12-15T06:35:44.123Z level=INFO msg=x novalue",
      // Dates and times no writer produces, and years the clock cannot hold.
      "time=2026-13-15T06:35:44.123Z level=INFO msg=x",
      "time=2026-02-30T06:35:44.123Z level=INFO msg=x",
      "time=2026-12-15T24:00:00.000Z level=INFO msg=x",
      "time=2026-12-15T06:-5:44.123Z level=INFO msg=x",
      "time=2026-12-15T06:35:44.123+25:00 level=INFO msg=x",
      "time=9999-12-31T23:59:59.999Z level=INFO msg=x",
      "time=1000-01-01T00:00:00.000Z level=INFO msg=x",
      // Level offsets that are not a signed number, or leave the range of a level.
      "time=2026-12-15T06:35:44.123Z level=INFO2 msg=x",
      "time=2026-12-15T06:35:44.123Z level=INFO+ msg=x",
      "time=2026-12-15T06:35:44.123Z level=INFO--2 msg=x",
      "time=2026-12-15T06:35:44.123Z level=INFO+2x msg=x",
      "time=2026-12-15T06:35:44.123Z level=ERROR+2147483647 msg=x",
      "time=2026-12-15T06:35:44.123Z level=DEBUG-99999999999999999999 msg=x",
  };
  for (std::string_view line : bad) EXPECT_FALSE(ParseTextLine(line).ok()) << line;
}

TEST(ParseTextLineTest, ReadsTheEdgesOfWhatIsWritten) {
  // Levels at both ends of int, plus negative and positive offsets, survive a write and read back.
  // The refused ERROR+2147483647 shows that an offset whose sum leaves that range fails.
  for (int level : {-2147483647 - 1, -5, 3, 9, 2147483647}) {
    Record r = MakeRecord(static_cast<LogLevel>(level), "x", {});
    auto parsed = ParseTextLine(FormatRecord(r, LogFormat::kText, false));
    ASSERT_TRUE(parsed.ok()) << level;
    EXPECT_EQ(static_cast<int>(parsed->level), level);
  }
  // A seconds field of 60 is accepted.
  auto leap = ParseTextLine("time=2016-12-31T23:59:60.000Z level=INFO msg=x");
  ASSERT_TRUE(leap.ok());
  auto feb29 = ParseTextLine("time=2024-02-29T00:00:00.000-01:30 level=INFO msg=x");
  ASSERT_TRUE(feb29.ok());
  // The offset -01:30 means local time trails UTC, so 90 minutes are added to reach the UTC
  // instant.
  EXPECT_EQ(feb29->time, std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) +
                             std::chrono::minutes(90));
}

// Named levels are 4 apart, from DEBUG at -4 up to ERROR at 8. Any other value is written as the
// next named level at or below it plus the gap, so 5 is WARN+1 and 12 is ERROR+4. Values below
// DEBUG use a negative offset, so -6 is DEBUG-2.
TEST(LevelNameTest, NamesLevelsAndOffsetsFromTheLevelBelow) {
  struct Case {
    int level;
    std::string_view want;
  };
  const Case cases[] = {{-4, "DEBUG"}, {0, "INFO"},     {4, "WARN"},     {8, "ERROR"},
                        {2, "INFO+2"}, {-6, "DEBUG-2"}, {12, "ERROR+4"}, {5, "WARN+1"}};
  for (const Case& c : cases) EXPECT_EQ(LevelName(static_cast<LogLevel>(c.level)), c.want);
}

// Under one second, the largest fitting unit among nanoseconds, microseconds and milliseconds is
// used. From one second up, the form is hours, minutes and seconds with trailing fractional zeros
// trimmed, so 1h+1min+1001ms gives 1h1m1.001s. Zero prints as 0s, and the int64 minimum formats
// correctly even though its negation does not fit in int64.
TEST(FormatDurationTest, UsesHoursMinutesAndTrimmedSeconds) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string_view want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1\xC2\xB5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {1ms, "1ms"},
      {100ms, "100ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {3600s, "1h0m0s"},
      {1h + 1min + 1001ms, "1h1m1.001s"},
      {-2s, "-2s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

// Debug falls below kInfo and never reaches the sink. Find returns nullptr for an absent key and a
// pointer to the value otherwise.
TEST(LoggerTest, DropsRecordsBelowItsLevel) {
  auto sink = std::make_shared<CaptureSink>();
  Logger logger(sink, LogLevel::kInfo);
  logger.Debug("hidden");
  logger.Info("shown", {{"k", "v"}});
  logger.Error("failed", {{"err", Error("x: y")}});
  const auto records = sink->Records();
  ASSERT_EQ(records.size(), 2u) << sink->Dump();
  EXPECT_EQ(records[0].message, "shown");
  EXPECT_EQ(records[0].level, LogLevel::kInfo);
  ASSERT_NE(records[0].Find("k"), nullptr);
  EXPECT_EQ(records[0].Find("k")->String(), "v");
  EXPECT_EQ(records[0].Find("nope"), nullptr);
  EXPECT_EQ(records[1].Find("err")->String(), "x: y");
  EXPECT_FALSE(sink->Has("hidden"));
}

// With returns a new logger whose attributes come before each call's own attributes. The base
// logger it came from stays unchanged.
TEST(LoggerTest, WithPutsItsAttributesFirst) {
  auto sink = std::make_shared<CaptureSink>();
  Logger base(sink);
  Logger scoped = base.With({{"request_id", "r1"}});
  scoped.Warn("chat_ssrf_blocked", {{"url", "http://example.com"}});
  base.Info("plain");
  const auto records = sink->Records();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].attrs.size(), 2u);
  EXPECT_EQ(records[0].attrs[0].key, "request_id");
  EXPECT_EQ(records[0].attrs[1].key, "url");
  EXPECT_TRUE(records[1].attrs.empty());
}

// An exception thrown by the sink is caught inside Logger, so logging never throws into the
// caller.
TEST(LoggerTest, ThrowingSinkNeverReachesTheCaller) {
  struct ThrowingSink : LogSink {
    void Write(const Record&) override { throw std::runtime_error("disk full"); }
  };
  Logger logger(std::make_shared<ThrowingSink>());
  EXPECT_NO_THROW(logger.Info("x"));
}

// Eight threads write 200 lines each through one StreamSink. The 300-byte pad makes each line
// long, so any interleaving of partial writes would show up as a line missing its expected prefix
// or suffix, or as a wrong line count.
TEST(StreamSinkTest, EachRecordIsOneWholeLineAcrossThreads) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Logger logger(std::make_shared<StreamSink>(LogFormat::kText, out));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  const std::string long_value(300, 'x');  // lines longer than one stdio buffer chunk
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          logger.Info("tick", {{"thread", t}, {"i", i}, {"pad", long_value}});
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  std::rewind(out);
  std::string all;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) all.append(buf, n);
  std::fclose(out);

  // The output ends in a newline, so Split leaves an empty last piece, which is checked and
  // dropped before counting.
  std::vector<std::string_view> lines = Split(all, "\n");
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (std::string_view line : lines) {
    ASSERT_TRUE(HasPrefix(line, "time=")) << line;
    ASSERT_TRUE(Contains(line, " level=INFO msg=tick thread=")) << line;
    ASSERT_TRUE(HasSuffix(line, " pad=" + long_value)) << line;
  }
}

// ScopedCaptureLog installs a capture logger that also keeps Debug records, and puts the previous
// default back when it leaves scope. The outer sink therefore sees only the record made
// afterwards.
TEST(DefaultLoggerTest, ScopedCaptureReplacesAndRestoresTheDefault) {
  auto outer = std::make_shared<CaptureSink>();
  const Logger before = DefaultLogger();
  SetDefaultLogger(Logger(outer));
  {
    ScopedCaptureLog capture;
    DefaultLogger().Debug("fit_repair_skipped", {{"reason", "no fit"}});
    DefaultLogger().Info("fit_repair_deterministic_ok");
    EXPECT_TRUE(capture.sink().Has("fit_repair_skipped"));  // tests see Debug too
    EXPECT_EQ(capture.sink().Find("fit_repair_deterministic_ok").size(), 1u);
  }
  DefaultLogger().Info("after");
  EXPECT_TRUE(outer->Has("after"));
  EXPECT_FALSE(outer->Has("fit_repair_skipped"));
  // Restores the logger found at the start so later tests are unaffected.
  SetDefaultLogger(before);
}

TEST(DefaultLoggerTest, WritesTheDefaultFormToItsSink) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const Logger before = DefaultLogger();
  SetDefaultLogger(Logger(std::make_shared<StreamSink>(LogFormat::kDefault, out)));
  DefaultLogger().Warn("engine: tool_executed", {{"tool", "get_market_price"}});
  // The default is restored straight after the one write, so later logging does not reach this
  // temporary file.
  SetDefaultLogger(before);
  std::rewind(out);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  // The record carries the current time, so only the separators at fixed positions and the text
  // after the 19-character timestamp are checked.
  const std::string line(buf, n);
  // "YYYY/MM/DD HH:MM:SS " then the rest.
  ASSERT_GT(line.size(), 20u);
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[7], '/');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line.substr(19), " WARN engine: tool_executed tool=get_market_price\n");
}

}  // namespace
}  // namespace veskar::platform
