#ifndef VESKAR_TESTS_GUI_GUI_SUPPORT_H_
#define VESKAR_TESTS_GUI_GUI_SUPPORT_H_

// What the real-window tests drive the program with: a child process with its own
// environment and captured standard error, the X display (find the window, read its hints,
// close it as a window manager would, take a screenshot), a WebDriver session over
// WebKitWebDriver, and two loopback peers (a proxy that records what was sent to it, and a
// hosted back end whose chat stream stays open until the caller hangs up). Nothing here
// reaches a host off this machine. Watchdogs only stop hangs; no test measures time.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/error.h"
#include "platform/log.h"

namespace veskar::gui {

using std::chrono::seconds;

// The built program.
std::string ProgramPath();
// Where screenshots go (build/screenshots), created when missing.
std::string ScreenshotDir();
// $HOME/opened-urls: what the stand-in system browser was handed, one URL a line.
std::string OpenedURLs();
std::string ReadFile(const std::string& path);

// Environment changes for a child: a value sets, nullopt removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process. Standard output and error go to one file. Killed if still running when
// destroyed.
class Child {
 public:
  Child(std::vector<std::string> argv, const EnvChanges& env, std::string log_path);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or nullopt when the child had not exited within `watchdog` (it is then
  // killed) or died of a signal.
  std::optional<int> Wait(std::chrono::milliseconds watchdog = seconds(120));
  void Kill();
  std::string Output() const;
  // The output's key=value log records (other lines skipped).
  std::vector<platform::Record> Records() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string log_path_;
};

// The environment every program test starts with: a missing static-data file and every
// outside address pointing at a dead loopback port.
EnvChanges QuietEnv(const std::string& dead_url);

// The first record with `message`, or nullptr.
const platform::Record* FindRecord(const std::vector<platform::Record>& records,
                                   std::string_view message);

struct WindowFacts {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string res_name;
  std::string res_class;
};

// The X display of DISPLAY.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool ok() const { return display_ != nullptr; }
  // A mapped top-level window titled `title`, once there is one.
  std::optional<WindowFacts> WaitForWindow(const std::string& title,
                                           std::chrono::milliseconds watchdog = seconds(60));
  // What a window manager's close button sends: WM_DELETE_WINDOW.
  void Close(unsigned long window);
  // Waits until the window shows the page's text and controls (bright pixels on the dark
  // page); the number of bright pixels.
  std::size_t WaitForPaint(unsigned long window, std::chrono::milliseconds watchdog = seconds(60));
  platform::Status SavePNG(unsigned long window, const std::string& path);

 private:
  void* display_ = nullptr;  // Display*
};

// A loopback TCP peer that records the first line of every connection (a proxy sees
// "CONNECT host:443 HTTP/1.1" or "GET http://host/ HTTP/1.1") and answers 502.
class RecordingProxy {
 public:
  RecordingProxy();
  ~RecordingProxy();
  std::string URL() const;  // "http://127.0.0.1:PORT"
  std::vector<std::string> Lines() const;
  bool WaitForLines(std::size_t n, std::chrono::milliseconds watchdog = seconds(60)) const;

 private:
  void Serve(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// A hosted back end whose chat answer sends one content chunk and then holds the stream
// open until the client hangs up, which it records. Other paths answer 404.
class HeldStreamBackend {
 public:
  explicit HeldStreamBackend(std::string first_content);
  ~HeldStreamBackend();
  std::string BaseURL() const;
  bool WaitStreaming(std::chrono::milliseconds watchdog = seconds(60)) const;
  bool WaitClientClosed(std::chrono::milliseconds watchdog = seconds(60)) const;

 private:
  void Serve(int fd);
  std::string first_content_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool streaming_ = false;
  bool closed_ = false;
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// A WebDriver session on the program (`binary`, given --automation), started by
// WebKitWebDriver. The driver's environment, and so the program's, is `env`.
class WebDriverSession {
 public:
  WebDriverSession(const EnvChanges& env, std::string log_path, std::string binary);
  ~WebDriverSession();  // ends the session (the window closes) and stops the driver

  platform::Status status() const { return status_; }
  platform::Result<nlohmann::json> Execute(const std::string& script,
                                           nlohmann::json args = nlohmann::json::array());
  platform::Result<nlohmann::json> ExecuteAsync(const std::string& script,
                                                nlohmann::json args = nlohmann::json::array());
  // Runs `script` until it returns something truthy; that value, or an error after the
  // watchdog.
  platform::Result<nlohmann::json> WaitFor(const std::string& script,
                                           std::chrono::milliseconds watchdog = seconds(60));
  platform::Result<std::string> FindElement(const std::string& css);
  platform::Status SendKeys(const std::string& element, const std::string& text);
  platform::Status Click(const std::string& element);
  platform::Status Screenshot(const std::string& path);
  // Ends the session now; the window closes.
  void End();
  std::string DriverOutput() const;

 private:
  platform::Result<nlohmann::json> Call(const std::string& method, const std::string& path,
                                        const nlohmann::json& body);
  std::unique_ptr<Child> driver_;
  int port_ = 0;
  std::string session_;
  platform::Status status_;
};

}  // namespace veskar::gui

#endif  // VESKAR_TESTS_GUI_GUI_SUPPORT_H_
