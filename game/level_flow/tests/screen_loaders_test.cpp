// The game-over screen and the two other screens whose frames run in the
// interpreter: each loader, through its body and through the interpreter,
// against stand-ins for its callees; the calls it makes and their arguments,
// the picture registers, brightness, frame counter and NMI routine checked
// against each screen's stated set-up; the frame routines have no record
// in the game's dispatch table; frame deadlines cutting each loader.
#include <iterator>

#include "game/boot/boot_boot_clears.bodies.h"
#include "game/boot/boot_boot_clears.image.h"
#include "game/boot/boot_screen_helpers.bodies.h"
#include "game/boot/boot_screen_helpers.image.h"
#include "game/level_flow/tests/screens_fixture.h"
#include "game/level_load/level_load_register_reset.bodies.h"
#include "game/level_load/level_load_register_reset.image.h"
#include "game/routines.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace screens_fixture;

constexpr uint32_t kGameOver = 0x80DE7B, kOtherScreen = 0x80F277, kPictureOnly = 0x80F351;

struct LoaderCase {
  const char* name;
  uint32_t entry;
  uint16_t frame;                  // the NMI routine installed
  std::vector<uint16_t> calls;     // the log: ids and arguments
  uint16_t char_base;              // $210B/$210C as one word
  std::vector<uint16_t> vram_at;   // the VRAM addresses set, in order
  bool changes_data_bank;          // through the screen-off routine
};

std::vector<LoaderCase> cases() {
  return {
      {"game over", kGameOver, 0xDEF9,
       {kOff, kReset, kPictureInit, kSong, 0x000F, kOrder, kVram, 0x68AA, 0x00C4, 0x7000, kVram, 0x7728, 0x00F8,
        0x0700, kPalette, 0xB7E3, 0x0040, 0x0000, kInstall, 0xDEF9},
       0x0001, {0x1000, 0x7C00}, true},
      {"screen of $80:F277", kOtherScreen, 0xF2EB,
       {kOff, kReset, kOrder, kVram, 0x0690, 0x00E4, 0x2000, kFill, 0x7C00, kVram, 0x0450, 0x00E4, 0x0240, kPalette,
        0xC203, 0x0040, 0x0000, kInstall, 0xF2EB},
       0x0000, {0x0000, 0x7D00}, true},
      // No tilemap clear: rows 28-31 of the map at $7C00 keep what they held.
      {"bank-$EF picture", kPictureOnly, 0xF3D6,
       {kReset, kOrder, kVram, 0x0700, 0x00EF, 0x7000, kVram, 0x0000, 0x00EF, 0x0700, kPalette, 0xB4A3, 0x0040, 0x0000,
        kInstall, 0xF3D6},
       0x0000, {0x0000, 0x7C00}, false},
  };
}

void image(DiffHarness& h, bool bodies) {
  h.place(qel_listing::level_flow_screen_loaders);
  if (bodies) qel_test::add_routines(h, kLoaderRoutines);
  place_stubs(h);
}

void start(CpuState& st) {
  put(wram::FrameCounter, 0x4321);
  put(wram::Screen_Brightness, 0x0F0F);
  put(wram::Game_NmiVector, 0x1111);
  put(0x00A0, 0x5555);  // cleared by the work-RAM reset
  st.db = 0x00;         // a system bank: the registers are reached, and a change of it shows
}

TEST(ScreenLoaders, GameOverAndTwoOtherScreensLoadNativelyWithInterpretedFrames) {
  qel_test::reset_runtime();
  qel1_install_dispatch_table();
  for (const LoaderCase& c : cases()) {
    // The frame routine runs in the interpreter: no body stands for it.
    EXPECT_EQ(recomp_dispatch_search(0x800000u | c.frame), nullptr) << c.name;
    EXPECT_NE(recomp_dispatch_search(c.entry), nullptr) << c.name;
  }
  for (const LoaderCase& c : cases()) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    Both s(image);
    const MachineOutcome& o = s.load(c.entry, start);
    EXPECT_EQ(logged(o), c.calls);
    EXPECT_EQ(pair_writes(o, 0x2105), std::vector<uint16_t>{0x0001});  // mode 1
    EXPECT_EQ(pair_writes(o, 0x212C), std::vector<uint16_t>{0x0001});  // background 1 alone on the main screen
    EXPECT_EQ(pair_writes(o, 0x210B), std::vector<uint16_t>{c.char_base});
    EXPECT_EQ(pair_writes(o, 0x2107), std::vector<uint16_t>{0x787C});  // tilemap at $7C00, 32 x 32
    EXPECT_EQ(pair_writes(o, 0x2116), c.vram_at);
    EXPECT_EQ(writes_to(o, 0x2103), std::vector<uint8_t>{0x80});
    EXPECT_EQ(o.memsel, 1);  // fast ROM timing
    EXPECT_EQ(word_at(o, wram::Screen_Brightness), 0x0200);
    EXPECT_EQ(word_at(o, wram::FrameCounter), 0);
    EXPECT_EQ(word_at(o, wram::Game_NmiVector), c.frame);
    EXPECT_EQ(word_at(o, 0x00A0), 0);
    if (!c.changes_data_bank) {
      // The screen-off stores written out: HDMA off, NMI off with the pad
      // reading on, forced blank, sprites and mode cleared.
      EXPECT_EQ(writes_to(o, 0x2100), std::vector<uint8_t>{0x8F});
      EXPECT_EQ(writes_to(o, 0x2101), std::vector<uint8_t>{0x00});
      EXPECT_EQ(writes_to(o, 0x2133), std::vector<uint8_t>{0x00});
      EXPECT_EQ(o.db, 0x00);
    } else {
      EXPECT_EQ(o.db, 0x80);
    }
    // From the pattern: the work-RAM reset's ranges (its stand-in's work),
    // the brightness, DP $28, the NMI vector (the install's work); the
    // screen-off registers (its stand-in's, or the loader's own stores), the
    // picture registers, the VRAM address, $2103 and $420D.
    DiffHarness h;
    image(h, true);
    h.on_start(start);
    qel_test::expect_declared_changes(
        h, c.entry,
        {.results = {qel_test::dp_cells(0x4A, 0xB6), qel_test::wram_cells(0x0687, 0x2000 - 0x0687),
                     qel_test::wram_cells(wram::Screen_Brightness), qel_test::dp_cells(wram::FrameCounter),
                     qel_test::dp_cells(wram::Game_NmiVector)},
         .io = {0x420C, 0x4200, 0x2100, 0x2101, 0x2133, 0x2105, 0x2106, 0x212C, 0x212D, 0x210B, 0x210C, 0x2107,
                0x2108, 0x2116, 0x2117, 0x2103, 0x420D}});
  }
}

TEST(ScreenLoaders, FrameDeadlinesCutEachLoader) {
  for (const LoaderCase& c : cases()) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    Screen s(true, image);
    s.harness().on_start(start);
    std::vector<uint64_t> offsets = qel_test::offsets_every(97, 3000);
    const std::vector<uint32_t> yields = expect_same_when_cut(s.harness(), c.entry, offsets, s.options(0));
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, c.entry);
  }
}

// The three loaders with the screen helpers, the picture initialisation
// and its register reset running as they are; their listings go over the
// stand-ins' entries, and the stand-ins left log the uploads, palettes,
// song and install as before. The screen off now stands in every loader
// that calls it (forced blank, data bank $80); the work-RAM reset clears DP
// $A0 and the actor slots, and the draw-order reset, called after it, leaves
// each slot's own offset; the fill of $80:F277 sets its word address.
const qel_test::RoutineRow kHelperRows[] = {
#include "game/boot/boot_boot_clears.routine_rows.inc"
#include "game/boot/boot_screen_helpers.routine_rows.inc"
#include "game/level_load/level_load_register_reset.routine_rows.inc"
};

void image_with_real_helpers(DiffHarness& h, bool bodies) {
  image(h, bodies);
  for (const qel_test::ListingImage* l : {&qel_listing::boot_boot_clears, &qel_listing::boot_screen_helpers,
                                         &qel_listing::level_load_register_reset}) {
    h.place(*l);
  }
  if (bodies) qel_test::add_routines(h, kHelperRows);
}

TEST(ScreenLoaders, LoadersRunWithTheRealScreenHelpers) {
  const auto helper = [](uint16_t tag) {
    return tag == kOff || tag == kReset || tag == kPictureInit || tag == kOrder || tag == kFill;
  };
  for (const LoaderCase& c : cases()) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    Both s(image_with_real_helpers);
    const MachineOutcome& o = s.load(c.entry, [](CpuState& st) {
      start(st);
      put(static_cast<uint16_t>(wram::Sprite_Type + 4), 0x0042);
      put(static_cast<uint16_t>(0x0AB1 + 6), 0x7777);
      st.x = 0x8181;
      st.y = 0x8181;
      st.flag_c = 1;
    });
    // The logged calls without the helpers' (the fill logged its address).
    std::vector<uint16_t> want;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      if (helper(c.calls[i])) {
        if (c.calls[i] == kFill) ++i;
        continue;
      }
      want.push_back(c.calls[i]);
    }
    EXPECT_EQ(logged(o), want);
    EXPECT_EQ(word_at(o, 0x00A0), 0);
    EXPECT_EQ(word_at(o, static_cast<uint16_t>(wram::Sprite_Type + 4)), 0);
    for (uint16_t x = 0; x < 0x34; x += 2) EXPECT_EQ(word_at(o, static_cast<uint16_t>(0x0AB1 + x)), x) << x;
    EXPECT_EQ(word_at(o, wram::Screen_Brightness), 0x0200);
    EXPECT_EQ(word_at(o, wram::FrameCounter), 0);
    EXPECT_EQ(word_at(o, wram::Game_NmiVector), c.frame);
    // The register reset of the picture initialisation writes the tilemap
    // register first; the loader's own value comes last.
    ASSERT_FALSE(pair_writes(o, 0x2107).empty());
    EXPECT_EQ(pair_writes(o, 0x2107).back(), 0x787C);
    const std::vector<uint8_t> blank = writes_to(o, 0x2100);
    EXPECT_NE(std::find(blank.begin(), blank.end(), 0x8F), blank.end());
    EXPECT_EQ(o.db, c.changes_data_bank ? 0x80 : 0x00);
    // The loader's own word addresses in order, and the fill's $7C00.
    const std::vector<uint16_t> vram = pair_writes(o, 0x2116);
    auto at = vram.begin();
    for (const uint16_t v : c.vram_at) {
      at = std::find(at, vram.end(), v);
      ASSERT_NE(at, vram.end()) << std::hex << v;
      ++at;
    }
    const bool fills = std::find(c.calls.begin(), c.calls.end(), kFill) != c.calls.end();
    if (fills) {
      EXPECT_NE(std::find(vram.begin(), vram.end(), 0x7C00), vram.end());
    }
  }
}

}  // namespace

namespace {

// Every routine of the three screens has its record in the game's dispatch
// table, with its M0X0 body and no other.
TEST(ScreenRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::reset_runtime();
  qel1_install_dispatch_table();
  const auto expect_records = [](const qel_test::RoutineRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << std::hex << rows[i].address);
      const RecompDispatchEntry* e = recomp_dispatch_search(rows[i].address);
      ASSERT_NE(e, nullptr);
      EXPECT_NE(e->body[0], nullptr);
      EXPECT_EQ(e->body[0], rows[i].bodies[0]);
      for (int m = 1; m < 4; ++m) EXPECT_EQ(e->body[m], nullptr) << m;
    }
  };
  using namespace screens_fixture;
  expect_records(kLoaderRoutines, std::size(kLoaderRoutines));
  expect_records(kPlayModeRoutines, std::size(kPlayModeRoutines));
  expect_records(kPictureRoutines, std::size(kPictureRoutines));
  EXPECT_EQ(std::size(kLoaderRoutines) + std::size(kPlayModeRoutines) + std::size(kPictureRoutines), 12u);
}

}  // namespace
