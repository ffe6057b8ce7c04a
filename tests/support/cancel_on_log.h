#ifndef VESKAR_TESTS_SUPPORT_CANCEL_ON_LOG_H_
#define VESKAR_TESTS_SUPPORT_CANCEL_ON_LOG_H_

// Ends a context when one of the given events is logged, as a client that leaves at that
// moment of the work, and keeps the messages of every record. Installed as the default
// logger for its lifetime:
//
//   auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
//   testing::CancelOnLog on_edit(cancel, {"fit_repair_max_group_removal"});
//   Work(ctx);
//   EXPECT_EQ(on_edit.Count("fit_repair_max_group_removal"), 1u);

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/log.h"

namespace veskar::testing {

class CancelOnLog {
 public:
  CancelOnLog(platform::CancelFunc cancel, std::vector<std::string> events)
      : sink_(std::make_shared<Sink>(std::move(cancel), std::move(events))),
        previous_(platform::DefaultLogger()) {
    platform::SetDefaultLogger(platform::Logger(sink_));
  }
  ~CancelOnLog() { platform::SetDefaultLogger(previous_); }
  CancelOnLog(const CancelOnLog&) = delete;
  CancelOnLog& operator=(const CancelOnLog&) = delete;

  // The messages logged so far, in order.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(sink_->mu);
    return sink_->messages;
  }
  std::size_t Count(const std::string& message) const {
    const std::vector<std::string> all = Messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }

 private:
  struct Sink : platform::LogSink {
    Sink(platform::CancelFunc c, std::vector<std::string> e)
        : cancel(std::move(c)), events(std::move(e)) {}
    void Write(const platform::Record& record) override {
      {
        std::lock_guard lock(mu);
        messages.push_back(record.message);
      }
      if (std::find(events.begin(), events.end(), record.message) != events.end()) cancel();
    }
    platform::CancelFunc cancel;
    std::vector<std::string> events;
    mutable std::mutex mu;
    std::vector<std::string> messages;
  };
  std::shared_ptr<Sink> sink_;
  platform::Logger previous_;
};

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_CANCEL_ON_LOG_H_
