#ifndef VESKAR_FUZZ_ORIGIN_H_
#define VESKAR_FUZZ_ORIGIN_H_

// A loopback server that answers with replies taken from the fuzz input, for targets whose
// reader sits behind an HTTP client. The input is cut into replies at each line "--"; a
// reply may open with a status line:
//   "503\n"        the status, then the body as written;
//   "200 gzip\n"   the body compressed, with Content-Encoding gzip;
//   "200 raw-gzip\n" the body sent as written, labelled gzip (a damaged stream);
// otherwise the status is 200. Requests take the replies in the order they arrive; once
// they are used up every request gets 404. Requests are counted, not kept, so a run of
// millions stays small.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace veskar::fuzz {

struct ScriptedReply {
  int status = 200;
  bool gzip = false;      // compress the body
  bool raw_gzip = false;  // label the body gzip as it is
  std::string body;
};

inline std::vector<ScriptedReply> SplitReplies(std::string_view input) {
  std::vector<ScriptedReply> out;
  constexpr std::string_view kCut = "\n--\n";
  for (;;) {
    const std::size_t cut = input.find(kCut);
    std::string_view part = input.substr(0, cut);
    ScriptedReply reply;
    const std::size_t nl = part.find('\n');
    const std::string_view head = part.substr(0, nl);
    if (head.size() >= 3 && head[0] >= '1' && head[0] <= '5' && head[1] >= '0' && head[1] <= '9' &&
        head[2] >= '0' && head[2] <= '9' && (head.size() == 3 || head[3] == ' ')) {
      reply.status = (head[0] - '0') * 100 + (head[1] - '0') * 10 + (head[2] - '0');
      const std::string_view flag = head.size() > 4 ? head.substr(4) : std::string_view();
      reply.gzip = flag == "gzip";
      reply.raw_gzip = flag == "raw-gzip";
      part.remove_prefix(nl == std::string_view::npos ? part.size() : nl + 1);
    }
    reply.body = std::string(part);
    out.push_back(std::move(reply));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + kCut.size());
  }
  return out;
}

class ScriptedOrigin {
 public:
  ScriptedOrigin() {
    server_.HandleUnrouted([this](const testing::FakeRequest&, testing::FakeResponseWriter& w) {
      ScriptedReply next;
      {
        std::lock_guard lock(mu_);
        if (replies_.empty()) {
          w.Reply(testing::FakeReply::Text(404, "404 page not found\n"));
          return;
        }
        next = std::move(replies_.front());
        replies_.pop_front();
      }
      testing::FakeReply reply = testing::FakeReply::Json(next.status, std::move(next.body));
      reply.gzip = next.gzip;
      if (next.raw_gzip) reply.WithHeader("Content-Encoding", "gzip");
      w.Reply(std::move(reply));
    });
  }

  std::string BaseURL() const { return server_.BaseURL(); }
  int port() const { return server_.port(); }

  void Load(std::string_view input) {
    std::vector<ScriptedReply> replies = SplitReplies(input);
    std::lock_guard lock(mu_);
    replies_.assign(std::make_move_iterator(replies.begin()),
                    std::make_move_iterator(replies.end()));
  }

 private:
  std::mutex mu_;
  std::deque<ScriptedReply> replies_;
  testing::FakeHttpServer server_{testing::FakeHttpServerOptions{
      .keep_alive = false, .worker_threads = 8, .record_requests = false}};
};

// One origin for the process, left to the process exit with its server thread.
inline ScriptedOrigin& TheOrigin() {
  static ScriptedOrigin* origin = new ScriptedOrigin();
  return *origin;
}

}  // namespace veskar::fuzz

#endif  // VESKAR_FUZZ_ORIGIN_H_
