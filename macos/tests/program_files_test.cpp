// The desktop program meeting files and disks that misbehave, as a player
// meets them: save memory that cannot be written, named pipes, folders,
// devices and damaged files where the program's files belong. Each run ends
// by itself with its status and its words on standard error (where every
// message box is also written).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "macos/tests/program_runner.h"
#include "testsupport/named_pipe.h"
#include "testsupport/test_env.h"
#include "testsupport/test_terminal.h"

namespace {

using program_test::battery_saved_image;
using program_test::kSavingEveryFrameGuest;
using program_test::contains;
using program_test::ProgramRun;
using program_test::RunResult;

// The save memory cannot be written (here no file may grow past 8,000
// bytes, as on a full disk, and the save is 8,192): every try says why, and
// the end of the run says it once more (the message box) and ends with
// status 6, not 0. The old save file is left as it was.
TEST(ProgramFiles, SavesThatCannotBeWrittenAreToldAndEndTheRunWithStatusSix) {
  ProgramRun run;
  const std::string saves = run.file("user/saves");
  std::filesystem::create_directories(saves);
  qel_test::write_file(saves + "/save.srm", std::vector<uint8_t>(8192, 0x40));
  const std::string rom = run.write_rom(battery_saved_image(kSavingEveryFrameGuest));
  run.set("QEL1_SMOKE_TEST_FRAMES", "150");
  run.limit_file_size(8000);
  const RunResult r = run.run({rom});
  run.limit_file_size(-1);
  EXPECT_EQ(r.status, 6) << r.err;
  const std::string failure = "Unable to write " + saves + "/save.srm: File too large";
  EXPECT_TRUE(contains(r.err, failure + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "QEL1Recomp: The game's saves could not be written.\n\n" + failure + "\n\n")) << r.err;
  EXPECT_EQ(qel_test::read_file(saves + "/save.srm"), std::vector<uint8_t>(8192, 0x40));

  // With the way clear the same run ends well and its saving is on disk.
  const RunResult good = run.run({run.file("game.vxa")});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_FALSE(contains(good.err, "could not be written")) << good.err;
  EXPECT_NE(qel_test::read_file(saves + "/save.srm")[0], 0x40);
}

// Where the program reads a file the player or the disk hands it, a named
// pipe (nobody writes to it) or a folder is refused at once with what it is,
// instead of a wait without a word before any window: as the ROM image the
// program ends with status 2; as the save file or the preference file the
// game starts without them. A pipe is never replaced by a file either: the
// save file's pipe, which nobody reads, cannot take the game's saves, so the
// run ends as any run whose saves could not be written (status 6).
TEST(ProgramFiles, PipesAndFoldersInPlaceOfFilesAreRefusedAtOnce) {
  enum Place { kRom, kSaveFile, kPreferences };
  const struct {
    const char* name;
    Place place;
    bool folder;
    int status;
    const char* says;  // "@" stands for the file's path
    const char* also;
  } cases[] = {
      {"ROM pipe", kRom, false, 2, "Unsupported QEL1 ROM: the ROM path is not a file: it is a named pipe\n\n@\n", ""},
      {"ROM folder", kRom, true, 2, "Unsupported QEL1 ROM: the ROM path is not a file: it is a directory\n\n@\n", ""},
      {"save file pipe", kSaveFile, false, 6,
       "Error reading @: a named pipe stands there, not a save file (remove or rename it so the game can write its "
       "save there)\n",
       "Unable to write @: a named pipe stands there, not a save file (remove or rename it so the game can write its "
       "save there)\n"},
      {"preferences pipe", kPreferences, false, 0, "[prefs] @ is not a regular file; the preferences were not read\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    const std::string rom = run.write_rom(battery_saved_image(kSavingEveryFrameGuest));
    run.set("QEL1_SMOKE_TEST_FRAMES", "3");
    std::string path;
    switch (c.place) {
      case kRom: path = run.file("other.vxa"); break;
      case kSaveFile: path = run.file("user/saves/save.srm"); break;
      case kPreferences: path = run.file("data/Halvex/QEL1Recomp/QEL1Recomp.prefs"); break;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::unique_ptr<qel_test::NamedPipe> pipe;
    if (c.folder) {
      std::filesystem::create_directory(path);
    } else {
      pipe = std::make_unique<qel_test::NamedPipe>(path);
    }
    const RunResult r = run.run({c.place == kRom ? path : rom}, 30.0);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (std::string says : {std::string(c.says), std::string(c.also)}) {
      if (says.empty()) continue;
      says.replace(says.find('@'), 1, path);
      EXPECT_TRUE(contains(r.err, says)) << r.err;
    }
    struct stat st {};
    if (!c.folder) {
      EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
  }
}

// A device where the save file belongs (here a link to /dev/null, and one to
// a terminal of the test's own, as `ln -s` makes them) takes no saves: the
// start says what stands there, every write fails with that reason, and the
// run ends as any run whose saves could not be written, with the box at
// quit (which says to clear the link, not the device) and status 6. The
// link and the device are left as they were, and nothing reaches the device.
TEST(ProgramFiles, ADeviceAsTheSaveFileTakesNoSavesAndEndsTheRunWithStatusSix) {
  qel_test::TestTerminal terminal;
  ASSERT_TRUE(terminal.ok()) << "no terminal could be made for the test";
  const auto is_device = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  };
  const std::string there =
      ": a link to a device stands there, not a save file (remove or rename it so the game can write its save there)";
  for (const std::string& device : {std::string("/dev/null"), terminal.path()}) {
    SCOPED_TRACE(device);
    ProgramRun run;
    const std::string srm = run.file("user/saves/save.srm");
    std::filesystem::create_directories(run.file("user/saves"));
    ASSERT_EQ(symlink(device.c_str(), srm.c_str()), 0);
    run.set("QEL1_SMOKE_TEST_FRAMES", "20");
    const RunResult r = run.run({run.write_rom(battery_saved_image(kSavingEveryFrameGuest))}, 30.0);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_TRUE(contains(r.err, "Error reading " + srm + there + "\n")) << r.err;
    const std::string failure = "Unable to write " + srm + there;
    EXPECT_TRUE(contains(r.err, failure + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "QEL1Recomp: The game's saves could not be written.\n\n" + failure + "\n\n")) << r.err;
    std::string words = qel_test::unwrapped(r.err);
    EXPECT_TRUE(contains(words, "Remove or rename the link to a device that stands where the save file belongs"))
        << r.err;
    EXPECT_EQ(std::filesystem::read_symlink(srm).string(), device);
    EXPECT_TRUE(is_device(device));
    EXPECT_EQ(qel_test::names_in(run.file("user/saves")), std::vector<std::string>{"save.srm"});
  }
  EXPECT_EQ(terminal.written_so_far().size(), 0u) << "bytes reached the terminal";
  EXPECT_FALSE(terminal.opened());
  EXPECT_TRUE(is_device("/dev/null"));
}

// A save file of another size than the save memory (1 MB of other bytes) is
// damaged: the run says so and plays from the backup, and the damaged file
// never becomes the backup.
TEST(ProgramFiles, AnOversizedSaveFileIsDamagedAndTheBackupIsKept) {
  ProgramRun run;
  const std::string srm = run.file("user/saves/save.srm");
  std::filesystem::create_directories(run.file("user/saves"));
  std::vector<uint8_t> noise(1u << 20);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  qel_test::write_file(srm, noise);
  qel_test::write_file(srm + ".bak", std::vector<uint8_t>(8192, 0x30));
  run.set("QEL1_SMOKE_TEST_FRAMES", "20");
  const RunResult r = run.run({run.write_rom(battery_saved_image(kSavingEveryFrameGuest))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Error reading " + srm +
                                  ": the save file is damaged (it holds 1048576 bytes, the save memory 8192); using " +
                                  srm + ".bak\n"))
      << r.err;
  const std::vector<uint8_t> saved = qel_test::read_file(srm);
  ASSERT_EQ(saved.size(), 8192u);
  EXPECT_GT(saved[0], 0x30);  // played on from the backup's contents
  EXPECT_EQ(qel_test::read_file(srm + ".bak"), std::vector<uint8_t>(8192, 0x30));
}

// The new save matters more than the copy of the old one: with a folder at
// "save.srm.bak" the run writes its saves all the same and ends with status
// 0, saying (in a line and the box at quit) that the previous version could
// not be kept and what stands at the backup's name. The folder stays.
TEST(ProgramFiles, AFolderAtTheBackupsNameCostsTheCopyNotTheSaves) {
  ProgramRun run;
  const std::string srm = run.file("user/saves/save.srm");
  std::filesystem::create_directories(srm + ".bak");
  qel_test::write_text(srm + ".bak/inside", "x");
  qel_test::write_file(srm, std::vector<uint8_t>(8192, 0x40));
  run.set("QEL1_SMOKE_TEST_FRAMES", "20");
  const RunResult r = run.run({run.write_rom(battery_saved_image(kSavingEveryFrameGuest))});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning =
      "Saved " + srm + ", but its previous version could not be kept as " + srm + ".bak: a folder stands there";
  EXPECT_TRUE(contains(r.err, warning + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "QEL1Recomp: The game's saves were written, but their previous version could not be "
                              "kept.\n\n" + warning + "\n\n"))
      << r.err;
  std::string words = qel_test::unwrapped(r.err);
  EXPECT_TRUE(contains(words, "Remove or rename the folder " + srm + ".bak so that")) << r.err;
  EXPECT_FALSE(contains(r.err, "could not be written")) << r.err;
  const std::vector<uint8_t> saved = qel_test::read_file(srm);
  ASSERT_EQ(saved.size(), 8192u);
  EXPECT_GT(saved[0], 0x40);
  EXPECT_EQ(qel_test::names_in(srm + ".bak"), std::vector<std::string>{"inside"});
}

// A second damaged save file never replaces the copy kept from the first
// mishap: it is kept under the next free name.
TEST(ProgramFiles, ASecondDamagedSaveFileKeepsTheFirstCopy) {
  ProgramRun run;
  const std::string srm = run.file("user/saves/save.srm");
  std::filesystem::create_directories(run.file("user/saves"));
  qel_test::write_file(srm + ".damaged", std::vector<uint8_t>(7, 0x01));
  qel_test::write_file(srm, std::vector<uint8_t>(100, 0x02));
  run.set("QEL1_SMOKE_TEST_FRAMES", "20");
  const RunResult r = run.run({run.write_rom(battery_saved_image(kSavingEveryFrameGuest))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "[saves] the damaged " + srm + " is kept as " + srm + ".damaged.2\n")) << r.err;
  EXPECT_EQ(qel_test::read_file(srm + ".damaged"), std::vector<uint8_t>(7, 0x01));
  EXPECT_EQ(qel_test::read_file(srm + ".damaged.2"), std::vector<uint8_t>(100, 0x02));
  EXPECT_EQ(qel_test::read_file(srm).size(), 8192u);
}

// With HOME naming a folder that does not exist, and neither QEL1_USER_DIR
// nor XDG_DATA_HOME set, the saves stay in the folder the program was
// started from, and a line says why and which folder keeps them; nothing is
// made where HOME points.
TEST(ProgramFiles, WithoutAHomeFolderTheSavesStayInTheStartFolderWithAWord) {
  ProgramRun run;
  std::filesystem::create_directories(run.file("start"));
  const std::string start = std::filesystem::canonical(run.file("start")).string();
  run.set("HOME", run.file("gone"));
  run.unset("XDG_DATA_HOME");
  run.unset("QEL1_USER_DIR");
  run.set_cwd(start);
  run.set("QEL1_SMOKE_TEST_FRAMES", "20");
  const RunResult r = run.run({run.write_rom(battery_saved_image(kSavingEveryFrameGuest))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "warning: HOME names " + run.file("gone") + ", which does not exist; the saves are kept in " +
                                  start + "/saves\n"))
      << r.err;
  EXPECT_EQ(qel_test::read_file(start + "/saves/save.srm").size(), 8192u);
  EXPECT_FALSE(std::filesystem::exists(run.file("gone")));
}

}  // namespace
