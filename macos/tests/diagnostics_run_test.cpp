// The diagnostics as a maintainer uses them: the program started with their
// switches on a synthetic image (headless), the start-up route, every output
// of a 300-frame run, a reproduction bundle written with F9 and replayed with
// the program's own switches, and bad settings and folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/diag_output.h"
#include "testsupport/diag_guest.h"
#include "macos/tests/program_runner.h"
#include "testsupport/json_lite.h"
#include "testsupport/test_env.h"

namespace {

namespace fs = std::filesystem;
using program_test::contains;
using program_test::ProgramRun;
using program_test::RunResult;
using qel_test::JsonValue;
using qel_test::lines_of;

// Every line parses as one JSON object; returns them.
std::vector<JsonValue> json_lines(const std::string& path) {
  std::vector<JsonValue> out;
  for (const std::string& line : lines_of(qel_test::read_text(path))) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(qel_test::parse_json(line, &v, &error)) << path << ": " << error;
    EXPECT_EQ(v.type, JsonValue::Type::Object) << path;
    out.push_back(v);
  }
  return out;
}

// A pad word per frame in no simple pattern, as a playback file.
std::string playback(int frames) {
  std::string text;
  char line[32];
  for (int f = 1; f <= frames; ++f) {
    snprintf(line, sizeof(line), "%X\n", ((static_cast<uint32_t>(f) * 2654435761u) >> 11) & 0xFFF);
    text += line;
  }
  return text;
}

// The game's per-frame logs into the folder out, in a widescreen run: the
// input record, the WRAM hash, sprite, lifecycle, frame-trace, blank-margin
// and invariant logs.
void switch_on_frame_logs(ProgramRun* run, const std::string& out) {
  run->set("QEL1_ASPECT", "16:9");
  run->set("QEL1_INPUT_RECORD", out + "/inputs.txt");
  run->set("QEL1_WRAM_HASH_LOG", out + "/hash.txt");
  run->set("QEL1_OAM_LOG", out + "/oam");
  run->set("QEL1_LIFECYCLE_TRACE", out + "/life.jsonl");
  run->set("QEL1_WS_TRACE", out + "/ws.jsonl");
  run->set("QEL1_BLANK_SCAN", out + "/blank.jsonl");
  run->set("QEL1_INVARIANT_MONITOR", out + "/invariants.jsonl");
}

// The start-up route runs before the window and the main loop: its frames
// are not host frames, and the game starts from where it left off.
TEST(DiagnosticsRun, AStartupRouteDrivesTheGameBeforeTheWindowOpens) {
  ProgramRun run;
  const std::string rom = run.write_rom(program_test::input_guest_image());
  const std::string route = run.file("route.txt");
  qel_test::write_text(route,
                       "# wait for the guest's 40th NMI, then walk right for 5 frames\n"
                       "wait 10 >= 28 width 1\n"
                       "80 * 5\n");
  run.set("QEL1_STARTUP_SCRIPT", route);
  run.set("QEL1_SMOKE_TEST_FRAMES", "1");
  run.set("QEL1_WRAM_DUMP", "1-1");
  run.set("QEL1_WRAM_DUMP_PATH", run.file("dump.bin"));
  run.set("QEL1_WRAM_DUMP_RANGES", "10-11,1000-10ff");
  const RunResult r = run.run({rom});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t completed = r.err.find("startup: completed " + route + " in 46 frames\n");
  ASSERT_NE(completed, std::string::npos) << r.err;
  const size_t presenter = r.err.find("[metal-presenter]");
  ASSERT_NE(presenter, std::string::npos) << r.err;
  EXPECT_LT(completed, presenter);
  const std::vector<uint8_t> dump = qel_test::read_file(run.file("dump.bin"));
  ASSERT_EQ(dump.size(), 2u + 256u);
  // After the route's 46 frames and the loop's first: 46 NMIs.
  EXPECT_EQ(dump[0], 46);
  // The route's last frame (NMI 45) saw the pad; the loop's first did not.
  const uint8_t* pads = dump.data() + 2;
  EXPECT_NE(pads[90] | pads[91] << 8, 0);
  EXPECT_EQ(pads[92] | pads[93] << 8, 0);
}

TEST(DiagnosticsRun, AFailedRouteEndsWithStatus21BeforeTheWindow) {
  struct Case {
    const char* script;  // null: no file
    std::string message;  // after "QEL1Recomp Playtest: "
  };
  ProgramRun run;
  const std::string route = run.file("route.txt");
  const Case cases[] = {
      {"wait 10 == FF width 1 timeout 3\n",
       route + ": line 1: wait timed out: [00010]&000000FF >> 0 == 000000FF after 3 frames"},
      {"80\nbogus 1\n", route + ": line 2: expected hex input mask or directive"},
      {"80\nwait 10 = 5\n", route + ": line 2: operator must be == != > >= < <= & !&"},
      {"checkpoint start\n", route + ": startup routes may contain only input and wait operations"},
      {nullptr, route + ": unable to open script"},
  };
  const std::string rom = run.write_rom(program_test::input_guest_image());
  run.set("QEL1_STARTUP_SCRIPT", route);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    unlink(route.c_str());
    if (c.script != nullptr) qel_test::write_text(route, c.script);
    const RunResult r = run.run({rom});
    EXPECT_EQ(r.status, 21) << r.err;
    EXPECT_TRUE(contains(r.err, "QEL1Recomp Playtest: " + c.message + "\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "[metal-presenter]")) << r.err;
  }
  // A guest that stops during the route.
  ProgramRun stopped;
  qel_test::RomImage spin = program_test::guest_image(program_test::kSpinGuest);
  const std::string spin_rom = stopped.write_rom(spin);
  qel_test::write_text(stopped.file("route.txt"), "0 3\n");
  stopped.set("QEL1_STARTUP_SCRIPT", stopped.file("route.txt"));
  stopped.set("VEXARECOMP_INTERP_STEP_CAP", "1000");
  const RunResult r = stopped.run({spin_rom});
  EXPECT_EQ(r.status, 21) << r.err;
  EXPECT_TRUE(contains(r.err, "QEL1Recomp Playtest: " + stopped.file("route.txt") +
                                  ": startup route stopped at frame 1 (resume=$"))
      << r.err;
}

// Every diagnostic switched on for a 300-frame run: each output in its
// format, under its own name, with no unfinished file left.
TEST(DiagnosticsRun, EveryOutputOfA300FrameRunIsWhole) {
  ProgramRun run;
  const std::string rom = run.write_rom(program_test::input_guest_image());
  const std::string out = run.file("out");
  fs::create_directories(out);
  qel_test::write_text(run.file("play.txt"), playback(300));
  run.set("VEXARECOMP_INPUT_PLAY", run.file("play.txt"));
  run.set("QEL1_SMOKE_TEST_FRAMES", "300");
  run.set("QEL1_WRAM_DUMP", "1-300");
  run.set("QEL1_WRAM_DUMP_PATH", out + "/dump.bin");
  run.set("QEL1_WRAM_DUMP_RANGES", "0-ff,1000-11ff");
  switch_on_frame_logs(&run, out);
  run.set("QEL1_FLIGHT_RECORDER", "1");
  const RunResult r = run.run({rom});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(qel_test::names_in(out), (std::vector<std::string>{"blank.jsonl", "dump.bin", "dump.bin.jsonl", "hash.txt", "inputs.txt",
                                             "invariants.jsonl", "life.jsonl", "oam.bin", "oam.jsonl", "ws.jsonl"}));

  const std::vector<JsonValue> index = json_lines(out + "/dump.bin.jsonl");
  ASSERT_EQ(index.size(), 301u);
  EXPECT_EQ(index[0].get("type")->string, "manifest");
  EXPECT_EQ(index[0].get("payload_size")->number, 0x300);
  EXPECT_EQ(index[300].get("relative_frame")->number, 300);
  EXPECT_EQ(index[300].get("offset")->number, 299 * 0x300);
  const std::vector<uint8_t> payload = qel_test::read_file(out + "/dump.bin");
  ASSERT_EQ(payload.size(), 300u * 0x300);
  char digest[65];
  Qel1Sha256Hex(payload.data() + 299 * 0x300, 0x300, digest);
  EXPECT_EQ(index[300].get("sha256")->string, digest);

  const std::vector<std::string> hashes = lines_of(qel_test::read_text(out + "/hash.txt"));
  ASSERT_EQ(hashes.size(), 300u);
  EXPECT_EQ(hashes[299].substr(0, 4), "300 ");
  EXPECT_EQ(hashes[299].size(), 4u + 16u);
  EXPECT_EQ(qel_test::read_file(out + "/oam.bin").size(), 300u * 1092);
  EXPECT_EQ(json_lines(out + "/oam.jsonl").size(), 300u);
  EXPECT_EQ(json_lines(out + "/ws.jsonl").size(), 300u);
  for (const char* file : {"/life.jsonl", "/blank.jsonl", "/invariants.jsonl"}) json_lines(out + file);
  EXPECT_EQ(qel_test::read_text(out + "/inputs.txt"), playback(300));
  // The flight recorder's folder is there, empty until an export.
  EXPECT_TRUE(fs::is_directory(run.file("user/flight-recorder")));
}

// The logs that grow frame by frame (the pacing log, the assist test's log,
// the sound chip's output) are written at their own names; on a full disk
// (here each name links to the always full device, which is written in place
// and stays what it is) each goes off with one line on standard error and
// the game goes on.
TEST(DiagnosticsRun, GrowingLogsAreWrittenInPlaceAndAFullDiskTurnsEachOffWithOneLine) {
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"QEL1_PACING_LOG", "pacing.jsonl"}, {"QEL1_ASSIST_TEST_LOG", "assist.log"}, {"VEXARECOMP_DSPOUT", "dsp.raw"}};
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full disk" : "room on the disk");
    ProgramRun run;
    const std::string rom = run.write_rom(program_test::input_guest_image());
    run.set("QEL1_SMOKE_TEST_FRAMES", "60");
    run.assist_test_input("0 * 20\n2 * 10\n");
    fs::create_directories(run.file("logs"));
    for (const auto& [name, file] : logs) {
      const std::string path = run.file("logs/" + file);
      run.set(name, path);
      if (full) {
        ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
      }
    }
    const RunResult r = run.run({rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qel_test::names_in(run.file("logs")), (std::vector<std::string>{"assist.log", "dsp.raw", "pacing.jsonl"}));
    for (const auto& [name, file] : logs) {
      SCOPED_TRACE(name);
      const std::string path = run.file("logs/" + file);
      const std::string failure = path + ": No space left on device; this output is off\n";
      if (full) {
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_TRUE(contains(r.err, failure)) << r.err;
      } else {
        EXPECT_GT(fs::file_size(path), 100u);
        EXPECT_FALSE(contains(r.err, failure)) << r.err;
      }
    }
    if (!full) {
      EXPECT_EQ(fs::file_size(run.file("logs/dsp.raw")) % 4, 0u) << "whole stereo samples";
      EXPECT_EQ(json_lines(run.file("logs/pacing.jsonl"))[0].get("schema")->string, "qel1.pacing.v3");
      EXPECT_GE(lines_of(qel_test::read_text(run.file("logs/assist.log"))).size(), 30u) << "a line per action frame";
    }
  }
}

// A run that ends without its clean-up (killed, or aborted) keeps in each
// stream every line and record written before the end, at the stream's own
// name: the input record holds the pad word of every frame that ran (one
// more than the frames hashed at most: it is written before the frame), the
// logs end on a whole line, the binary files on a whole record.
TEST(DiagnosticsRun, AKilledRunKeepsEveryFrameWrittenBeforeIt) {
  for (const int signal : {SIGKILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    ProgramRun run;
    const std::string rom = run.write_rom(program_test::input_guest_image());
    const std::string out = run.file("out");
    fs::create_directories(out);
    const std::string words = playback(100000);
    qel_test::write_text(run.file("play.txt"), words);
    run.set("VEXARECOMP_INPUT_PLAY", run.file("play.txt"));
    switch_on_frame_logs(&run, out);
    run.set("QEL1_PACING_LOG", out + "/pacing.jsonl");
    run.set("QEL1_SCANOUT_LOG", out + "/scanout.jsonl");
    run.set("QEL1_WRAM_DUMP", "1-1000000");
    run.set("QEL1_WRAM_DUMP_PATH", out + "/dump.bin");
    run.set("QEL1_WRAM_DUMP_RANGES", "0-ff");
    run.set("VEXARECOMP_DSPOUT", out + "/dsp.raw");
    // Ends once the logs have grown by a few seconds of frames.
    const auto grown = [&] {
      return lines_of(qel_test::read_text(out + "/hash.txt")).size() >= 150 &&
             lines_of(qel_test::read_text(out + "/pacing.jsonl")).size() >= 100;
    };
    const RunResult r =
        signal == SIGKILL ? run.run_until({rom}, grown, 120) : run.run_signalled({rom}, signal, grown, 120);
    ASSERT_FALSE(r.timed_out) << r.err;
    if (signal == SIGKILL) {
      EXPECT_TRUE(r.killed);
    } else {
      EXPECT_EQ(r.signal, signal) << r.err;
    }

    EXPECT_EQ(qel_test::names_in(out), (std::vector<std::string>{"blank.jsonl", "dsp.raw", "dump.bin", "dump.bin.jsonl", "hash.txt",
                                               "inputs.txt", "invariants.jsonl", "life.jsonl", "oam.bin",
                                               "oam.jsonl", "pacing.jsonl", "scanout.jsonl", "ws.jsonl"}));
    for (const char* text : {"/inputs.txt", "/hash.txt", "/oam.jsonl", "/ws.jsonl", "/pacing.jsonl",
                             "/dump.bin.jsonl", "/life.jsonl", "/blank.jsonl", "/invariants.jsonl",
                             "/scanout.jsonl"}) {
      SCOPED_TRACE(text);
      const std::string content = qel_test::read_text(out + text);
      if (!content.empty()) {
        EXPECT_EQ(content.back(), '\n') << "a whole last line";
      }
    }
    for (const char* jsonl : {"/oam.jsonl", "/ws.jsonl", "/pacing.jsonl", "/dump.bin.jsonl", "/life.jsonl",
                              "/blank.jsonl", "/invariants.jsonl", "/scanout.jsonl"}) {
      json_lines(out + jsonl);
    }

    const std::vector<std::string> hashes = lines_of(qel_test::read_text(out + "/hash.txt"));
    const std::vector<std::string> inputs = lines_of(qel_test::read_text(out + "/inputs.txt"));
    ASSERT_GE(hashes.size(), 150u);
    EXPECT_EQ(hashes.back().substr(0, hashes.back().find(' ')), std::to_string(hashes.size()));
    EXPECT_TRUE(inputs.size() == hashes.size() || inputs.size() == hashes.size() + 1) << inputs.size();
    const std::vector<std::string> played = lines_of(words);
    for (size_t i = 0; i < inputs.size(); ++i) ASSERT_EQ(inputs[i], played[i]) << "frame " << i + 1;
    // The pacing log is flushed every 60th host frame: after a kill its last
    // line is such a frame's.
    const std::vector<JsonValue> pacing = json_lines(out + "/pacing.jsonl");
    ASSERT_GE(pacing.size(), 100u);
    if (signal == SIGKILL) {
      EXPECT_EQ(static_cast<int64_t>(pacing.back().get("frame")->number) % 60, 0) << pacing.size();
    }

    const size_t sprites = qel_test::read_file(out + "/oam.bin").size();
    EXPECT_EQ(sprites % 1092, 0u);
    const size_t sprite_lines = lines_of(qel_test::read_text(out + "/oam.jsonl")).size();
    EXPECT_TRUE(sprites / 1092 == sprite_lines || sprites / 1092 == sprite_lines + 1) << sprites / 1092;
    const size_t dumped = qel_test::read_file(out + "/dump.bin").size();
    EXPECT_EQ(dumped % 0x100, 0u);
    const size_t index_lines = lines_of(qel_test::read_text(out + "/dump.bin.jsonl")).size() - 1;  // the manifest
    EXPECT_TRUE(dumped / 0x100 == index_lines || dumped / 0x100 == index_lines + 1) << dumped / 0x100;
    EXPECT_GE(index_lines, hashes.size());
    EXPECT_GT(fs::file_size(out + "/dsp.raw"), 0u);
    EXPECT_EQ(fs::file_size(out + "/dsp.raw") % 4, 0u) << "whole stereo samples";
  }
}

// F9 writes a bundle; the bundle replayed with the program's own switches
// arrives at its final WRAM, byte for byte.
TEST(DiagnosticsRun, AnF9BundleReplaysToTheSameWram) {
  ProgramRun run;
  const std::string rom = run.write_rom(program_test::input_guest_image());
  qel_test::write_text(run.file("play.txt"), playback(500));
  qel_test::write_text(run.file("keys.txt"), "wait 400\nkey F9\n");
  run.set("VEXARECOMP_INPUT_PLAY", run.file("play.txt"));
  run.set("QEL1_UI_SCRIPT", run.file("keys.txt"));
  run.set("QEL1_FLIGHT_RECORDER", "1");
  run.set("QEL1_FLIGHT_RECORDER_DIR", run.file("bundles"));
  run.set("QEL1_SMOKE_TEST_FRAMES", "420");
  const RunResult r = run.run({rom}, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> bundles;
  for (const auto& entry : fs::directory_iterator(run.file("bundles"))) bundles.push_back(entry.path().string());
  ASSERT_EQ(bundles.size(), 1u);
  const std::string bundle = bundles[0];
  EXPECT_EQ(qel_test::names_in(bundle), (std::vector<std::string>{"anchor.snapshot", "current.snapshot", "final.cgram.bin",
                                             "final.ppu-oam.bin", "final.ppu-regs.json", "final.vram.bin",
                                             "final.wram-oam.bin", "final.wram.bin", "inputs.txt", "manifest.json"}));
  JsonValue manifest;
  ASSERT_TRUE(qel_test::parse_json(qel_test::read_text(bundle + "/manifest.json"), &manifest));
  const int replay = static_cast<int>(manifest.get("replay_frames")->number);
  const int anchor = static_cast<int>(manifest.get("anchor_frame")->number);
  EXPECT_EQ(anchor, 0);  // the oldest state of the last minute: the start
  ASSERT_GT(replay, 300);
  EXPECT_TRUE(contains(manifest.get("build")->string, " macos")) << manifest.get("build")->string;

  ProgramRun again;
  again.set("QEL1_ALLOW_ROM_SHA256", program_test::input_guest_image().sha256_hex());
  again.set("QEL1_SAVESTATE_INPUT", bundle + "/anchor.snapshot");
  again.set("VEXARECOMP_INPUT_PLAY", bundle + "/inputs.txt");
  again.set("QEL1_SMOKE_TEST_FRAMES", std::to_string(replay));
  again.set("QEL1_WRAM_DUMP", std::to_string(replay) + "-" + std::to_string(replay));
  again.set("QEL1_WRAM_DUMP_PATH", again.file("replay.wram"));
  const RunResult replayed = again.run({rom});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  const std::vector<uint8_t> final_wram = qel_test::read_file(bundle + "/final.wram.bin");
  ASSERT_EQ(final_wram.size(), 131072u);
  EXPECT_TRUE(qel_test::read_file(again.file("replay.wram")) == final_wram);
}

// A WRAM dump on a disk that fills up (here no file may grow past 1,000,000
// bytes, room for seven frames of all 128 KiB) in a run that plays without a
// player: a player's run would pause at the frame that cannot be written,
// and nobody could resume this one. It ends there instead, with status 9 and
// a line that says so, and both files keep the seven frames before it.
TEST(DiagnosticsRun, AWramDumpThatFailsEndsARunWithoutAPlayerWithStatusNine) {
  struct Case {
    const char* variable;
    const char* value;  // a file's text for the switches that name a file
    bool file;
  } const cases[] = {
      {"QEL1_SMOKE_TEST_FRAMES", "30", false},
      {"VEXARECOMP_INPUT_PLAY", "0 * 100\n", true},
      {"QEL1_ASSIST_TEST_INPUT", "0 * 100\n", true},
      {"QEL1_UI_SCRIPT", "wait 1000\n", true},
  };
  constexpr size_t kFrameBytes = 131072;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ProgramRun run;
    const std::string rom = run.write_rom(program_test::input_guest_image());
    const std::string payload = run.file("w.bin");
    run.set("QEL1_WRAM_DUMP", "1-30");
    run.set("QEL1_WRAM_DUMP_PATH", payload);
    if (c.file) {
      qel_test::write_text(run.file("input.txt"), c.value);
      run.set(c.variable, run.file("input.txt"));
    } else {
      run.set(c.variable, c.value);
    }
    run.limit_file_size(1000000);
    const RunResult r = run.run({rom}, 120);
    ASSERT_FALSE(r.timed_out) << "the run was held at the pause\n" << r.err;
    EXPECT_EQ(r.status, 9) << r.err;
    const std::string left_out =
        "[wram-dump] could not write " + payload + ": File too large; frame 8 is not in the dump\n";
    EXPECT_TRUE(contains(r.err, left_out)) << r.err;
    const std::string ended = std::string("WRAM dump failed: unable to write WRAM dump payload; the run ends at frame 8 "
                                          "instead of pausing, as ") + c.variable + " plays it without a player\n";
    EXPECT_TRUE(contains(r.err, ended)) << r.err;
    const std::vector<uint8_t> bytes = qel_test::read_file(payload);
    ASSERT_EQ(bytes.size(), 7 * kFrameBytes);
    const std::vector<JsonValue> index = json_lines(payload + ".jsonl");
    ASSERT_EQ(index.size(), 8u) << "the manifest and seven frames";
    for (size_t i = 1; i < index.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(index[i].get("relative_frame")->number, static_cast<double>(i));
      EXPECT_EQ(index[i].get("offset")->number, static_cast<double>((i - 1) * kFrameBytes));
      char digest[65];
      Qel1Sha256Hex(bytes.data() + (i - 1) * kFrameBytes, kFrameBytes, digest);
      EXPECT_EQ(index[i].get("sha256")->string, digest);
    }
  }
}

TEST(DiagnosticsRun, BadSettingsStopTheStartAndMissingFoldersDoNot) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string message;
  };
  ProgramRun run;
  const std::string rom = run.write_rom(program_test::input_guest_image());
  const std::string gone = run.file("gone/deeper");
  const Case cases[] = {
      // Ignored, a count that is none would leave the run running for ever.
      {{{"QEL1_SMOKE_TEST_FRAMES", "abc"}},
       20,
       "QEL1Recomp: QEL1_SMOKE_TEST_FRAMES is \"abc\", not a whole number from 1 up: set it to the number of frames "
       "after which the run ends, or unset it.\n"},
      {{{"QEL1_SMOKE_TEST_FRAMES", "0"}},
       20,
       "QEL1Recomp: QEL1_SMOKE_TEST_FRAMES is \"0\", not a whole number from 1 up: set it to the number of frames "
       "after which the run ends, or unset it.\n"},
      {{{"QEL1_WRAM_DUMP", "0-5"}, {"QEL1_WRAM_DUMP_PATH", run.file("d.bin")}},
       20,
       "WRAM dump setup failed: QEL1_WRAM_DUMP must be inclusive relative frames first-last\n"},
      {{{"QEL1_WRAM_DUMP", "1-5"}, {"QEL1_WRAM_DUMP_PATH", run.file("d.bin")}, {"QEL1_WRAM_DUMP_RANGES", "ff-0"}},
       20,
       "WRAM dump setup failed: QEL1_WRAM_DUMP_RANGES must be sorted non-overlapping hex ranges\n"},
      {{{"QEL1_FLIGHT_RECORDER", "1"}, {"QEL1_FLIGHT_RECORDER_DIR", "/" + std::string(800, 'r')}},
       20,
       "Flight recorder setup failed: flight-recorder root path is too long\n"},
      {{{"QEL1_WRAM_DUMP", "1-5"}, {"QEL1_WRAM_DUMP_PATH", gone + "/d.bin"}},
       0,
       "[wram-dump] cannot create " + gone + "/d.bin: No such file or directory; no WRAM dump is written\n"},
      {{{"QEL1_WRAM_HASH_LOG", gone + "/h.txt"}},
       0,
       "[debug-dump] cannot create " + gone + "/h.txt (QEL1_WRAM_HASH_LOG): No such file or directory; that output is off\n"},
      {{{"QEL1_INVARIANT_MONITOR", gone + "/i.jsonl"}},
       0,
       "[invariant] cannot create " + gone + "/i.jsonl: No such file or directory; violations are counted but not logged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramRun one;
    one.set("QEL1_ALLOW_ROM_SHA256", program_test::input_guest_image().sha256_hex());
    one.set("QEL1_SMOKE_TEST_FRAMES", "5");
    for (const auto& [name, value] : c.env) one.set(name, value);
    const RunResult r = one.run({rom});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

// A smoke-test count that is none refuses the run before the run makes or
// takes anything: no user directory is made, and one that is there keeps
// its tier-2 captures (a run would prune the oldest) and gets no folders.
TEST(DiagnosticsRun, ABadSmokeTestCountLeavesNothingBehind) {
  for (const bool user_directory_there : {false, true}) {
    SCOPED_TRACE(user_directory_there ? "a user directory with captures" : "no user directory");
    ProgramRun run;
    const std::string rom = run.write_rom(program_test::input_guest_image());
    const std::string user = run.file("user");
    if (user_directory_there) {
      std::filesystem::create_directories(user + "/build/tier2");
      for (int i = 0; i < 8; ++i) {
        const std::string capture = user + "/build/tier2/tier2_" + std::to_string(1000 + i);
        qel_test::write_text(capture + ".json", "{}\n");
        qel_test::write_text(capture + ".jsonl", "{}\n");
      }
    }
    const std::vector<std::string> before = qel_test::names_in(user + "/build/tier2");
    run.set("QEL1_SMOKE_TEST_FRAMES", "0");
    const RunResult r = run.run({rom});
    EXPECT_EQ(r.status, 20) << r.err;
    EXPECT_TRUE(contains(r.err, "QEL1_SMOKE_TEST_FRAMES is \"0\", not a whole number from 1 up")) << r.err;
    EXPECT_EQ(fs::exists(user), user_directory_there);
    EXPECT_EQ(qel_test::names_in(user + "/build/tier2"), before);
    EXPECT_EQ(qel_test::names_in(user), user_directory_there ? std::vector<std::string>{"build"}
                                                               : std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(run.file("data"))) << "nothing in the data folder either";
  }
}

}  // namespace
