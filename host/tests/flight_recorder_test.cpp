// The flight recorder: which anchor an export takes, the bundle's files and
// manifest, and that replaying a bundle's inputs from its anchor state
// arrives at the same WRAM, byte for byte.
#include "host/flight_recorder.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/diag_output.h"
#include "host/tests/host_fixture.h"
#include "testsupport/diag_guest.h"
#include "ppu/ppu.h"
#include "runtime/saveload.h"
#include "runtime/savestate.h"
#include "testsupport/json_lite.h"
#include "testsupport/write_faults.h"

namespace {

using qel_test::JsonValue;

// The names in a folder, without "." and "..".
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "no folder " << folder;
    return out;
  }
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  }
  closedir(d);
  return out;
}

// A pad word that changes every frame in no simple pattern.
uint32_t pad_word(int64_t frame) {
  const uint32_t x = static_cast<uint32_t>(frame) * 2654435761u;
  return (x >> 11) & 0xFFF;
}

class FlightRecorder : public host_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    setenv("QEL1_FLIGHT_RECORDER", "1", 1);
    setenv("QEL1_FLIGHT_RECORDER_DIR", dir_.file("bundles").c_str(), 1);
    rom = program_test::input_guest_image();
    boot();
  }
  void TearDown() override { Qel1FlightRecorderClose(); }

  void start() { ASSERT_EQ(Qel1FlightRecorderInitialize(message_, sizeof(message_)), 1) << message_; }

  // Runs frames up to `to` (host frames), recording each.
  void run_to(int64_t to) {
    for (; frame_ < to; ) {
      const uint32_t word = pad_word(frame_ + 1);
      RtlRunFrame(word);
      ++frame_;
      Qel1FlightRecorderRecord(frame_, word);
    }
  }

  // Exports; returns the bundle folder (empty on failure, with message_).
  // A fixed time for the bundle names.
  static time_t fixed_clock() { return 1798675200; }
  // The name of a bundle of the frame exported at fixed_clock().
  std::string bundle_name(int64_t frame) const {
    const time_t when = fixed_clock();
    struct tm local {};
    char stamp[32] = "";
    EXPECT_TRUE(localtime_r(&when, &local) != nullptr && strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local) > 0);
    char name[64];
    snprintf(name, sizeof(name), "capture-f%08ld-%s-p%d", static_cast<long>(frame), stamp, static_cast<int>(getpid()));
    return dir_.file("bundles/") + name;
  }

  std::string export_bundle() {
    char path[1024] = "";
    message_[0] = '\0';
    if (!Qel1FlightRecorderExport(frame_, path, sizeof(path), message_, sizeof(message_))) return std::string();
    return path;
  }

  // An export that fails because no file may grow past `bytes` (as on a
  // disk that fills up); returns standard error's lines.
  std::string export_with_room_for(rlim_t bytes) {
    const qel_test::FileSizeLimit limit(bytes);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(export_bundle().empty());
    return testing::internal::GetCapturedStderr();
  }

  static JsonValue manifest(const std::string& folder) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(qel_test::parse_json(qel_test::read_text(folder + "/manifest.json"), &v, &error)) << error;
    return v;
  }

  static std::vector<uint32_t> inputs(const std::string& folder) {
    std::vector<uint32_t> out;
    const std::string text = qel_test::read_text(folder + "/inputs.txt");
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      EXPECT_EQ(end - start, 6u);
      out.push_back(static_cast<uint32_t>(std::stoul(text.substr(start, end - start), nullptr, 16)));
      start = end + 1;
    }
    return out;
  }

  static std::vector<uint32_t> expected_inputs(int64_t from, int64_t to) {
    std::vector<uint32_t> out;
    for (int64_t f = from + 1; f <= to; ++f) out.push_back(pad_word(f));
    return out;
  }

  // An export of the current frame replays from `anchor`: the manifest's
  // frames, and the inputs of every frame after the anchor.
  void expect_export_from(int64_t anchor) {
    const std::string folder = export_bundle();
    ASSERT_FALSE(folder.empty()) << message_;
    const JsonValue m = manifest(folder);
    EXPECT_EQ(m.get("anchor_frame")->number, anchor);
    EXPECT_EQ(m.get("current_frame")->number, frame_);
    EXPECT_EQ(m.get("replay_frames")->number, frame_ - anchor);
    EXPECT_EQ(inputs(folder), expected_inputs(anchor, frame_));
  }

  qel_test::TempDir dir_;
  int64_t frame_ = 0;
  char message_[256] = "";
};

TEST_F(FlightRecorder, AnExportEarlyInTheRunStartsFromTheFirstState) {
  start();
  run_to(250);
  expect_export_from(0);
}

TEST_F(FlightRecorder, AnExportTakesTheOldestStateOfTheLastMinute) {
  start();
  run_to(4000);
  expect_export_from(600);
  // Later the oldest of the 16 state slots are reused: frame 5,100 takes 1,500.
  run_to(5100);
  const std::string later = export_bundle();
  ASSERT_FALSE(later.empty()) << message_;
  EXPECT_EQ(manifest(later).get("anchor_frame")->number, 1500);
}

// The bundle's promise: its inputs replayed from its anchor state arrive at
// its final WRAM and at the same save state, byte for byte.
TEST_F(FlightRecorder, ReplayingABundleReproducesItsWramBitForBit) {
  start();
  run_to(3900);
  const std::string folder = export_bundle();
  ASSERT_FALSE(folder.empty()) << message_;
  const JsonValue m = manifest(folder);
  ASSERT_EQ(m.get("anchor_frame")->number, 300);
  ASSERT_EQ(m.get("replay_frames")->number, 3600);
  const std::vector<uint8_t> final_wram = qel_test::read_file(folder + "/final.wram.bin");
  ASSERT_EQ(final_wram.size(), kWramSize);
  ASSERT_EQ(std::vector<uint8_t>(g_ram, g_ram + kWramSize), final_wram);

  // Something else happens meanwhile; then the replay.
  for (int i = 0; i < 37; ++i) RtlRunFrame(0x800);
  ASSERT_NE(std::vector<uint8_t>(g_ram, g_ram + kWramSize), final_wram);
  const std::vector<uint8_t> anchor = qel_test::read_file(folder + "/anchor.snapshot");
  ASSERT_EQ(RtlLoadSnapshotFromMemory(anchor.data(), anchor.size()), 1);
  for (uint32_t word : inputs(folder)) RtlRunFrame(word);
  EXPECT_EQ(std::vector<uint8_t>(g_ram, g_ram + kWramSize), final_wram);
  std::vector<uint8_t> state(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), state.size());
  EXPECT_EQ(state, qel_test::read_file(folder + "/current.snapshot"));

  // The inputs matter: the same frames without them end elsewhere.
  ASSERT_EQ(RtlLoadSnapshotFromMemory(anchor.data(), anchor.size()), 1);
  for (size_t i = 0; i < inputs(folder).size(); ++i) RtlRunFrame(0);
  EXPECT_NE(std::vector<uint8_t>(g_ram, g_ram + kWramSize), final_wram);
}

TEST_F(FlightRecorder, TheBundleHoldsTheMemoriesAndAManifestOfTheirDigests) {
  Qel1FlightRecorderSetBuildInfo("abc1234 macos");
  Qel1FlightRecorderSetBuildInfo("");  // changes nothing
  start();
  run_to(20);
  g_ram[0x32] = 3;
  g_ram[0x30] = 0x34;
  g_ram[0x31] = 0x12;
  g_ram[0x3E] = 7;
  g_ppu->range_over = 1;
  const std::string folder = export_bundle();
  ASSERT_FALSE(folder.empty()) << message_;
  const std::string name = folder.substr(folder.rfind('/') + 1);
  EXPECT_EQ(name.rfind("capture-f00000020-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 2 - std::to_string(getpid()).size()), "-p" + std::to_string(getpid()));

  struct File {
    const char* name;
    size_t size;
  };
  const File files[] = {{"anchor.snapshot", 0},      {"current.snapshot", 0},   {"inputs.txt", 20 * 7},
                        {"final.wram.bin", 131072},  {"final.vram.bin", 65536}, {"final.cgram.bin", 512},
                        {"final.wram-oam.bin", 544}, {"final.ppu-oam.bin", 544}};
  std::string listing;
  for (size_t i = 0; i < 8; ++i) {
    const std::vector<uint8_t> bytes = qel_test::read_file(folder + "/" + files[i].name);
    if (files[i].size != 0) {
      EXPECT_EQ(bytes.size(), files[i].size) << files[i].name;
    }
    char digest[65];
    Qel1Sha256Hex(bytes.data(), bytes.size(), digest);
    listing += std::string("    \"") + files[i].name + "\": \"" + digest + "\"" + (i < 7 ? ",\n" : "\n");
  }
  // The memories as the picture unit holds them (words little-endian).
  const std::vector<uint8_t> cgram = qel_test::read_file(folder + "/final.cgram.bin");
  EXPECT_EQ(cgram[0] | cgram[1] << 8, g_ppu->mem.cgram[0]);
  EXPECT_EQ(cgram[0] | cgram[1] << 8, 0x03E0);  // the guest's green backdrop
  const std::vector<uint8_t> oam = qel_test::read_file(folder + "/final.ppu-oam.bin");
  EXPECT_EQ(oam[2] | oam[3] << 8, g_ppu->mem.oam[1]);
  EXPECT_EQ(std::vector<uint8_t>(oam.begin() + 512, oam.end()),
            std::vector<uint8_t>(g_ppu->mem.oam_high, g_ppu->mem.oam_high + 32));
  const std::string expected =
      "{\n  \"schema\": \"qel1.flight-recorder.v1\",\n  \"build\": \"abc1234 macos\",\n  \"anchor_frame\": 0,\n"
      "  \"current_frame\": 20,\n  \"vexa_frame\": " + std::to_string(static_cast<int32_t>(vexa_frame_counter)) +
      ",\n  \"replay_frames\": 20,\n  \"scene\": {\"mode\": 3, \"level\": 4660, \"entrance\": 7},\n"
      "  \"ppu\": {\"obj_range_over\": true, \"obj_time_over\": false},\n"
      "  \"rom_sha256\": \"0000000000000000000000000000000000000000000000000000000000000000\",\n"
      "  \"files\": {\n" + listing + "  }\n}\n";
  EXPECT_EQ(qel_test::read_text(folder + "/manifest.json"), expected);
  EXPECT_LT(expected.size(), 3072u);
  JsonValue regs;
  ASSERT_TRUE(qel_test::parse_json(qel_test::read_text(folder + "/final.ppu-regs.json"), &regs));
  EXPECT_EQ(regs.get("schema")->string, "qel1.ppu-regs.v1");
  EXPECT_EQ(regs.get("inidisp")->number, g_ppu->regs.inidisp);
  EXPECT_EQ(regs.get("hscroll")->array.size(), 4u);
  // No temporary file is left in the bundle.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(FlightRecorder, AStateLoadStartsTheHistoryAgain) {
  start();
  run_to(500);
  ASSERT_TRUE(Qel1FlightRecorderReanchorAfterStateLoad(frame_, message_, sizeof(message_))) << message_;
  std::string folder = export_bundle();
  ASSERT_FALSE(folder.empty()) << message_;
  EXPECT_EQ(manifest(folder).get("anchor_frame")->number, 500);
  EXPECT_EQ(manifest(folder).get("replay_frames")->number, 0);
  EXPECT_EQ(qel_test::read_text(folder + "/inputs.txt"), "");
  run_to(510);
  folder = export_bundle();
  ASSERT_FALSE(folder.empty()) << message_;
  EXPECT_EQ(inputs(folder), expected_inputs(500, 510));
}

// Exports of the same frame within one second get names of their own: the
// second and later ones a number after the name, skipping names already
// taken by anything.
TEST_F(FlightRecorder, ExportsWithinOneSecondGetNamesOfTheirOwn) {
  Qel1FlightRecorderSetClockForTests(fixed_clock);
  start();
  run_to(30);
  const std::string base = bundle_name(30);
  EXPECT_EQ(export_bundle(), base) << message_;
  EXPECT_EQ(export_bundle(), base + "-2") << message_;
  qel_test::write_text(base + "-3", "not a bundle");  // a name taken by a file
  std::filesystem::create_directory(base + "-4");
  EXPECT_EQ(export_bundle(), base + "-5") << message_;
  EXPECT_EQ(qel_test::read_text(base + "-3"), "not a bundle");
  for (const std::string& folder : {base, base + "-2", base + "-5"}) {
    EXPECT_EQ(inputs(folder), expected_inputs(0, 30)) << folder;
    EXPECT_EQ(manifest(folder).get("current_frame")->number, 30) << folder;
  }
  // Another frame in the same second: its own name without a number.
  run_to(31);
  EXPECT_EQ(export_bundle(), bundle_name(31)) << message_;
  Qel1FlightRecorderSetClockForTests(nullptr);
}

TEST_F(FlightRecorder, ExportsThatCannotBeMadeSayWhy) {
  start();
  run_to(30);
  // Frames not above 0 are not recorded (they would reach outside the ring).
  Qel1FlightRecorderRecord(0, 0xABC);
  Qel1FlightRecorderRecord(-1, 0xABC);
  Qel1FlightRecorderRecord(-3600, 0xABC);
  // Every number a name may take within one second is taken.
  Qel1FlightRecorderSetClockForTests(fixed_clock);
  const std::string base = bundle_name(30);
  std::filesystem::create_directories(base);
  for (int number = 2; number <= 99; ++number) std::filesystem::create_directory(base + "-" + std::to_string(number));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(export_bundle().empty());
  const std::string taken = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(message_, "unable to create repro bundle directory");
  EXPECT_EQ(taken, "[flight-recorder] cannot create " + base + "-99: File exists\n");
  Qel1FlightRecorderSetClockForTests(nullptr);

  // A gap in the history: the folder made for the bundle goes again.
  ASSERT_TRUE(Qel1FlightRecorderReanchorAfterStateLoad(frame_, message_, sizeof(message_)));
  Qel1FlightRecorderRecord(32, 1);
  frame_ = 32;
  EXPECT_TRUE(export_bundle().empty());
  EXPECT_STREQ(message_, "rolling input history has a gap");
  for (const std::string& name : names_in(dir_.file("bundles"))) {
    EXPECT_NE(name.rfind("capture-f00000032-", 0), 0u) << name;
  }

  // A frame before every anchor.
  frame_ = 10;
  EXPECT_TRUE(export_bundle().empty());
  EXPECT_STREQ(message_, "no covered snapshot anchor is available");

  // A root that cannot hold folders: standard error names the folder and why.
  Qel1FlightRecorderClose();
  setenv("QEL1_FLIGHT_RECORDER_DIR", dir_.file("missing/deeper").c_str(), 1);
  frame_ = 0;
  start();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(export_bundle().empty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(message_, "unable to create repro bundle directory");
  EXPECT_EQ(err.rfind("[flight-recorder] cannot create " + dir_.file("missing/deeper/capture-f00000000-"), 0), 0u)
      << err;
  EXPECT_NE(err.find(": No such file or directory\n"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A disk that fills up during an export: the status message, one line naming
// the file that did not fit, no unfinished file, no manifest, no empty
// folder; the recorder goes on and exports again once there is room.
TEST_F(FlightRecorder, AFullDiskStopsTheExportWithOneLineAndTheRecorderGoesOn) {
  start();
  run_to(40);
  // Room for files below 64 KiB: the snapshots do not fit.
  const std::string err = export_with_room_for(64 * 1024);
  EXPECT_STREQ(message_, "unable to write one or more bundle files");
  const std::string prefix = "[flight-recorder] could not write " + dir_.file("bundles/capture-f00000040-");
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_NE(err.find("/anchor.snapshot: File too large\n"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The bundle's folder went with it.
  EXPECT_TRUE(names_in(dir_.file("bundles")).empty());

  run_to(45);
  const std::string later = export_bundle();
  ASSERT_FALSE(later.empty()) << message_;
  EXPECT_EQ(manifest(later).get("current_frame")->number, 45);
  EXPECT_EQ(inputs(later), expected_inputs(0, 45));
}

TEST_F(FlightRecorder, TheSwitchAndTheRootDecideAtStart) {
  setenv("QEL1_FLIGHT_RECORDER", "0", 1);
  EXPECT_EQ(Qel1FlightRecorderInitialize(message_, sizeof(message_)), 0);
  EXPECT_FALSE(Qel1FlightRecorderEnabled());
  EXPECT_TRUE(export_bundle().empty());
  EXPECT_STREQ(message_, "flight recorder is disabled (set QEL1_FLIGHT_RECORDER=1)");
  EXPECT_TRUE(Qel1FlightRecorderReanchorAfterStateLoad(5, message_, sizeof(message_)));
  // Later calls return what the first decided.
  setenv("QEL1_FLIGHT_RECORDER", "1", 1);
  EXPECT_EQ(Qel1FlightRecorderInitialize(message_, sizeof(message_)), 0);
  Qel1FlightRecorderClose();

  const std::string base = dir_.file("");
  setenv("QEL1_FLIGHT_RECORDER_DIR", (base + std::string(768 - base.size(), 'r')).c_str(), 1);
  EXPECT_EQ(Qel1FlightRecorderInitialize(message_, sizeof(message_)), -1);
  EXPECT_STREQ(message_, "flight-recorder root path is too long");
  Qel1FlightRecorderClose();
  setenv("QEL1_FLIGHT_RECORDER_DIR", (base + std::string(767 - base.size(), 'r')).c_str(), 1);
  EXPECT_EQ(Qel1FlightRecorderInitialize(message_, sizeof(message_)), 1) << message_;
  Qel1FlightRecorderClose();

  // Without a root of its own the recorder uses "flight-recorder" here.
  unsetenv("QEL1_FLIGHT_RECORDER_DIR");
  char* here = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  start();
  run_to(3);
  const std::string folder = export_bundle();
  EXPECT_EQ(folder.rfind("flight-recorder/capture-f00000003-", 0), 0u) << folder << message_;
  ASSERT_EQ(chdir(here), 0);
  free(here);
}

TEST_F(FlightRecorder, ATailHoldsTheFramesAfterAPoint) {
  start();
  run_to(120);
  const std::string tail = dir_.file("tail");
  ASSERT_EQ(mkdir(tail.c_str(), 0777), 0);
  ASSERT_TRUE(Qel1FlightRecorderExportTail(tail.c_str(), 100, 120, message_, sizeof(message_))) << message_;
  std::string expected;
  char line[16];
  for (int64_t f = 101; f <= 120; ++f) {
    snprintf(line, sizeof(line), "%06X\n", pad_word(f));
    expected += line;
  }
  EXPECT_EQ(qel_test::read_text(tail + "/post.inputs.txt"), expected);
  EXPECT_EQ(qel_test::read_text(tail + "/post.json"),
            "{\"schema\":\"qel1.post-tail.v1\",\"from_frame\":100,\"to_frame\":120,\"tail_frames\":20}\n");
  const std::vector<uint8_t> state = qel_test::read_file(tail + "/post.state");
  EXPECT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);

  struct Case {
    int64_t from, to;
    const char* message;
  };
  const Case cases[] = {{120, 120, "tail window empty or beyond input ring"},
                        {130, 120, "tail window empty or beyond input ring"},
                        {-3500, 120, "tail window empty or beyond input ring"},
                        {100, 121, "tail input history has a gap"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_FALSE(Qel1FlightRecorderExportTail(tail.c_str(), c.from, c.to, message_, sizeof(message_)));
    EXPECT_STREQ(message_, c.message);
  }
  EXPECT_FALSE(Qel1FlightRecorderExportTail(dir_.file("none").c_str(), 100, 120, message_, sizeof(message_)));
  EXPECT_STREQ(message_, "unable to write post.inputs.txt");
  Qel1FlightRecorderClose();
  EXPECT_FALSE(Qel1FlightRecorderExportTail(tail.c_str(), 100, 120, message_, sizeof(message_)));
  EXPECT_STREQ(message_, "flight recorder is disabled");
}

// A bundle that fails after some of its files are written takes those files
// and its folder away, and only them: here the present state has grown past
// the anchor state and the disk has room for the anchor only.
size_t s_grown_bytes = 0;
void growing_extra(SaveLoadStream* s) {
  std::vector<uint8_t> bytes(s_grown_bytes, 0x47);
  saveload_transfer(s, bytes.data(), bytes.size());
}
const RtlGameInfo kGrowingGame = {"Growing", nullptr, nullptr, nullptr, "gr", growing_extra, nullptr, nullptr};

TEST_F(FlightRecorder, ABundleThatFailsPartWayLeavesNothingOfItsOwn) {
  RtlRegisterGame(&kGrowingGame);
  s_grown_bytes = 0;
  start();
  const size_t anchor_size = RtlSaveSnapshotToMemory(nullptr, 0);
  s_grown_bytes = 4096;
  qel_test::write_text(dir_.file("bundles/notes.txt"), "someone else's");
  const std::string err = export_with_room_for(anchor_size);
  EXPECT_STREQ(message_, "unable to write one or more bundle files");
  EXPECT_NE(err.find("/current.snapshot: File too large\n"), std::string::npos) << err;
  EXPECT_EQ(names_in(dir_.file("bundles")), std::vector<std::string>{"notes.txt"});

  const std::string later = export_bundle();
  ASSERT_FALSE(later.empty()) << message_;
  EXPECT_EQ(qel_test::read_file(later + "/anchor.snapshot").size(), anchor_size);
  EXPECT_EQ(qel_test::read_file(later + "/current.snapshot").size(), anchor_size + 4096);
}

}  // namespace
