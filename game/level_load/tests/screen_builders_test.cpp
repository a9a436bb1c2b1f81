// The tilemap screen builders against stand-ins for the camera's column
// routines: the build stub notes Camera_X, Camera_Y and $0A75 at each call,
// the upload stub writes one word per column into VRAM at the level's
// tilemap base ($1B13). A model of each builder, written from its row of the
// builders' table, gives the calls, the copy buffer, the VRAM and the camera
// words it must leave.
#include <map>

#include "game/camera/camera_tilemap_columns.bodies.h"
#include "game/camera/camera_tilemap_columns.image.h"
#include "game/camera/camera_tilemap_uploads.bodies.h"
#include "game/camera/camera_tilemap_uploads.image.h"
#include "game/level_load/tests/level_load_fixture.h"
#include "game/level_load/tests/level_tilemap.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;

constexpr uint16_t kBuildA = 0x8705, kBuildB = 0x88FA, kUpload = 0x883F;

// The upload: one word per column, Camera_X / 8 (6 bits) into the row at
// the tilemap base, Camera_X ^ Camera_ScrollDirX ^ $5A5A.
const char* const kUploadWork =
    " LDA $7E:088B; LSR A; LSR A; LSR A; AND #$003F; CLC; ADC $7E:1B13; STA $2116\n"
    " LDA $7E:088B; EOR $7E:0895; EOR #$5A5A; STA $2118";

uint16_t vram_before(uint32_t i) { return static_cast<uint16_t>(i * 0x0403 + 0x03F0); }

// The camera words before every run.
const std::map<uint16_t, uint16_t> kCameraBefore = {
    {wram::Camera_XFractionWord, 0x1111}, {wram::Camera_X, 0x2222},         {wram::Camera_Y, 0x3333},
    {wram::Camera_Y2, 0x4444},   {wram::Camera_ScrollDirX, 0x8000}, {wram::Camera_ScrollDirY, 0x6666},
};

// One builder as its table row gives it.
struct Builder {
  const char* name;
  uint32_t entry;
  std::vector<uint16_t> cleared;     // zeroed at entry
  std::vector<uint16_t> camera_y;    // Camera_Y during each sweep
  uint16_t build;                    // the column builder
  uint16_t from, to;                 // the sweep: Camera_X from `from` in steps of 8 while not `to`
  bool store_end;                    // Camera_X set to the value that ended the sweep ...
  bool zero_end;                     // ... or to 0 after the (last) sweep
  uint16_t read, read_words;         // read back after each sweep
  uint16_t write;                    // all that was read, written here
  bool retile;                       // tile numbers $3F0-$3FF become $3E0-$3EF
};

const Builder kBuilders[] = {
    {"CODE_B99100", 0xB99100, {0x0889, 0x088B, 0x0A75, 0x0895, 0x0897}, {0}, kBuildA, 0xFEF8, 0x0100, true, false,
     0x6800, 2048, 0x7000, true},
    {"CODE_B991BC", 0xB991BC, {0x0889, 0x088B, 0x0A75, 0x0895, 0x0897, 0x1A5B}, {0}, kBuildA, 0xFEF8, 0x0000, true,
     false, 0x6800, 1024, 0x7C00, false},
    {"CODE_B9921D", 0xB9921D, {0x0A75, 0x1A5B, 0x0895, 0x0897}, {0, 0x0100}, kBuildA, 0xFEF8, 0x0100, false, true,
     0x7800, 2048, 0x6800, false},
    {"CODE_B992B2", 0xB992B2, {0x0A75, 0x1A5B, 0x0895, 0x0897}, {0}, kBuildB, 0xFEF8, 0x0100, false, false, 0x7800,
     2048, 0x7000, false},
    {"CODE_B99362", 0xB99362, {0x0A75, 0x1A5B, 0x0895, 0x0897}, {0}, kBuildA, 0xFEF8, 0x0100, false, false, 0x7800,
     1024, 0x7400, false},
    {"CODE_B993BA", 0xB993BA, {0x0A75, 0x1A5B, 0x0897}, {0x0100}, kBuildA, 0xFEF8, 0x0000, false, false, 0x7800, 1024,
     0x7400, false},
    {"CODE_B99412", 0xB99412, {0x0A75, 0x0895}, {0}, kBuildA, 0x13F8, 0x1600, false, true, 0x6C00, 2048, 0x7400,
     false},
};

// What the builder must leave: the calls, the copy buffer, VRAM, the words.
struct Expected {
  std::vector<uint16_t> calls;
  std::vector<uint16_t> buffer;
  std::vector<uint16_t> vram;
  std::map<uint16_t, uint16_t> words;
};

Expected model(const Builder& b) {
  Expected e;
  e.vram.resize(0x8000);
  for (uint32_t i = 0; i < 0x8000; ++i) e.vram[i] = vram_before(i);
  e.words = kCameraBefore;
  for (const uint16_t w : b.cleared) e.words[w] = 0;
  uint16_t x = 0;
  for (const uint16_t y : b.camera_y) {
    e.words[wram::Camera_Y] = y;
    for (x = b.from; x != b.to; x = static_cast<uint16_t>(x + 8)) {
      e.calls.insert(e.calls.end(), {b.build, x, y, 0x0000, kUpload});
      e.vram[(b.read + ((x >> 3) & 0x3F)) & 0x7FFF] = static_cast<uint16_t>(x ^ y ^ 0x5A5A);
    }
    e.words[wram::Camera_X] = static_cast<uint16_t>(x - 8);  // the last swept value
    for (uint32_t i = 0; i < b.read_words; ++i) e.buffer.push_back(e.vram[b.read + i]);
  }
  if (b.store_end) e.words[wram::Camera_X] = b.to;
  if (b.zero_end) e.words[wram::Camera_X] = 0;
  for (size_t i = 0; i < e.buffer.size(); ++i) {
    uint16_t w = e.buffer[i];
    const uint16_t tile = w & 0x03FF;
    if (b.retile && tile >= 0x03F0) w = static_cast<uint16_t>((w & 0xFC00) | (tile - 0x0010));
    e.vram[b.write + i] = w;
  }
  return e;
}

class ScreenBuildersTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::level_load_screen_builders);
    const std::initializer_list<uint32_t> camera = {0x7E0000 + wram::Camera_Y, 0x7E0000 + wram::Camera_ScrollDirX};
    qel_test::Stub upload = note(0x81883F, kUpload);
    upload.work = qel_test::wide_work(kUploadWork);
    qel_test::place_stubs(h, {note(0x818705, kBuildA, "A", camera), note(0x8188FA, kBuildB, "A", camera), upload});
    qel_test::add_routines(h, kRoutines);
  }

  // `more` adds to the start state after the rest.
  void start(const Builder& b, std::function<void(CpuState&)> more = {}) {
    const uint16_t base = b.read;
    h.on_start([base, more](CpuState& c) {
      for (uint32_t i = 0; i < 0x8000; ++i) g_vexa->ppu->mem.vram[i] = vram_before(i);
      for (const auto& [address, value] : kCameraBefore) qel_test::set_wram16(0x7E0000 + address, value);
      qel_test::set_wram16(0x7E0000 + wram::Level_TilemapBase, base);
      cpu_write8(&c, 0x80, 0x2115, 0x80);
      // The carry set for the first add, X and Y not the 0 the copies load.
      c.flag_c = c.flag_v = 1;
      c.x = 0x0FFE;
      c.y = 0x1234;
      c.db = 0xB9;
      if (more) more(c);
    });
  }
};

TEST_F(ScreenBuildersTest, EachBuilderSweepsReadsBackAndWritesAsItsRowSays) {
  for (const Builder& b : kBuilders) {
    SCOPED_TRACE(b.name);
    start(b);
    const MachineOutcome o = run_both(h, b.entry);
    const Expected e = model(b);
    EXPECT_EQ(logged(o), e.calls);
    std::vector<uint16_t> buffer;
    for (size_t i = 0; i < e.buffer.size(); ++i) buffer.push_back(word(o, wram::Tilemap_CopyBuffer - 0x7E0000 + 2 * i));
    EXPECT_EQ(buffer, e.buffer);
    EXPECT_EQ(o.vram, e.vram);
    for (const auto& [address, value] : e.words) EXPECT_EQ(word(o, address), value) << std::hex << address;
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(o.db, 0xB9);
    // The words it clears, the camera it sweeps, the copy buffer; VRAM's
    // address and data ports ($2115 is the start state's).
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Camera_Y),
                                            qel_test::wram_cells(wram::Tilemap_CopyBuffer, 2 * e.buffer.size())},
                                .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119}};
    for (const uint16_t w : b.cleared) d.results.push_back(qel_test::wram_cells(w));
    qel_test::expect_declared_changes(h, b.entry, d);
  }
}

// The sweeps from $FEF8 begin left of the level: 65 columns of pixels -8 to
// 504 (33 for the builders that end at 0), each at Camera_X + 256.
TEST_F(ScreenBuildersTest, SweepLengths) {
  const std::map<uint32_t, size_t> columns = {{0xB99100, 65}, {0xB991BC, 33}, {0xB9921D, 130}, {0xB992B2, 65},
                                              {0xB99362, 65}, {0xB993BA, 33}, {0xB99412, 65}};
  for (const Builder& b : kBuilders) {
    SCOPED_TRACE(b.name);
    start(b);
    const std::vector<uint16_t> calls = logged(h.run(b.entry));
    EXPECT_EQ(calls.size(), 5 * columns.at(b.entry));
  }
}

// Only the tile number changes, and only for $3F0-$3FF.
TEST_F(ScreenBuildersTest, RetileKeepsPalettePriorityAndFlips) {
  const Builder& b = kBuilders[0];
  start(b);
  const MachineOutcome o = h.run(b.entry);
  int changed = 0;
  for (uint32_t i = 0; i < 2048; ++i) {
    const uint16_t read = word(o, wram::Tilemap_CopyBuffer - 0x7E0000 + 2 * i);
    const uint16_t written = o.vram[0x7000 + i];
    EXPECT_EQ(written & 0xFC00, read & 0xFC00) << i;
    if ((read & 0x3FF) >= 0x3F0) {
      EXPECT_EQ(written & 0x3FF, (read & 0x3FF) - 0x10) << i;
      ++changed;
    } else {
      EXPECT_EQ(written, read) << i;
    }
  }
  EXPECT_GT(changed, 16);  // the pattern holds such tiles with many high bits
}

// Only the entries are known: a cut yields there or in the interpreted stubs
// and the rest runs in the interpreter to the same end.
TEST_F(ScreenBuildersTest, DeadlinesResumeExactly) {
  for (const Builder& b : kBuilders) {
    SCOPED_TRACE(b.name);
    start(b);
    const std::vector<uint32_t> yields = expect_same_when_cut(h, b.entry, {0, 3000, 60000, 400000});
    EXPECT_EQ(yields.front(), b.entry);
  }
}

// The builders with the real column build (type A) and the real column
// upload in place of the stand-ins: the tilemap at the level's base is the
// level's map as the camera's column routines read it (a column-major map of
// metatiles at DP $D3 in the bank of DP $D5's low byte, 4 x 4 tile words
// each at $1B11 + 32 x metatile, flipped by bits 14 and 15), column c of the
// picture at base + c or base + $400 + c - 32, tile row k of the view at
// + 32k; the last column built for a place wins. The read-back and the
// copy are of that tilemap. The column build leaves the data bank at DP
// $D5's high byte, and the builders return with it; the upload records the
// last swept Camera_X in Tilemap_LastColumnX.
const qel_test::RoutineRow kColumnRoutines[] = {
#include "game/camera/camera_tilemap_columns.routine_rows.inc"
#include "game/camera/camera_tilemap_uploads.routine_rows.inc"
};

constexpr uint8_t kMapBank = 0xC4;
constexpr uint16_t kLayoutBanks = 0x80C4;

TEST_F(ScreenBuildersTest, WithTheRealColumnRoutinesTheCopyIsTheLevelsTilemap) {
  qel_test::place_listings(h, {&qel_listing::camera_tilemap_columns, &qel_listing::camera_tilemap_uploads},
                           kColumnRoutines);
  level_tilemap::put_level_map(h.rom(), kMapBank);
  struct Case {
    const Builder& b;
    uint16_t camera_x_after;
  };
  const Case cases[] = {{kBuilders[0], 0x0100}, {kBuilders[5], 0xFFF8}, {kBuilders[6], 0x0000}};
  for (const Case& c : cases) {
    const Builder& b = c.b;
    SCOPED_TRACE(b.name);
    start(b, [](CpuState&) {
      qel_test::set_wram16(0x7E00D3, level_tilemap::kMap);
      qel_test::set_wram16(0x7E00D5, kLayoutBanks);
      qel_test::set_wram16(0x7E1B11, 0x0000);
      qel_test::set_wram16(0x7E0000 + wram::Tilemap_StreamSetOffset, 0);
      qel_test::set_wram16(0x7E0000 + wram::Tilemap_LastColumnX, 0x1234);
    });
    const MachineOutcome o = run_both(h, b.entry);
    std::vector<uint16_t> vram(0x8000);
    for (uint32_t i = 0; i < 0x8000; ++i) vram[i] = vram_before(i);
    const uint16_t camera_y = b.camera_y.back();
    const uint16_t last = level_tilemap::sweep_columns(vram, b.read, b.from, b.to, camera_y);
    std::vector<uint16_t> buffer, expected_buffer;
    for (uint32_t i = 0; i < b.read_words; ++i) {
      expected_buffer.push_back(vram[b.read + i]);
      buffer.push_back(word(o, wram::Tilemap_CopyBuffer - 0x7E0000 + 2 * i));
    }
    for (uint32_t i = 0; i < b.read_words; ++i) {
      uint16_t w = expected_buffer[i];
      if (b.retile && (w & 0x03FF) >= 0x03F0) w = static_cast<uint16_t>(w ^ 0x0010);
      vram[b.write + i] = w;
    }
    EXPECT_EQ(buffer, expected_buffer);
    EXPECT_EQ(o.vram, vram);
    EXPECT_EQ(word(o, wram::Camera_X), c.camera_x_after);
    EXPECT_EQ(word(o, wram::Camera_Y), camera_y);
    EXPECT_EQ(word(o, wram::Tilemap_LastColumnX), last);
    EXPECT_EQ(o.db, kLayoutBanks >> 8);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

}  // namespace
