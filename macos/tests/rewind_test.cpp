// The rewind ring, its sizing and capture, rewind steps, and the quick-save
// slots on a console made from a synthetic image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "macos/frame_pacer.h"
#include "macos/frontend_reset.h"
#include "macos/rewind.h"
#include "platform/paths.h"
#include "runtime/cart.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "runtime/vexa.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/rom_image.h"
#include "testsupport/state_layout.h"
#include "testsupport/test_env.h"
#include "testsupport/write_faults.h"

namespace {

// Registered during static initialization, so the hook is in place before the first test runs. The
// tests below count on g_rewind starting empty: one expects exactly 10 pops and a fresh sizing
// line in the log.
static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The ring on its own

Bytes record_of(uint8_t value, size_t size = 4) { return Bytes(size, value); }

TEST(RewindHistory, InitRefusesBadSizesAndLeavesTheRecordCleared) {
  struct Case {
    uint64_t size;
    uint64_t capacity;
  };
  // Two cases have a zero. 2^33 x 2^31 is 2^64, which wraps to 0 in 64 bits, and UINT64_MAX x 2
  // wraps as well. 2^62 x 2 is 2^63: it still fits in uint64_t but is more than an allocation can
  // give.
  const Case cases[] = {{0, 3}, {4, 0}, {1ull << 33, 1ull << 31}, {UINT64_MAX, 2}, {1ull << 62, 2}};
  for (const Case& c : cases) {
    Qel1RewindHistory h = {};
    EXPECT_FALSE(Qel1RewindHistoryInit(&h, c.size, c.capacity)) << c.size << " x " << c.capacity;
    EXPECT_EQ(h.records, nullptr);
    // A history whose init failed must refuse a push instead of writing through its null storage.
    const Bytes r = record_of(1);
    EXPECT_FALSE(Qel1RewindHistoryPush(&h, r.data()));
  }
  // Both calls must accept a null history.
  EXPECT_FALSE(Qel1RewindHistoryInit(nullptr, 4, 3));
  Qel1RewindHistoryDestroy(nullptr);
}

TEST(RewindHistory, TheRingOverwritesTheOldestAndPopsNewestFirst) {
  Qel1RewindHistory h = {};
  ASSERT_TRUE(Qel1RewindHistoryInit(&h, 4, 3));
  Bytes out(4);
  EXPECT_FALSE(Qel1RewindHistoryPop(&h, out.data()));
  // Five pushes into three places leave 3, 4 and 5; values 1 and 2 are overwritten.
  for (uint8_t v = 1; v <= 5; ++v) {
    const Bytes r = record_of(v);
    ASSERT_TRUE(Qel1RewindHistoryPush(&h, r.data()));
  }
  EXPECT_EQ(h.count, 3u);
  // Two pops leave just the 3. That is why the push of 9 below is followed by 9 and then 3, and
  // why the pop after those finds nothing.
  for (uint8_t expected : {5, 4}) {
    ASSERT_TRUE(Qel1RewindHistoryPop(&h, out.data()));
    EXPECT_EQ(out, record_of(expected));
  }
  // A push after pops continues from the restored point.
  const Bytes r9 = record_of(9);
  ASSERT_TRUE(Qel1RewindHistoryPush(&h, r9.data()));
  for (uint8_t expected : {9, 3}) {
    ASSERT_TRUE(Qel1RewindHistoryPop(&h, out.data()));
    EXPECT_EQ(out, record_of(expected));
  }
  EXPECT_FALSE(Qel1RewindHistoryPop(&h, out.data()));
  EXPECT_FALSE(Qel1RewindHistoryPop(&h, nullptr));
  EXPECT_FALSE(Qel1RewindHistoryPush(&h, nullptr));
  // Init again replaces the storage.
  ASSERT_TRUE(Qel1RewindHistoryInit(&h, 8, 2));
  EXPECT_EQ(h.count, 0u);
  // The record size goes from 4 to 8 with no Destroy in between, so a second Init must cope with a
  // history already in use.
  EXPECT_EQ(h.record_size, 8u);
  Qel1RewindHistoryDestroy(&h);
  EXPECT_EQ(h.records, nullptr);
  EXPECT_EQ(h.capacity, 0u);
}

// The state gets a slot rounded up to a power of two, at least 512 KiB, and a record is that slot
// plus 306440 bytes. The capacity is how many whole records fit in 128 MiB. For a 1-byte state:
// 524288 + 306440 = 830728, and 134217728 / 830728 gives 161.
TEST(RewindHistory, SizingFromTheStateSize) {
  struct Case {
    uint64_t state;
    bool ok;
    uint64_t state_capacity;
    uint64_t record_size;
    uint64_t capacity;
  };
  // The first row takes a 1 MiB slot, so 99 records; at one capture in three frames and 60 frames
  // a second that is 99 x 3 / 60 = 4.95 seconds. The rows around 512 KiB and 64 MiB check both
  // sides of a rounding step.
  const Case cases[] = {
      {600u << 10, true, 1u << 20, 1355016, 99},  // 4.95 seconds
      {1, true, 512u << 10, 830728, 161},
      {512u << 10, true, 512u << 10, 830728, 161},
      {(512u << 10) + 1, true, 1u << 20, 1355016, 99},
      {64u << 20, true, 64u << 20, (64u << 20) + 306440, 1},
      {(64u << 20) + 1, false, 0, 0, 0},  // a 128 MiB slot leaves no room for the picture
      {200u << 20, false, 0, 0, 0},
      {0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Qel1RewindPlan plan = {};
    ASSERT_EQ(Qel1RewindPlanFor(c.state, &plan), c.ok) << c.state;
    // For a refused size nothing is expected of the plan's fields.
    if (!c.ok) continue;
    EXPECT_EQ(plan.state_capacity, c.state_capacity) << c.state;
    EXPECT_EQ(plan.record_size, c.record_size) << c.state;
    EXPECT_EQ(plan.capacity, c.capacity) << c.state;
  }
}

// ---------------------------------------------------------------------------
// A console from a synthetic image whose "game" leaves a mark of every frame
// in WRAM, so that each frame's state differs.

void mark_frame() {
  // The marks go round 64 bytes: a counter of 70 writes 0xEB (491 cut to 8 bits) at 0x106.
  g_ram[0x100 + vexa_frame_counter % 64] = static_cast<uint8_t>(vexa_frame_counter * 7 + 1);
  // This byte gathers the counters of all frames run so far, so it depends on the path taken and
  // not just on the latest frame.
  g_ram[0x1FF00] ^= static_cast<uint8_t>(vexa_frame_counter);
}
const RtlGameInfo kGame = {"Rewind", nullptr, mark_frame, nullptr, "rw", nullptr, nullptr, nullptr};

// Called twice: with a null buffer it returns the size needed, then it fills a buffer of that
// size. A different size on the second call would mean the state changed in between.
Bytes snapshot() {
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  Bytes state(size);
  EXPECT_EQ(RtlSaveSnapshotToMemory(state.data(), size), size);
  return state;
}

// Each test gets a fresh console running kGame, a temporary user directory for the slot files, and
// a picture buffer in the size the rewind record expects.
class RewindConsole : public testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that it clears what the previous test left and not what is set up
    // below.
    qel_test::reset_runtime();
    RtlRegisterGame(&kGame);
    rom_ = qel_test::RomImage().bytes();
    ASSERT_NE(VexaInit(rom_.data(), static_cast<uint32_t>(rom_.size())), nullptr);
    // Slot files go to this test's temporary directory, never to the user's own saves.
    platform_set_user_data_dir_override(dir_.path().c_str());
    // The constant counts bytes and a pixel takes four, hence the division.
    pixels_.assign(kQel1RewindPictureBytes / 4, 0);
  }

  void run(int frames) {
    for (int i = 0; i < frames; ++i) RtlRunFrame(0);
  }
  void paint(uint32_t value) { pixels_.assign(pixels_.size(), value); }
  // Slots count from 0 but their file names do not: slot 1 is slot2.state and slot 0 is
  // quicksave.state.
  std::string slot_file(int slot) const { return dir_.file(StateSlotPath(slot)); }

  Bytes rom_;
  qel_test::TempDir dir_;
  std::vector<uint32_t> pixels_;
  // A known starting text lets a test see that a call left the status alone.
  char status_[256] = "ready";
};

TEST_F(RewindConsole, CapturesSizeTheRingOnceAndRewindStepsRestoreStateAndPicture) {
  // The host loop's rhythm: a capture before every third frame.
  std::vector<Bytes> states;
  std::vector<uint32_t> pictures;
  testing::internal::CaptureStderr();
  for (int64_t host_frame = 0; host_frame < 30; ++host_frame) {
    // Frames 0, 3, 6 up to 27 capture, which makes ten records.
    if (host_frame % kQel1RewindCaptureInterval == 0) {
      paint(0xFF000000u | static_cast<uint32_t>(host_frame));
      ASSERT_TRUE(Qel1RewindCapture(pixels_.data()));
      // Taken right after the capture with no frame in between, so it is exactly what the matching
      // rewind step must bring back.
      states.push_back(snapshot());
      pictures.push_back(pixels_[0]);
    }
    run(1);
    // Overwriting the buffer proves that the record holds its own copy of the picture.
    paint(0xFFFFFFFFu);  // the next drawn picture
  }
  const std::string log = testing::internal::GetCapturedStderr();
  const size_t state_size = states[0].size();
  char expected[160];
  snprintf(expected, sizeof(expected), "[rewind] state=%zu record=830728 capacity=161 seconds=8.05\n", state_size);
  // The whole log is compared, so the sizing line must appear once for ten captures. The seconds
  // are 161 x 3 / 60 = 8.05.
  EXPECT_EQ(log, expected);
  EXPECT_EQ(Qel1RewindRecordCount(), 10u);

  // Counts down from the last capture to the first; testing before the decrement keeps the
  // unsigned index from wrapping below 0.
  for (size_t i = states.size(); i-- > 0;) {
    ASSERT_EQ(RewindOneStep(pixels_.data(), status_, sizeof(status_)), kQel1RewindRestored) << i;
    EXPECT_EQ(snapshot(), states[i]) << i;
    // The picture is one flat colour, so its first and last pixels show that it was copied to the
    // end.
    EXPECT_EQ(pixels_.front(), pictures[i]);
    EXPECT_EQ(pixels_.back(), pictures[i]);
  }
  EXPECT_EQ(g_rewind.pops, 10u);
  // An empty history leaves the console and the picture alone.
  paint(0x12345678u);
  // Nothing to restore is a result of its own, apart from a failure, and it writes no status.
  EXPECT_EQ(RewindOneStep(pixels_.data(), status_, sizeof(status_)), kQel1RewindNothing);
  EXPECT_EQ(snapshot(), states[0]);
  EXPECT_EQ(pixels_.front(), 0x12345678u);
  EXPECT_STREQ(status_, "ready");
}

TEST_F(RewindConsole, AFullRingGoesBackExactlyItsCapacity) {
  run(1);
  ASSERT_TRUE(Qel1RewindCapture(pixels_.data()));
  const uint64_t capacity = g_rewind.history.capacity;
  ASSERT_EQ(capacity, 161u);
  // With the capture above this makes 166 records for 161 places. The first five, the unmarked one
  // and those marked 1 to 4, are overwritten.
  for (uint64_t i = 1; i < capacity + 5; ++i) {
    // Written straight to RAM without running a frame, so this mark is what tells the records
    // apart.
    g_ram[0x2000] = static_cast<uint8_t>(i);
    paint(static_cast<uint32_t>(i));
    ASSERT_TRUE(Qel1RewindCapture(pixels_.data()));
  }
  EXPECT_EQ(Qel1RewindRecordCount(), capacity);
  uint64_t steps = 0;
  while (RewindOneStep(pixels_.data(), status_, sizeof(status_)) == kQel1RewindRestored) ++steps;
  EXPECT_EQ(steps, capacity);
  // The oldest record kept is the sixth captured.
  EXPECT_EQ(g_ram[0x2000], 5);
  EXPECT_EQ(pixels_[0], 5u);
}

TEST_F(RewindConsole, ARecordThatDoesNotLoadDropsTheHistoryAndKeepsTheConsole) {
  // Two records are captured so that an intact older one remains below the damaged one. It is
  // dropped as well: the step after the failure finds nothing.
  run(2);
  ASSERT_TRUE(Qel1RewindCapture(pixels_.data()));
  ASSERT_TRUE(Qel1RewindCapture(pixels_.data()));
  run(1);
  const Bytes before = snapshot();
  // Damage the newest record's state header.
  uint8_t* newest = g_rewind.history.records + g_rewind.history.record_size;
  newest[8] ^= 0xFF;
  EXPECT_EQ(RewindOneStep(pixels_.data(), status_, sizeof(status_)), kQel1RewindFailed);
  EXPECT_STREQ(status_, "rewind load failed; paused");
  // The console has run a frame since the captures, so this also shows that the older record was
  // not loaded in its place.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(g_rewind.history.records, nullptr);
  EXPECT_EQ(g_rewind.scratch, nullptr);
  EXPECT_EQ(g_rewind.state_capacity, 0u);
  EXPECT_EQ(RewindOneStep(pixels_.data(), status_, sizeof(status_)), kQel1RewindNothing);
  // The next capture sizes the ring again.
  EXPECT_TRUE(Qel1RewindCapture(pixels_.data()));
  EXPECT_EQ(Qel1RewindRecordCount(), 1u);
}

// ---------------------------------------------------------------------------
// Quick-save slots

TEST(StateSlots, NamesAndPathsInTheUserDirectory) {
  const char* names[] = {"quicksave.state", "slot2.state", "slot3.state", "slot4.state", "slot5.state"};
  for (int slot = 0; slot < kQel1StateSlotCount; ++slot) EXPECT_STREQ(StateSlotPath(slot), names[slot]);
  // Slot numbers out of range go to the nearest end: -1 to the first slot, 5 to the last.
  EXPECT_STREQ(StateSlotPath(-1), "quicksave.state");
  EXPECT_STREQ(StateSlotPath(5), "slot5.state");

  char path[64];
  platform_set_user_data_dir_override("/data/qel");
  ASSERT_TRUE(Qel1StateSlotUserPath(4, path, sizeof(path)));
  EXPECT_STREQ(path, "/data/qel/slot5.state");
  // A slash at the end of the directory must not be doubled in the path.
  platform_set_user_data_dir_override("/data/qel/");
  ASSERT_TRUE(Qel1StateSlotUserPath(0, path, sizeof(path)));
  EXPECT_STREQ(path, "/data/qel/quicksave.state");
  // The path takes 25 characters and a terminator; a buffer of 10 is refused rather than given a
  // cut path.
  EXPECT_FALSE(Qel1StateSlotUserPath(0, path, 10));
  // This test has no fixture, so it removes its own override before other tests run.
  platform_set_user_data_dir_override(nullptr);
}

TEST_F(RewindConsole, QuickSaveThenQuickLoadRestoresABitIdenticalConsole) {
  run(5);
  const Bytes saved = snapshot();
  const Bytes saved_wram(g_ram, g_ram + kWramSize);
  const CpuState saved_cpu = g_cpu;
  // Cleared first, so that the 1 below must come from QuickSave. The other tests do the same
  // before each call they check.
  g_host_pacing.pacing_reset_request = 0;
  ASSERT_TRUE(QuickSave(1, status_, sizeof(status_)));
  EXPECT_EQ(std::string(status_), "saved " + slot_file(1));
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
  // The file is as long as the state in memory: nothing is added around it.
  EXPECT_EQ(qel_test::read_file(slot_file(1)).size(), saved.size());

  run(7);
  ASSERT_TRUE(Qel1RewindCapture(pixels_.data()));
  // Without a real difference here the comparison after the load would prove nothing.
  ASSERT_NE(snapshot(), saved);
  g_host_pacing.pacing_reset_request = 0;
  ASSERT_TRUE(QuickLoad(1, status_, sizeof(status_)));
  EXPECT_EQ(std::string(status_), "loaded " + slot_file(1));
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
  EXPECT_EQ(snapshot(), saved);
  // RAM and CPU are also compared directly, since something missing from the saved state would be
  // missing from both snapshots and go unseen.
  EXPECT_EQ(Bytes(g_ram, g_ram + kWramSize), saved_wram);
  EXPECT_EQ(memcmp(&g_cpu, &saved_cpu, sizeof(saved_cpu)), 0);
  // The history belonged to the abandoned timeline.
  EXPECT_EQ(Qel1RewindRecordCount(), 0u);
  EXPECT_EQ(RewindOneStep(pixels_.data(), status_, sizeof(status_)), kQel1RewindNothing);
}

TEST_F(RewindConsole, AFailedQuickSaveKeepsThePreviousSlotFile) {
  run(3);
  ASSERT_TRUE(QuickSave(0, status_, sizeof(status_)));
  const Bytes previous = qel_test::read_file(slot_file(0));
  // The console moves on, so a save that did get through would change the file.
  run(4);

  // The temporary file cannot be created (a read-only folder), or every
  // write to it fails (a full disk).
  struct Case {
    const char* what;
    qel_test::WriteFault::Kind kind;
    const char* reason;
  };
  for (const Case& c : {Case{"read-only folder", qel_test::WriteFault::Kind::kCannotCreate, "Read-only file system"},
                        Case{"disk full", qel_test::WriteFault::Kind::kDiskFull, "No space left on device"}}) {
    // The fault is made anew in each pass and lives until the end of the pass, so the old file is
    // read back while it still holds.
    qel_test::WriteFault fault(c.kind, slot_file(0));
    g_host_pacing.pacing_reset_request = 0;
    EXPECT_FALSE(QuickSave(0, status_, sizeof(status_))) << c.what;
    EXPECT_EQ(std::string(status_), "quick save FAILED: could not write " + slot_file(0) + ": " + c.reason) << c.what;
    // The pacing reset is asked for after a failed save too.
    EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
    EXPECT_EQ(qel_test::read_file(slot_file(0)), previous) << c.what;
  }
  // A leftover of a crash where the temporary file used to go is no obstacle.
  const std::string stale = slot_file(0) + ".tmp";
  // Writes to /dev/full fail with "no space", so a save that went through this link could not
  // succeed.
  ASSERT_EQ(symlink("/dev/full", stale.c_str()), 0);
  EXPECT_TRUE(QuickSave(0, status_, sizeof(status_))) << status_;
  EXPECT_NE(qel_test::read_file(slot_file(0)), previous);
  // The link is still there, so the save neither wrote over it nor renamed it away.
  EXPECT_TRUE(std::filesystem::is_symlink(stale));
  unlink(stale.c_str());
  // A directory that does not exist.
  platform_set_user_data_dir_override(dir_.file("missing").c_str());
  // Saving does not create the missing directory; it reports the system's reason.
  EXPECT_FALSE(QuickSave(0, status_, sizeof(status_)));
  EXPECT_EQ(std::string(status_),
            "quick save FAILED: could not write " + dir_.file("missing/quicksave.state") + ": No such file or directory");
}

TEST_F(RewindConsole, AFailedQuickLoadLeavesTheRunningGameUntouched) {
  run(2);
  const Bytes good = snapshot();
  ASSERT_TRUE(QuickSave(2, status_, sizeof(status_)));
  Bytes bad_version = good;
  // Byte 4 holds the version, and 99 is above the newest version that this program reads.
  bad_version[4] = 99;
  Bytes junk = good;
  // 100 x 1024 is the 102400 that the message must name.
  junk.insert(junk.end(), 100 * 1024, 0x6B);
  Bytes changed = good;
  // One flipped bit in the middle leaves the length and the header intact, so it is the checksum
  // that has to find it.
  changed[good.size() / 2] ^= 0x08;
  // The status names the reason after "quick load FAILED: "; "@" stands for
  // the slot file's path.
  struct Case {
    const char* what;
    bool write;
    Bytes content;
    std::string reason;
  };
  const std::string cut = " is damaged or cut short (";
  // With write false the loop puts no content in the slot: the first case has no file at all, the
  // last gets a link to a device. Cuts are placed at several depths because the loader must notice
  // the end wherever it comes.
  const Case cases[] = {
      {"missing file", false, {}, "cannot open @: No such file or directory"},
      {"empty file", true, {}, "@ is empty"},
      {"other format", true, Bytes(4096, 0x5A), "@ is not a save state of this program (it does not begin with \"SLTR\")"},
      {"unknown version", true, bad_version, "@ was saved by a newer program (state version 99; this one reads 4 to 11)"},
      {"header only", true, Bytes(good.begin(), good.begin() + 8), "@" + cut + "8 bytes)"},
      {"cut in the audio processor", true, Bytes(good.begin(), good.begin() + good.size() / 5),
       "@" + cut + std::to_string(good.size() / 5) + " bytes)"},
      {"cut in work RAM", true, Bytes(good.begin(), good.begin() + good.size() * 3 / 4),
       "@" + cut + std::to_string(good.size() * 3 / 4) + " bytes)"},
      {"last byte missing", true, Bytes(good.begin(), good.end() - 1),
       "@" + cut + std::to_string(good.size() - 1) + " bytes)"},
      {"100 kB of junk after the state", true, junk, "@ has 102400 bytes after the end of the state it holds"},
      {"a byte changed inside", true, changed, "@ is damaged (its contents do not match their checksum)"},
      {"endless device", false, {}, "@ is not a regular file"},
  };
  // Whatever the running state: early, later, and with a rewind history.
  for (int round = 0; round < 2; ++round) {
    // The second round runs nine more frames and adds a rewind record, so a failed load is also
    // tried with a history to lose.
    run(round == 0 ? 1 : 9);
    // A mark that the saved states do not have, so a partial load over work RAM would show.
    g_ram[0x3000 + round] = 0xEE;
    if (round == 1) {
      ASSERT_TRUE(Qel1RewindCapture(pixels_.data()));
    }
    const Bytes running = snapshot();
    const Bytes running_wram(g_ram, g_ram + kWramSize);
    const CpuState running_cpu = g_cpu;
    const uint64_t records = Qel1RewindRecordCount();
    for (const Case& c : cases) {
      // The file of the previous case must go first. After the last case of round one it is a link
      // to /dev/zero, which the next case needs gone and which a write would otherwise follow.
      unlink(slot_file(3).c_str());
      if (c.write) qel_test::write_file(slot_file(3), c.content);
      // Just the "endless device" reason contains this word, so it picks out that case.
      if (c.reason.find("regular") != std::string::npos) {
        // Reading /dev/zero never reaches an end, so the loader has to look at the kind of file
        // before it reads.
        ASSERT_EQ(symlink("/dev/zero", slot_file(3).c_str()), 0);
      }
      g_host_pacing.pacing_reset_request = 0;
      // Output on stdout is caught and thrown away; the reason is checked in the status.
      testing::internal::CaptureStdout();
      EXPECT_FALSE(QuickLoad(3, status_, sizeof(status_))) << c.what;
      testing::internal::GetCapturedStdout();
      std::string reason = c.reason;
      reason.replace(reason.find('@'), 1, slot_file(3));
      EXPECT_EQ(std::string(status_), "quick load FAILED: " + reason) << c.what;
      EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
      EXPECT_EQ(snapshot(), running) << c.what;
      EXPECT_EQ(Bytes(g_ram, g_ram + kWramSize), running_wram) << c.what;
      EXPECT_EQ(memcmp(&g_cpu, &running_cpu, sizeof(running_cpu)), 0) << c.what;
      // Unlike a load that succeeds, a failed one keeps the rewind history, since the timeline
      // goes on.
      EXPECT_EQ(Qel1RewindRecordCount(), records) << c.what;
    }
  }
  // The good slot still loads afterwards.
  EXPECT_TRUE(QuickLoad(2, status_, sizeof(status_)));
  EXPECT_EQ(snapshot(), good);
}

// A slot holds a state of the image it was made from: a state of another
// image (the other program's, another version of the game) is refused with
// the reason and the game goes on untouched; an older state, which names no
// image, loads with a warning in the status. The refusal names the digests
// of the images as the player has them (the variant's 6 MiB mod image, not
// the 8 MiB copy the cartridge mirrors it to).
TEST_F(RewindConsole, AQuickLoadChecksTheImageTheStateWasMadeFrom) {
  run(3);
  ASSERT_TRUE(QuickSave(0, status_, sizeof(status_)));
  const Bytes state = qel_test::read_file(slot_file(0));
  // The old console is freed and the pointer cleared before VexaInit makes one from the other
  // image; the registered game stays.
  vexa_free(g_vexa);
  g_vexa = nullptr;
  qel_test::RomImage other(6u << 20);
  other.set_title("ANOTHER IMAGE");
  const Bytes other_rom = other.bytes();
  ASSERT_NE(VexaInit(other_rom.data(), static_cast<uint32_t>(other_rom.size())), nullptr);
  run(2);
  const Bytes running = snapshot();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(QuickLoad(0, status_, sizeof(status_)));
  testing::internal::GetCapturedStdout();
  // Each digest is shortened to its first 16 hex digits. The first belongs to the default image
  // that SetUp loaded, the second to the 6 MiB image as it was passed in.
  EXPECT_EQ(std::string(status_), "quick load FAILED: " + slot_file(0) + " was saved from another game image (SHA-256 " +
                                      qel_test::RomImage().sha256_hex().substr(0, 16) +
                                      "...), not the one running (SHA-256 " + other.sha256_hex().substr(0, 16) +
                                      "...)");
  EXPECT_EQ(snapshot(), running);

  // The same state as an older version wrote it: no checksum, no image block.
  const qel_test::StateLayout at{g_vexa->cart->ram_size};
  const Bytes v10 = qel_test::state_without_checksum(state);
  // The layout's offsets count from a header with a checksum. Once that is removed, everything
  // after the header lies this many bytes earlier.
  constexpr long kShift = kStateChecksumHeaderSize - kStateHeaderSize;
  // Keeps what comes before the image block; the insert below goes on from the block after it, so
  // the image block drops out.
  Bytes old(v10.begin(), v10.begin() + static_cast<long>(at.image()) - kShift);
  old.insert(old.end(), v10.begin() + static_cast<long>(at.extra()) - kShift, v10.end());
  // The version byte has to match the layout just built, or the loader would look for an image
  // block.
  old[4] = 9;
  qel_test::write_file(slot_file(0), old);
  testing::internal::CaptureStderr();
  // The other image is still running, so this state loads over a game it was not made from: with
  // no image named there is nothing to compare, and a warning is all the player gets.
  EXPECT_TRUE(QuickLoad(0, status_, sizeof(status_)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: " + slot_file(0) +
                " was saved by an older version of the program and does not name its game image; it was loaded "
                "without that check\n");
  EXPECT_EQ(std::string(status_),
            "loaded " + slot_file(0) + " (warning: an older state that names no game image; not checked)");
}

}  // namespace
