#ifndef VESKAR_TESTS_SERVICES_NATIVE_INFERENCE_FAKE_RUNNER_H_
#define VESKAR_TESTS_SERVICES_NATIVE_INFERENCE_FAKE_RUNNER_H_

// A scripted engine for the in-process mode: each run sends the scripted events, then
// either closes its queue or, when told to hold, waits until its context ends (a run
// still thinking). It records every request and whether each run saw its context end.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "services/native/inference/chat_runner.h"

namespace veskar::native::inference::testing {

class FakeRunner final : public ChatRunner {
 public:
  struct Script {
    std::vector<StreamEvent> events{};
    bool hold_open = false;  // after the events, wait for the context instead of closing
    std::optional<platform::Error> fail{};  // RunChat itself fails
  };

  explicit FakeRunner(Script script) : script_(std::move(script)) {}
  ~FakeRunner() override {
    for (std::thread& t : workers_) t.join();
  }

  platform::Result<std::shared_ptr<StreamEventQueue>> RunChat(const platform::Context& ctx,
                                                              const ChatRequest& request) override {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    if (script_.fail) return *script_.fail;
    auto queue = std::make_shared<StreamEventQueue>(32);
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, ctx, queue] {
      for (const StreamEvent& e : script_.events) {
        if (!queue->Push(e, ctx)) break;
      }
      if (script_.hold_open) {
        std::mutex m;
        std::unique_lock l(m);
        std::condition_variable_any cv;
        cv.wait(l, ctx.StopToken(), [] { return false; });
        {
          std::lock_guard lock(mu_);
          ++cancelled_runs_;
        }
        cv_.notify_all();
      }
      queue->Close();
    });
    return queue;
  }

  std::vector<ChatRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until `n` held runs have seen their context end (false after the watchdog).
  bool WaitCancelled(int n, std::chrono::milliseconds watchdog = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, watchdog, [&] { return cancelled_runs_ >= n; });
  }

 private:
  const Script script_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ChatRequest> requests_;
  std::vector<std::thread> workers_;
  int cancelled_runs_ = 0;
};

}  // namespace veskar::native::inference::testing

#endif  // VESKAR_TESTS_SERVICES_NATIVE_INFERENCE_FAKE_RUNNER_H_
