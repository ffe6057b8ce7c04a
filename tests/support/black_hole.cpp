/*
 * Runs a loopback TCP listener that accepts connections, reads and discards whatever they send,
 * and never replies, and also offers a port that refuses connections. The constructor binds an
 * ephemeral port and creates an eventfd, then starts a thread in Run that polls the eventfd, the
 * listener and every accepted peer. Each accept bumps accepted_ under mu_ and signals cv_, which
 * Accepted and WaitForConnections read. The destructor signals the eventfd, joins the thread and
 * only then closes the listener and eventfd, so the loop never polls a closed descriptor.
 */
#include "tests/support/black_hole.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace veskar::testing {

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system picks; returns the port.
int BindLoopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  socklen_t len = sizeof addr;
  // Port 0 asks the kernel for a free port; getsockname reads back the one it chose, converted
  // from network byte order.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

[[noreturn]] void Fail(const char* what) {
  // The message includes strerror(errno), so it describes the most recent failing system call.
  throw std::runtime_error(std::string("black hole: ") + what + ": " + std::strerror(errno));
}

}  // namespace

BlackHole::BlackHole() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) Fail("socket");
  port_ = BindLoopback(listen_fd_);
  // A port of 0 or -1 means binding failed. The listener is closed before throwing because no
  // destructor runs when a constructor throws.
  if (port_ <= 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    Fail("listen");
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    ::close(listen_fd_);
    Fail("eventfd");
  }
  // Started last, once every descriptor the loop polls exists.
  thread_ = std::thread([this] { Run(); });
}

BlackHole::~BlackHole() {
  const uint64_t one = 1;
  // Any 8-byte write makes the eventfd readable, which ends the poll in Run.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(wake_fd_);
  ::close(listen_fd_);
}

std::string BlackHole::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::size_t BlackHole::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool BlackHole::WaitForConnections(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate returns at once if n connections were already counted and ignores spurious
  // wake-ups.
  return cv_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

void BlackHole::Run() {
  std::vector<int> peers;
  char sink[4096];
  while (true) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (int fd : peers) fds.push_back({fd, POLLIN, 0});
    // A timeout of -1 blocks until some descriptor is ready. A signal interruption retries, and
    // any other error ends the loop.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Index 0 is the eventfd: any event on it stops the loop before peers are read or new
    // connections accepted.
    if (fds[0].revents != 0) break;
    // Drain what peers send so they never block writing; drop the ones that left.
    std::vector<int> alive;
    for (std::size_t i = 2; i < fds.size(); ++i) {
      bool open = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(fds[i].fd, sink, sizeof sink, 0);
        // A zero read means the peer closed, and a negative one other than EINTR is an error;
        // either way that descriptor is closed. On EINTR it stays for the next round.
        open = n > 0 || (n < 0 && errno == EINTR);
      }
      if (open) {
        alive.push_back(fds[i].fd);
      } else {
        ::close(fds[i].fd);
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        alive.push_back(fd);
        {
          std::lock_guard lock(mu_);
          ++accepted_;
        }
        // Notified after the lock is released, so waiters do not wake only to block on it.
        cv_.notify_all();
      }
    }
    peers = std::move(alive);
  }
  // Peers still open at shutdown are closed here; the destructor closes the listener and eventfd.
  for (int fd : peers) ::close(fd);
}

int DeadPort() {
  // Bound but never listening: the kernel refuses connections to it, and the binding
  // keeps the port from being reused by anything else in this process's lifetime.
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    const int p = BindLoopback(fd);
    if (p <= 0) Fail("bind");
    return p;  // fd intentionally held open until exit
  }();
  return port;
}

std::string DeadURL() { return "http://127.0.0.1:" + std::to_string(DeadPort()); }

}  // namespace veskar::testing
