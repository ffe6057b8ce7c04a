#include "core/tools/fit_report.h"

#include <re2/re2.h>

#include "platform/regex.h"
#include "platform/text.h"

namespace veskar::tools {
namespace {

constexpr std::string_view kDash = " \u2014 ";

// One consumer of a CPU or PG line: a quoted name, the line's count when above one,
// its load and unit, then the next consumer or the end. The name is matched lazily up
// to the first closing quote that such a tail follows, so apostrophes inside a name do
// not cut it.
const RE2& ConsumerPattern() {
  static const RE2 re(R"('(.+?)'(?: x[0-9]+)? \([0-9.]+ (?:tf|MW)\)(?:, |$))");
  return re;
}

// One name of a Remove list: quoted, with the number of its copies when above one,
// then the next name or the end; read lazily like a consumer.
const RE2& RemovedPattern() {
  static const RE2 re(R"('(.+?)'(?: x[0-9]+)?(?:, |$))");
  return re;
}

std::vector<std::string> RemoveList(std::string_view v) {
  constexpr std::string_view kRemove = "Remove: '";
  const std::size_t at = v.find(kRemove);
  if (at == std::string_view::npos || !platform::HasSuffix(v, ".")) return {};
  const std::size_t begin = at + kRemove.size() - 1;
  const std::string_view list = v.substr(begin, v.size() - 1 - begin);
  std::vector<std::string> names;
  for (const platform::RegexMatch& m : platform::FindAll(RemovedPattern(), list)) {
    names.emplace_back(m.Group(list, 1));
  }
  return names;
}

std::vector<std::string> Consumers(std::string_view v) {
  constexpr std::string_view kTop = "Top consumers: ";
  constexpr std::string_view kTail = ". Remove or downgrade one of these.";
  const std::size_t at = v.find(kTop);
  if (at == std::string_view::npos || !platform::HasSuffix(v, kTail)) return {};
  const std::size_t begin = at + kTop.size();
  if (begin > v.size() - kTail.size()) return {};
  const std::string_view list = v.substr(begin, v.size() - kTail.size() - begin);
  std::vector<std::string> names;
  for (const platform::RegexMatch& m : platform::FindAll(ConsumerPattern(), list)) {
    names.emplace_back(m.Group(list, 1));
  }
  return names;
}

// The text between the first `before` and the next `after`.
std::vector<std::string> Between(std::string_view v, std::string_view before,
                                 std::string_view after) {
  const std::size_t at = v.find(before);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + before.size();
  const std::size_t end = v.find(after, begin);
  if (end == std::string_view::npos) return {};
  return {std::string(v.substr(begin, end - begin))};
}

}  // namespace

ValidatorReport ReadValidatorReport(std::string_view report) {
  ValidatorReport out;
  const std::vector<std::string_view> lines = platform::SplitLines(report);
  const std::string_view first = lines.front();
  if (platform::HasPrefix(first, kReportValidPrefix)) {
    out.status = ReportStatus::kValid;
    out.ship_name = std::string(first.substr(kReportValidPrefix.size()));
    return out;
  }
  if (!platform::HasPrefix(first, kReportInvalidPrefix)) return out;

  out.status = ReportStatus::kInvalid;
  std::string_view rest = first.substr(kReportInvalidPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    out.declared_count = out.declared_count * 10 + static_cast<std::size_t>(rest[digits] - '0');
    ++digits;
  }
  if (std::size_t dash = rest.find(kDash); dash != std::string_view::npos) {
    out.ship_name = std::string(rest.substr(dash + kDash.size()));
  }

  std::size_t i = 1;
  while (i < lines.size() && lines[i] != kReportViolationsLine) ++i;
  for (++i; i < lines.size() && platform::HasPrefix(lines[i], kReportBullet); ++i) {
    out.violations.emplace_back(lines[i].substr(kReportBullet.size()));
  }
  return out;
}

bool ReportIsValid(std::string_view report) {
  return ReadValidatorReport(report).status == ReportStatus::kValid;
}

std::vector<std::string> QuotedNames(std::string_view v) {
  // Told apart by their leading words: names come later in every form.
  for (std::string_view lead :
       {"hi slots over: ", "mid slots over: ", "low slots over: ", "rig slots over: ",
        "turret hardpoints over: ", "launcher hardpoints over: ", "calibration over by "}) {
    if (platform::HasPrefix(v, lead)) return RemoveList(v);
  }
  if (platform::HasPrefix(v, "CPU over by ") || platform::HasPrefix(v, "PG over by ")) {
    return Consumers(v);
  }
  if (platform::HasPrefix(v, "only ")) {
    return Between(v, " module(s) of '", "' (or same group) can be fitted; ");
  }
  if (!platform::HasPrefix(v, "'")) return {};
  constexpr std::string_view kRigTail = "' is a rig of another size than the hull's";
  if (platform::HasSuffix(v, kRigTail)) {
    return {std::string(v.substr(1, v.size() - 1 - kRigTail.size()))};
  }
  return Between(v, "'", "' cannot be fitted to ");
}

}  // namespace veskar::tools
