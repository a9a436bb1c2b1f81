/*
 * Opens both ends of a pseudo-terminal and holds them for the object's life, so that output sent
 * to its path can be collected from the master. The constructor stops at the first step that fails
 * and sets path_ only once raw mode is on, so ok() covers that whole chain. Reading takes bytes
 * out of the terminal: a later written_so_far() gives only what came since.
 */
#include "testsupport/test_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

namespace qel_test {

namespace {
// Bytes no output under test writes in this order.
constexpr char kMark[] = "\x1b[written-so-far]\x1b";
}  // namespace

TestTerminal::TestTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  const char* name = grantpt(master_) == 0 && unlockpt(master_) == 0 ? ptsname(master_) : nullptr;
  if (name != nullptr) own_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (own_ < 0 || tcgetattr(own_, &raw) != 0) return;
  // Otherwise output processing could turn \n into \r\n on its way to the master.
  cfmakeraw(&raw);
  if (tcsetattr(own_, TCSANOW, &raw) != 0) return;
  path_ = name;
#if defined(__linux__)
  // Watched from here on: the test's own open came before.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, path_.c_str(), IN_OPEN) < 0) {
    close(watch_);
    watch_ = -1;
  }
#endif
}

TestTerminal::~TestTerminal() {
  if (watch_ >= 0) close(watch_);
  if (own_ >= 0) close(own_);
  if (master_ >= 0) close(master_);
}

std::string TestTerminal::written_so_far(double seconds) {
  if (!ok() || write(own_, kMark, sizeof(kMark) - 1) != static_cast<ssize_t>(sizeof(kMark) - 1)) return "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string text;
  for (;;) {
    // The whole text is searched because the mark may be split between two reads.
    if (const size_t at = text.find(kMark); at != std::string::npos) return text.erase(at);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p = {master_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return text;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof(buffer));
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

bool TestTerminal::opened() {
#if defined(__linux__)
  alignas(inotify_event) char events[4096];
  // Non-blocking: with no notice waiting the read fails at once. A read uses the notices up, so
  // opened_ keeps the answer for later calls.
  if (watch_ >= 0 && read(watch_, events, sizeof(events)) > 0) opened_ = true;
#endif
  return opened_;
}

}  // namespace qel_test
