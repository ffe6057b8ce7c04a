#ifndef VESKAR_TESTS_TOOLS_DEVSERVER_DEV_SERVER_H_
#define VESKAR_TESTS_TOOLS_DEVSERVER_DEV_SERVER_H_

// A running veskar-devserver child for end-to-end tests of the service over its socket,
// with its own environment and arguments; standard error goes to a file for the asserts.
// The test program is built with VESKAR_DEVSERVER naming the binary.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/black_hole.h"

namespace veskar::devserver::testing {

class DevServer {
 public:
  DevServer(std::map<std::string, std::string> env, std::vector<std::string> args) {
    char tmpl[] = "/tmp/veskar-devserver-XXXXXX";
    const int err_fd = mkstemp(tmpl);
    stderr_path_ = tmpl;
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> argv_s = {VESKAR_DEVSERVER};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The tools' outside services go to a dead port unless the test names one.
    if (std::find(args.begin(), args.end(), "--tools-api") == args.end()) {
      argv_s.insert(argv_s.end(), {"--tools-api", veskar::testing::DeadURL()});
    }
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err_fd, 2);
      close(out[0]);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err_fd);
    out_ = fdopen(out[0], "r");
    char line[256] = {0};
    if (fgets(line, sizeof line, out_) != nullptr) first_line_ = line;
    const std::string prefix = "listening on http://127.0.0.1:";
    if (first_line_.rfind(prefix, 0) == 0) port_ = std::atoi(first_line_.c_str() + prefix.size());
  }
  ~DevServer() {
    if (pid_ > 0 && exit_status_ < 0) Stop();
    if (out_ != nullptr) fclose(out_);
    unlink(stderr_path_.c_str());
  }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // SIGTERM, then the exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }

  int port() const { return port_; }
  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string Stderr() const {
    std::ifstream in(stderr_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string first_line_;
  std::string stderr_path_;
  int port_ = 0;
  int exit_status_ = -1;
};

}  // namespace veskar::devserver::testing

#endif  // VESKAR_TESTS_TOOLS_DEVSERVER_DEV_SERVER_H_
