// The widescreen trace: where its switch sends it, one line per composed
// frame in the stated key order, and the hashes of the picture's parts and
// the shadow margins.
#include "host/ws_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/diag_output.h"
#include "host/frame_composer.h"
#include "host/tests/host_fixture.h"
#include "host/ws_view.h"
#include "testsupport/guest_image.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "testsupport/json_lite.h"

namespace {

using qel_test::JsonValue;
using qel_test::lines_of;

// Keeps the members in the order in which they stand in v.object, so comparing the result with a
// list checks the key order as well as the names.
std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> out;
  for (const auto& [key, value] : v.object) out.push_back(key);
  return out;
}

// Gives 16 lower-case digits with leading zeros, so 0x1a becomes "000000000000001a"; the array's
// 17th byte is for the terminator. The trace's hash strings are compared in this form.
std::string hex64(uint64_t v) {
  char text[17];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Each test sets the switch itself, begins a picture or fills a record by hand, and reads the
// lines back through traced().
class WsTrace : public host_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A value inherited from the caller's environment would otherwise decide the trace before the
    // test names its own file.
    unsetenv("QEL1_WS_TRACE");
    rom = program_test::text_screen_image();
    boot();
  }
  // Ends the trace while dir_ still exists, and lets the next test's switch value be read afresh.
  void TearDown() override { Qel1WsTraceClose(); }

  // The aspect goes first because the width is read from it. The buffer may move when it is
  // resized, so its address is handed over again here, with a pitch of 4 bytes per pixel and no
  // padding between rows.
  void begin(int aspect) {
    Qel1VideoSetAspect(aspect);
    width_ = Qel1VideoWidth();
    pixels_.assign(static_cast<size_t>(width_) * 224, 0);
    Qel1BeginDrawing(pixels_.data(), static_cast<uint32_t>(width_) * 4);
  }

  // Runs frames, composing each.
  void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      RtlRunFrame(0);
      Qel1DrawPpuFrame();
    }
  }

  // Closes the trace before reading, so the file is complete. A line that does not parse fails the
  // test but is still added, which keeps the result's size equal to the number of lines.
  std::vector<JsonValue> traced() {
    Qel1WsTraceClose();
    std::vector<JsonValue> out;
    for (const std::string& line : lines_of(qel_test::read_text(path_))) {
      JsonValue v;
      std::string error;
      EXPECT_TRUE(qel_test::parse_json(line, &v, &error)) << error << ": " << line;
      out.push_back(v);
    }
    return out;
  }

  qel_test::TempDir dir_;
  // Built from dir_, so dir_ has to be declared before it.
  std::string path_ = dir_.file("ws.jsonl");
  int width_ = 256;
  std::vector<uint32_t> pixels_;
};

TEST_F(WsTrace, TheSwitchNamesTheFileOrPicksTheDefault) {
  // With a null buffer getcwd allocates the string, which is why the test frees it at the end. The
  // default name and the cases are relative paths, so they land in the temporary folder.
  char* here = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  struct Case {
    const char* value;
    const char* file;  // null: off
  };
  // Only the exact text "1" picks the default name, and only "0" or an empty value means off. "10"
  // and "00" are file names, which shows that the whole string is compared, not its first
  // character or its numeric value.
  const Case cases[] = {{"1", "qel1_ws_trace.jsonl"}, {"10", "10"}, {"0", nullptr}, {"00", "00"}, {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Drops the decision made for the previous case; without it the new value would not be looked
    // at.
    Qel1WsTraceClose();
    setenv("QEL1_WS_TRACE", c.value, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Qel1WsTraceEnabled(), c.file != nullptr);
    Qel1WsTraceClose();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.file != nullptr) {
      EXPECT_EQ(err, std::string("QEL1_WS_TRACE: writing ") + c.file + "\n");
      EXPECT_EQ(access(c.file, F_OK), 0);
      EXPECT_EQ(unlink(c.file), 0);
    } else {
      EXPECT_EQ(err, "");
    }
  }
  Qel1WsTraceClose();
  // The folder does not exist, so opening fails with ENOENT and the message carries that error's
  // text.
  setenv("QEL1_WS_TRACE", "missing/trace.jsonl", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Qel1WsTraceEnabled());
  EXPECT_FALSE(Qel1WsTraceEnabled());  // decided once, said once
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QEL1_WS_TRACE: could not open missing/trace.jsonl (No such file or directory)\n");
  ASSERT_EQ(chdir(here), 0);
  free(here);
}

// 300 composed frames at 16:9: 300 lines in the stated layout.
TEST_F(WsTrace, EveryComposedFrameIsOneLineInTheStatedLayout) {
  setenv("QEL1_WS_TRACE", path_.c_str(), 1);
  begin(kQel1Aspect16x9);
  // Set to a known policy because the camera's "edge" string is checked below.
  Qel1VideoSetEdgePolicy(kQel1EdgeShift);
  // Swallows the line that announces the file; its text is checked in the switch test.
  testing::internal::CaptureStderr();
  run(300);
  testing::internal::GetCapturedStderr();
  const std::vector<JsonValue> lines = traced();
  ASSERT_EQ(lines.size(), 300u);
  const std::vector<std::string> top = {"schema", "frame", "scene", "source", "identity", "camera", "prepare_ppu",
                                        "ppu", "calibration", "decision", "stream_coverage", "world", "shadow_origin",
                                        "margin_tiles", "boundary_continuation_tiles", "boundary_adjacency_tiles",
                                        "wall_seam_tiles", "presentation_features", "shadow_delta", "hash"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const JsonValue& v = lines[i];
    // Stops at the first wrong layout, since the lookups below dereference what get() returns.
    ASSERT_EQ(keys_of(v), top) << i;
    EXPECT_EQ(v.get("schema")->string, "qel1.ws.frame.v1");
    // Frames count from 1: lines[0] is frame 1 and lines[299] is frame 300.
    EXPECT_EQ(v.get("frame")->number, static_cast<double>(i + 1));
  }
  const JsonValue& last = lines.back();
  EXPECT_EQ(keys_of(*last.get("ppu")),
            (std::vector<std::string>{"mode", "bgmode", "inidisp", "main", "sub", "bgsc", "h", "v", "wide_mask",
                                      "render_mask", "repeat_mask", "terrain_layer"}));
  EXPECT_EQ(keys_of(*last.get("hash")),
            (std::vector<std::string>{"left", "center", "right", "bg1_left", "bg1_right", "bg2_left", "bg2_right",
                                      "wram", "vram", "cgram", "ppu_oam", "wram_oam"}));
  EXPECT_EQ(keys_of(*last.get("decision")).size(), 16u);
  EXPECT_EQ(keys_of(last.get("shadow_delta")->array[1]).size(), 14u);
  EXPECT_EQ(last.get("camera")->get("edge")->string, "shift");
  EXPECT_EQ(last.get("ppu")->get("mode")->number, 1);  // the text screen's mode 1
  EXPECT_EQ(last.get("ppu")->get("main")->number, 1);
  // The picture's three parts: the text in the centre changes its hash from
  // the blank first frames; the hashes are of the picture's own pixels.
  EXPECT_NE(lines[0].get("hash")->get("center")->string, last.get("hash")->get("center")->string);
  // The parts are gathered row by row from the top, without gaps. The left one is 43 columns of 4
  // bytes over 224 rows, 38528 bytes; the centre is the 256 columns from 43 up to 299.
  std::vector<uint8_t> left;
  std::vector<uint8_t> center;
  for (int y = 0; y < 224; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(pixels_.data() + static_cast<size_t>(y) * width_);
    left.insert(left.end(), row, row + 43 * 4);
    center.insert(center.end(), row + 43 * 4, row + 299 * 4);
  }
  // Nothing is composed after run(), so pixels_ and g_ram still hold what the last line was hashed
  // from.
  EXPECT_EQ(last.get("hash")->get("left")->string, hex64(Qel1Fnv1a64(left.data(), left.size())));
  EXPECT_EQ(last.get("hash")->get("center")->string, hex64(Qel1Fnv1a64(center.data(), center.size())));
  EXPECT_EQ(last.get("hash")->get("wram")->string, hex64(Qel1Fnv1a64(g_ram, kWramSize)));
}

TEST_F(WsTrace, AtFourByThreeTheCentreIsTheWholePicture) {
  setenv("QEL1_WS_TRACE", path_.c_str(), 1);
  begin(kQel1Aspect4x3);
  run(5);
  const std::vector<JsonValue> lines = traced();
  ASSERT_EQ(lines.size(), 5u);
  const JsonValue* hash = lines.back().get("hash");
  // There are no side columns at this aspect, and the trace writes plain zero for them. An FNV-1a
  // hash of no bytes would be its non-zero starting value instead.
  EXPECT_EQ(hash->get("left")->string, "0000000000000000");
  EXPECT_EQ(hash->get("right")->string, "0000000000000000");
  EXPECT_EQ(hash->get("center")->string, hex64(Qel1Fnv1a64(pixels_.data(), pixels_.size() * 4)));
  EXPECT_EQ(hash->get("bg1_left")->string, "0000000000000000");  // no edge extension at 4:3
}

TEST_F(WsTrace, MarginHashesCoverTheCellsBesideThePicture) {
  setenv("QEL1_WS_TRACE", path_.c_str(), 1);
  begin(kQel1Aspect16x9);
  Qel1WsTraceRecord record{};
  record.ppu.terrain_layer = -1;
  record.decision.edge_extension = 1;
  // The position is in pixels and tiles are 8 wide: 800 / 8 = 100 and 160 / 8 = 20. The leading 1
  // marks the world as valid.
  record.world[0] = {1, 800, 160, 0, 0};  // world tile column 100, row 20
  WsShadowSetWorld(0, 800, 160);
  const uint64_t empty = Qel1WsTraceHashShadowMargin(&record, 0, 0);
  // A margin without any tiles still has a non-zero hash, so 0 is left to mean that no margin was
  // hashed.
  EXPECT_NE(empty, 0u);
  // 43 extra pixels: 7 tile columns on each side, 31 rows from row 19.
  struct Cell {
    uint32_t column, row;
    int side;        // the side whose hash it changes, -1 for none
  };
  // The left margin is columns 93 to 99, just before column 100; the right one is 132 to 138,
  // after the picture's 32 columns. Rows run from 19 to 49. The cells are two opposite corners of
  // each margin, then neighbours just outside its edges.
  const Cell cells[] = {{93, 19, 0}, {99, 49, 0}, {92, 30, -1}, {100, 30, -1}, {99, 50, -1},
                        {99, 18, -1}, {132, 19, 1}, {138, 49, 1}, {139, 30, -1}, {131, 30, -1}};
  for (const Cell& c : cells) {
    SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
    // Taken again for each cell, because cells forced earlier stay in the shadow and would count
    // as a change.
    const uint64_t left = Qel1WsTraceHashShadowMargin(&record, 0, 0);
    const uint64_t right = Qel1WsTraceHashShadowMargin(&record, 0, 1);
    WsShadowForceTile(0, c.column, c.row, 0x1234);
    // Proves that the cell was really stored; otherwise a cell expected to change nothing could
    // pass because the write was dropped.
    ASSERT_NE(WsShadowDebugCell(0, c.column, c.row, nullptr), 0);
    EXPECT_EQ(Qel1WsTraceHashShadowMargin(&record, 0, 0) != left, c.side == 0);
    EXPECT_EQ(Qel1WsTraceHashShadowMargin(&record, 0, 1) != right, c.side == 1);
  }
  // The record's tile count wins over the extra width.
  record.margin_tiles = 8;
  const uint64_t wider = Qel1WsTraceHashShadowMargin(&record, 0, 0);
  // Eight tiles move the left edge to 100 - 8 = 92, a column that lay outside in the table above.
  // That cell already holds 0x1234, so a different value is needed to change the hash.
  WsShadowForceTile(0, 92, 30, 0x4321);
  EXPECT_NE(Qel1WsTraceHashShadowMargin(&record, 0, 0), wider);
  // Without edge extension, or without a valid world, the hash is 0.
  record.decision.edge_extension = 0;
  EXPECT_EQ(Qel1WsTraceHashShadowMargin(&record, 0, 0), 0u);
  record.decision.edge_extension = 1;
  EXPECT_EQ(Qel1WsTraceHashShadowMargin(&record, 1, 0), 0u);  // layer 1's world is not valid
  EXPECT_EQ(Qel1WsTraceHashShadowMargin(&record, 2, 0), 0u);
  EXPECT_EQ(Qel1WsTraceHashShadowMargin(nullptr, 0, 0), 0u);
}

TEST_F(WsTrace, MarginCountersReportTheirGrowthOrTheirNewValueAfterAReset) {
  setenv("QEL1_WS_TRACE", path_.c_str(), 1);
  begin(kQel1Aspect16x9);
  Qel1WsTraceRecord record{};
  // No policy has this value, so the line must spell it "unknown".
  record.camera.edge = 7;
  // Ordinary growth: 25 - 10 = 15 is reported.
  record.margin_before[0].west_hit = 10;
  record.margin_after[0].west_hit = 25;
  record.margin_before[0].east_raw = 50;  // reset during the frame
  record.margin_after[0].east_raw = 4;
  // Equal values are no growth and no reset, so the result is 0 and not 3.
  record.margin_before[1].prefill_seed = 3;
  record.margin_after[1].prefill_seed = 3;
  Qel1WsTraceEmit(&record);
  // A null record must add no line, which the count of one below confirms.
  Qel1WsTraceEmit(nullptr);
  const std::vector<JsonValue> lines = traced();
  ASSERT_EQ(lines.size(), 1u);
  const JsonValue& delta = *lines[0].get("shadow_delta");
  EXPECT_EQ(delta.array[0].get("west_hit")->number, 15);
  EXPECT_EQ(delta.array[0].get("east_raw")->number, 4);
  EXPECT_EQ(delta.array[1].get("prefill_seed")->number, 0);
  EXPECT_EQ(lines[0].get("camera")->get("edge")->string, "unknown");
}

TEST_F(WsTrace, WithoutAPictureThePictureHashesAreZero) {
  setenv("QEL1_WS_TRACE", path_.c_str(), 1);
  // A wide aspect has side margins, so zeros for left and right can only come from the absent
  // picture.
  Qel1VideoSetAspect(kQel1Aspect16x9);
  Qel1BeginDrawing(nullptr, 0);
  Qel1WsTraceRecord record{};
  Qel1WsTraceEmit(&record);
  const std::vector<JsonValue> lines = traced();
  ASSERT_EQ(lines.size(), 1u);
  for (const char* key : {"left", "center", "right"}) {
    EXPECT_EQ(lines[0].get("hash")->get(key)->string, "0000000000000000") << key;
  }
}

}  // namespace
