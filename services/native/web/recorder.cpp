/*
 * Records a handler's response in memory. One mutex guards all recorder state except
 * pending_headers_, and the condition variable wakes WaitDelivered whenever delivered_, finished_,
 * gone_ or broken_ changes. Writing the status takes a snapshot of the pending headers, so header
 * edits made afterwards never reach sent_headers(). Serve connects the request's context to
 * Disconnect and ends that context after Finish.
 */
#include "services/native/web/recorder.h"

#include <utility>

namespace veskar::native::web {

void ResponseRecorder::WriteHeaderLocked(int status) {
  // A status of 0 means none has been written yet. The first status wins, and sent_ is copied from
  // the pending headers only at that moment.
  if (status_ != 0) return;
  status_ = status;
  sent_ = pending_headers_;
}

void ResponseRecorder::WriteHeader(int status) {
  std::lock_guard lock(mu_);
  WriteHeaderLocked(status);
}

bool ResponseRecorder::HeaderWritten() const {
  std::lock_guard lock(mu_);
  return status_ != 0;
}

bool ResponseRecorder::Abort() {
  {
    std::lock_guard lock(mu_);
    // A rollback is possible only before any flush or Finish. In that state delivered_ is still 0,
    // so no waiter needs waking. The rollback resets the status, sent headers and body, but
    // pending_headers_ stays for the handler to amend.
    if (flushes_ == 0 && !finished_ && !gone_ && !broken_) {
      status_ = 0;
      sent_ = HeaderMap();
      body_.clear();
      return true;
    }
    broken_ = true;
  }
  cv_.notify_all();
  return false;
}

platform::Status ResponseRecorder::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // The status is recorded before the failure checks, so even a failing write leaves status 200
  // when none was set.
  WriteHeaderLocked(200);
  if (broken_) return platform::Error("write: response aborted", platform::ErrorKind::kTransport);
  if (gone_) return platform::Error("write: caller went away", platform::ErrorKind::kTransport);
  body_.append(bytes);
  return {};
}

platform::Status ResponseRecorder::Flush() {
  {
    std::lock_guard lock(mu_);
    WriteHeaderLocked(200);
    if (broken_) return platform::Error("flush: response aborted", platform::ErrorKind::kTransport);
    if (gone_) return platform::Error("flush: caller went away", platform::ErrorKind::kTransport);
    // A flush delivers everything written so far.
    delivered_ = body_.size();
    ++flushes_;
  }
  cv_.notify_all();
  return {};
}

void ResponseRecorder::Disconnect() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    // This guard makes the callback run once. The callback is called after the lock is released,
    // so it may call recorder methods without blocking on mu_.
    if (gone_) return;
    gone_ = true;
    callback = std::move(on_disconnect_);
  }
  cv_.notify_all();
  if (callback) callback();
}

void ResponseRecorder::OnDisconnect(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  on_disconnect_ = std::move(callback);
}

void ResponseRecorder::Finish() {
  {
    std::lock_guard lock(mu_);
    WriteHeaderLocked(200);
    // After Disconnect or a broken Abort, unflushed bytes are never counted as delivered.
    if (!gone_ && !broken_) delivered_ = body_.size();
    finished_ = true;
  }
  cv_.notify_all();
}

int ResponseRecorder::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

HeaderMap ResponseRecorder::sent_headers() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::string ResponseRecorder::body() const {
  std::lock_guard lock(mu_);
  return body_;
}

std::string ResponseRecorder::delivered() const {
  std::lock_guard lock(mu_);
  return body_.substr(0, delivered_);
}

std::size_t ResponseRecorder::flushes() const {
  std::lock_guard lock(mu_);
  return flushes_;
}

bool ResponseRecorder::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

bool ResponseRecorder::broken() const {
  std::lock_guard lock(mu_);
  return broken_;
}

bool ResponseRecorder::WaitDelivered(const std::function<bool(std::string_view)>& ready,
                                     std::chrono::milliseconds watchdog) const {
  std::unique_lock lock(mu_);
  // The wait also ends when the exchange finishes, disconnects or breaks. The final re-check of
  // `ready` then makes the result false unless the delivered bytes actually satisfy it.
  return cv_.wait_for(lock, watchdog, [&] {
    return finished_ || gone_ || broken_ || ready(std::string_view(body_).substr(0, delivered_));
  }) && ready(std::string_view(body_).substr(0, delivered_));
}

void Serve(const std::function<void(Request&, ResponseWriter&)>& handler, Request& request,
           ResponseRecorder& recorder) {
  // The request gets a cancelable child context, which Disconnect cancels. After the handler
  // returns, Finish runs first, and then the context is ended.
  auto [ctx, cancel] = platform::WithCancel(request.ctx);
  request.ctx = ctx;
  recorder.OnDisconnect(cancel);
  handler(request, recorder);
  recorder.Finish();
  cancel();
}

}  // namespace veskar::native::web
