#include "tests/fakes/fake_raw_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/ascii.h"

namespace veskar::testing {
namespace {

// Loops because send may write only part of the data. MSG_NOSIGNAL turns a peer that has gone into
// a false return rather than SIGPIPE, and EINTR retries.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request's target, after reading its head and as much body as it declares; "" when
// the caller closed first.
std::string ReadRequest(int fd) {
  std::string in;
  char buf[16 * 1024];
  std::size_t head_end = std::string::npos;
  // Reads until the blank line that ends the head; bytes already past it may hold part of the
  // body.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    in.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  const std::string head = in.substr(0, head_end);
  // Starts at the first CRLF, which skips the request line, and scans each header line for
  // Content-Length case-insensitively; a later one overrides an earlier one.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    const std::size_t next = head.find("\r\n", at + 2);
    // For the last line next is npos, and substr takes the rest of the head.
    const std::string line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        platform::EqualFoldASCII(line.substr(0, colon), "Content-Length")) {
      length = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
    }
    at = next;
  }
  // Body bytes that came in with the head. For example, head_end 100 and 150 bytes read leave 46.
  // The rest up to the declared length is read and dropped, so the reply never goes out before the
  // client has sent its body.
  std::size_t body = in.size() - head_end - 4;
  while (body < length) {
    // Asks for no more than what is still declared, so no bytes beyond this request's body are
    // consumed.
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, length - body), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    body += static_cast<std::size_t>(n);
  }
  // The target lies between the first two spaces, so "GET /a?b=1 HTTP/1.1" gives "/a?b=1". A head
  // without two spaces yields "", which Serve treats like a caller that closed.
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return "";
  return head.substr(sp1 + 1, sp2 - sp1 - 1);
}

std::string OkHead(const std::string& fields) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + fields + "\r\n";
}

}  // namespace

RawReply RawReply::CutShort(std::string body, std::size_t declared) {
  return {OkHead("Content-Length: " + std::to_string(declared) + "\r\n") + body, false};
}

RawReply RawReply::BrokenChunked(std::string body) {
  char size[32];
  // The chunk size is written in hex, so a 10-byte body gives "a\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  return {OkHead("Transfer-Encoding: chunked\r\n") + size + body + "\r\nnot-a-size\r\n", false};
}

RawReply RawReply::Stalled(std::string body) {
  // Claims 1000 bytes more than it sends, so a client keeps waiting for the rest of the body.
  const std::size_t declared = body.size() + 1000;
  return {OkHead("Content-Length: " + std::to_string(declared) + "\r\n") + body, true};
}

RawReply RawReply::HeadOnly(int status, const std::string& reason,
                            const std::vector<std::string>& fields, const std::string& after) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const std::string& f : fields) out += f + "\r\n";
  return {out + "\r\n" + after, false};
}

FakeRawOrigin::FakeRawOrigin(Script script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // On any failure the origin keeps port 0 and starts no accept thread; the destructor then skips
  // the join because acceptor_ is not joinable.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0) {
    return;
  }
  socklen_t len = sizeof addr;
  // Port 0 asked the kernel for any free port; getsockname reads back the one chosen.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

FakeRawOrigin::~FakeRawOrigin() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Shutting down the listener makes a blocked accept4 return so Accept sees stopping_. Shutting
    // down each open socket ends the recv calls of the Serve threads.
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // Only Accept appends to connections_, and it has been joined, so the vector no longer changes
  // here.
  for (std::thread& t : connections_) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string FakeRawOrigin::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::size_t FakeRawOrigin::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeRawOrigin::Accept() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The lock is taken after accept returns, so a connection accepted during shutdown is closed
    // instead of served.
    std::lock_guard lock(mu_);
    if (stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) {
      // Interrupted or aborted accepts retry; any other error ends the accept loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakeRawOrigin::Serve(int fd) {
  const std::string target = ReadRequest(fd);
  if (!target.empty()) {
    {
      std::lock_guard lock(mu_);
      ++requests_;
    }
    // The script runs outside the lock, so a slow script does not hold up other connections or the
    // destructor.
    const RawReply reply = script_(target);
    if (SendAll(fd, reply.bytes)) {
      if (reply.hold) {
        std::unique_lock lock(mu_);
        // A held connection wakes only once stopping_ is set; the destructor sets it and notifies
        // all waiters.
        cv_.wait(lock, [this] { return stopping_; });
      } else {
        // Our end first, then whatever the caller still sends until it closes: closing
        // with unread input would turn the end into a reset.
        shutdown(fd, SHUT_WR);
        char sink[4096];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
      }
    }
  }
  // The fd leaves open_fds_ under the lock before it is closed, so the destructor never shuts down
  // a descriptor number that was closed and reused.
  std::lock_guard lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

std::string NoiseText(std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, '\0');
  // A fixed seed, so every call with the same n returns the same text.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    // xorshift64*: fixed, so every run sends the same bytes.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The top six bits of the scrambled state give 0..63, and mod 62 maps them onto the 62
    // alphabet characters.
    c = kAlphabet[((state * 0x2545F4914F6CDD1Dull) >> 58) % 62];
  }
  return out;
}

}  // namespace veskar::testing
