// The desktop program in a real X window: under a virtual X server (Xvfb) it
// opens its window, runs frames and presents them; screenshots of the screen
// (xwd), taken while the UI script holds the program still at a given tick,
// must show the guest's picture at the window's geometry. With the CRT
// look on, the presenter draws through OpenGL (Mesa's software driver), and
// the screen must match what the software GPU shows when OpenGL is switched
// off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "macos/tests/program_runner.h"
#include "macos/tests/screen_dump.h"
#include "testsupport/test_env.h"

namespace {

using program_test::ProgramRun;
using program_test::RunResult;
using program_test::Screen;
using program_test::find_tool;
using program_test::missing_x_tools;
using program_test::read_xwd;

bool green(uint32_t rgb) { return (rgb >> 8 & 0xFF) > 160 && (rgb >> 16) < 80 && (rgb & 0xFF) < 80; }

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int count = 0;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

Box green_box(const Screen& s) {
  Box b;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (!green(s.at(x, y))) continue;
      ++b.count;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  }
  return b;
}

TEST(ProgramWindow, PresentsTheGuestPictureInARealWindow) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwd"}); !missing.empty()) GTEST_SKIP() << missing;
  ProgramRun run;
  run.unset("SDL_VIDEODRIVER");  // the X11 driver
  run.set("QEL1_SMOKE_TEST_FRAMES", "1200");
  run.without_leak_check();
  run.ui_script("wait 30\nshot picture\n");  // the screen has been on for many frames
  const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
  // A screenshot of the whole screen, then a polite end.
  const std::string script =
      program_test::shot_functions() + "\"$program\" \"$rom\" & pid=$!\nshots shot picture\n";
  const RunResult r = program_test::run_on_x_screen(run, xvfb_run, "1600x1200x24", script, rom, 120.0);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;

  // The window: 16:9 at window scale 3 is 1197 x 672, centred on the screen.
  // The guest's green backdrop fills the native 256 columns of the 342-column
  // picture (the margins stay black without level terrain), shown 7/6 wide.
  constexpr int kScreenW = 1600;
  constexpr int kScreenH = 1200;
  constexpr int kWindowW = 1197;
  constexpr int kWindowH = 672;
  constexpr int kGreenW = 896;  // 256 / 342 of the window's width
  Screen screen;
  ASSERT_TRUE(read_xwd(run.file("shot-picture.xwd"), &screen)) << "no screenshot could be read\n" << r.err;
  ASSERT_EQ(screen.width, kScreenW);
  ASSERT_EQ(screen.height, kScreenH);
  const Box b = green_box(screen);
  const bool centred = std::abs((b.x0 + b.x1 + 1) - kScreenW) <= 2 && std::abs((b.y0 + b.y1 + 1) - kScreenH) <= 2;
  const bool sized = std::abs(b.width() - kGreenW) <= 1 && b.height() == kWindowH;
  const bool solid = b.count == b.width() * b.height();
  EXPECT_TRUE(centred && sized && solid) << "green area: " << b.x0 << "," << b.y0 << " " << b.width() << "x"
                                         << b.height() << " (" << b.count << " pixels); window " << kWindowW << "x"
                                         << kWindowH;
}

int count_lines_with(const std::string& text, const std::string& needle) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    ++n;
    at += needle.size();
  }
  return n;
}

// A run's screenshot "NAME.xwd" when it shows the green picture, or false.
bool green_shot(const ProgramRun& run, const std::string& name, Screen* out, Box* box) {
  if (!read_xwd(run.file(name + ".xwd"), out)) return false;
  *box = green_box(*out);
  return box->count > 0;
}

// The menu's panel: light pixels that are neither the picture's green nor black.
int menu_pixels(const Screen& screen) {
  int menu = 0;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const uint32_t c = screen.at(x, y);
      const int red = static_cast<int>(c >> 16);
      const int blue = static_cast<int>(c & 0xFF);
      if (red > 100 && blue > 100) ++menu;
    }
  }
  return menu;
}

// A run's screenshot "NAME.xwd" when the pause menu is open on it, or false.
bool menu_shot(const ProgramRun& run, const std::string& name, Screen* out) {
  return read_xwd(run.file(name + ".xwd"), out) && menu_pixels(*out) > 500;
}

// A paused start draws the start state once before the first present: the
// window shows its picture although no frame runs.
TEST(ProgramWindow, APausedStartShowsTheStartState) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwd"}); !missing.empty()) GTEST_SKIP() << missing;
  ProgramRun run;
  const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
  // The start state: after some frames, with the green picture on.
  run.set("QEL1_SMOKE_TEST_FRAMES", "30");
  run.set("QEL1_SAVESTATE_OUTPUT", run.file("start.state"));
  const RunResult first = run.run({rom});
  ASSERT_EQ(first.status, 0) << first.err;
  run.unset("QEL1_SMOKE_TEST_FRAMES");
  run.unset("QEL1_SAVESTATE_OUTPUT");
  run.set("QEL1_SAVESTATE_INPUT", run.file("start.state"));
  run.set("QEL1_START_PAUSED", "1");
  run.unset("SDL_VIDEODRIVER");
  run.without_leak_check();
  run.ui_script("wait 2\nshot window\n");  // after two presents of the paused loop
  const std::string script =
      program_test::shot_functions() + "\"$program\" \"$rom\" & pid=$!\nshots paused window\n";
  const RunResult r = program_test::run_on_x_screen(run, xvfb_run, "1600x1200x24", script, rom, 120.0);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  Screen screen;
  Box box;
  EXPECT_TRUE(green_shot(run, "paused-window", &screen, &box)) << "the paused window does not show the picture";
}

// Runs the program twice under one virtual X server, with OpenGL and then
// with OpenGL switched off, with the run's UI script, taking the screenshots
// its shots (named in `shots`) ask for ("gl-NAME.xwd", "software-NAME.xwd");
// each run's standard error goes to "gl.err" and "software.err".
RunResult run_twice(ProgramRun& run, const std::string& rom, const std::string& xvfb_run, const std::string& shots) {
  const std::string script =
      program_test::shot_functions() +
      "\"$program\" \"$rom\" 2> \"$dir/gl.err\" & pid=$!\n"
      "shots gl " + shots + "\n"
      "QEL1_DISABLE_GL=1 \"$program\" \"$rom\" 2> \"$dir/software.err\" & pid=$!\n"
      "shots software " + shots + "\n";
  return program_test::run_on_x_screen(run, xvfb_run, "1600x1200x24", script, rom, 180.0);
}

// Screen pixels that differ by more than one step in a channel; the first in *first.
int off_by_more_than_one(const Screen& a, const Screen& b, std::string* first) {
  int off = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const uint32_t p = a.at(x, y);
      const uint32_t q = b.at(x, y);
      for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) > 1) {
          if (off == 0) *first = std::to_string(x) + "," + std::to_string(y);
          ++off;
          break;
        }
      }
    }
  }
  return off;
}

// A run in a real X window (the X11 driver) with the CRT look, on the
// software OpenGL, for 1200 frames.
void prepare_crt_window_run(ProgramRun& run) {
  run.unset("SDL_VIDEODRIVER");
  run.set("QEL1_SMOKE_TEST_FRAMES", "1200");
  run.set("QEL1_DISPLAY", "crt");
  run.set("LIBGL_ALWAYS_SOFTWARE", "1");
  run.without_leak_check();
}

TEST(ProgramWindow, TheCrtLookPresentsThroughOpenGLAndMatchesTheSoftwareGpu) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwd"}); !missing.empty()) GTEST_SKIP() << missing;
  ProgramRun run;
  prepare_crt_window_run(run);
  run.ui_script("wait 60\nshot picture\n");
  const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
  const RunResult r = run_twice(run, rom, xvfb_run, "picture");
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string gl_err = qel_test::read_text(run.file("gl.err"));
  const std::string software_err = qel_test::read_text(run.file("software.err"));

  // Which GPU drew, in each run's own words; forcing OpenGL off says so once.
  EXPECT_EQ(count_lines_with(gl_err, "[gl-presenter] OpenGL"), 1) << gl_err;
  EXPECT_EQ(count_lines_with(gl_err, "OpenGL presentation unavailable"), 0) << gl_err;
  EXPECT_EQ(count_lines_with(software_err, "QEL1_DISABLE_GL"), 1) << software_err;
  EXPECT_EQ(count_lines_with(software_err, "[gl-presenter]"), 0) << software_err;

  Screen gl;
  Screen software;
  Box gl_box;
  Box software_box;
  ASSERT_TRUE(green_shot(run, "gl-picture", &gl, &gl_box)) << gl_err;
  ASSERT_TRUE(green_shot(run, "software-picture", &software, &software_box)) << software_err;
  ASSERT_EQ(gl.width, software.width);
  ASSERT_EQ(gl.height, software.height);

  // The CRT look: the tube's glow spills into the black margins beside the
  // green picture as dim green (a flat panel shows pure black and pure green
  // only), and the tube's curvature bends the picture's left edge (it lies
  // further in at the top than at mid-height).
  int glow = 0;
  for (int y = gl_box.y0; y <= gl_box.y1; ++y) {
    for (int x = 0; x < gl.width; ++x) {
      const uint32_t c = gl.at(x, y);
      const int g = static_cast<int>(c >> 8 & 0xFF);
      if (g >= 8 && g < 160 && (c >> 16) < 8 && (c & 0xFF) < 8) ++glow;
    }
  }
  EXPECT_GT(glow, 10000) << "no glow beside the picture";
  auto left_edge = [&](int y) {
    for (int x = 0; x < gl.width; ++x) {
      if (green(gl.at(x, y))) return x;
    }
    return gl.width;
  };
  const int middle = (gl_box.y0 + gl_box.y1) / 2;
  EXPECT_GT(left_edge(gl_box.y0 + 4), left_edge(middle)) << "no curvature";

  // OpenGL shows what the software GPU shows, to one step per channel.
  std::string first;
  const int off = off_by_more_than_one(gl, software, &first);
  EXPECT_EQ(off, 0) << "screen pixels differ by more than one step; first at " << first;
}

TEST(ProgramWindow, ThePauseMenuIsLaidOverTheOpenGLPictureAsOverTheSoftwareOne) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwd"}); !missing.empty()) GTEST_SKIP() << missing;
  ProgramRun run;
  prepare_crt_window_run(run);
  // The pause menu opens after 90 frames and stays open; the shot comes
  // once it has been drawn.
  run.ui_script("wait 90\nkey Escape\nwait 3\nshot menu\n");
  const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
  const RunResult r = run_twice(run, rom, xvfb_run, "menu");
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string gl_err = qel_test::read_text(run.file("gl.err"));
  EXPECT_EQ(count_lines_with(gl_err, "[gl-presenter] OpenGL"), 1) << gl_err;

  Screen gl;
  Screen software;
  ASSERT_TRUE(menu_shot(run, "gl-menu", &gl)) << "no menu on the OpenGL screen\n" << gl_err;
  ASSERT_TRUE(menu_shot(run, "software-menu", &software)) << "no menu on the software screen";
  std::string first;
  EXPECT_EQ(off_by_more_than_one(gl, software, &first), 0) << "first at " << first;
}

// The notice's banner (a failed quick load here; failed saves and a damaged
// save file use the same one): reddish background pixels and white text.
struct Banner {
  int reddish = 0;
  int white = 0;
  bool shown() const { return reddish > 1000 && white > 100; }
};
Banner banner_pixels(const Screen& screen) {
  Banner b;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const uint32_t c = screen.at(x, y);
      const int r = static_cast<int>(c >> 16 & 0xFF), g = static_cast<int>(c >> 8 & 0xFF),
                bl = static_cast<int>(c & 0xFF);
      if (r > 80 && r > g + 40 && r > bl + 40) ++b.reddish;
      if (r == 0xFF && g == 0xFF && bl == 0xFF) ++b.white;
    }
  }
  return b;
}

// Whether the pause menu's panel shows above the banner (whose text would
// count as the panel's): its light pixels in the rows without reddish ones.
bool menu_above_banner(const Screen& screen) {
  int menu = 0;
  for (int y = 0; y < screen.height; ++y) {
    int reddish = 0;
    int light = 0;
    for (int x = 0; x < screen.width; ++x) {
      const uint32_t c = screen.at(x, y);
      const int r = static_cast<int>(c >> 16 & 0xFF), g = static_cast<int>(c >> 8 & 0xFF),
                bl = static_cast<int>(c & 0xFF);
      if (r > 80 && r > g + 40 && r > bl + 40) ++reddish;
      if (r > 100 && bl > 100) ++light;
    }
    if (reddish == 0) menu += light;
  }
  return menu > 500;
}

// A failed quick load shows its banner over the picture on the default
// presenter, on OpenGL as on the software GPU, and over the pause menu when
// that opens while the banner is up; the banner goes after its four seconds
// (240 ticks of the UI script, which the notices run on).
TEST(ProgramWindow, TheNoticeBannerIsLaidOverTheOpenGLPictureAsOverTheSoftwareOne) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwd"}); !missing.empty()) GTEST_SKIP() << missing;
  ProgramRun run;
  run.unset("SDL_VIDEODRIVER");
  run.set("QEL1_SMOKE_TEST_FRAMES", "1200");
  run.set("LIBGL_ALWAYS_SOFTWARE", "1");
  run.without_leak_check();
  run.ui_script(
      "wait 30\n"
      "key F12      # no quick save to load: the banner\n"
      "wait 2\n"
      "shot banner\n"
      "key Escape   # the pause menu opens under the banner\n"
      "wait 3\n"
      "shot menu\n"
      "key Escape   # back to the game\n"
      "wait 240     # the banner has run out\n"
      "shot gone\n");
  const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
  const RunResult r = run_twice(run, rom, xvfb_run, "banner menu gone");
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string gl_err = qel_test::read_text(run.file("gl.err"));
  EXPECT_EQ(count_lines_with(gl_err, "[gl-presenter] OpenGL"), 1) << gl_err;

  const struct {
    const char* shot;
    bool banner;
    bool menu;
  } shots[] = {{"banner", true, false}, {"menu", true, true}, {"gone", false, false}};
  for (const auto& c : shots) {
    SCOPED_TRACE(c.shot);
    Screen gl;
    Screen software;
    ASSERT_TRUE(read_xwd(run.file(std::string("software-") + c.shot + ".xwd"), &software)) << "no software screen";
    ASSERT_TRUE(read_xwd(run.file(std::string("gl-") + c.shot + ".xwd"), &gl)) << "no OpenGL screen\n" << gl_err;
    EXPECT_EQ(banner_pixels(software).shown(), c.banner) << "the banner on the software screen";
    EXPECT_EQ(banner_pixels(gl).shown(), c.banner) << "the banner on the OpenGL screen";
    if (c.banner) {
      EXPECT_EQ(menu_above_banner(software), c.menu);
      EXPECT_EQ(menu_above_banner(gl), c.menu);
    }
    std::string first;
    EXPECT_EQ(off_by_more_than_one(gl, software, &first), 0) << "first at " << first;
  }
}

// Without a home folder (HOME names one that does not exist, and neither
// QEL1_USER_DIR nor XDG_DATA_HOME is set) the saves stay in the start folder,
// and the start's banner says so over the picture; with a home folder there
// is no banner.
TEST(ProgramWindow, WithoutAHomeFolderTheStartBannerSaysWhereTheSavesAre) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwd"}); !missing.empty()) GTEST_SKIP() << missing;
  for (const bool home : {false, true}) {
    SCOPED_TRACE(home ? "a home folder" : "no home folder");
    ProgramRun run;
    std::filesystem::create_directories(run.file("start"));
    run.set_cwd(run.file("start"));
    run.set("HOME", home ? run.dir().path() : run.file("gone"));
    run.unset("XDG_DATA_HOME");
    run.unset("QEL1_USER_DIR");
    run.unset("SDL_VIDEODRIVER");
    run.without_leak_check();
    run.ui_script("wait 10\nshot start\n");
    const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
    const std::string script =
        program_test::shot_functions() + "\"$program\" \"$rom\" & pid=$!\nshots window start\n";
    const RunResult r = program_test::run_on_x_screen(run, xvfb_run, "1600x1200x24", script, rom, 120.0);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(program_test::contains(r.err, "; the saves are kept in "), !home) << r.err;
    Screen screen;
    ASSERT_TRUE(read_xwd(run.file("window-start.xwd"), &screen)) << "no screenshot\n" << r.err;
    EXPECT_EQ(banner_pixels(screen).shown(), !home);
  }
}

// Message boxes in a real X window (SDL's X11 message box does not wrap
// text): the refusal of an image with another digest, as a first run shows
// it, and the box at the end of a run whose saves could not be written (a
// folder stands where the save file belongs, in a user directory with a long
// path, which the box's reason line names twice). Each must fit a 1280-pixel
// screen whole, so that the digest, the paths and the advice can be read.
TEST(ProgramWindow, MessageBoxesFitTheScreen) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwininfo"}); !missing.empty()) GTEST_SKIP() << missing;
  const struct {
    const char* title;
    bool saves_fail;  // else the image is refused
    const char* err;  // what reached the terminal too, whole
  } cases[] = {
      {"Unsupported QEL1 ROM", false, "Unsupported QEL1 ROM: unsupported ROM (size=4194304 sha256="},
      {"QEL1Recomp", true, "QEL1Recomp: The game's saves could not be written.\n\nUnable to write "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ProgramRun run;
    run.unset("SDL_VIDEODRIVER");  // the X11 driver
    run.without_leak_check();
    std::string rom;
    if (c.saves_fail) {
      const std::string user = run.file("a-user-folder-whose-name-is-long-enough-to-make-a-wide-box");
      std::filesystem::create_directories(user + "/saves/save.srm");
      run.set("QEL1_USER_DIR", user);
      run.set("QEL1_SMOKE_TEST_FRAMES", "20");
      rom = run.write_rom(program_test::battery_saved_image(program_test::kSavingEveryFrameGuest));
    } else {
      rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest), /*pin=*/false);
    }
    // Waits for the box, notes the window tree, then ends the program (the
    // box waits for a click that never comes).
    const std::string script =
        "\"$1\" \"$2\" & pid=$!\n"
        "i=0\n"
        "while [ $i -lt 300 ]; do\n"
        "  xwininfo -root -tree > \"$3/tree.txt\" 2>/dev/null\n"
        "  if grep -q \"\\\"$4\\\"\" \"$3/tree.txt\"; then break; fi\n"
        "  sleep 0.1\n"
        "  i=$((i+1))\n"
        "done\n"
        "sleep 0.3\n"
        "xwininfo -root -tree > \"$3/tree.txt\" 2>/dev/null\n"
        "kill -KILL $pid 2>/dev/null\n"
        "wait $pid\n"
        "exit 0\n";
    const RunResult r = program_test::run_on_x_screen(run, xvfb_run, "1280x1024x24", script, rom, 120.0, {c.title});
    ASSERT_FALSE(r.timed_out);
    const std::string tree = qel_test::read_text(run.file("tree.txt"));
    const size_t at = tree.find(std::string("\"") + c.title + "\"");
    ASSERT_NE(at, std::string::npos) << "no message box appeared\n" << tree << r.err;
    // "  0x... "<title>": (...)  WxH+X+Y  +X+Y"
    const std::string line = tree.substr(at, tree.find('\n', at) - at);
    const size_t geometry = line.find(')');
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_NE(geometry, std::string::npos) << line;
    ASSERT_EQ(sscanf(line.c_str() + geometry + 1, " %dx%d+%d+%d", &w, &h, &x, &y), 4) << line;
    EXPECT_LE(w, 1280) << line;
    EXPECT_GE(x, 0) << line;
    EXPECT_LE(x + w, 1280) << line;
    EXPECT_LE(y + h, 1024) << line;
    EXPECT_NE(qel_test::read_text(run.file("stderr.txt")).find(c.err), std::string::npos);
  }
}

// A message box waits for a click that a signal cannot give: Ctrl+C (SIGINT),
// SIGTERM and the closed terminal's SIGHUP end the program while a box is up,
// with the exit status the box leads to (2 after the refusal of the image, 0
// after the box that says how to name one when no file chooser is installed,
// 6 after the box at the end of a run whose saves could not be written), and
// the box (which SDL shows from a child process) goes with it.
TEST(ProgramWindow, SignalsEndTheProgramWhileAMessageBoxIsUp) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwininfo"}); !missing.empty()) GTEST_SKIP() << missing;
  enum class Image { kNone, kRefused, kSavesBlocked };
  const struct {
    const char* name;
    Image image;
    const char* signal;
    const char* box;
    int status;
  } cases[] = {
      {"refusal, SIGTERM", Image::kRefused, "TERM", "Unsupported QEL1 ROM", 2},
      {"refusal, SIGINT", Image::kRefused, "INT", "Unsupported QEL1 ROM", 2},
      {"refusal, SIGHUP", Image::kRefused, "HUP", "Unsupported QEL1 ROM", 2},
      {"no chooser, SIGTERM", Image::kNone, "TERM", "Choose your Quillomar ROM", 0},
      {"saves not written, SIGTERM", Image::kSavesBlocked, "TERM", "QEL1Recomp", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    run.unset("SDL_VIDEODRIVER");  // the X11 driver
    run.without_leak_check();
    std::string rom;
    if (c.image == Image::kRefused) {
      rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest), /*pin=*/false);
    } else if (c.image == Image::kSavesBlocked) {
      // A game that saves in every frame, a save file that links into a
      // folder that does not exist, and an end by itself after 150 frames.
      rom = run.write_rom(program_test::battery_saved_image(program_test::kSavingEveryFrameGuest));
      std::filesystem::create_directories(run.file("user/saves"));
      std::filesystem::create_symlink("gone/save.srm", run.file("user/saves/save.srm"));
      run.set("QEL1_SMOKE_TEST_FRAMES", "150");
    }
    // Waits for the box (as long as the program runs: a loaded machine
    // takes longer to its end), signals the program and notes how it ended;
    // a program still running thirty seconds later is killed and noted so.
    const std::string script =
        // A job the shell starts in the background ignores SIGINT unless
        // told otherwise, as a program started from a terminal does not.
        "if [ -n \"$2\" ]; then PATH=/nonexistent /usr/bin/env --default-signal=INT \"$1\" \"$2\" &\n"
        "else PATH=/nonexistent /usr/bin/env --default-signal=INT \"$1\" & fi\n"
        "pid=$!\n"
        "while kill -0 $pid 2>/dev/null; do\n"
        "  if grep -qF \"$4: \" \"$3/stderr.txt\" && xwininfo -root -tree 2>/dev/null | grep -q \"\\\"$4\\\"\"; then\n"
        "    break\n"
        "  fi\n"
        "  sleep 0.1\n"
        "done\n"
        "kill -$5 $pid\n"
        "i=0\n"
        "while [ $i -lt 300 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done\n"
        "if kill -0 $pid 2>/dev/null; then kill -KILL $pid; wait $pid; echo hung > \"$3/ended.txt\"; exit 0; fi\n"
        "wait $pid\n"
        "echo $? > \"$3/ended.txt\"\n"
        // The box goes with the program (within ten seconds).
        "i=0\n"
        "while [ $i -lt 100 ] && xwininfo -root -tree 2>/dev/null | grep -q \"\\\"$4\\\"\"; do sleep 0.1; i=$((i+1)); done\n"
        "if xwininfo -root -tree 2>/dev/null | grep -q \"\\\"$4\\\"\"; then echo stays; else echo gone; fi > \"$3/box.txt\"\n";
    const RunResult r =
        program_test::run_on_x_screen(run, xvfb_run, "1280x1024x24", script, rom, 120.0, {c.box, c.signal});
    ASSERT_FALSE(r.timed_out);
    const std::string err = qel_test::read_text(run.file("stderr.txt"));
    ASSERT_TRUE(err.find(std::string(c.box) + ": ") != std::string::npos) << "no message box came up\n" << err;
    EXPECT_EQ(qel_test::read_text(run.file("ended.txt")), std::to_string(c.status) + "\n") << err;
    EXPECT_EQ(qel_test::read_text(run.file("box.txt")), "gone\n") << "the box outlived the program";
  }
}

// Window titles are UTF-8 throughout: after the HD switch (its status has a
// dash that is not ASCII) and a pause, both title properties show the whole
// title, pause included: the X11 one (_NET_WM_NAME, UTF-8) and the older one
// (WM_NAME), which must not hold the UTF-8 bytes as Latin-1 text.
TEST(ProgramWindow, TitlesStayWholeAfterTheHdSwitchAndAPause) {
  const std::string xvfb_run = find_tool("xvfb-run");
  if (const std::string missing = missing_x_tools({"xwininfo", "xprop"}); !missing.empty()) GTEST_SKIP() << missing;
  ProgramRun run;
  run.unset("SDL_VIDEODRIVER");
  run.set("LC_ALL", "C");  // a player's shell without a UTF-8 locale
  run.without_leak_check();
  run.ui_script("wait 30\nkey F10\nwait 30\nkey F7\nwait 2\nshot paused\n");
  const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
  // Once the program holds still after the pause, notes both properties
  // (xwininfo and xprop in a UTF-8 locale print UTF-8 text as it is).
  const std::string script =
      program_test::shot_functions() +
      "\"$program\" \"$rom\" & pid=$!\n"
      "if await paused; then\n"
      "  id=$(LC_ALL=C.UTF-8 xwininfo -root -tree 2>/dev/null | grep 'Lumiro' | head -n 1 | awk '{print $1}')\n"
      "  LC_ALL=C.UTF-8 xprop -id $id _NET_WM_NAME WM_NAME > \"$dir/title.txt\" 2>&1\n"
      "  release paused\n"
      "fi\n"
      "kill -TERM $pid 2>/dev/null\n"
      "wait $pid\n";
  const RunResult r = program_test::run_on_x_screen(run, xvfb_run, "1600x1200x24", script, rom, 120.0);
  ASSERT_FALSE(r.timed_out);
  const std::string titles = qel_test::read_text(run.file("title.txt"));
  const std::string hd = "Upscaled HD textures ON \xE2\x80\x94 Verdanth only | F10 compare";
  const size_t net = titles.find("_NET_WM_NAME(UTF8_STRING) = \"");
  const size_t old = titles.find("\nWM_NAME(");
  ASSERT_NE(net, std::string::npos) << titles;
  ASSERT_NE(old, std::string::npos) << titles;
  const std::string net_line = titles.substr(net, titles.find('\n', net) - net);
  const std::string old_line = titles.substr(old + 1, titles.find('\n', old + 1) - old - 1);
  EXPECT_TRUE(net_line.find("PAUSED") != std::string::npos && net_line.find(hd) != std::string::npos) << titles;
  EXPECT_TRUE(old_line.find("PAUSED") != std::string::npos && old_line.find(hd) != std::string::npos) << titles;
}

}  // namespace
