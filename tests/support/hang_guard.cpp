#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace veskar::testing {
namespace {

class HangGuard : public ::testing::EmptyTestEventListener {
 public:
  explicit HangGuard(std::chrono::seconds bound) : bound_(bound) {}
  ~HangGuard() override { Stop(); }

  void OnTestStart(const ::testing::TestInfo& test) override {
    Stop();
    std::lock_guard lock(mu_);
    ended_ = false;
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    watcher_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (done_.wait_for(lock, bound_, [this] { return ended_; })) return;
      std::fprintf(stderr, "\n%s did not end within %lld s: a wait in it never ended\n",
                   name_.c_str(), static_cast<long long>(bound_.count()));
      std::fflush(stderr);
      _exit(1);
    });
  }
  void OnTestEnd(const ::testing::TestInfo&) override { Stop(); }

 private:
  void Stop() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    done_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  const std::chrono::seconds bound_;
  std::mutex mu_;
  std::condition_variable done_;
  bool ended_ = true;
  std::string name_;
  std::thread watcher_;
};

}  // namespace

bool GuardEveryTest(std::chrono::seconds bound) {
  // The listener list owns what it is given.
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangGuard(bound));
  return true;
}

}  // namespace veskar::testing
