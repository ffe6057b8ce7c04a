/*
 * Serves POST /api/bug-report. The handler checks the method, then that a reporter exists and is
 * enabled, then the gate, then the per-address limiter, and only then reads and decodes the
 * report. It cuts the title and body to their limits and hands an Issue to the reporter.
 * DecodeReport pulls the seven text members from the first JSON value. FirstRunes cuts text by
 * code points rather than bytes. BuildIssueBody appends the context lines under the report. A
 * failed create is logged and answered 502; a created issue answers 201 with its URL and number.
 */
#include <string>
#include <utility>

#include "platform/json.h"
#include "platform/text.h"
#include "services/native/handler/handlers.h"
#include "services/native/handler/handlers_internal.h"
#include "services/native/handler/json_body.h"

namespace veskar::native::handler {
namespace {

// Appended after a body cut to kBodyRunes so the reader sees that text is missing. The mark is not
// counted against that limit.
constexpr std::string_view kTruncatedMark = "\n\n_[truncated]_";

// Reads the report's members; a member that is not a text is refused.
platform::Result<BugReportRequest> DecodeReport(std::string_view body) {
  auto j = DecodeFirstValue(body);
  if (!j) return j.error();
  BugReportRequest req;
  struct Field {
    std::string_view key;
    std::string* into;
  };
  // Each entry binds a JSON key to the member it fills. GetString's error on a member that is not
  // a text ends the decode, so one bad member refuses the whole report.
  const Field fields[] = {{"title", &req.title},
                          {"body", &req.body},
                          {"category", &req.category},
                          {"surface", &req.surface},
                          {"appVersion", &req.app_version},
                          {"inferenceMode", &req.inference_mode},
                          {"answerRef", &req.answer_ref}};
  for (const Field& f : fields) {
    auto value = platform::GetString(*j, f.key);
    if (!value) return value.error();
    *f.into = std::move(*value);
  }
  return req;
}

}  // namespace

std::string FirstRunes(std::string_view s, std::size_t n) {
  // A text within the limit is returned unchanged, invalid bytes included. Only a longer one is
  // rebuilt rune by rune.
  if (platform::RuneCount(s) <= n) return std::string(s);
  std::string out;
  // `taken` counts code points, not bytes: n = 2 on "héllo" takes 'h' (1 byte) and 'é' (2 bytes),
  // giving 3 bytes.
  for (std::size_t taken = 0; taken < n && !s.empty(); ++taken) {
    platform::DecodedRune r = platform::DecodeRune(s);
    platform::AppendRune(out, r.rune);
    s.remove_prefix(r.size);
  }
  return out;
}

std::string BuildIssueBody(std::string_view body, const BugReportRequest& req) {
  std::string out(body);
  out += "\n\n---\n";
  out += "- surface: `" + FirstRunes(req.surface, kSurfaceRunes) + "`\n";
  out += "- version: `" + FirstRunes(req.app_version, kVersionRunes) + "`\n";
  // Surface and version always get a line, even when empty (backticks around nothing). These two
  // optional values get none when empty.
  if (!req.inference_mode.empty()) {
    out += "- inference: `" + FirstRunes(req.inference_mode, kInferenceRunes) + "`\n";
  }
  if (!req.answer_ref.empty()) {
    out += "- answer-ref: `" + FirstRunes(req.answer_ref, kAnswerRefRunes) + "`\n";
  }
  return out;
}

void Handlers::BugReport(web::Request& r, web::ResponseWriter& w) const {
  if (r.method != "POST") {
    web::ReplyError(w, 405, "method not allowed");
    return;
  }
  // Before the gate: without a reporter nobody can file, signed in or not.
  if (!Reporter || !Reporter->Enabled()) {
    web::ReplyError(w, 503, "bug reporting not configured");
    return;
  }
  if (!Gate(w, r).passed) return;
  // Before the body is read, so a report that turns out malformed still counts.
  if (!Limits.BugReport || !Limits.BugReport->Allow(r.remote_addr)) {
    web::ReplyError(w, 429, "too many reports, try later");
    return;
  }
  auto raw = web::ReadBody(r, kBugReportBodyCap);
  if (!raw) {
    web::ReplyError(w, 400, "invalid json");
    return;
  }
  auto req = DecodeReport(*raw);
  if (!req) {
    web::ReplyError(w, 400, "invalid json");
    return;
  }
  // Only the trimmed title is checked and sent, so a title of blanks alone is refused rather than
  // filed as empty.
  const std::string_view trimmed = platform::TrimSpace(req->title);
  if (trimmed.empty()) {
    web::ReplyError(w, 400, "title required");
    return;
  }
  github::Issue issue;
  issue.title = FirstRunes(trimmed, kTitleRunes);
  std::string body = std::move(req->body);
  // Measured in code points: a 60 001-rune body keeps its first 60 000 and gains the mark, while
  // one of exactly 60 000 passes unchanged.
  if (platform::RuneCount(body) > kBodyRunes) body = FirstRunes(body, kBodyRunes) + std::string(kTruncatedMark);
  // Any surface other than exactly "desktop", an empty one included, is labelled as coming from
  // the web.
  issue.labels = {"bug-report", req->surface == "desktop" ? "from:desktop" : "from:web"};
  if (req->category == "idea") issue.labels.push_back("enhancement");
  issue.body = BuildIssueBody(body, *req);

  auto created = Reporter->CreateIssue(r.ctx, issue);
  if (!created) {
    // The reporter's error goes only to the log; the caller gets a fixed text.
    Log.Warn("bug_report_create_failed", {{"error", created.error()}});
    web::ReplyError(w, 502, "could not file the report");
    return;
  }
  platform::OrderedJson reply = {{"issueUrl", created->html_url}, {"number", created->number}};
  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(201);
  (void)w.Write(platform::DumpSafe(reply) + "\n");
}

void AddBugReportRoutes(web::Router& router, std::shared_ptr<const Handlers> handlers) {
  router.Handle("POST", "/api/bug-report", [handlers](web::Request& r, web::ResponseWriter& w) {
    handlers->BugReport(r, w);
  });
}

}  // namespace veskar::native::handler
