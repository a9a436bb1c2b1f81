// A terminal of the test's own (a pseudo-terminal): a character device that
// no other program uses, for outputs that must or must not reach a device.
#pragma once

#include <string>

namespace qel_test {

class TestTerminal {
 public:
  // ok() is false when the system gives no terminal.
  TestTerminal();
  ~TestTerminal();
  TestTerminal(const TestTerminal&) = delete;
  TestTerminal& operator=(const TestTerminal&) = delete;

  bool ok() const { return !path_.empty(); }
  // The device ("/dev/pts/<n>"). The terminal passes bytes unchanged.
  const std::string& path() const { return path_; }
  // Every byte written to the device so far (by anyone): the test's own end
  // writes a mark behind them, and the other side is read up to the mark
  // (for at most `seconds`, should the mark never come).
  std::string written_so_far(double seconds = 10.0);
  // Whether anything but the test's own end has opened the device since it
  // was made (Linux: the system's notice of every open); false where that
  // cannot be told.
  bool opened();

 private:
  int master_ = -1;
  int own_ = -1;      // the test's own open end of the device
  int watch_ = -1;    // notices of opens of the device (Linux)
  bool opened_ = false;
  std::string path_;
};

}  // namespace qel_test
