// The switch between the two programs and the start-up hand-off, run as a
// player runs them: the menu's switch (Shift+Super+D, pressed by a UI script)
// in the programs built with the synthetic mod data, whose other program is
// the spawn probe (what the switch starts is recorded, and plays nothing);
// and the hand-off of the main program to the variant of this build, which
// cannot use the image it is handed and hands back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/tassa.h"
#include "macos/tests/program_runner.h"
#include "macos/tests/synthetic_mod.h"
#include "testsupport/named_pipe.h"
#include "testsupport/spawn_probe.h"
#include "testsupport/test_env.h"

namespace {

using program_test::contains;
using program_test::ProgramRun;
using program_test::RunResult;
using program_test::stored_choice;

// Shift+Super+D early in a run of 60 frames.
constexpr const char* kSwitchScript = "wait 10\nkey D shift gui\nwait 5\n";

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A run of one of the programs built with the synthetic mod data, from a
// folder of the run's where the spawn probe takes the other program's place
// (other null: no other program lies there).
struct SwitchRun {
  SwitchRun(const char* program, const char* other) {
    const std::string apps = run.file("apps");
    std::filesystem::create_directories(apps);
    const std::string built = std::string(QEL1_SYNTHETIC_MOD_DIR) + "/" + program;
    std::error_code linked;
    std::filesystem::create_hard_link(built, apps + "/" + program, linked);
    if (linked) std::filesystem::copy_file(built, apps + "/" + program);
    std::filesystem::create_directory_symlink(std::string(QEL1_SYNTHETIC_MOD_DIR) + "/shaders", apps + "/shaders");
    if (other != nullptr) qel_test::install_spawn_probe(apps + "/" + other);
    path = apps + "/" + program;
    other_path = apps + "/" + (other != nullptr ? other : "");
    run.set("QEL1_PROBE_OUT", started);
    run.set("QEL1_SMOKE_TEST_FRAMES", "60");
    run.ui_script(kSwitchScript);
  }
  RunResult play(const std::string& rom) const { return run.run({rom}, 60.0, path); }
  // Plays while this process holds <folder> as a running variant holds its
  // save folder.
  RunResult play_with_folder_held(const std::string& rom, const std::string& folder) const {
    const int other = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (other < 0 || flock(other, LOCK_EX | LOCK_NB) != 0) {
      ADD_FAILURE() << "could not hold " << folder;
      if (other >= 0) close(other);
      return {};
    }
    const RunResult r = play(rom);
    close(other);
    return r;
  }
  bool other_started() const { return access(started.c_str(), F_OK) == 0; }
  void choose(bool variant) const {
    platform_prefs_set_path_override(run.file("data/Halvex/QEL1Recomp/QEL1Recomp.prefs").c_str());
    platform_prefs_set("TassomarEnabled", PlatformPrefValue::Bool(variant));
    platform_prefs_set_path_override(nullptr);
  }

  ProgramRun run;
  std::string path, other_path;
  const std::string started = run.file("started");
};

// Saves that cannot be written (a folder stands where "save.srm" belongs)
// stop the switch: the box says why and what to do, the game goes on to its
// end, which is the end of a run whose saves were not written (status 6),
// and the choice of program stays. Once they can be written, the switch
// writes them and starts the variant.
TEST(ProgramSwitch, SavesThatCannotBeWrittenStopTheSwitch) {
  SwitchRun s(kQel1TassaMainName, kQel1TassaVariantName);
  const std::string rom = s.run.write_rom(program_test::synthetic_player_image());
  const std::string save = s.run.file("user/saves/save.srm");
  std::filesystem::create_directories(save);
  const RunResult r = s.play(rom);
  EXPECT_EQ(r.status, 6) << r.err;
  const std::string said = qel_test::unwrapped(r.err);
  EXPECT_TRUE(contains(said, "Unable to switch programs: QEL1Recomp-HD-Tassa was not started: switching would end "
                             "the game as quitting now would."))
      << r.err;
  EXPECT_TRUE(contains(r.err, "The game's saves could not be written.\n\nUnable to write " + save)) << r.err;
  EXPECT_TRUE(contains(said, "What the game saved since its last successful write is not on the disk yet: the game "
                             "goes on and keeps trying to write it."))
      << r.err;
  EXPECT_FALSE(s.other_started());
  EXPECT_EQ(stored_choice(s.run), "absent");

  std::filesystem::remove(save);
  const RunResult w = s.play(rom);
  EXPECT_EQ(w.status, 0) << w.err;
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(s.started, &report)) << w.err;
  EXPECT_EQ(report.args, (std::vector<std::string>{s.other_path, rom}));
  EXPECT_EQ(report.env["QEL1_TASSA"], "1");
  const std::vector<uint8_t> saved = qel_test::read_file(save);
  ASSERT_EQ(saved.size(), 8192u) << "the game's saving is on disk before the variant starts";
  EXPECT_NE(saved[0], 0);
  EXPECT_EQ(stored_choice(s.run), "true");
}

// The variant plays a 6 MiB image that already is the mod image; the main
// program plays only the 4 MiB image, so the switch with that image is
// refused with the main program's reason, the variant goes on and the choice
// stays. Handed over by the main program, the variant switches back with the
// main program's own image.
TEST(ProgramSwitch, AnImageTheMainProgramCannotPlayStopsTheSwitch) {
  SwitchRun s(kQel1TassaVariantName, kQel1TassaMainName);
  const std::string mod = s.run.file("mod.vxa");
  qel_test::write_file(mod, program_test::synthetic_mod_image());
  s.choose(true);
  const RunResult r = s.play(mod);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Unable to switch programs: QEL1Recomp-HD cannot start with this image: unsupported "
                              "ROM (size=6291456; the game's image has 4194304 bytes)"))
      << r.err;
  EXPECT_FALSE(s.other_started());
  EXPECT_EQ(stored_choice(s.run), "true");

  const std::string players = s.run.write_rom(program_test::synthetic_player_image());
  s.run.set("QEL1_TASSA", "1");
  s.run.set("QEL1_TASSA_MAIN_ROM", players);
  const RunResult back = s.play(mod);
  EXPECT_EQ(back.status, 0) << back.err;
  qel_test::SpawnProbeReport report;
  ASSERT_TRUE(qel_test::wait_for_spawn_probe(s.started, &report)) << back.err;
  EXPECT_EQ(report.args, (std::vector<std::string>{s.other_path, players}));
  EXPECT_EQ(report.env["QEL1_TASSA"], "0");
  EXPECT_EQ(stored_choice(s.run), "false");
}

// Another variant holds its save folder ("saves/tassa" in the player's
// folder): the variant would refuse to start, so the switch is refused with
// the folder, and the main program goes on with the choice as it was.
TEST(ProgramSwitch, AVariantSaveFolderInUseStopsTheSwitch) {
  SwitchRun s(kQel1TassaMainName, kQel1TassaVariantName);
  const std::string rom = s.run.write_rom(program_test::synthetic_player_image());
  const std::string folder = s.run.file("user/saves/tassa");
  std::filesystem::create_directories(folder);
  const RunResult r = s.play_with_folder_held(rom, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Unable to switch programs: The folder for QEL1Recomp-HD-Tassa's saves and quick "
                              "saves is in use:\n\n" + folder))
      << r.err;
  EXPECT_FALSE(s.other_started());
  EXPECT_EQ(stored_choice(s.run), "absent");
}

// Without a user directory (HOME names no folder, and neither QEL1_USER_DIR
// nor XDG_DATA_HOME is set) the saves stay in the start folder, and so would
// the variant's ("saves/tassa" there): another variant holding that folder
// stops the switch as in a user directory.
TEST(ProgramSwitch, WithoutAUserDirectoryTheVariantsFolderInTheStartFolderIsChecked) {
  SwitchRun s(kQel1TassaMainName, kQel1TassaVariantName);
  const std::string rom = s.run.write_rom(program_test::synthetic_player_image());
  const std::string start = s.run.file("start");
  const std::string folder = start + "/saves/tassa";
  std::filesystem::create_directories(folder);
  s.run.set_cwd(start);
  s.run.set("HOME", s.run.file("gone"));
  s.run.unset("XDG_DATA_HOME");
  s.run.unset("QEL1_USER_DIR");
  const RunResult r = s.play_with_folder_held(rom, folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "; the saves are kept in " + start + "/saves")) << r.err;
  EXPECT_TRUE(contains(r.err, "Unable to switch programs: The folder for QEL1Recomp-HD-Tassa's saves and quick "
                              "saves is in use:\n\n" + folder))
      << r.err;
  EXPECT_FALSE(s.other_started());
}

// A switch that cannot start the other program (none lies beside this one)
// leaves the choice of program as it was, however often it is tried: the
// second try is refused as the first.
TEST(ProgramSwitch, ASwitchThatCannotStartTheOtherProgramKeepsTheChoice) {
  SwitchRun s(kQel1TassaMainName, nullptr);
  const std::string rom = s.run.write_rom(program_test::synthetic_player_image());
  s.run.ui_script("wait 10\nkey D shift gui\nwait 5\nkey D shift gui\nwait 5\n");
  const RunResult r = s.play(rom);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "Unable to switch programs: could not start QEL1Recomp-HD-Tassa\n"), 2u) << r.err;
  EXPECT_EQ(stored_choice(s.run), "absent");
}

// A start-up hand-off that cannot start the variant (none lies beside the
// main program) leaves the main program to play as it was started: with the
// start state that QEL1_SAVESTATE_INPUT names (one that is not there, which
// the run refuses with status 20), which the variant would not have been
// given, and with the choice of program as it was.
TEST(ProgramSwitch, AFailedHandOffPlaysWithTheEnvironmentAsGiven) {
  SwitchRun s(kQel1TassaMainName, nullptr);
  const std::string rom = s.run.write_rom(program_test::synthetic_player_image());
  s.choose(true);
  s.run.set("QEL1_SAVESTATE_INPUT", s.run.file("missing.state"));
  const RunResult r = s.play(rom);
  EXPECT_EQ(r.status, 20) << r.err;
  EXPECT_TRUE(contains(r.err, "tassa mod: could not start QEL1Recomp-HD-Tassa\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "Unable to load QEL1_SAVESTATE_INPUT: ")) << r.err;
  EXPECT_EQ(stored_choice(s.run), "true");
}

// With the variant chosen and QEL1_TASSA_ROM naming an image it cannot use
// (none there, a folder, a pipe that nobody writes to, a 4 MiB file of
// another digest), the variant says why, once, and the main program comes
// back with the player's image and plays it.
TEST(ProgramSwitch, AFailedHandOffGivesBackThePlayersImage) {
  enum class Kind { kMissing, kFolder, kPipe, kUnknown };
  const struct {
    Kind kind;
    const char* name;
    const char* reason;
  } cases[] = {
      {Kind::kMissing, "missing/q.vxa", "unable to open ROM"},
      {Kind::kFolder, "folder.vxa", "the ROM path is not a file"},
      {Kind::kPipe, "pipe.vxa", "the ROM path is not a file"},
      {Kind::kUnknown, "other.vxa", "unsupported ROM (size=4194304 sha256="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    const std::string rom = run.write_rom(program_test::guest_image(program_test::kGreenGuest));
    const std::string handed = run.file(c.name);
    std::unique_ptr<qel_test::NamedPipe> pipe;
    if (c.kind == Kind::kFolder) std::filesystem::create_directories(handed);
    if (c.kind == Kind::kPipe) pipe = std::make_unique<qel_test::NamedPipe>(handed, "", 30.0);
    if (c.kind == Kind::kUnknown) qel_test::write_file(handed, std::vector<uint8_t>(4u << 20, 0x3C));
    run.set("QEL1_TASSA", "1");
    run.set("QEL1_TASSA_ROM", handed);
    run.set("QEL1_SMOKE_TEST_FRAMES", "3");
    run.set("QEL1_SAVESTATE_OUTPUT", run.file("final.state"));
    const RunResult r = run.run({rom});
    EXPECT_EQ(r.status, 0) << r.err;  // handed over
    EXPECT_TRUE(program_test::wait_for_file(run.file("final.state"), 30.0)) << "the main program did not play";
    const std::string err = qel_test::read_text(run.file("stderr.txt"));
    EXPECT_EQ(count_of(err, "Unsupported QEL1 ROM"), 1u) << err;
    EXPECT_TRUE(contains(err, "Unsupported QEL1 ROM: " + std::string(c.reason))) << err;
    EXPECT_TRUE(contains(err, "QEL1Recomp-HD starts instead")) << err;
    EXPECT_EQ(stored_choice(run), "false");
  }
}

}  // namespace
