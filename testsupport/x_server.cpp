/*
 * Runs an Xvfb display server as a child process and points DISPLAY at it until it is stopped.
 * start forks the server and learns its display number through a pipe; stop, which the destructor
 * also calls, ends and reaps the child and puts DISPLAY back. pin_loaded_libraries stands apart
 * and keeps shared libraries loaded.
 */
#include "testsupport/x_server.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace qel_test {

namespace {

// Looks in these three directories only, not along PATH; empty when none has an executable Xvfb.
std::string find_xvfb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/Xvfb";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

}  // namespace

XServer::~XServer() { stop(); }

bool XServer::start(int width, int height, std::string* why) {
  // A server already running is kept, whatever size is asked for now.
  if (running()) return true;
  const std::string xvfb = find_xvfb();
  if (xvfb.empty()) {
    if (why != nullptr) *why = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    if (why != nullptr) *why = "pipe failed";
    return false;
  }
  // Only the read end closes on exec; the write end must stay open for Xvfb, which gets its number
  // through -displayfd.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    if (why != nullptr) *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    // Quiet: Xvfb's start-up chatter is not the test's output.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    _exit(127);
  }
  // With this copy closed, a server that dies early gives end of file on the pipe, and the wait
  // below ends at once.
  close(fds[1]);
  pid_ = pid;
  // Xvfb writes the display number and a newline once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool done = false;
  while (!done) {
    // Worked out anew for each byte, so the ten seconds cover the whole wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') {
      done = !number.empty();
    } else if (c >= '0' && c <= '9') {
      number += c;
    }
  }
  close(fds[0]);
  if (!done) {
    // display_ is not set until below, so this ends the child without touching DISPLAY.
    stop();
    if (why != nullptr) *why = "Xvfb did not report a display within ten seconds";
    return false;
  }
  display_ = ":" + number;
  const char* old = getenv("DISPLAY");
  had_display_ = old != nullptr;
  old_display_ = old != nullptr ? old : "";
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void XServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Checks about every 10 ms; a child still there after five seconds is killed outright, then
  // reaped.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  pid_ = -1;
  if (!display_.empty()) {
    if (had_display_) {
      setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  display_.clear();
}

void pin_loaded_libraries() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> seen;
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    // A library usually has several mappings; the set lets each path through once.
    if (path.find(".so") == std::string::npos || !seen.insert(path).second) continue;
    // RTLD_NOLOAD loads nothing new, and RTLD_NODELETE keeps the library in memory through later
    // dlclose calls.
    dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace qel_test
