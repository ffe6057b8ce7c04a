#ifndef VESKAR_TESTS_SUPPORT_BLACK_HOLE_H_
#define VESKAR_TESTS_SUPPORT_BLACK_HOLE_H_

// Loopback peers that never answer, for time-out and refusal tests.
//
// BlackHole listens on an ephemeral 127.0.0.1 port, accepts every connection, reads and
// drops whatever arrives, and never sends a byte. A client waits on it until its own
// time-out or context ends. The destructor closes every connection and the listener.
//
// DeadPort() is a 127.0.0.1 port with nothing listening: connecting is refused at once.
// The port stays bound (never listening) for the life of the process, so nothing else
// can take it over between tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace veskar::testing {

class BlackHole {
 public:
  BlackHole();
  ~BlackHole();

  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;

  int port() const { return port_; }
  std::string BaseURL() const;  // "http://127.0.0.1:PORT"

  std::size_t Accepted() const;
  // Waits until at least `n` connections were accepted; false when `timeout` passed first.
  bool WaitForConnections(std::size_t n,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  void Run();

  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd: tells the loop to end
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::size_t accepted_ = 0;
  std::thread thread_;
};

int DeadPort();
std::string DeadURL();  // "http://127.0.0.1:DEADPORT"

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_SUPPORT_BLACK_HOLE_H_
