// A private virtual X server (Xvfb) for tests and benchmarks that need a real
// window or an OpenGL context: started on a free display number (Xvfb picks
// it and reports it through -displayfd), pointed at by DISPLAY while it runs,
// stopped and waited for on destruction. OpenGL there is Mesa's software
// driver.
#pragma once

#include <sys/types.h>

#include <string>

namespace qel_test {

class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb with one screen of the given size (24-bit colour) and sets
  // DISPLAY; false with the reason in *why when Xvfb is missing or did not
  // come up within ten seconds.
  bool start(int width, int height, std::string* why);
  // Stops the server and puts DISPLAY back.
  void stop();
  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string old_display_;
  bool had_display_ = false;
};

// Keeps every shared library loaded now in memory until the process ends.
// The X11 and OpenGL libraries (and the driver they load) are unloaded at
// shut-down; under the leak checker their leftover allocations would then
// come from unnamed code, which no suppression can name.
void pin_loaded_libraries();

}  // namespace qel_test
