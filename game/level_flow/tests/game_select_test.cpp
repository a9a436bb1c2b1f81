// The game-select menu: the loader's screen with the three file rows drawn
// from the save records, a recorded session of pad input that erases one
// file and loads another, the cursor rules, the palettes, the idle timeout,
// the second mode, the empty-file and fifth-option exits, and frame
// deadlines in the loader and the frame.
//
// Every frame is one run of the frame routine from the work RAM the
// previous run left, both ways (bodies and interpreter) with the same end
// state; a frame that stays ends at the wait's resume point, a frame that
// leaves (and the loader) at the park of the stand-ins.
#include <algorithm>
#include <array>
#include <functional>

#include "game/level_flow/tests/menu_fixture.h"
#include "runtime/rtl.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace menu_fixture;

// The ROM images of the menu: BG1 tilemap from row 3 ($F1:C2C7, $5C0 bytes)
// and the second mode's header ($F1:C887, $100 bytes), as word patterns of
// the VRAM word they go to.
uint16_t image_word(uint16_t vram) { return uint16_t(((vram * 3 + 7) & 0xFF) << 8 | ((vram * 11 + 5) & 0xFF)); }
uint16_t header_word(uint16_t vram) { return uint16_t(0x2000 | ((vram * 13 + 1) & 0xFF)); }

void place_images(DiffHarness& h) {
  for (uint16_t w = 0x7460; w < 0x7740; ++w) h.rom().put16(0xF1C2C7 + 2u * (w - 0x7460), image_word(w));
  for (uint16_t w = 0x7460; w < 0x74E0; ++w) h.rom().put16(0xF1C887 + 2u * (w - 0x7460), header_word(w));
}

class Session {
 public:
  explicit Session(DiffHarness& h) : h_(h) {}

  // The loader from a machine where `setup` has run.
  MachineOutcome load(const std::function<void()>& setup) {
    h_.on_start([=](CpuState& c) {
      cpu_write8(&c, 0, 0x2115, 0x80);
      setup();
    });
    return keep(qel_test::run_both(h_, kLoader, {}));
  }

  // A machine set up directly (no loader run).
  void preset(const std::function<void()>& setup) {
    h_.on_start([=](CpuState& c) {
      cpu_write8(&c, 0, 0x2115, 0x80);
      setup();
    });
    keep(h_.run(kNothing, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl}));
  }

  // One frame with the given new presses of pad 1 and of the active player
  // (`before` sets up more of the machine, such as VRAM).
  MachineOutcome frame(uint16_t pad1, uint16_t active, bool leaves = false,
                       const std::function<void(CpuState&)>& before = {}) {
    const std::vector<uint8_t> carried = wram_;
    h_.on_start([=](CpuState& c) {
      std::memcpy(g_ram, carried.data(), carried.size());
      if (before) before(c);
      cpu_write8(&c, 0, 0x2115, 0x80);
      qel_test::clear_live_log();
      qel_test::set_wram16(kPad1, pad1);
      qel_test::set_wram16(kPadActive, active);
    });
    return keep(qel_test::run_both(h_, kFrame, {.stop_at = leaves ? 0u : kIdleResume}));
  }

  // Frames without a press until the brightness word reads `target`.
  int frames_until_brightness(uint16_t target, int limit = 80) {
    int n = 0;
    while (get(kBrightness) != target && n < limit) {
      frame(0, 0);
      ++n;
    }
    return n;
  }

  uint16_t get(uint16_t address) const { return uint16_t(wram_[address] | wram_[address + 1] << 8); }
  void set(uint16_t address, uint16_t value) {
    wram_[address] = uint8_t(value);
    wram_[address + 1] = uint8_t(value >> 8);
  }
  const MachineOutcome& last() const { return last_; }

 private:
  MachineOutcome keep(MachineOutcome o) {
    EXPECT_TRUE(o.finished);
    wram_ = o.wram;
    last_ = o;
    return o;
  }
  DiffHarness& h_;
  std::vector<uint8_t> wram_;
  MachineOutcome last_;
};

class GameSelectTest : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    place_menu(h_);
    place_pictures(h_);
    place_images(h_);
  }
  // A menu at full brightness past the input mask.
  void waiting(Session& s, uint16_t slot, uint16_t events = 0, const std::function<void()>& more = [] {}) {
    s.preset([=] {
      qel_test::set_wram16(0x7E0000 + kSlot, slot);
      qel_test::set_wram16(0x7E0000 + kBrightness, 0x000F);
      qel_test::set_wram16(0x7E0000 + kCounter, 0x0100);
      qel_test::set_wram16(0x7E0000 + kEvents, events);
      more();
    });
  }
  DiffHarness h_;
};

const std::map<int, Block> kFiles = {
    {0, {true, 0, 3725, 101}}, {1, {true, 1, 75, 5}}, {2, {false, 0, 0, 0}},
    {3, {false, 0, 0, 0}},     {4, {true, 2, 600, 150}}, {5, {true, 1, 61, 100}},
};
void put_files() {
  for (const auto& [b, r] : kFiles) put_block(b, r);
}

TEST_F(GameSelectTest, LoaderBuildsTheScreenWithRowsFromTheSaveRecords) {
  for (const bool second_mode : {false, true}) {
    SCOPED_TRACE(second_mode ? "second mode" : "normal mode");
    Session s(h_);
    const MachineOutcome o = s.load([=] {
      put_files();
      qel_test::set_wram16(0x7E0000 + kEvents, second_mode ? 0x0020 : 0x0000);
      qel_test::set_wram16(0x7E0000 + kFrontEnd, 0x0003);
      qel_test::set_wram16(0x7E0000 + kSlot, 2);
      qel_test::set_wram16(0x7E0044, 1);
      for (uint16_t cell : {kIdle, kRefresh, kProgress1, kProgress2, kProgress3, kSong}) {
        qel_test::set_wram16(0x7E0000 + cell, 0x1111);
      }
    });
    // The tilemap: cleared, the ROM image from row 3, the fifth option's
    // blank words (normal mode) or the second header, then the summaries.
    std::vector<uint16_t> map(0x400, 0);
    for (uint16_t w = 0x7460; w < (second_mode ? 0x76C0 : 0x7740); ++w) map[w - 0x7400] = image_word(w);
    if (second_mode) {
      for (uint16_t w = 0x7460; w < 0x74E0; ++w) map[w - 0x7400] = header_word(w);
    } else {
      for (uint16_t row : {0x76F3, 0x7713, 0x7733}) {
        for (uint16_t c = 0; c < 9; ++c) map[row + c - 0x7400] = 0;
      }
    }
    for (int n = 0; n < 3; ++n) apply_summary(map, n, kFiles, second_mode, 1);
    expect_tilemap(o, map);
    // The picture registers.
    const std::pair<uint16_t, uint8_t> registers[] = {
        {0x2105, 0x01}, {0x2106, 0x00}, {0x212C, 0x05}, {0x212D, 0x00}, {0x210B, 0x04}, {0x210C, 0x02},
        {0x2107, 0x74}, {0x2108, 0x78}, {0x2109, 0x7C}, {0x210A, 0x00}, {0x2130, 0x02}, {0x2131, 0x25},
        {0x2103, 0x80}};
    for (const auto& [reg, value] : registers) {
      const std::vector<uint8_t> w = qel_test::writes_to(o, reg);
      ASSERT_FALSE(w.empty()) << std::hex << reg;
      EXPECT_EQ(w.back(), value) << std::hex << reg;
    }
    // The calls in order: display off, reset, draw order, three VRAM
    // uploads, three fills, the tilemap uploads, the whole palette, the
    // sprite-table DMA and the install of the frame.
    std::vector<uint16_t> order = {kOff, kReset, kOrder, kVram, kVram, kVram, kFill, kFill, kFill, kVram};
    if (second_mode) order.push_back(kVram);
    order.push_back(kVram);
    for (int n = 0; n < 3; ++n) order.push_back(kBlock);
    order.push_back(kBlock);  // file 2's second block (play mode 2)
    order.push_back(kBlock);  // and its first block back
    order.insert(order.end(), {kPalette, kPrime, kInstall});
    EXPECT_EQ(ids(o), order);
    EXPECT_EQ(arguments_of(o, kFill), (std::vector<uint16_t>{0x7400, 0x7800, 0x7C00}));
    // The uploads' sources and sizes (A, X = the bank, Y) and the palette's,
    // as the loader's steps give them (the ROM image holds no data there, so
    // only the arguments show a wrong source).
    std::vector<std::array<uint16_t, 3>> uploads = {
        {0x6A77, 0x00C9, 0x0001}, {0x6A77, 0x00C9, 0x3400}, {0xC987, 0x00F1, 0x2600}};
    if (second_mode) {
      uploads.insert(uploads.end(), {{0xC2C7, 0x00F1, 0x04C0}, {0xC887, 0x00F1, 0x0100}});
    } else {
      uploads.push_back({0xC2C7, 0x00F1, 0x05C0});
    }
    uploads.push_back({0x7FBE, 0x00EF, 0x0700});
    const std::vector<uint16_t> log = logged(o);
    std::vector<std::array<uint16_t, 3>> vram, palette;
    for (size_t i = 0; i < log.size();) {
      const bool four = log[i] == kVram || log[i] == kPalette;
      if (four && i + 3 < log.size()) (log[i] == kVram ? vram : palette).push_back({log[i + 1], log[i + 2], log[i + 3]});
      i += four ? 4 : 2;
    }
    EXPECT_EQ(vram, uploads);
    EXPECT_EQ(palette, (std::vector<std::array<uint16_t, 3>>{{0xD563, 0x0040, 0x0000}}));
    EXPECT_EQ(arguments_of(o, kBlock), (std::vector<uint16_t>{0, 2, 4, 5, 4}));
    EXPECT_EQ(arguments_of(o, kInstall), std::vector<uint16_t>{0xF894});
    EXPECT_EQ(wram_word(o, kBrightness), 0x0200);
    EXPECT_EQ(wram_word(o, kFrontEnd), 0x0001);
    EXPECT_EQ(wram_word(o, kSlot), 2);  // the cursor stays where it stood
    for (uint16_t cell : {kErase, kRefresh, kProgress1, kProgress2, kProgress3, kSong, kIdle, kCounter}) {
      EXPECT_EQ(wram_word(o, cell), 0) << std::hex << cell;
    }
    // From the pattern: the work-RAM reset's ranges (its stand-in's work),
    // $0569, the brightness, the idle timer and the frame counter; the
    // install's vector and the block stand-in's fields of the load buffer
    // (their stand-ins' work); the picture registers, the VRAM ports, the
    // divider of the summaries' numbers, the display-off stand-in's
    // registers and the uploads' and the sprite table's channel 0.
    qel_test::DeclaredChanges d{
        .results = {qel_test::dp_cells(0x4A, 0xB6), qel_test::wram_cells(0x0687, 0x2000 - 0x0687),
                    qel_test::wram_cells(kFrontEnd), qel_test::wram_cells(kBrightness), qel_test::wram_cells(kIdle),
                    qel_test::dp_cells(kCounter), qel_test::dp_cells(kNmiVector), qel_test::wram_cells(0x7F2091, 8)},
        .io = {0x2100, 0x2101, 0x2133, 0x4200, 0x420C, 0x2103, 0x2105, 0x2106, 0x2107, 0x2108, 0x2109, 0x210A,
               0x210B, 0x210C, 0x212C, 0x212D, 0x2130, 0x2131, 0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x2121,
               0x2122, 0x4204, 0x4205, 0x4206, 0x420D, 0x420B, 0x4300, 0x4301, 0x4302, 0x4303, 0x4304, 0x4305,
               0x4306, 0x4308, 0x4309}};
    h_.on_start([=](CpuState& c) {
      cpu_write8(&c, 0, 0x2115, 0x80);
      put_files();
      qel_test::set_wram16(0x7E0000 + kEvents, second_mode ? 0x0020 : 0x0000);
      qel_test::set_wram16(0x7E0000 + kFrontEnd, 0x0003);
      qel_test::set_wram16(0x7E0000 + kSlot, 2);
      qel_test::set_wram16(0x7E0044, 1);
    });
    qel_test::expect_declared_changes(h_, kLoader, d);
  }
}

// A recorded session: the fade in, Down to the erase switch, erase mode on,
// Up to file 0, erase it (the row restored on the next frame), Down to
// file 2, choose it: the fade out, the load and the world map.
TEST_F(GameSelectTest, RecordedPadsChooseEraseAndLoadASaveFileNatively) {
  Session s(h_);
  s.load([] {
    put_files();
    qel_test::set_wram16(0x7E0000 + kSlot, 0);
  });
  // The fade in: 2 frames per step, 15 steps, then the request cleared.
  const int fade_in = s.frames_until_brightness(0x000F);
  EXPECT_GE(fade_in, 29);
  EXPECT_LE(fade_in, 32);
  // Up and the choice buttons are masked for the first 64 frames; Down
  // (pad 1) is not: it is played in the mask, and Up must do nothing.
  while (s.get(kCounter) < 0x003E) s.frame(0, 0);
  s.frame(kUp, kUp);  // frame counter $3F afterwards: masked
  EXPECT_EQ(s.get(kSlot), 0);
  s.frame(kDown, 0);
  EXPECT_EQ(s.get(kSlot), 1);
  struct Step {
    uint16_t pad1, active, slot, erase;
  };
  const Step steps[] = {
      {kDown, 0, 2, 0}, {kDown, 0, 3, 0}, {kDown, 0, 3, 0},  // Down stops at the erase switch
      {0, kA, 3, 1},                                          // erase mode on
      {kUp, kUp, 2, 1}, {kUp, kUp, 1, 1}, {kUp, kUp, 0, 1},
  };
  for (const Step& st : steps) {
    s.frame(st.pad1, st.active);
    EXPECT_EQ(s.get(kSlot), st.slot);
    EXPECT_EQ(s.get(kErase), st.erase);
  }
  // A choice in erase mode erases the file and stays.
  s.frame(kStart, kStart);
  EXPECT_EQ(arguments_of(s.last(), kErasing), std::vector<uint16_t>{0});
  EXPECT_EQ(s.get(kErase), 0);
  EXPECT_EQ(s.get(kRefresh), 1);
  EXPECT_EQ(s.get(kBrightness), 0x000F);
  // The next frame copies file 0's row back from the ROM image: its 160
  // words ($140 bytes), not a byte of the word after them (file 1's row,
  // seeded with other words than the image's).
  const MachineOutcome refreshed = s.frame(0, 0, false, [](CpuState& c) {
    cpu_write8(&c, 0, 0x2115, 0x80);
    cpu_write8(&c, 0, 0x2116, 0x80);
    cpu_write8(&c, 0, 0x2117, 0x75);
    cpu_write8(&c, 0, 0x2118, 0x5A);
    cpu_write8(&c, 0, 0x2119, 0xA5);
  });
  for (uint16_t w = 0; w < 160; ++w) {
    ASSERT_EQ(vram_word(refreshed, uint16_t(0x74E0 + w)), image_word(uint16_t(0x74E0 + w))) << w;
  }
  EXPECT_EQ(vram_word(refreshed, 0x7580), 0xA55A);
  EXPECT_EQ(s.get(kRefresh), 0);
  s.frame(kDown, 0);
  s.frame(kDown, 0);
  EXPECT_EQ(s.get(kSlot), 2);
  s.frame(kX, kX);
  EXPECT_EQ(s.get(kBrightness), 0x820F);
  int frames = 0;
  while (s.get(kBrightness) != 0x8201 && frames++ < 40) s.frame(0, 0);
  // The fade reaches 0 in this frame and the menu leaves.
  s.frame(0, 0);
  s.frame(0, 0, true);
  const MachineOutcome& left = s.last();
  EXPECT_EQ(arguments_of(left, kBlock), std::vector<uint16_t>{4});
  EXPECT_EQ(arguments_of(left, kLoad), std::vector<uint16_t>{2});
  EXPECT_EQ(ids(left).back(), kWorldMap);
  EXPECT_EQ(qel_test::writes_to(left, 0x2100).back(), 0x8F);
}

struct CursorCase {
  const char* what;
  uint16_t slot, brightness, counter, events, pad1, active, slot_after;
};

TEST_F(GameSelectTest, CursorMovesByTheStatedRules) {
  const CursorCase cases[] = {
      {"Up from 1", 1, 0x000F, 0x0100, 0, 0, kUp, 0},
      {"Up from 0 stays", 0, 0x000F, 0x0100, 0, 0, kUp, 0},
      {"Up from 4 skips the erase switch", 4, 0x000F, 0x0100, 0, 0, kUp, 2},
      {"Up from 3", 3, 0x000F, 0x0100, 0, 0, kUp, 2},
      {"Down from 2", 2, 0x000F, 0x0100, 0, kDown, 0, 3},
      {"Down from 3 stays", 3, 0x000F, 0x0100, 0, kDown, 0, 3},
      {"Down reads pad 1 only", 1, 0x000F, 0x0100, 0, 0, kDown, 1},
      {"Up reads the active player only", 1, 0x000F, 0x0100, 0, kUp, 0, 1},
      {"Right does nothing", 3, 0x000F, 0x0100, 0, kRight, kRight, 3},
      {"Left from 4", 4, 0x000F, 0x0100, 0, 0, kLeft, 3},
      {"Left from 4 at any brightness", 4, 0x0205, 0x0100, 0, 0, kLeft, 3},
      {"Left from 2 does nothing", 2, 0x000F, 0x0100, 0, 0, kLeft, 2},
      {"Left masked in the first 64 frames", 4, 0x000F, 0x003E, 0, 0, kLeft, 4},
      {"Down in the first 64 frames", 0, 0x000F, 0x0010, 0, kDown, 0, 1},
      {"Up ignored before full brightness", 1, 0x0209, 0x0100, 0, 0, kUp, 1},
      {"Down ignored before full brightness", 1, 0x0209, 0x0100, 0, kDown, 0, 1},
      {"second mode: no Up", 1, 0x000F, 0x0100, 0x0020, kUp, kUp, 1},
      {"second mode: no Down", 1, 0x000F, 0x0100, 0x0020, kDown, kDown, 1},
      {"second mode: Left", 4, 0x000F, 0x0100, 0x0020, 0, kLeft, 3},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(h_);
    s.preset([=] {
      qel_test::set_wram16(0x7E0000 + kSlot, c.slot);
      qel_test::set_wram16(0x7E0000 + kBrightness, c.brightness);
      qel_test::set_wram16(0x7E0000 + kCounter, c.counter);
      qel_test::set_wram16(0x7E0000 + kEvents, c.events);
    });
    s.frame(c.pad1, c.active);
    EXPECT_EQ(s.get(kSlot), c.slot_after);
  }
}

TEST_F(GameSelectTest, FramePalettesFollowTheCursorAndTheEraseBlink) {
  struct PaletteCase {
    uint16_t slot, erase, counter;
    std::vector<uint16_t> calls;  // A, X, Y of each upload
  };
  const PaletteCase cases[] = {
      {0, 0, 0x0100, {0xD5C3, 0x14, 0x30, 0xD643, 4, 0x30}},
      {2, 0, 0x0100, {0xD5C3, 0x14, 0x30, 0xD643, 4, 0x50}},
      {4, 0, 0x0100, {0xD5C3, 0x14, 0x30, 0xD663, 2, 0x68}},
      {3, 1, 0x0100, {0xD5C3, 0x14, 0x30, 0xD663, 2, 0x60, 0xD603, 4, 0x70, 0xD673, 2, 0x60}},
      {1, 1, 0x0104, {0xD5C3, 0x14, 0x30, 0xD643, 4, 0x40, 0xD603, 4, 0x70}},
  };
  for (const PaletteCase& c : cases) {
    Session s(h_);
    waiting(s, c.slot, 0, [=] {
      qel_test::set_wram16(0x7E0000 + kErase, c.erase);
      qel_test::set_wram16(0x7E0000 + kCounter, c.counter);
    });
    const MachineOutcome o = s.frame(0, 0);
    std::vector<uint16_t> calls;
    const std::vector<uint16_t> log = logged(o);
    for (size_t i = 0; i < log.size();) {
      if (log[i] == kPalette) calls.insert(calls.end(), {log[i + 1], log[i + 2], uint16_t(log[i + 3] & 0xFF)});
      i += (log[i] == kVram || log[i] == kPalette) ? 4 : 2;
    }
    EXPECT_EQ(calls, c.calls) << "slot " << c.slot;
    // The scroll: BG1 vertical $00FF, everything else 0; the brightness.
    EXPECT_EQ(qel_test::writes_to(o, 0x210E), (std::vector<uint8_t>{0xFF, 0x00}));
    EXPECT_EQ(qel_test::writes_to(o, 0x210D), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(qel_test::writes_to(o, 0x2100), std::vector<uint8_t>{0x0F});
    EXPECT_EQ(s.get(kCounter), c.counter + 1);
  }
  // The frame counter runs from $FFFF to $0080.
  Session s(h_);
  waiting(s, 0, 0, [] { qel_test::set_wram16(0x7E0000 + kCounter, 0xFFFF); });
  s.frame(0, 0);
  EXPECT_EQ(s.get(kCounter), 0x0080);
}

TEST_F(GameSelectTest, IdleTimeoutReturnsToTheTitleScreenWithSongNine) {
  Session s(h_);
  waiting(s, 1, 0, [] { qel_test::set_wram16(0x7E0000 + kIdle, 1198); });
  s.frame(kL, 0);  // a pad-1 press resets the timer
  EXPECT_EQ(s.get(kIdle), 0);
  s.set(kIdle, 1198);
  s.frame(0, 0);
  EXPECT_EQ(s.get(kIdle), 1199);
  EXPECT_EQ(s.get(kBrightness), 0x000F);
  s.frame(0, 0);  // 1200: the fade out starts
  EXPECT_EQ(s.get(kBrightness), 0x820F);
  s.frame(kA, 0);  // no press resets the timer past 1200
  EXPECT_EQ(s.get(kIdle), 1201);
  int frames = 0;
  while (s.get(kBrightness) != 0x8201 && frames++ < 40) s.frame(0, 0);
  s.frame(0, 0);
  s.frame(0, 0, true);
  const std::vector<uint16_t> calls = ids(s.last());
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<uint16_t>(calls.end() - 4, calls.end()), (std::vector<uint16_t>{kPads, kOff, kSongStart, kTitle}));
  EXPECT_EQ(arguments_of(s.last(), kSongStart), std::vector<uint16_t>{9});
}

TEST_F(GameSelectTest, CodeFlagBitThreeStopsTheTimeoutButAChoiceThenLeavesForTheTitle) {
  Session s(h_);
  waiting(s, 1, 0, [] {
    qel_test::set_wram16(0x7E0000 + kIdle, 1199);
    qel_test::set_wram16(0x7E0000 + kCodeFlags, 0x0008);
  });
  s.frame(0, 0);
  s.frame(0, 0);
  EXPECT_EQ(s.get(kIdle), 1201);
  EXPECT_EQ(s.get(kBrightness), 0x000F);
  s.frame(0, kB);
  EXPECT_EQ(s.get(kBrightness), 0x820F);
  int frames = 0;
  while (s.get(kBrightness) != 0x8201 && frames++ < 40) s.frame(0, 0);
  s.frame(0, 0);
  s.frame(0, 0, true);
  EXPECT_EQ(ids(s.last()).back(), kTitle);
  EXPECT_EQ(count_of(s.last(), kBlock), 0u);
}

// The exits after the fade out, each from a waiting menu and one choice.
TEST_F(GameSelectTest, ChoiceLeavesByTheFirstExitRuleThatApplies) {
  struct ExitCase {
    const char* what;
    uint16_t slot, events;
    std::vector<uint16_t> tail;  // the last calls of the leaving frame
    uint16_t events_after;
  };
  const ExitCase cases[] = {
      {"empty file: the play-mode choice", 1, 0, {kPads, kBlock, kPlayMode}, 0},
      {"file in use: loaded, the world map", 0, 0, {kPads, kBlock, kLoad, kWorldMap}, 0},
      {"second mode: the world map, nothing loaded", 0, 0x0030, {kPads, kWorldMap}, 0x0010},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(h_);
    waiting(s, c.slot, c.events, [] {
      put_block(0, {true, 0, 1, 1});
      put_block(2, {false, 0, 0, 0});
    });
    s.frame(0, kA);
    int frames = 0;
    while (s.get(kBrightness) != 0x8201 && frames++ < 40) s.frame(0, 0);
    s.frame(0, 0);
    const MachineOutcome o = s.frame(0, 0, true);
    const std::vector<uint16_t> calls = ids(o);
    ASSERT_GE(calls.size(), c.tail.size());
    EXPECT_EQ(std::vector<uint16_t>(calls.end() - c.tail.size(), calls.end()), c.tail);
    EXPECT_EQ(s.get(kEvents), c.events_after);
    if (c.events & 0x0020) {
      EXPECT_EQ(s.get(kIdle), 0);  // no idle time in the second mode
    }
  }
}

TEST_F(GameSelectTest, FifthOptionSetsUpItsInterpretedScreen) {
  for (const uint16_t index : {4, 2}) {
    Session s(h_);
    waiting(s, 4, 0, [=] { qel_test::set_wram16(0x7E0000 + kIndex, index); });
    s.frame(0, kStart);
    int frames = 0;
    while (s.get(kBrightness) != 0x8201 && frames++ < 40) s.frame(0, 0);
    s.frame(0, 0);
    const MachineOutcome o = s.frame(0, 0, true);
    EXPECT_EQ(s.get(kIndex), index == 4 ? 1 : index);
    const std::vector<uint16_t> log = logged(o);
    // Display off, characters from $E8:0480 ($1000 bytes), BG1 cleared,
    // tilemap from $E8:0000 ($480 bytes), the highlight colours to $20,
    // the frame at $80:FC2B.
    // The log holds {id, A} per call ({id, A, X, Y} per upload); the A of
    // the display-off and sprite-table stand-ins is not part of the set-up.
    const std::vector<uint16_t> tail = {kOff,   0,      kVram,    0x0480, 0x00E8, 0x1000, kFill,
                                        0x7400, kVram,  0x0000,   0x00E8, 0x0480, kPalette, 0xD643,
                                        0x0004, 0x0020, kPrime,   0,      kInstall, 0xFC2B};
    ASSERT_GE(log.size(), tail.size());
    std::vector<uint16_t> got(log.end() - tail.size(), log.end());
    got[1] = got[17] = 0;
    EXPECT_EQ(got, tail);
    EXPECT_EQ(wram_word(o, kBrightness), 0x0200);
    EXPECT_EQ(wram_word(o, kCounter), 0);
    EXPECT_EQ(wram_word(o, kNmiVector), 0xFC2B);
  }
}

TEST_F(GameSelectTest, EraseSwitchTogglesAndErasingAFileKeepsTheMenuOpen) {
  struct EraseCase {
    const char* what;
    uint16_t slot, erase;
    uint16_t erase_after;
    std::vector<uint16_t> erased;
    uint16_t refresh_after, brightness_after;
  };
  const EraseCase cases[] = {
      {"switch on", 3, 0, 1, {}, 0, 0x000F},
      {"switch off", 3, 1, 0, {}, 0, 0x000F},
      {"file 2 erased", 2, 1, 0, {2}, 1, 0x000F},
      {"fifth option in erase mode: erase mode off, nothing erased", 4, 1, 0, {}, 0, 0x000F},
      {"erase mode off: the choice fades out", 1, 0, 0, {}, 0, 0x820F},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(h_);
    waiting(s, c.slot, 0, [=] { qel_test::set_wram16(0x7E0000 + kErase, c.erase); });
    s.frame(0, kY | kB);
    EXPECT_EQ(s.get(kErase), c.erase_after);
    EXPECT_EQ(arguments_of(s.last(), kErasing), c.erased);
    EXPECT_EQ(s.get(kRefresh), c.refresh_after);
    EXPECT_EQ(s.get(kBrightness), c.brightness_after);
  }
}

TEST_F(GameSelectTest, FrameDeadlinesCutTheLoaderAndTheFrame) {
  h_.on_start([](CpuState& c) {
    cpu_write8(&c, 0, 0x2115, 0x80);
    put_files();
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(6000, 200000);
  std::vector<uint32_t> yields =
      qel_test::expect_same_when_cut(h_, kLoader, offsets, {});
  EXPECT_NE(std::find(yields.begin(), yields.end(), 0x80FCBD), yields.end());

  // A frame that erases a file in erase mode, with a refresh request.
  h_.on_start([](CpuState& c) {
    cpu_write8(&c, 0, 0x2115, 0x80);
    for (const auto& [cell, value] : std::vector<std::pair<uint16_t, uint16_t>>{
             {kSlot, 1}, {kBrightness, 0x000F}, {kCounter, 0x0100}, {kErase, 1}, {kRefresh, 1}}) {
      qel_test::set_wram16(0x7E0000 + cell, value);
    }
    qel_test::set_wram16(kPadActive, kA);
  });
  offsets.clear();
  for (uint64_t at = 0; at < 30000; at += 700) offsets.push_back(at);
  yields = qel_test::expect_same_when_cut(h_, kFrame, offsets, {.stop_at = kIdleResume});
  EXPECT_NE(std::find(yields.begin(), yields.end(), 0x80F894), yields.end());
  EXPECT_NE(std::find(yields.begin(), yields.end(), 0x80AF77), yields.end());
}

}  // namespace
