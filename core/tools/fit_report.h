#ifndef VESKAR_CORE_TOOLS_FIT_REPORT_H_
#define VESKAR_CORE_TOOLS_FIT_REPORT_H_

// The fitting validator's report as its readers see it. The validator writes it and the
// answer guards parse it back, so the fixed pieces both sides rely on live here, next to
// the one reading of them.
//
// The report's first line decides: "STATUS: VALID — <ship>" or "STATUS: INVALID (<n>
// violation(s)) — <ship>". Anything else (the validator's whole-answer texts, an empty
// text) is no report at all. Nothing below the first line changes the verdict, because
// module and ship names are echoed as written and may hold any words.
//
// Violations follow a line "VIOLATIONS:", one per line, each after "• ". Names inside
// them stand between apostrophes without escaping (many real names hold apostrophes),
// so QuotedNames reads each violation form by its fixed words around the names.
//
// Pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::tools {

inline constexpr std::string_view kReportValidPrefix = "STATUS: VALID \u2014 ";
inline constexpr std::string_view kReportInvalidPrefix = "STATUS: INVALID (";
inline constexpr std::string_view kReportViolationsLine = "VIOLATIONS:";
inline constexpr std::string_view kReportBullet = "\u2022 ";

enum class ReportStatus {
  kValid,
  kInvalid,
  kNotAReport,  // a whole-answer text such as "Could not resolve ship ..."
};

struct ValidatorReport {
  ReportStatus status = ReportStatus::kNotAReport;
  std::string ship_name;                // from the first line; empty when no report
  std::size_t declared_count = 0;       // the "(n violation(s))" of an invalid report
  std::vector<std::string> violations;  // the texts after the bullets, in report order
};

ValidatorReport ReadValidatorReport(std::string_view report);

// True only when the first line starts "STATUS: VALID — ".
bool ReportIsValid(std::string_view report);

// The module names a violation quotes, in order, each read whole: the Remove list of a
// slot or hardpoint line, the top consumers of a CPU or PG line, the first name of a
// group-limit line, the Remove list of a calibration line, and the name of a rig-size or
// hull-lock line. A line of several copies stands once, its count after the quote
// ("'Large Shield Extender II' x2"); the names come back without counts. Empty for the
// other lines (unknown and alpha-clone names are listed unquoted).
std::vector<std::string> QuotedNames(std::string_view violation);

}  // namespace veskar::tools

#endif  // VESKAR_CORE_TOOLS_FIT_REPORT_H_
