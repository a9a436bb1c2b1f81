// The desktop program started as a player starts it, under SDL's dummy video
// and audio drivers, with a temporary user directory and a synthetic 4 MiB
// image whose digest is pinned: the runs that end well and every specified
// way of ending early.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "host/qel1_game.h"
#include "macos/tests/program_runner.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "platform/preferences.h"
#include "runtime/savestate.h"
#include "testsupport/spawn_probe.h"
#include "testsupport/test_env.h"

namespace {

using program_test::battery_saved_image;
using program_test::guest_image;
using program_test::small_guest;
using program_test::kGreenGuest;
using program_test::contains;
using program_test::ProgramRun;
using program_test::RunResult;
using program_test::stored_choice;
using program_test::wait_for_file;

// The guest's NMI count ($7E:0010) in a state the program wrote, read back by
// loading the state into a console made from the same image.
int nmi_count_in_state(const qel_test::RomImage& rom, const std::string& state_path) {
  qel_test::reset_runtime();
  const std::vector<uint8_t> bytes = rom.bytes();
  RtlRegisterGame(Qel1GameInfo());
  if (VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())) == nullptr) return -1;
  if (RtlLoadSnapshot(state_path.c_str()) != 1) return -2;
  return g_ram[0x10];
}

// A run of the green guest for thirty frames that writes its final state to
// "final.state": the state's NMI count tells how many frames the game ran.
struct GreenGuestRun {
  GreenGuestRun() {
    run.set("QEL1_SMOKE_TEST_FRAMES", "30");
    run.set("QEL1_SAVESTATE_OUTPUT", run.file("final.state"));
  }
  int final_nmi_count() const { return nmi_count_in_state(rom, run.file("final.state")); }

  ProgramRun run;
  const qel_test::RomImage rom = guest_image(kGreenGuest);
  const std::string rom_path = run.write_rom(rom);
};

// A two-frame run of the image at `rom_path` that leaves its final state in
// the run's file `name`, for later runs to start from; the two-frame count
// stays set.
void save_start_state(ProgramRun& run, const std::string& rom_path, const std::string& name) {
  run.set("QEL1_SMOKE_TEST_FRAMES", "2");
  run.set("QEL1_SAVESTATE_OUTPUT", run.file(name));
  ASSERT_EQ(run.run({rom_path}).status, 0);
  run.unset("QEL1_SAVESTATE_OUTPUT");
}

// The first frame runs the reset code; each later one enters the NMI handler
// once. A second run from the first one's final state goes on counting.
TEST(ProgramRun, SmokeTestRunsItsFramesAndContinuesFromAStartState) {
  ProgramRun run;
  const qel_test::RomImage rom = guest_image(kGreenGuest);
  const std::string rom_path = run.write_rom(rom);
  run.set("QEL1_SMOKE_TEST_FRAMES", "30");
  run.set("QEL1_SAVESTATE_OUTPUT", run.file("first.state"));
  const RunResult first = run.run({rom_path});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(contains(first.err, "warning: loading an explicitly hash-pinned modified QEL1 ROM")) << first.err;
  EXPECT_EQ(nmi_count_in_state(rom, run.file("first.state")), 29);

  run.set("QEL1_SAVESTATE_INPUT", run.file("first.state"));
  run.set("QEL1_SMOKE_TEST_FRAMES", "10");
  run.set("QEL1_SAVESTATE_OUTPUT", run.file("second.state"));
  const RunResult second = run.run({rom_path});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(nmi_count_in_state(rom, run.file("second.state")), 39);
}

// Starting paused runs no frame; QEL1_PAUSE_AFTER_FRAME pauses after that
// many. The program then only redraws until the player quits (here SIGTERM).
TEST(ProgramRun, PausedStartsAndPausesAfterAFrame) {
  struct Case {
    const char* variable;
    int nmi_count;
  } const cases[] = {{"QEL1_START_PAUSED", 0}, {"QEL1_PAUSE_AFTER_FRAME", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    GreenGuestRun green;
    green.run.set(c.variable, c.nmi_count == 0 ? "1" : "3");
    // Time to start and reach the pause even on a loaded machine: the count
    // is checked against the state written at quit, not against the clock.
    const RunResult r = green.run.run({green.rom_path}, 60.0, program_test::program_path(), 4.0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(green.final_nmi_count(), c.nmi_count);
  }
}

// QEL1_START_FULLSCREEN starts in full screen, which the graphics settings
// then keep; without it the saved setting decides.
TEST(ProgramRun, StartFullscreenSwitch) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    ProgramRun run;
    run.set("QEL1_SMOKE_TEST_FRAMES", "3");
    if (asked) run.set("QEL1_START_FULLSCREEN", "1");
    const RunResult r = run.run({run.write_rom(guest_image(kGreenGuest))});
    ASSERT_EQ(r.status, 0) << r.err;
    platform_prefs_set_path_override(run.file("data/Halvex/QEL1Recomp/QEL1Recomp.prefs").c_str());
    const PlatformPrefValue* graphics = platform_prefs_get("GraphicsV1");
    const PlatformPrefValue* fullscreen = graphics != nullptr ? graphics->find("fullscreen") : nullptr;
    EXPECT_EQ(fullscreen != nullptr && fullscreen->number() == 1, asked) << r.err;
    platform_prefs_set_path_override(nullptr);
  }
}

// The renderer is asked for vsync only with QEL1_KEEP_RENDERER_VSYNC (and
// without QEL1_DISABLE_VSYNC): under the dummy video driver no accelerated
// renderer exists, so asking shows as the warning before the fallback.
TEST(ProgramRun, RendererVsyncIsAskedForOnlyWhenKept) {
  struct Case {
    const char* keep;
    const char* disable;
    bool asked;
  } cases[] = {{nullptr, nullptr, false}, {"1", nullptr, true}, {"1", "1", false}, {"1", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.keep ? c.keep : "-") << "/" << (c.disable ? c.disable : "-"));
    ProgramRun run;
    run.set("QEL1_SMOKE_TEST_FRAMES", "2");
    if (c.keep != nullptr) run.set("QEL1_KEEP_RENDERER_VSYNC", c.keep);
    if (c.disable != nullptr) run.set("QEL1_DISABLE_VSYNC", c.disable);
    const RunResult r = run.run({run.write_rom(guest_image(kGreenGuest))});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.err, "warning: accelerated vsync unavailable"), c.asked) << r.err;
  }
}

// The ROM path may come from QEL1_ROM; the user directory gets its build folders.
TEST(ProgramRun, RomFromTheEnvironmentAndTheUserDirectory) {
  ProgramRun run;
  run.set("QEL1_ROM", run.write_rom(guest_image(kGreenGuest)));
  run.set("QEL1_SMOKE_TEST_FRAMES", "3");
  const RunResult r = run.run({});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st{};
  EXPECT_EQ(stat(run.file("user/build/tier2").c_str(), &st), 0);
}

// A QEL1_USER_DIR that names a file is refused with a box (status 20): the
// game's saves would otherwise go to the start folder, to be missed at the
// next start.
TEST(ProgramRun, AUserDirectoryThatIsAFileIsRefused) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(battery_saved_image(kGreenGuest));
  qel_test::write_text(run.file("saves-here"), "a file");
  run.set("QEL1_USER_DIR", run.file("saves-here"));
  run.set("QEL1_SMOKE_TEST_FRAMES", "3");
  const std::string start = run.file("start");
  std::filesystem::create_directories(start);
  run.set_cwd(start);
  const RunResult r = run.run({rom_path});
  EXPECT_EQ(r.status, 20) << r.err;
  EXPECT_TRUE(contains(r.err, "QEL1Recomp: The folder for saves and quick saves cannot be used:\n\n" +
                                  run.file("saves-here") + "\n\n"))
      << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(start)) << "nothing was saved in the start folder";
  EXPECT_EQ(qel_test::read_text(run.file("saves-here")), "a file");
}

TEST(ProgramRun, WrongImageExitsTwoWithTheReason) {
  ProgramRun run;
  const qel_test::RomImage rom = guest_image(kGreenGuest);
  const std::string rom_path = run.write_rom(rom, /*pin=*/false);
  const RunResult r = run.run({rom_path});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "Unsupported QEL1 ROM: unsupported ROM (size=4194304 sha256=" + rom.sha256_hex() + ")\n\n" +
                                  rom_path))
      << r.err;
  EXPECT_TRUE(contains(r.err, "QEL1_ALLOW_ROM_SHA256")) << r.err;

  // A path that cannot be resolved is named as an absolute one; the advice
  // is about naming the file, not about its digest.
  const RunResult missing = run.run({"no-such-dir/game.vxa"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(contains(missing.err, "the ROM file does not exist\n\n" + std::filesystem::current_path().string() +
                                        "/no-such-dir/game.vxa"))
      << missing.err;
  EXPECT_FALSE(contains(missing.err, "QEL1_ALLOW_ROM_SHA256")) << missing.err;

  // An image of another size is not the game's: no advice to pin its digest.
  const RunResult small = run.run({run.write_rom(qel_test::RomImage(1u << 20), /*pin=*/false)});
  EXPECT_EQ(small.status, 2);
  EXPECT_TRUE(contains(small.err, "unsupported ROM (size=1048576; the game's image has 4194304 bytes)")) << small.err;
  EXPECT_FALSE(contains(small.err, "QEL1_ALLOW_ROM_SHA256")) << small.err;
}

TEST(ProgramRun, SdlThatCannotStartExitsThree) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  run.set("SDL_VIDEODRIVER", "no-such-driver");
  const RunResult r = run.run({rom_path});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "SDL initialization failed: ")) << r.err;
}

// A board the runtime does not model (a DSP chip set on a HiROM map byte).
TEST(ProgramRun, ImageTheRuntimeRefusesExitsFour) {
  ProgramRun run;
  qel_test::RomImage rom = guest_image(kGreenGuest);
  rom.set_cart_type(0x03);
  const RunResult r = run.run({run.write_rom(rom)});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(contains(r.err, "QEL1Recomp: The runtime rejected the verified ROM.")) << r.err;
}

// Off-rails execution (a DMA from an address the cartridge does not map)
// and a guest run abandoned at the interpreter's step cap both end the
// program with a failure status, and no final state is written. The image
// was let in by a pinned digest only, so the message says that it may be
// another game's.
TEST(ProgramRun, RuntimeFailuresExitNonZeroWithoutAFinalState) {
  struct Case {
    const char* name;
    const char* source;
    qel_test::RomMap map;
    const char* step_cap;
    const char* message;
  };
  const Case cases[] = {
      {"off-rails", program_test::kOffRailsDmaGuest, qel_test::RomMap::LoRom, nullptr,
       "QEL1Recomp stopped: Runtime failure (off-rails execution). The image was accepted by the digest in "
       "QEL1_ALLOW_ROM_SHA256 and may not be the supported image of the game.\n"},
      {"stopped", program_test::kSpinGuest, qel_test::RomMap::HiRom, "1000", "QEL1Recomp stopped: Execution stopped at $"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    run.set("QEL1_SMOKE_TEST_FRAMES", "30");
    run.set("QEL1_SAVESTATE_OUTPUT", run.file("final.state"));
    if (c.step_cap != nullptr) run.set("VEXARECOMP_INTERP_STEP_CAP", c.step_cap);
    const RunResult r = run.run({run.write_rom(guest_image(c.source, c.map))});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(qel_test::read_file(run.file("final.state")).empty());
  }
}

// A final state that QEL1_SAVESTATE_OUTPUT names and that cannot be written
// (a folder stands there, or its folder is missing) is told by the writer's
// line and ends the run with status 8, not 0. A run whose game's saves could
// not be written either ends with 6 (the box tells of the lost saving), and a
// run whose game stopped with 5, writing no final state at all.
TEST(ProgramRun, AFinalStateThatCannotBeWrittenEndsTheRunWithStatusEight) {
  enum Also { kNothingElse, kSavesNotWritten, kGameStopped };
  const struct {
    const char* name;
    const char* output;  // in the run's folder
    Also also;
    int status;
    const char* line;  // on standard output, after the path; null: none
  } cases[] = {
      {"a folder", "states", kNothingElse, 8, " (Is a directory)\n"},
      {"a missing folder", "missing/final.state", kNothingElse, 8, " (No such file or directory)\n"},
      {"and saves not written", "states", kSavesNotWritten, 6, " (Is a directory)\n"},
      {"and the game stopped", "states", kGameStopped, 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    std::filesystem::create_directory(run.file("states"));
    const std::string output = run.file(c.output);
    run.set("QEL1_SAVESTATE_OUTPUT", output);
    run.set("QEL1_SMOKE_TEST_FRAMES", "10");
    qel_test::RomImage rom = guest_image(kGreenGuest);
    if (c.also == kSavesNotWritten) {
      rom = battery_saved_image(program_test::kSavingEveryFrameGuest);
      std::filesystem::create_directories(run.file("user/saves/save.srm"));
    } else if (c.also == kGameStopped) {
      rom = guest_image(program_test::kOffRailsDmaGuest, qel_test::RomMap::LoRom);
    }
    const RunResult r = run.run({run.write_rom(rom)});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.line != nullptr) {
      EXPECT_TRUE(contains(r.out, "Failed fopen for save: " + output + c.line)) << r.out;
      EXPECT_TRUE(contains(r.err, "final snapshot failed: " + output + "\n")) << r.err;
    } else {
      EXPECT_FALSE(contains(r.out, "Failed fopen for save")) << r.out;
      EXPECT_TRUE(contains(r.err, "warning: " + output + " not written: the game stopped\n")) << r.err;
    }
    EXPECT_EQ(contains(r.err, "QEL1Recomp: The game's saves could not be written."), c.also == kSavesNotWritten)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(run.file("states")));
    EXPECT_FALSE(std::filesystem::exists(run.file("missing")));
  }
}

// Set-up failures after the console exists: exit 20 (start state, playback)
// and 21 (the start-up route), each with its message.
TEST(ProgramRun, SetUpFailuresExitTwentyAndTwentyOne) {
  struct Case {
    const char* variable;
    const char* value;  // "@" names a file in the run's directory
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"QEL1_SAVESTATE_INPUT", "@missing.state", 20, "QEL1Recomp: Unable to load QEL1_SAVESTATE_INPUT: cannot open "},
      {"VEXARECOMP_INPUT_PLAY", "@missing.txt", 20, "Input playback failed: @missing.txt: unable to open playback file\n"},
      {"QEL1_ASSIST_TEST_INPUT", "@missing.txt", 20,
       "Assist test input failed: @missing.txt: unable to open playback file\n"},
      {"QEL1_STARTUP_SCRIPT", "@route.txt", 21, "QEL1Recomp Playtest: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ProgramRun run;
    run.set("QEL1_SMOKE_TEST_FRAMES", "5");
    const std::string value = c.value[0] == '@' ? run.file(c.value + 1) : c.value;
    run.set(c.variable, value);
    const RunResult r = run.run({run.write_rom(guest_image(kGreenGuest))});
    EXPECT_EQ(r.status, c.status) << r.err;
    // "@" in a message stands for the run's directory.
    std::string message = c.message;
    if (const size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, run.dir().path() + "/");
    EXPECT_TRUE(contains(r.err, message)) << r.err;
  }
}

// A start state that cannot be loaded is refused with the loader's reason.
TEST(ProgramRun, StartStateRefusalsSayWhy) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  ASSERT_NO_FATAL_FAILURE(save_start_state(run, rom_path, "good.state"));
  std::vector<uint8_t> newer = qel_test::read_file(run.file("good.state"));
  newer[4] = 12;
  qel_test::write_file(run.file("newer.state"), newer);
  qel_test::write_file(run.file("empty.state"), {});
  std::vector<uint8_t> cut = qel_test::read_file(run.file("good.state"));
  cut.resize(1000);
  qel_test::write_file(run.file("cut.state"), cut);
  struct Case {
    const char* file;
    std::string reason;
  };
  const Case cases[] = {
      {"missing.state", "cannot open " + run.file("missing.state") + ": No such file or directory"},
      {"empty.state", run.file("empty.state") + " is empty"},
      {"newer.state", run.file("newer.state") + " was saved by a newer program (state version 12; this one reads 4 to 11)"},
      {"cut.state", run.file("cut.state") + " is damaged or cut short (1000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    run.set("QEL1_SAVESTATE_INPUT", run.file(c.file));
    const RunResult r = run.run({rom_path});
    EXPECT_EQ(r.status, 20);
    EXPECT_TRUE(contains(r.err, "QEL1Recomp: Unable to load QEL1_SAVESTATE_INPUT: " + c.reason + ".\n")) << r.err;
    EXPECT_FALSE(contains(r.out, "legacy")) << r.out;
  }
}

// A save state and an outside state bundle together are refused.
TEST(ProgramRun, TwoStartStatesAreRefused) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  ASSERT_NO_FATAL_FAILURE(save_start_state(run, rom_path, "start.state"));
  run.set("QEL1_SAVESTATE_INPUT", run.file("start.state"));
  run.set("QEL1_QUORRA_STATE", run.file("bundle"));
  const RunResult r = run.run({rom_path});
  EXPECT_EQ(r.status, 20);
  EXPECT_TRUE(contains(r.err, "QEL1_SAVESTATE_INPUT and QEL1_QUORRA_STATE are both set")) << r.err;
}

// Without a ROM path and without a file chooser the player is told how to
// name the image, and the program ends as for an image that could not be
// had (status 2); a choice the player cancels ends it with 0, unreported.
TEST(ProgramRun, NoRomPathTellsThePlayerWhatIsNeeded) {
  ProgramRun run;
  run.set("PATH", run.dir().path());
  const RunResult r = run.run({});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "set QEL1_ROM to it")) << r.err;
  // The image it asks for is the one it takes: a copier header is fine.
  EXPECT_TRUE(contains(r.err, "a 512-byte copier header in front is fine")) << r.err;
  EXPECT_FALSE(contains(r.err, "headerless")) << r.err;

  qel_test::install_spawn_probe(run.file("zenity"));
  run.set("QEL1_PROBE_OUT", run.file("chooser-report"));
  run.set("QEL1_PROBE_EXIT", "1");
  const RunResult cancelled = run.run({});
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_TRUE(std::filesystem::exists(run.file("chooser-report"))) << "the chooser was not asked";
  EXPECT_FALSE(contains(cancelled.err, "QEL1_ROM")) << cancelled.err;
}

// Values that name nothing the program knows are not used: one line each
// names the value and what is used instead (here the saved settings, which
// are the defaults, and the switches' own defaults), and the game runs.
TEST(ProgramRun, ValuesThatNameNothingAreToldWithWhatIsUsedInstead) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  run.set("QEL1_SMOKE_TEST_FRAMES", "3");
  run.set("QEL1_ASPECT", "7:1");
  run.set("QEL1_WIDESCREEN_EDGE", "wobble");
  run.set("QEL1_AUDIO_PREROLL", "99");
  run.set("QEL1_MSU1_GAIN", "-9");
  const RunResult r = run.run({rom_path});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string line : {
           "warning: QEL1_ASPECT is \"7:1\", not 4:3, 16:10 or 16:9: 16:9 is used (the saved aspect)\n",
           "warning: QEL1_WIDESCREEN_EDGE is \"wobble\", not reflect, bars, shift or glide (or 0 to 3): the saved "
           "policy, glide, is used\n",
           "warning: QEL1_AUDIO_PREROLL is \"99\", not 1 to 4 blocks: the default, 2, is used\n",
           "warning: QEL1_MSU1_GAIN is \"-9\", not a volume from 0 to 4: the default, 1, is used\n"}) {
    const size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << line << r.err;
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "told once: " << line;
  }
}

// Without a display SDL would fall back to a driver that shows nothing, and
// the game would run unseen until killed: the program refuses and says why,
// unless SDL_VIDEODRIVER asks for such a run.
TEST(ProgramRun, WithoutADisplayOnlyAnAskedForHeadlessRunStarts) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  run.set("QEL1_SMOKE_TEST_FRAMES", "3");
  run.unset("SDL_VIDEODRIVER");
  const RunResult r = run.run({rom_path}, 30.0);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "QEL1Recomp: No display was found")) << r.err;
  // A display that is named but cannot be reached is not called missing.
  run.set("DISPLAY", ":97");
  const RunResult unreachable = run.run({rom_path}, 30.0);
  run.unset("DISPLAY");
  EXPECT_EQ(unreachable.status, 3) << unreachable.err;
  EXPECT_TRUE(contains(unreachable.err, "QEL1Recomp: The display that DISPLAY names (\":97\") could not be opened"))
      << unreachable.err;
  EXPECT_FALSE(contains(unreachable.err, "neither DISPLAY")) << unreachable.err;
  run.without_leak_check();
  for (const char* asked : {"offscreen", "dummy", "x11,offscreen"}) {
    SCOPED_TRACE(asked);
    run.set("SDL_VIDEODRIVER", asked);
    const RunResult headless = run.run({rom_path}, 30.0);
    EXPECT_EQ(headless.status, 0) << headless.err;
  }
}

// The host actions from an assist test input: fast-forward runs three
// emulated frames per host frame, quick save and quick load act once per
// press, and rewind held with fast-forward rewinds.
TEST(ProgramRun, AssistTestInputDrivesTheHostActions) {
  ProgramRun run;
  run.set("QEL1_SMOKE_TEST_FRAMES", "60");
  run.set("QEL1_ASSIST_TEST_LOG", run.file("assist.log"));
  run.assist_test_input(
      "0 * 6   ; plain frames\n"
      "2 * 4   ; fast-forward\n"
      "4 * 3   ; quick save, held\n"
      "0 * 3\n"
      "8 * 3   ; quick load, held\n"
      "0 * 6\n"
      "3 * 4   ; rewind and fast-forward together\n");
  const RunResult r = run.run({run.write_rom(guest_image(kGreenGuest))});
  ASSERT_EQ(r.status, 0) << r.err;

  struct Line {
    long action_frame;
    std::string kind;
    long host;
    unsigned guest;
    long extra;  // fast (forward) or pops (rewind)
  };
  std::vector<Line> lines;
  std::istringstream in(qel_test::read_text(run.file("assist.log")));
  std::string text;
  while (std::getline(in, text)) {
    Line l{};
    char kind[16] = "";
    char extra_name[8] = "";
    if (sscanf(text.c_str(), "%ld %15s host=%ld guest=%u %7[a-z]=%ld", &l.action_frame, kind, &l.host, &l.guest,
               extra_name, &l.extra) == 6) {
      l.kind = kind;
      lines.push_back(l);
    }
  }
  ASSERT_GE(lines.size(), 29u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].kind, "forward");
    EXPECT_EQ(lines[i].host, static_cast<long>(i + 1));
  }
  for (size_t i = 6; i < 10; ++i) {
    EXPECT_EQ(lines[i].extra, 1) << i;  // fast
    EXPECT_EQ(lines[i].host, lines[i - 1].host + 3) << i;
  }
  // Saved at the first frame of the press (host frame 19 ran after it);
  // loaded at the first frame of the next press only: the guest goes back to
  // the saved frame and then runs on.
  const unsigned saved_guest = lines[9].guest;
  EXPECT_EQ(lines[16].guest, saved_guest + 1);
  EXPECT_EQ(lines[17].guest, saved_guest + 2);
  EXPECT_EQ(lines[18].guest, saved_guest + 3);
  for (size_t i = 25; i < 29; ++i) {
    EXPECT_EQ(lines[i].kind, "rewind") << i;
    EXPECT_EQ(lines[i].host, lines[24].host) << i;  // no emulation while rewinding
  }
  EXPECT_GT(lines[28].extra, 0);  // pops: there was history to rewind through
  EXPECT_LT(lines[28].guest, lines[24].guest);
  EXPECT_EQ(lines[29].kind, "forward");
}

// A run without a player: the UI script (QEL1_UI_SCRIPT) opens the pause
// menu with Escape, lowers the volume on the "Settings" page, opens the
// controls editor from the "Controls" page and saves player 1 on the gamepad
// alone, then closes the menu with the pad's B. Both changes are in the
// preference file afterwards, and the game, running before, ran on.
TEST(ProgramRun, PauseMenuChangesSettingsInAHeadlessRun) {
  GreenGuestRun green;
  ProgramRun& run = green.run;
  run.ui_script(
      "wait 5\n"
      "key Escape    # the pause menu, on its \"Game\" page\n"
      "key PageDown  # Graphics\n"
      "key PageDown  # Settings: the focus is on \"Window scale\"\n"
      "key Down\nkey Down\nkey Down\nkey Down\nkey Down  # Volume\n"
      "key Left      # 100 -> 95\n"
      "key PageDown  # Controls: the focus is on \"Configure Controls...\"\n"
      "key Return    # the controls editor, focus on player 1's source\n"
      "key Left      # Keyboard + Gamepad -> Gamepad\n"
      "key Return    # Save\n"
      "wait 2\n"
      "pad 0x2000    # B closes the pause menu\n"
      "wait 2\n"
      "pad 0\n");
  const RunResult r = run.run({green.rom_path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(green.final_nmi_count(), 29);

  platform_prefs_set_path_override(run.file("data/Halvex/QEL1Recomp/QEL1Recomp.prefs").c_str());
  const PlatformPrefValue* graphics = platform_prefs_get("GraphicsV1");
  ASSERT_NE(graphics, nullptr) << r.err;
  ASSERT_NE(graphics->find("volume"), nullptr);
  EXPECT_EQ(graphics->find("volume")->number(), 95);
  const PlatformPrefValue* controls = platform_prefs_get("HostControlsV1");
  ASSERT_NE(controls, nullptr);
  const PlatformPrefValue* sources = controls->find("sources");
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->items.size(), 2u);
  EXPECT_EQ(sources->items[0].number(), 2);
  EXPECT_EQ(sources->items[1].number(), 0);
  platform_prefs_set_path_override(nullptr);
}

// A guest with 8 KiB of battery save RAM: at reset it copies the save RAM's
// first byte to $7E:0020; in its tenth frame it adds one to that byte (the
// game saving), and never touches the save RAM again.
const std::string kSavingGuest = small_guest(R"(
    LDA $306000
    STA $20)", R"(
    LDA $4210
    INC $10
    LDA $10
    CMP #$0A
    BNE done
    LDA $306000
    INC A
    STA $306000
  done:
    RTI
)");

int wram_byte_in_state(const qel_test::RomImage& rom, const std::string& state_path, uint32_t offset) {
  if (nmi_count_in_state(rom, state_path) < 0) return -1;
  return g_ram[offset];
}

// The game's own saving survives quitting: each run finds what the run
// before saved, and the previous file stays as the backup.
TEST(ProgramRun, GameSavesSurviveQuitAndRestart) {
  ProgramRun run;
  const qel_test::RomImage rom = battery_saved_image(kSavingGuest);
  const std::string rom_path = run.write_rom(rom);
  run.set("QEL1_SMOKE_TEST_FRAMES", "20");
  run.set("QEL1_SAVESTATE_OUTPUT", run.file("final.state"));
  const std::string srm = run.file("user/saves/save.srm");
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    const RunResult r = run.run({rom_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wram_byte_in_state(rom, run.file("final.state"), 0x20), start);  // read at reset
    const std::vector<uint8_t> saved = qel_test::read_file(srm);
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], start + 1);
    if (start > 0) {
      EXPECT_EQ(qel_test::read_file(srm + ".bak")[0], start);
    }
  }
}

// A killed process (no normal end) keeps what the game saved: the save RAM is
// written once it has settled, while the program runs on.
TEST(ProgramRun, GameSavesSurviveAKilledProcess) {
  ProgramRun run;
  const std::string srm = run.file("user/saves/save.srm");
  const RunResult r = run.run_until({run.write_rom(battery_saved_image(kSavingGuest))},
                                    [&] { return qel_test::read_file(srm).size() == 8192u; }, 30.0);
  ASSERT_TRUE(r.killed) << "the save RAM was not written while the program ran\n" << r.err;
  EXPECT_EQ(qel_test::read_file(srm)[0], 1);
}

// Closing the terminal the game was started from (SIGHUP) quits as SIGTERM
// does: the run ends well and the game's latest saving is written. The game
// saves in every frame, so that nothing was written before the quit (the
// first write would come ten seconds on); the quick save of the UI script
// shows that the game runs.
TEST(ProgramRun, HangUpAndTerminationQuitAndWriteTheGamesSaves) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ProgramRun run;
    run.ui_script("wait 5\nkey F11\n");
    const std::string slot = run.file("user/quicksave.state");
    const RunResult r =
        run.run_signalled({run.write_rom(battery_saved_image(program_test::kSavingEveryFrameGuest))}, signal,
                          [&] { return !qel_test::read_file(slot).empty(); }, 30.0);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> saved = qel_test::read_file(run.file("user/saves/save.srm"));
    ASSERT_EQ(saved.size(), 8192u) << r.err;
    EXPECT_NE(saved[0], 0);
  }
}

// Two copies of the program on one user directory would write over each
// other's saves without a word: the second is refused with a box (status 7)
// while the first plays on, and starts once the first has ended.
TEST(ProgramRun, ASecondCopyOnTheSameUserDirectoryIsRefused) {
  ProgramRun first;
  const qel_test::RomImage rom = battery_saved_image(program_test::kSavingEveryFrameGuest);
  const std::string first_rom = first.write_rom(rom);
  first.ui_script("wait 5\nkey F11\n");
  ProgramRun second;
  const std::string second_rom = second.write_rom(rom);
  second.set("QEL1_USER_DIR", first.file("user"));
  second.set("QEL1_SMOKE_TEST_FRAMES", "3");
  std::atomic<bool> refused_run_done{false};
  RunResult refused;
  std::thread other([&] {
    // Once the first copy plays (its quick save is there).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (qel_test::read_file(first.file("user/quicksave.state")).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    refused = second.run({second_rom}, 30.0);
    refused_run_done = true;
  });
  const RunResult r = first.run_signalled({first_rom}, SIGTERM, [&] { return refused_run_done.load(); }, 60.0);
  other.join();
  EXPECT_EQ(refused.status, 7) << refused.err;
  EXPECT_TRUE(contains(refused.err, "QEL1Recomp: The folder for saves and quick saves is in use:\n\n" +
                                        first.file("user") + "\n\n"))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, "Another QEL1 Lumiro is running with this folder")) << refused.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qel_test::read_file(first.file("user/saves/save.srm")).size(), 8192u) << "the first copy saved";

  const RunResult after = second.run({second_rom}, 30.0);
  EXPECT_EQ(after.status, 0) << after.err;
}

// A quick load puts back the save RAM of the quick save (before the game
// saved); that is no saving of the game's, and the file keeps what it saved.
TEST(ProgramRun, AQuickLoadDoesNotUndoTheGamesSaving) {
  ProgramRun run;
  run.set("QEL1_SMOKE_TEST_FRAMES", "30");
  run.assist_test_input(
      "0 * 3\n"
      "4 * 1   ; quick save: the save RAM is still empty\n"
      "0 * 22  ; the game saves in its tenth frame\n"
      "8 * 1   ; quick load: back before that\n"
      "0 * 3\n");
  const RunResult r = run.run({run.write_rom(battery_saved_image(kSavingGuest))});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> saved = qel_test::read_file(run.file("user/saves/save.srm"));
  ASSERT_EQ(saved.size(), 8192u) << r.err;
  EXPECT_EQ(saved[0], 1);
}

// Relative paths in the switches name files in the folder the program was
// started in, although it moves into the user directory (itself relative,
// with folders above it still missing); the quick-save slots are in the user
// directory, and quick save and load work.
TEST(ProgramRun, RelativePathsAreTakenFromTheStartFolder) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  std::filesystem::create_directory(run.file("start"));
  run.set_cwd(run.file("start"));
  run.set("QEL1_USER_DIR", "../home/deep/user");
  run.set("QEL1_SMOKE_TEST_FRAMES", "15");
  run.set("QEL1_SAVESTATE_OUTPUT", "final.state");
  run.set("QEL1_UI_SCRIPT", "ui.txt");
  run.set("QEL1_ASSIST_TEST_INPUT", "assist.txt");
  run.set("QEL1_ASSIST_TEST_LOG", "assist.log");
  qel_test::write_text(run.file("start/ui.txt"), "wait 2\n");
  qel_test::write_text(run.file("start/assist.txt"), "0 * 3\n4 * 1\n0 * 4\n8 * 1\n0 * 5\n");
  const RunResult r = run.run({rom_path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(qel_test::read_file(run.file("start/final.state")).empty());
  EXPECT_FALSE(qel_test::read_file(run.file("home/deep/user/quicksave.state")).empty());
  EXPECT_TRUE(std::filesystem::is_directory(run.file("home/deep/user/build/tier2")));
  // The log shows the load: the guest's frame goes back once.
  std::istringstream log(qel_test::read_text(run.file("start/assist.log")));
  std::string line;
  long previous = -1;
  int steps_back = 0;
  while (std::getline(log, line)) {
    long action = 0, host = 0;
    unsigned guest = 0;
    if (sscanf(line.c_str(), "%ld forward host=%ld guest=%u", &action, &host, &guest) != 3) continue;
    if (static_cast<long>(guest) < previous) ++steps_back;
    previous = guest;
  }
  EXPECT_EQ(steps_back, 1) << qel_test::read_text(run.file("start/assist.log"));
  EXPECT_FALSE(std::filesystem::exists(run.file("start/build")));
}

// A relative HOME names the same folder before and after the move into the
// user directory: the preferences are written where they are read, and a
// change lasts from one start to the next.
TEST(ProgramRun, SettingsLastWithARelativeHome) {
  GreenGuestRun green;
  ProgramRun& run = green.run;
  std::filesystem::create_directory(run.file("start"));
  run.set_cwd(run.file("start"));
  run.set("HOME", "home");
  run.unset("XDG_DATA_HOME");
  const std::string prefs = run.file("start/home/.local/share/Halvex/QEL1Recomp/QEL1Recomp.prefs");
  std::filesystem::create_directories(std::filesystem::path(prefs).parent_path());
  qel_test::write_text(prefs, "GraphicsV1 = {\"volume\": 50}\n");
  run.ui_script(
      "wait 5\n"
      "key Escape    # the pause menu\n"
      "key PageDown  # Graphics\n"
      "key PageDown  # Settings: the focus is on \"Window scale\"\n"
      "key Down\nkey Down\nkey Down\nkey Down\nkey Down  # Volume\n"
      "key Left      # 5 less\n"
      "key Escape\n");
  for (const int volume : {45, 40}) {
    SCOPED_TRACE(volume);
    const RunResult r = run.run({green.rom_path});
    ASSERT_EQ(r.status, 0) << r.err;
    platform_prefs_set_path_override(prefs.c_str());
    const PlatformPrefValue* graphics = platform_prefs_get("GraphicsV1");
    const PlatformPrefValue* stored = graphics != nullptr ? graphics->find("volume") : nullptr;
    EXPECT_EQ(stored != nullptr ? stored->number() : -1, volume) << r.err;
    platform_prefs_set_path_override(nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(run.file("user/home"))) << "nothing went into the user directory";
}

// Each run leaves one tier-2 capture in the user directory's "build/tier2";
// the oldest go, so that their number stays bounded.
TEST(ProgramRun, Tier2CapturesStayInTheUserDirectoryAndAreBounded) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  std::filesystem::create_directory(run.file("start"));
  run.set_cwd(run.file("start"));
  run.set("QEL1_SMOKE_TEST_FRAMES", "1");
  for (int i = 0; i < 11; ++i) ASSERT_EQ(run.run({rom_path}).status, 0);
  int manifests = 0;
  for (const auto& entry : std::filesystem::directory_iterator(run.file("user/build/tier2"))) {
    if (entry.path().extension() == ".json") ++manifests;
  }
  EXPECT_EQ(manifests, 8);
  EXPECT_TRUE(std::filesystem::is_empty(run.file("start")));
}

// A guest that starts the game's first song at reset (the song words the
// music observer reads) and then runs like the green guest.
const std::string kSongGuest = small_guest(R"(
    STZ $0521
    STZ $0522
    LDA #$01
    STA $051D
    STZ $051E)", R"(
    LDA $4210
    INC $10
    RTI
)");

void write_zip_track(const std::string& zip, const std::vector<uint8_t>& track) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, zip.c_str());
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "track-1.pcm");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(track.size()));
  archive_write_header(a, entry);
  archive_write_data(a, track.data(), track.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

// The replacement music plays from a pack that an earlier choice unpacked;
// the player chooses an archive of the same name again from the pause menu
// (the file chooser answers with it) and the game runs on: the playing
// track's file must not be cut short under it (that crashed the program).
TEST(ProgramRun, ChoosingTheMusicPackAgainWhileItPlays) {
  ProgramRun run;
  qel_test::RomImage rom = guest_image(kSongGuest);
  rom.raw()[0x0AA9E5] = 0x01;  // the bytes the music mute changes
  rom.raw()[0x0AA9E6] = 0xD4;
  const std::string rom_path = run.write_rom(rom);
  const std::string pack = run.file("data/Halvex/QEL1Recomp/MSU1/Night Music");
  std::filesystem::create_directories(pack);
  std::vector<uint8_t> long_track = {'M', 'S', 'U', '1', 0, 0, 0, 0};
  long_track.resize(8 + 4 * 44100 * 20, 0x10);  // 20 seconds
  qel_test::write_file(pack + "/track-1.pcm", long_track);
  const std::string zip = run.file("Night Music.msu1");
  write_zip_track(zip, {'M', 'S', 'U', '1', 0, 0, 0, 0, 1, 0, 1, 0});
  std::filesystem::create_directories(run.file("tools"));
  qel_test::install_spawn_probe(run.file("tools/zenity"));
  run.set("PATH", run.file("tools") + ":/usr/bin:/bin");
  run.set("QEL1_PROBE_OUT", run.file("chooser-report"));
  run.set("QEL1_PROBE_STDOUT", zip + "\n");
  run.set("QEL1_MSU1_PACK", pack);
  run.set("QEL1_SMOKE_TEST_FRAMES", "90");
  run.ui_script(
      "wait 20\n"
      "key Escape    # the pause menu\n"
      "key PageDown  # Graphics\n"
      "key PageDown  # Settings: the focus is on \"Window scale\"\n"
      "key Down\nkey Down\nkey Down\nkey Down\nkey Down\nkey Down  # Choose Replacement Music\n"
      "key Return\n"
      "wait 2\n"
      "key Escape\n");
  const RunResult r = run.run({rom_path});
  EXPECT_EQ(r.signal, 0) << "the program crashed\n" << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "msu1: replacement music active from " + pack)) << r.err;
  EXPECT_TRUE(contains(r.err, "msu1: playing track 1")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(run.file("chooser-report"))) << "the chooser was not asked";
  EXPECT_EQ(qel_test::read_file(pack + "/track-1.pcm").size(), 12u);
}

// A UI script that is not one stops the start-up like the other test inputs.
TEST(ProgramRun, BrokenUiScriptExitsTwenty) {
  ProgramRun run;
  run.set("QEL1_SMOKE_TEST_FRAMES", "5");
  run.ui_script("wait 2\nkey NoSuchKey\n");
  const RunResult r = run.run({run.write_rom(guest_image(kGreenGuest))});
  EXPECT_EQ(r.status, 20) << r.err;
  EXPECT_TRUE(contains(r.err, "UI script failed: line 2: unknown key name \"NoSuchKey\"")) << r.err;
}

}  // namespace

namespace {

// The variant program plays the mod image it builds from the player's image.
// This build carries no mod patch and no mod digest, so it refuses a verified
// clean image and any 6 MiB image, each with its reason (the build setting
// that supplies what is missing) and the path.
TEST(ProgramRun, VariantProgramRefusesImagesWithoutTheModPatch) {
  ProgramRun run;
  const std::string clean = run.write_rom(guest_image(kGreenGuest));
  const RunResult r = run.run({clean}, 60.0, QEL1_VARIANT_PROGRAM_PATH);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "Unsupported QEL1 ROM: this build carries no mod patch: the build setting "
                              "QEL1_TASSA_PATCH_IPS names the patch file to build in\n\n" + clean))
      << r.err;

  const qel_test::RomImage large(6u << 20);
  const std::string modded = run.write_rom(large);
  const RunResult m = run.run({modded}, 60.0, QEL1_VARIANT_PROGRAM_PATH);
  EXPECT_EQ(m.status, 2) << m.err;
  EXPECT_TRUE(contains(m.err, "Unsupported QEL1 ROM: this build names no mod image: the build setting "
                              "QEL1_TASSA_MOD_SHA256 gives its digest\n\n" + modded))
      << m.err;
}

// Handed over with an image of the main program's that it cannot play
// either (none at a long path): the box names that image whole, and why.
TEST(ProgramRun, AVariantThatCannotHandBackNamesTheMainProgramsImageWhole) {
  ProgramRun run;
  const std::string clean = run.write_rom(guest_image(kGreenGuest));
  const std::string players = run.file(std::string(150, 'p') + "/players.vxa");
  run.set("QEL1_TASSA", "1");
  run.set("QEL1_TASSA_MAIN_ROM", players);
  const RunResult r = run.run({clean}, 60.0, QEL1_VARIANT_PROGRAM_PATH);
  EXPECT_EQ(r.status, 2) << r.err;
  const std::string said = qel_test::unwrapped(r.err);
  const std::string told = "The Tassa program cannot play this image. The choice of program was set back to "
                           "QEL1Recomp-HD, which cannot play " + players +
                           " either (the ROM file does not exist).";
  EXPECT_TRUE(contains(said, told)) << r.err;
  EXPECT_EQ(stored_choice(run), "false");
}

// The stored choice says "variant", but this build's variant cannot play the
// image: it says why, sets the choice back and starts the main program in its
// place, which plays; and every later start plays at once.
TEST(ProgramRun, AVariantThatCannotStartHandsBackToTheMainProgram) {
  ProgramRun run;
  const std::string rom_path = run.write_rom(guest_image(kGreenGuest));
  platform_prefs_set_path_override(run.file("data/Halvex/QEL1Recomp/QEL1Recomp.prefs").c_str());
  ASSERT_TRUE(platform_prefs_set("TassomarEnabled", PlatformPrefValue::Bool(true)));
  platform_prefs_set_path_override(nullptr);
  run.set("QEL1_SMOKE_TEST_FRAMES", "3");
  run.set("QEL1_SAVESTATE_OUTPUT", run.file("final.state"));

  const RunResult r = run.run({rom_path});
  EXPECT_EQ(r.status, 0) << r.err;  // handed over
  ASSERT_TRUE(wait_for_file(run.file("final.state"), 30.0)) << qel_test::read_text(run.file("stderr.txt"));
  const std::string err = qel_test::read_text(run.file("stderr.txt"));
  EXPECT_TRUE(contains(err, "Unsupported QEL1 ROM: this build carries no mod patch")) << err;
  EXPECT_TRUE(contains(err, "QEL1Recomp-HD starts instead")) << err;
  EXPECT_EQ(stored_choice(run), "false");

  std::filesystem::remove(run.file("final.state"));
  const RunResult again = run.run({rom_path});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(qel_test::read_file(run.file("final.state")).empty()) << "the main program played itself";
  EXPECT_FALSE(contains(again.err, "Unsupported")) << again.err;
}

// Switching to the variant from the pause menu ("Switch Zorbo / Tassa" on the
// Mods page) when it could not play the image is refused with the reason; the
// game runs on and the choice stays.
TEST(ProgramRun, SwitchingToAVariantThatCannotStartIsRefused) {
  GreenGuestRun green;
  ProgramRun& run = green.run;
  run.ui_script(
      "wait 5\n"
      "key Escape\n"
      "key PageDown\nkey PageDown\nkey PageDown\nkey PageDown\nkey PageDown  # Mods\n"
      "key Down      # Switch Zorbo / Tassa\n"
      "key Return\n"
      "wait 2\n"
      "key Escape\n");
  const RunResult r = run.run({green.rom_path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Unable to switch programs: Tassa cannot start with this image: this build carries no "
                              "mod patch: the build setting QEL1_TASSA_PATCH_IPS names the patch file to build in"))
      << r.err;
  EXPECT_EQ(green.final_nmi_count(), 29);
  EXPECT_NE(stored_choice(run), "true");
}

}  // namespace
