#ifndef VESKAR_TESTS_FAKES_FAKE_RAW_ORIGIN_H_
#define VESKAR_TESTS_FAKES_FAKE_RAW_ORIGIN_H_

// A loopback HTTP origin that answers with bytes the test writes out itself, for replies
// no HTTP library sends on purpose: a body cut short of its Content-Length, a chunked body
// that breaks, a body that stops and hangs, a 101 nobody asked for. Each connection gets
// one reply, chosen by the request's target; the origin then ends its side and waits for
// the caller to close, or, for a held reply, stays silent until the origin stops.
// Thread-safe; each connection is served on a thread of its own. The destructor ends held
// replies, closes every connection and joins the threads.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veskar::testing {

struct RawReply {
  std::string bytes;  // written as they stand: status line, header fields, body
  bool hold = false;  // then keep the connection open and silent until the origin stops

  // A 200 "application/json" claiming `declared` bytes and sending `body`, then closing.
  static RawReply CutShort(std::string body, std::size_t declared);
  // A 200 chunked reply: `body` as one chunk, then a chunk-size line that is no number.
  static RawReply BrokenChunked(std::string body);
  // A 200 claiming more than `body`, sending `body`, then silent with the connection open.
  static RawReply Stalled(std::string body);
  // A status line and header fields (each "Name: value"), then `after` as it stands (for
  // a 101, bytes of the protocol switched to), then the close.
  static RawReply HeadOnly(int status, const std::string& reason,
                           const std::vector<std::string>& fields = {},
                           const std::string& after = "");
};

class FakeRawOrigin {
 public:
  // Picks the reply for a request target (path and query as sent).
  using Script = std::function<RawReply(const std::string& target)>;

  explicit FakeRawOrigin(Script script);
  ~FakeRawOrigin();
  FakeRawOrigin(const FakeRawOrigin&) = delete;
  FakeRawOrigin& operator=(const FakeRawOrigin&) = delete;

  std::string BaseURL() const;  // "http://127.0.0.1:PORT"
  std::size_t RequestCount() const;

 private:
  void Accept();
  void Serve(int fd);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::size_t requests_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// `n` bytes of letters and digits that do not repeat in any way a compressor could use
// much, so a compressing layer passes on about as many bytes as it is given.
std::string NoiseText(std::size_t n);

}  // namespace veskar::testing

#endif  // VESKAR_TESTS_FAKES_FAKE_RAW_ORIGIN_H_
