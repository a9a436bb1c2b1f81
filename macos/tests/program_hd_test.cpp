// HD scene replacement in the built program, as a pack author and a player
// meet it: a first run exports the materials of a covered scene, the test
// turns them into a material pack of fourfold art, and later runs play the
// scene with that pack, with HD textures off, and with damaged packs. The
// program's scene trace (one line per HD frame presented) shows what was
// composed; in a real window (Xvfb) the screen shows the art, composed on the
// processor or by the OpenGL passes alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "macos/tests/program_runner.h"
#include "macos/tests/screen_dump.h"
#include "testsupport/json_lite.h"
#include "testsupport/test_env.h"

namespace {

using program_test::contains;
using program_test::ProgramRun;
using program_test::RunResult;

// The lit (non-zero) BG1 pixels of the text screen inside the native 256
// columns: picture line y shows tilemap row y + 1 (vertical scroll 0), so
// lines 0..223 show rows 1..224. Every one of them is a layer pixel whose art
// the compositor takes from a material.
int lit_text_pixels() {
  int lit = 0;
  for (uint32_t v = 1; v <= 224; ++v) {
    for (uint32_t u = 0; u < 256; ++u) {
      const uint16_t tile = program_test::text_tile(v / 8, u / 8);
      if (tile != 0 && ((program_test::text_glyph_row(tile, v % 8) >> (7 - u % 8)) & 1) != 0) ++lit;
    }
  }
  return lit;
}

struct Material {
  std::string key;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> native;  // 0xAARRGGBB
};

// Reads an exported material: its JSON side file and its PAM image.
bool read_material(const std::filesystem::path& json_path, Material* out) {
  qel_test::JsonValue doc;
  if (!qel_test::parse_json(qel_test::read_text(json_path.string()), &doc)) return false;
  const qel_test::JsonValue* key = doc.get("key");
  const qel_test::JsonValue* kind = doc.get("kind");
  const qel_test::JsonValue* width = doc.get("width");
  const qel_test::JsonValue* height = doc.get("height");
  if (key == nullptr || kind == nullptr || width == nullptr || height == nullptr) return false;
  if (kind->string != "background") return false;
  out->key = key->string;
  out->width = static_cast<int>(width->number);
  out->height = static_cast<int>(height->number);
  std::filesystem::path pam = json_path;
  pam.replace_extension(".pam");
  const std::vector<uint8_t> bytes = qel_test::read_file(pam.string());
  std::ostringstream header;
  header << "P7\nWIDTH " << out->width << "\nHEIGHT " << out->height
         << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const std::string h = header.str();
  const size_t pixels = static_cast<size_t>(out->width) * out->height;
  if (bytes.size() != h.size() + pixels * 4 || std::string(bytes.begin(), bytes.begin() + h.size()) != h) return false;
  out->native.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &bytes[h.size() + i * 4];
    out->native[i] = static_cast<uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
  }
  return true;
}

// The art a pack author might paint: the native image four times larger, with
// an accent colour on the anti-diagonal of every lit pixel's 4 x 4 block.
constexpr uint32_t kAccent = 0xFFFF4040;

std::vector<uint8_t> raster_file(const Material& m) {
  const int w = 4 * m.width;
  const int h = 4 * m.height;
  std::vector<uint8_t> out = {'Z', 'T', 'H', 'D', 'v', '0', '0', '1'};
  out.push_back(static_cast<uint8_t>(w));
  out.push_back(static_cast<uint8_t>(w >> 8));
  out.push_back(static_cast<uint8_t>(h));
  out.push_back(static_cast<uint8_t>(h >> 8));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = m.native[static_cast<size_t>(y / 4) * m.width + x / 4];
      if (v != 0 && x % 4 + y % 4 == 3) v = kAccent;
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  }
  return out;
}

// Writes a pack of every exported background material into `pack`; returns
// the sorted keys.
std::vector<std::string> write_pack(const std::string& exported, const std::string& pack) {
  std::filesystem::create_directories(pack);
  std::vector<std::string> keys;
  for (const auto& entry : std::filesystem::directory_iterator(exported)) {
    if (entry.path().extension() != ".json" || entry.path().stem().string().size() != 64) continue;
    Material m;
    if (!read_material(entry.path(), &m)) continue;
    qel_test::write_file(pack + "/" + m.key + ".zthd", raster_file(m));
    keys.push_back(m.key);
  }
  std::sort(keys.begin(), keys.end());
  std::string preload = "ZTHPv001 " + std::to_string(keys.size()) + "\n";
  for (const std::string& key : keys) preload += key + "\n";
  qel_test::write_text(pack + "/preload.txt", preload);
  return keys;
}

// The scene trace's lines, parsed.
std::vector<qel_test::JsonValue> trace_lines(const std::string& path) {
  std::vector<qel_test::JsonValue> lines;
  std::istringstream in(qel_test::read_text(path));
  std::string line;
  while (std::getline(in, line)) {
    qel_test::JsonValue v;
    if (qel_test::parse_json(line, &v)) lines.push_back(v);
  }
  return lines;
}

double number(const qel_test::JsonValue& line, const char* key) {
  const qel_test::JsonValue* v = line.get(key);
  return v != nullptr ? v->number : -1;
}

class ProgramHd : public testing::Test {
 protected:
  void SetUp() override {
    rom_ = run_.write_rom(program_test::text_screen_image(program_test::entrance22_text_guest().c_str()));
    run_.set("QEL1_SMOKE_TEST_FRAMES", "40");
    run_.set("QEL1_HD_SCENE", "1");
  }
  // A first run that exports the scene's materials, made into a pack at
  // file("pack"); returns its keys.
  std::vector<std::string> export_and_pack() {
    const std::string exported = run_.file("export");
    std::filesystem::create_directories(exported);
    run_.set("QEL1_HD_SCENE_EXPORT", exported);
    const RunResult first = run_.run({rom_}, 120.0);
    run_.unset("QEL1_HD_SCENE_EXPORT");
    EXPECT_EQ(first.status, 0) << first.err;
    return write_pack(exported, run_.file("pack"));
  }
  // Plays the scene with the pack at `pack`, textures on or off; the trace
  // goes to `trace`.
  RunResult play(const std::string& pack, bool textures, const std::string& trace) {
    run_.set("QEL1_HD_SCENE_PACK", pack);
    run_.set("QEL1_HD_SCENE_PRELOAD", "1");
    run_.set("QEL1_HD_SCENE_TRACE", trace);
    if (textures) {
      run_.set("QEL1_HD_SPRITES", "1");
    } else {
      run_.unset("QEL1_HD_SPRITES");
    }
    return run_.run({rom_}, 120.0);
  }

  ProgramRun run_;
  std::string rom_;
};

// Export, pack, play: the pack made from a first run's exports covers every
// lit pixel of the scene in the next run, and inside the native columns the
// scene model reproduces the drawn picture exactly (only the 86 margin
// columns, black in the drawn frame, keep their native pixels).
TEST_F(ProgramHd, ExportedMaterialsMadeIntoAPackArePresentedFourfold) {
  const std::vector<std::string> keys = export_and_pack();
  EXPECT_TRUE(std::filesystem::exists(run_.file("export/scene.json")));
  ASSERT_FALSE(keys.empty()) << "the first run exported no background material";

  const RunResult r = play(run_.file("pack"), true, run_.file("trace.jsonl"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "[hd-scene] preloaded " + std::to_string(keys.size()) + " materials (" +
                                  std::to_string(keys.size() * 128 * 128 * 4) + " bytes)"))
      << r.err;
  const std::vector<qel_test::JsonValue> lines = trace_lines(run_.file("trace.jsonl"));
  ASSERT_GE(lines.size(), 30u) << r.err;  // one per presented frame after the screen came on
  for (const qel_test::JsonValue& line : lines) {
    EXPECT_EQ(number(line, "material_hits"), lit_text_pixels());
    EXPECT_EQ(number(line, "material_misses"), 0);
    EXPECT_EQ(number(line, "mismatch_pixels"), (342 - 256) * 224);
    EXPECT_EQ(number(line, "resident_materials"), static_cast<double>(keys.size()));
    EXPECT_EQ(number(line, "material_file_reads"), static_cast<double>(keys.size()));
  }
}

// HD textures off: the pack loads, but no frame is presented fourfold from
// it. Damaged packs: a truncated raster file is skipped with a message
// naming it and its pixels stay native; a malformed list refuses the whole
// pack, a missing folder likewise; every run plays on to its end.
TEST_F(ProgramHd, TexturesOffAndDamagedPacksLeaveTheGamePlaying) {
  const std::vector<std::string> keys = export_and_pack();
  const std::string pack = run_.file("pack");
  ASSERT_GE(keys.size(), 2u);

  {
    const RunResult r = play(pack, false, run_.file("off.jsonl"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "[hd-scene] preloaded ")) << r.err;
    EXPECT_TRUE(trace_lines(run_.file("off.jsonl")).empty());
  }
  {
    // Every raster truncated after its header but one: the one left gives
    // the only art.
    const std::string damaged = run_.file("truncated");
    std::filesystem::copy(pack, damaged);
    for (size_t i = 1; i < keys.size(); ++i) {
      std::filesystem::resize_file(damaged + "/" + keys[i] + ".zthd", 1000);
    }
    const RunResult r = play(damaged, true, run_.file("truncated.jsonl"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "[hd-scene] skipped " + damaged + "/" + keys[1] + ".zthd: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "[hd-scene] preloaded 1 materials (65536 bytes)")) << r.err;
    const std::vector<qel_test::JsonValue> lines = trace_lines(run_.file("truncated.jsonl"));
    ASSERT_FALSE(lines.empty());
    for (const qel_test::JsonValue& line : lines) {
      EXPECT_EQ(number(line, "material_hits") + number(line, "material_misses"), lit_text_pixels());
      EXPECT_GT(number(line, "material_misses"), 0);
      EXPECT_EQ(number(line, "resident_materials"), 1);
    }
  }
  struct Refused {
    const char* name;
    const char* preload;  // null: no pack folder at all
    const char* message;
  };
  const Refused refused[] = {
      {"token after the count", "ZTHPv001 1 more\n", "refused"},
      {"keys out of order", nullptr, "refused"},
      {"missing folder", nullptr, "(QEL1_HD_SCENE_PACK) is missing"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    std::string dir = run_.file(std::string("refused-") + std::to_string(&c - refused));
    if (std::string(c.name) == "missing folder") {
      dir += "-absent";
    } else {
      std::filesystem::copy(pack, dir);
      std::string text = c.preload != nullptr
                             ? std::string(c.preload) + keys[0] + "\n"
                             : "ZTHPv001 2\n" + keys[1] + "\n" + keys[0] + "\n";
      qel_test::write_text(dir + "/preload.txt", text);
    }
    const std::string trace = dir + ".jsonl";
    const RunResult r = play(dir, true, trace);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(contains(r.err, "[hd-scene] preload failed; using original pixels without gameplay texture reads"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "[hd-scene] preloaded ")) << r.err;
    EXPECT_TRUE(trace_lines(trace).empty());
  }
}

// The text screen's grey backdrop, as the screen shows it.
constexpr uint32_t kBackdropRgb = 0x424242;

// Screen pixels that differ by more than one step in a channel.
int off_by_more_than_one(const program_test::Screen& a, const program_test::Screen& b) {
  int off = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      if (std::abs(static_cast<int>((a.rgb[i] >> shift) & 0xFF) - static_cast<int>((b.rgb[i] >> shift) & 0xFF)) > 1) {
        ++off;
        break;
      }
    }
  }
  return off;
}

// A run's screenshot "NAME.xwd" when it shows the scene, or false.
bool scene_shot(const ProgramRun& run, const std::string& name, program_test::Screen* out) {
  return program_test::read_xwd(run.file(name + ".xwd"), out) &&
         std::count(out->rgb.begin(), out->rgb.end(), kBackdropRgb) >= 100000;
}

// Pixels in which the accent of the art shows (red well above green; the
// text screen itself is grey and white only).
int accent_pixels(const program_test::Screen& s) {
  return static_cast<int>(std::count_if(s.rgb.begin(), s.rgb.end(), [](uint32_t c) {
    return static_cast<int>(c >> 16 & 0xFF) > static_cast<int>(c >> 8 & 0xFF) + 60;
  }));
}

// In a real window: with HD textures on the screen shows the pack's art;
// composed by the presenter's OpenGL passes (QEL1_HD_METAL=1) it is the same
// screen as composed on the processor, and the renderer's trace has a line
// per frame; with textures off the art is not shown.
TEST_F(ProgramHd, InAWindowTheArtShowsComposedOnTheProcessorOrOnOpenGLAlike) {
  const std::string xvfb_run = program_test::find_tool("xvfb-run");
  if (const std::string missing = program_test::missing_x_tools({"xwd"}); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_FALSE(export_and_pack().empty());
  run_.unset("SDL_VIDEODRIVER");
  run_.set("QEL1_SMOKE_TEST_FRAMES", "1200");
  run_.set("LIBGL_ALWAYS_SOFTWARE", "1");
  run_.without_leak_check();
  run_.set("QEL1_HD_SCENE_PACK", run_.file("pack"));
  run_.set("QEL1_HD_SCENE_PRELOAD", "1");
  run_.set("QEL1_HD_SPRITES", "1");
  run_.ui_script("wait 60\nshot scene\n");  // the scene is drawn by frame 40
  // Three runs under one virtual X server, a screenshot of each.
  const std::string script =
      program_test::shot_functions() +
      "\"$program\" \"$rom\" 2> \"$dir/cpu.err\" & pid=$!\n"
      "shots cpu scene\n"
      "QEL1_HD_METAL=1 QEL1_HD_METAL_TRACE=\"$dir/metal.jsonl\" \"$program\" \"$rom\" 2> \"$dir/gpu.err\" & pid=$!\n"
      "shots gpu scene\n"
      "QEL1_HD_SPRITES=0 \"$program\" \"$rom\" 2> \"$dir/off.err\" & pid=$!\n"
      "shots off scene\n";
  const RunResult r = program_test::run_on_x_screen(run_, xvfb_run, "1600x1200x24", script, rom_, 180.0);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string gpu_err = qel_test::read_text(run_.file("gpu.err"));
  EXPECT_TRUE(contains(gpu_err, "[hd-metal] composing on OpenGL")) << gpu_err;

  program_test::Screen cpu, gpu, off;
  ASSERT_TRUE(scene_shot(run_, "cpu-scene", &cpu)) << qel_test::read_text(run_.file("cpu.err"));
  ASSERT_TRUE(scene_shot(run_, "gpu-scene", &gpu)) << gpu_err;
  ASSERT_TRUE(scene_shot(run_, "off-scene", &off)) << qel_test::read_text(run_.file("off.err"));
  EXPECT_GT(accent_pixels(cpu), 10000);
  EXPECT_EQ(accent_pixels(off), 0);
  EXPECT_EQ(off_by_more_than_one(cpu, gpu), 0);

  int traced = 0;
  for (const qel_test::JsonValue& line : trace_lines(run_.file("metal.jsonl"))) {
    ++traced;
    EXPECT_GE(number(line, "frame"), 1);
    EXPECT_GE(number(line, "gpu_ms"), 0);
    EXPECT_EQ(number(line, "gpu_error"), 0);
  }
  EXPECT_GT(traced, 0);
}

}  // namespace
