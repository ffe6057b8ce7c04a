/*
 * Provides helpers for GUI tests: spawning processes with an edited environment and captured
 * output, finding, closing and reading X11 windows, two fake HTTP backends on loopback, and a
 * WebDriver client. Child sends the program's stdout and stderr to a log file, which Output and
 * Records read back. XDisplay polls the X server for a titled top-level window, then grabs its
 * pixels to check for painting or to save a PNG. RecordingProxy and HeldStreamBackend share the
 * listen and accept helpers, run one thread per connection, and wake waiters through a mutex and
 * condition variable. WebDriverSession runs WebKitWebDriver as a Child and must open its session
 * in the constructor before any script or element call can work.
 */
#include "tests/gui/gui_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// Xlib defines Status as a macro; ours is platform::Status.
#undef Status

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/context.h"
#include "platform/http_client.h"

// The process environment that Child copies before applying overrides.
extern char** environ;

namespace veskar::gui {
namespace {

using Clock = std::chrono::steady_clock;

// An unset variable and one set to empty both come back as "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// sin_port is left at zero, so the kernel picks a free port, and getsockname reads it back into
// `port`. Returns -1 if bind or listen fails, and in that case `port` is left untouched.
int ListenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Accepts until `stopping`; shutdown() on the listener wakes accept.
template <typename F>
void AcceptLoop(int listen_fd, const std::atomic<bool>& stopping, F on_connection) {
  // Any accept failure while not stopping, such as EINTR, is simply retried.
  while (!stopping) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping) return;
      continue;
    }
    on_connection(fd);
  }
}

// Reads an HTTP request head (and its body, by Content-Length). The request line, or ""
// when the peer closed first.
std::string ReadRequest(int fd, std::string& head_out) {
  // Reads until the blank line that ends the head. More than 1 MiB with no blank line, a closed
  // peer or a receive timeout all give "".
  std::string data;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > (1 << 20)) return "";
  }
  head_out = data.substr(0, head_end);
  std::size_t length = 0;
  std::string lower = head_out;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The search starts with "\r\n", so it matches only a header line and never the request line.
  // The 17 skipped bytes are the length of "\r\ncontent-length:", which leaves strtoul at the
  // value, and strtoul skips leading spaces.
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }
  // Body bytes that arrived with the head count toward Content-Length. The body is drained and
  // thrown away, not kept.
  std::size_t have = data.size() - head_end - 4;
  while (have < length) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  return head_out.substr(0, head_out.find("\r\n"));
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of SIGPIPE. Any error
    // or zero-byte send drops the rest of the data.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// display_ is stored as void*, and this casts it back to the Xlib type.
Display* D(void* p) { return static_cast<Display*>(p); }

}  // namespace

std::string ProgramPath() { return VESKAR_PROGRAM; }

std::string ScreenshotDir() {
  std::string dir = VESKAR_SCREENSHOTS;
  // Creates the directory, and any parents, if it is missing.
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

// Gives "" when the file cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file lives under the current process's HOME, which is the same HOME the spawned program
// inherits unless EnvChanges overrides it.
std::string OpenedURLs() { return ReadFile(Env("HOME") + "/opened-urls"); }

// Points each backend URL at dead_url and the SDE path at a file that does not exist. Each
// std::nullopt entry is erased from the child's environment by Child.
EnvChanges QuietEnv(const std::string& dead_url) {
  return {
      {"VESKAR_CORE_SDE_PATH", Env("HOME") + "/no-such-sde.sqlite"},
      {"VESKAR_CORE_QDRANT_URL", dead_url},
      {"VESKAR_CORE_OLLAMA_URL", dead_url},
      {"DEEPINFRA_CHAT_BASE_URL", dead_url},
      {"DEEPINFRA_EMBED_BASE_URL", std::nullopt},
      {"VESKAR_API_URL", dead_url},
      {"VESKAR_DATA_URL", dead_url},
      {"VESKAR_OIDC_ISSUER", std::nullopt},
      {"VESKAR_SESSION_KEY", std::nullopt},
      {"AUTH_ENABLED", std::nullopt},
      {"VESKAR_NATIVE_VERSION", std::nullopt},
  };
}

// Returns the first record whose message matches exactly, or nullptr. The pointer is only valid
// while `records` is alive and unchanged.
const platform::Record* FindRecord(const std::vector<platform::Record>& records,
                                   std::string_view message) {
  for (const auto& r : records) {
    if (r.message == message) return &r;
  }
  return nullptr;
}

Child::Child(std::vector<std::string> argv, const EnvChanges& env, std::string log_path)
    : log_path_(std::move(log_path)) {
  // A std::map, so an override replaces the inherited value and the final environment is sorted by
  // name. Entries with no '=' are dropped.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    const std::size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    merged[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : env) {
    if (v) {
      merged[k] = *v;
    } else {
      merged.erase(k);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and args point into env_strings and argv, which must stay alive until posix_spawn
  // returns.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Order matters: fd 1 is opened on the truncated log first, and then fd 2 is made a copy of it,
  // so stdout and stderr share one file. stdin reads /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawn does not search PATH, so argv[0] must be a path. On failure pid_ is -1, and then
  // Wait returns nullopt and Kill does nothing.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // A running child is killed and reaped so that no zombie outlives the object.
  if (pid_ > 0 && !reaped_) {
    Kill();
    (void)Wait(seconds(30));
  }
}

// Polls every 20 ms with WNOHANG. Returns the exit code only for a normal exit; death by signal
// gives nullopt. When the watchdog expires, the child is SIGKILLed and reaped with a blocking
// wait, and nullopt is returned.
std::optional<int> Child::Wait(std::chrono::milliseconds watchdog) {
  if (pid_ <= 0) return std::nullopt;
  const auto until = Clock::now() + watchdog;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (Clock::now() >= until) {
      Kill();
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::Kill() {
  // Does nothing once the child has been reaped, so a recycled pid is never signalled.
  if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
}

std::string Child::Output() const { return ReadFile(log_path_); }

std::vector<platform::Record> Child::Records() const {
  std::vector<platform::Record> out;
  std::istringstream lines(Output());
  for (std::string line; std::getline(lines, line);) {
    // Only lines that begin "time=" are treated as log records. Other output, such as from
    // libraries, is skipped, and so are lines ParseTextLine rejects.
    if (!line.starts_with("time=")) continue;
    if (auto r = platform::ParseTextLine(line)) out.push_back(std::move(*r));
  }
  return out;
}

// display_ is null when no X server can be reached, and WaitForWindow then returns nullopt at
// once.
XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
  if (display_ != nullptr) XCloseDisplay(D(display_));
}

std::optional<WindowFacts> XDisplay::WaitForWindow(const std::string& title,
                                                   std::chrono::milliseconds watchdog) {
  if (display_ == nullptr) return std::nullopt;
  Display* d = D(display_);
  const auto until = Clock::now() + watchdog;
  // Each pass lists only the root's direct children, so a window nested under a window-manager
  // frame is not found. Passes repeat every 50 ms until the watchdog.
  while (Clock::now() < until) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::optional<WindowFacts> found;
    if (XQueryTree(d, root, &root, &parent, &children, &n) != 0) {
      for (unsigned int i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs;
        // A match needs WM_NAME exactly equal to `title` and the window mapped and viewable.
        if (XFetchName(d, children[i], &name) != 0 && name != nullptr && title == name &&
            XGetWindowAttributes(d, children[i], &attrs) != 0 && attrs.map_state == IsViewable) {
          WindowFacts f;
          f.id = children[i];
          f.width = attrs.width;
          f.height = attrs.height;
          XSizeHints hints{};
          long supplied = 0;
          // min_width and min_height are filled only when the window set PMinSize; otherwise they
          // keep WindowFacts' defaults.
          if (XGetWMNormalHints(d, children[i], &hints, &supplied) != 0 &&
              (hints.flags & PMinSize) != 0) {
            f.min_width = hints.min_width;
            f.min_height = hints.min_height;
          }
          XClassHint hint{};
          if (XGetClassHint(d, children[i], &hint) != 0) {
            f.res_name = hint.res_name != nullptr ? hint.res_name : "";
            f.res_class = hint.res_class != nullptr ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
          }
          found = f;
        }
        if (name != nullptr) XFree(name);
      }
      if (children != nullptr) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Asks the window to close politely through a WM_DELETE_WINDOW ClientMessage, as a window manager
// would, rather than destroying it. XFlush sends the request now, not at the next Xlib call.
void XDisplay::Close(unsigned long window) {
  Display* d = D(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
}

namespace {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// Packs the window into tightly packed 8-bit RGB rows, 3 bytes per pixel, which is the layout
// SavePNG hands to GdkPixbuf.
std::optional<Pixels> Grab(Display* d, Window window) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, window, &attrs) == 0) return std::nullopt;
  XImage* image = XGetImage(d, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Pixels p;
  p.width = attrs.width;
  p.height = attrs.height;
  p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      unsigned long px = XGetPixel(image, x, y);
      unsigned char* out = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
      // Channels are masked and shifted by fixed amounts. With masks 0xff0000, 0x00ff00 and
      // 0x0000ff, px 0x336699 becomes bytes 0x33, 0x66, 0x99.
      out[0] = static_cast<unsigned char>((px & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((px & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(px & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return p;
}

}  // namespace

// Re-grabs every 50 ms and counts pixels with any channel above 96. Returns as soon as the count
// passes 1000. At the watchdog it returns the last count, which is 0 if no grab ever worked.
std::size_t XDisplay::WaitForPaint(unsigned long window, std::chrono::milliseconds watchdog) {
  const auto until = Clock::now() + watchdog;
  std::size_t painted = 0;
  while (Clock::now() < until) {
    if (auto p = Grab(D(display_), window)) {
      painted = 0;
      // The page is dark throughout; its text and controls are what is bright.
      for (std::size_t i = 0; i + 2 < p->rgb.size(); i += 3) {
        if (std::max({p->rgb[i], p->rgb[i + 1], p->rgb[i + 2]}) > 96) ++painted;
      }
      // Text and panels, not a stray pixel or two.
      if (painted > 1000) return painted;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return painted;
}

platform::Status XDisplay::SavePNG(unsigned long window, const std::string& path) {
  auto p = Grab(D(display_), window);
  if (!p) return platform::Error("screenshot: cannot read the window");
  // The pixbuf wraps p->rgb without a copy and with no destroy callback. It is unreffed before `p`
  // goes out of scope, and its rowstride, width * 3, matches Grab's packing.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(p->rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                               p->width, p->height, p->width * 3, nullptr, nullptr);
  GError* err = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &err, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = err != nullptr ? err->message : "unknown";
    g_clear_error(&err);
    return platform::Error("screenshot: " + message);
  }
  return {};
}

RecordingProxy::RecordingProxy() {
  // Every connection gets its own thread, started under mu_ so that the destructor's swap sees a
  // stable list.
  listen_fd_ = ListenLoopback(port_);
  thread_ = std::thread([this] {
    AcceptLoop(listen_fd_, stopping_, [this](int fd) {
      // A client may open a connection early and send nothing on it for a while.
      timeval tv{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, fd] { Serve(fd); });
    });
  });
}

// stopping_ is set before shutdown wakes accept, so the loop exits rather than retrying. The
// accept thread is joined before the list is swapped out, so no connection thread can be added
// after the swap. Connection threads end within their receive timeouts.
RecordingProxy::~RecordingProxy() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::string RecordingProxy::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Every request, even an empty one, gets a bodiless 502. Only a non-empty request line is
// recorded, and that happens after the reply is sent and the socket is closed, so a waiter wakes
// once the client already has its answer.
void RecordingProxy::Serve(int fd) {
  std::string head;
  std::string line = ReadRequest(fd, head);
  SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  close(fd);
  if (line.empty()) return;
  std::lock_guard lock(mu_);
  lines_.push_back(line);
  cv_.notify_all();
}

std::vector<std::string> RecordingProxy::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

// True once at least n request lines have been recorded; false if the watchdog expires first.
bool RecordingProxy::WaitForLines(std::size_t n, std::chrono::milliseconds watchdog) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, watchdog, [&] { return lines_.size() >= n; });
}

// Built like RecordingProxy, but connections get no receive timeout here; Serve sets its own.
HeldStreamBackend::HeldStreamBackend(std::string first_content)
    : first_content_(std::move(first_content)) {
  listen_fd_ = ListenLoopback(port_);
  thread_ = std::thread([this] {
    AcceptLoop(listen_fd_, stopping_, [this](int fd) {
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, fd] { Serve(fd); });
    });
  });
}

HeldStreamBackend::~HeldStreamBackend() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::string HeldStreamBackend::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// A request that does not arrive within 5 s reads as "" and so falls into the 404 branch, as does
// any other method or path.
void HeldStreamBackend::Serve(int fd) {
  timeval wait_request{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait_request, sizeof wait_request);
  std::string head;
  const std::string line = ReadRequest(fd, head);
  if (!line.starts_with("POST /v1/chat/completions ")) {
    SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close(fd);
    return;
  }
  // One chat-completion stream chunk carrying first_content_ as the delta, with finish_reason null
  // so the stream looks unfinished.
  nlohmann::ordered_json chunk = {
      {"id", "chatcmpl-held"},
      {"object", "chat.completion.chunk"},
      {"choices",
       {{{"index", 0}, {"delta", {{"content", first_content_}}}, {"finish_reason", nullptr}}}}};
  // No Content-Length is sent and Connection is close, so the client has to treat the body as open
  // until the socket closes.
  SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
  SendAll(fd, "data: " + chunk.dump() + "\n\n");
  {
    // streaming_ is set only after the first chunk has been sent, so WaitStreaming returning true
    // means the client has had that chunk.
    std::lock_guard lock(mu_);
    streaming_ = true;
  }
  cv_.notify_all();
  // Nothing more is sent: only the client hanging up ends this stream.
  timeval tv{1, 0};
  // The 1 s timeout lets the loop check stopping_ about once a second while waiting for the client
  // to hang up. Timeouts and EINTR go round again; EOF or any other error ends the wait.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[512];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    if (stopping_) {
      // On shutdown the socket is closed without setting closed_, so a WaitClientClosed still
      // waiting sees false.
      close(fd);
      return;
    }
  }
  close(fd);
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool HeldStreamBackend::WaitStreaming(std::chrono::milliseconds watchdog) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, watchdog, [&] { return streaming_; });
}

bool HeldStreamBackend::WaitClientClosed(std::chrono::milliseconds watchdog) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, watchdog, [&] { return closed_; });
}

namespace {

// The JSON key under which W3C WebDriver returns a web element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The listener is closed straight away, so only the number is kept, for WebKitWebDriver to bind.
int FreePort() {
  int port = 0;
  int fd = ListenLoopback(port);
  close(fd);
  return port;
}

}  // namespace

WebDriverSession::WebDriverSession(const EnvChanges& env, std::string log_path,
                                   std::string binary) {
  port_ = FreePort();
  driver_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)}, env,
      std::move(log_path));
  // The driver is ready once it answers /status.
  platform::Status ready = platform::Error("webdriver: not ready");
  const auto until = Clock::now() + seconds(30);
  while (Clock::now() < until) {
    auto r = Call("GET", "/status", nullptr);
    if (r && r->value("ready", false)) {
      ready = {};
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Any failure is kept in status_ and the object stays without a session, so End does nothing
  // later.
  if (!ready) {
    status_ = ready;
    return;
  }
  // Asks WebKitWebDriver to launch `binary` with --automation as the browser under test.
  nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", binary}, {"args", nlohmann::json::array({"--automation"})}}}}}}}};
  auto created = Call("POST", "/session", caps);
  if (!created) {
    status_ = created.error();
    return;
  }
  session_ = created->value("sessionId", "");
  // A reply with no sessionId leaves session_ empty, and the error holds the whole reply.
  if (session_.empty()) status_ = platform::Error("webdriver: no session: " + created->dump());
}

// The session is deleted while the driver still runs, and only then is the driver killed and
// reaped.
WebDriverSession::~WebDriverSession() {
  End();
  if (driver_) {
    driver_->Kill();
    (void)driver_->Wait(seconds(30));
  }
}

void WebDriverSession::End() {
  // Clearing session_ makes a second End, such as the one in the destructor, a no-op.
  if (session_.empty()) return;
  (void)Call("DELETE", "/session/" + session_, nullptr);
  session_.clear();
}

std::string WebDriverSession::DriverOutput() const { return driver_ ? driver_->Output() : ""; }

platform::Result<nlohmann::json> WebDriverSession::Call(const std::string& method,
                                                        const std::string& path,
                                                        const nlohmann::json& body) {
  // Uses a fresh client for each call, with a 120 s timeout to cover long script and navigation
  // calls.
  platform::HttpClientOptions options;
  options.timeout = std::chrono::seconds(120);
  platform::HttpClient client(options);
  platform::HttpRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  // A null body sends no body and no Content-Type; callers that must send an empty object pass
  // json::object(), which is not null.
  if (!body.is_null()) {
    req.headers.Set("Content-Type", "application/json");
    req.body = body.dump();
  }
  auto r = client.Do(platform::Context::Background(), req);
  if (!r) return r.error();
  // Parsing does not throw. Non-JSON or a non-object body becomes an error holding the HTTP status
  // and raw body.
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return platform::Error("webdriver " + path + ": " + std::to_string(r->status) + " " + r->body);
  }
  // WebDriver wraps each result in "value". A non-200 status returns the wrapped value, which
  // usually holds the driver's error, as an error.
  nlohmann::json value = j.contains("value") ? j["value"] : nlohmann::json();
  if (r->status != 200) {
    return platform::Error("webdriver " + path + ": " + std::to_string(r->status) + " " +
                           value.dump());
  }
  return value;
}

platform::Result<nlohmann::json> WebDriverSession::Execute(const std::string& script,
                                                           nlohmann::json args) {
  return Call("POST", "/session/" + session_ + "/execute/sync",
              {{"script", script}, {"args", std::move(args)}});
}

platform::Result<nlohmann::json> WebDriverSession::ExecuteAsync(const std::string& script,
                                                                nlohmann::json args) {
  return Call("POST", "/session/" + session_ + "/execute/async",
              {{"script", script}, {"args", std::move(args)}});
}

// Runs the script every 50 ms. Transport and script errors are retried until the watchdog. On
// timeout the error shows the last successful value, which is "null" if none came back.
platform::Result<nlohmann::json> WebDriverSession::WaitFor(const std::string& script,
                                                           std::chrono::milliseconds watchdog) {
  const auto until = Clock::now() + watchdog;
  nlohmann::json last;
  while (Clock::now() < until) {
    auto v = Execute(script);
    if (v) {
      last = *v;
      // Mirrors JavaScript falsiness for null, false, "" and 0. Arrays and objects, even empty
      // ones, count as true.
      const bool truthy = !(v->is_null() || (v->is_boolean() && !v->get<bool>()) ||
                            (v->is_string() && v->get<std::string>().empty()) ||
                            (v->is_number() && v->get<double>() == 0));
      if (truthy) return v;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return platform::Error("webdriver: condition never held; last value " + last.dump());
}

platform::Result<std::string> WebDriverSession::FindElement(const std::string& css) {
  auto v = Call("POST", "/session/" + session_ + "/element",
                {{"using", "css selector"}, {"value", css}});
  if (!v) return v.error();
  // The element id is the string stored under kElementKey in the returned reference.
  if (!v->is_object() || !v->contains(kElementKey)) {
    return platform::Error("webdriver: no element " + css);
  }
  return (*v)[kElementKey].get<std::string>();
}

platform::Status WebDriverSession::SendKeys(const std::string& element, const std::string& text) {
  auto v =
      Call("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
  if (!v) return v.error();
  return {};
}

platform::Status WebDriverSession::Click(const std::string& element) {
  // Sends an empty JSON object, since a null body would make Call send no body at all.
  auto v = Call("POST", "/session/" + session_ + "/element/" + element + "/click",
                nlohmann::json::object());
  if (!v) return v.error();
  return {};
}

platform::Status WebDriverSession::Screenshot(const std::string& path) {
  auto v = Call("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!v) return v.error();
  // The value should be the PNG as base64 text, which is decoded and written to `path` as raw
  // bytes.
  if (!v->is_string()) return platform::Error("webdriver: screenshot is not a text");
  gsize length = 0;
  guchar* png = g_base64_decode(v->get<std::string>().c_str(), &length);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(length));
  g_free(png);
  return {};
}

}  // namespace veskar::gui
