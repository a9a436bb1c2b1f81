// The level sprite layer per frame: a synthetic level built by the set-up,
// then 200 frames of a scrolling camera through the frame entry. Every frame
// runs as bodies and in the interpreter from the same machine; the sprite
// entries written are checked against the cells the view holds (from the
// group format and the stated windows), and a collector box sweeping the
// groups clears exactly the touched cells, each with its effect.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "game/placed_objects/tests/sprite_layer_fixture.h"
#include "game/tests/real_callees.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace sl_test;

class SpriteLayerFrame : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

struct Cam {
  uint16_t x, y, min_x;
};


struct Box {
  uint16_t left, top, width, height;
};

// The cells of the view: every enabled record that the walk's windows
// admit, every set cell of its columns whose left edge lies in [-L, R - 8].
std::multiset<Entry> expected_entries(const Model& model, const Bytes& ram, const Cam& cam, uint16_t mask, int extra) {
  std::multiset<Entry> out;
  const int cx = static_cast<uint16_t>(cam.x - cam.min_x), cy = cam.y & 0x3FFF;
  for (size_t i = 0; i + 1 < model.records.size(); ++i) {
    const Record& r = model.records[i];
    if (!(r.kind & mask)) continue;
    if (r.x >= cx + 256 + extra || r.x + r.width < cx - 15 - extra) continue;
    if (r.y >= cy + 224 || r.y < std::max(0, cy - 135)) continue;
    for (int c = 0; c < r.width / 8; ++c) {
      const int sx = r.x + 8 * c - cx;
      if (sx < -15 - extra || sx > 255 + extra) continue;
      const uint16_t word = rw(ram, r.column_address + 2u * c);
      for (int row = 0; row < 16; ++row) {
        if (!(word >> row & 1)) continue;
        out.insert({sx & 0xFF, (sx < 0 || sx >= 256) ? 1 : 0, (r.y + 8 * row - cy) & 0xFF});
      }
    }
  }
  return out;
}

struct Touch {
  size_t record;
  int column, row;
};
// The cells whose 16x16 square overlaps the box, for the records the walk
// tests.
std::vector<Touch> touched(const Model& model, const Bytes& ram, const Cam& cam, uint16_t mask, const Box& b) {
  std::vector<Touch> out;
  const int cx = static_cast<uint16_t>(cam.x - cam.min_x), cy = cam.y & 0x3FFF;
  for (size_t i = 0; i + 1 < model.records.size(); ++i) {
    const Record& r = model.records[i];
    if (!(r.kind & mask)) continue;
    if (r.x >= cx + 256 || r.x + r.width < cx - 15) continue;
    if (r.y >= cy + 224 || r.y < std::max(0, cy - 135)) continue;
    for (int c = 0; c < r.width / 8; ++c) {
      const uint16_t word = rw(ram, r.column_address + 2u * c);
      for (int row = 0; row < 16; ++row) {
        if (!(word >> row & 1)) continue;
        const int x = r.x + 8 * c, y = r.y + 8 * row;
        if (x < b.left + b.width && x + 16 > b.left && y < b.top + b.height && y + 16 > b.top) {
          out.push_back({i, c, row});
        }
      }
    }
  }
  return out;
}

// Every following run of either machine starts from `ram`.
void start_frame(Machines& m, const Bytes& ram) {
  m.start([ram](CpuState& c) {
    std::memcpy(g_ram, ram.data(), kWramSize);
    c.db = 0x80;
  });
}

// Runs a frame of the layer on both machines from `ram`; the outcome of
// the bodies.
MachineOutcome frame(Machines& m, const Bytes& ram) {
  start_frame(m, ram);
  return run_both(m, kFrame);
}

Bytes after_setup(Machines& m, const Layer& l) {
  m.start([l](CpuState& c) {
    g_ram[wram::Level_Number] = static_cast<uint8_t>(l.level);
    g_ram[wram::Level_Type] = 3;
    c.db = 0x80;
  });
  const MachineOutcome o = m.h.run(kSetup, long_call());
  EXPECT_TRUE(o.finished);
  return o.wram;
}

void place_frame(Bytes& r, const Cam& cam, int frame_no, int used) {
  sw(r, wram::Camera_X, cam.x);
  sw(r, wram::Camera_Y, cam.y);
  sw(r, wram::Camera_MinX, cam.min_x);
  sw(r, wram::FrameCounter, static_cast<uint16_t>(frame_no));
  sw(r, wram::OAM_WritePointer, static_cast<uint16_t>(0x0200 + 4 * used));
  for (int a = 0x0200; a < 0x0420; ++a) r[a] = 0xEE;
  for (int a = 0x0400; a < 0x0420; ++a) r[a] = 0;
  sw(r, kLightNext, 0);
  sw(r, kSoundCount, 0);
  sw(r, 0x052F, 0);
}

// The entries a frame wrote after the `used` ones before it.
std::multiset<Entry> written(const MachineOutcome& o, int used, int end) {
  std::multiset<Entry> out;
  for (int e = used; e < end; ++e) {
    const int hi = o.wram[0x0400 + e / 4] >> (2 * (e % 4)) & 3;
    EXPECT_EQ(hi >> 1, 1) << "size bit of entry " << e;
    out.insert({o.wram[0x0200 + 4 * e], hi & 1, o.wram[0x0201 + 4 * e]});
  }
  return out;
}

// The scrolling level after the layer's set-up, with its machines; each
// frame starts from a copy of the work RAM the set-up left.
struct SetUpLevel {
  // That copy with the camera's and the frame's words.
  Bytes frame_ram(const Cam& cam, int frame_no, int used) const {
    Bytes r = ram;
    place_frame(r, cam, frame_no, used);
    return r;
  }

  const Layer l = scrolling_level();
  Machines m{l};
  const Bytes ram = after_setup(m, l);
};

// The box's words: its left edge, top, width and height at DP $C5 to $CB.
void place_box(Bytes& r, const Box& box) {
  sw(r, 0x00C5, box.left);
  sw(r, 0x00C7, box.top);
  sw(r, 0x00C9, box.width);
  sw(r, 0x00CB, box.height);
}

// Frame f of the sweep: the camera's words and the box's. The box walks
// right along the groups and up and down across the rows; its top goes above
// the screen's top edge now and then.
Box place_sweep_frame(Bytes& ram, const Cam& cam, int f) {
  place_frame(ram, cam, f, 0);
  const Box box{static_cast<uint16_t>(0x30 + 5 * f), static_cast<uint16_t>(0x70 + (f * 7) % 0x60), 20, 30};
  place_box(ram, box);
  return box;
}

void check_tiles(const MachineOutcome& o, int used, int end) {
  for (int e = used; e < end; ++e) {
    EXPECT_EQ(o.wram[0x0202 + 4 * e] & 0x11, 0) << "tile of entry " << e;
    EXPECT_EQ(o.wram[0x0203 + 4 * e], 0x71) << "attribute of entry " << e;
  }
}

TEST_F(SpriteLayerFrame, TwoHundredFramesOfScrollingDrawTheViewsCells) {
  const Layer l = scrolling_level();
  const Model model(l);
  Machines m(l);
  Bytes ram = after_setup(m, l);
  for (int f = 0; f < 200; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const Cam cam{static_cast<uint16_t>(0x40 + 9 * f), static_cast<uint16_t>(0x0060 + (f % 40)), 0x0040};
    const int used = f % 7;
    place_frame(ram, cam, f, used);
    const MachineOutcome o = frame(m, ram);
    const std::multiset<Entry> want = expected_entries(model, o.wram, cam, 1, 0);
    const int end = (w(o, wram::OAM_WritePointer) - 0x0200) / 4;
    EXPECT_EQ(end - used, static_cast<int>(want.size()));
    EXPECT_EQ(written(o, used, end), want);
    check_tiles(o, used, end);
    ram = o.wram;
  }
}

TEST_F(SpriteLayerFrame, WidescreenWidensTheWalkAndTheDrawnColumns) {
  const Layer l = scrolling_level();
  const Model model(l);
  Widescreen ws(kQel1Aspect16x9);
  Machines m(l);
  Bytes ram = after_setup(m, l);
  size_t wide_only = 0;
  for (int f = 0; f < 120; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const Cam cam{static_cast<uint16_t>(0x40 + 13 * f), 0x0060, 0x0040};
    place_frame(ram, cam, f, 0);
    start_frame(m, ram);
    const MachineOutcome o = m.h.run(kFrame, long_call());
    ASSERT_TRUE(o.finished);
    const std::multiset<Entry> want = expected_entries(model, o.wram, cam, 1, 43);
    wide_only += want.size() - expected_entries(model, o.wram, cam, 1, 0).size();
    const int end = (w(o, wram::OAM_WritePointer) - 0x0200) / 4;
    if (want.size() < 128) {
      EXPECT_EQ(end, static_cast<int>(want.size()));
      EXPECT_EQ(written(o, 0, end), want);
    }
    ram = o.wram;
  }
  EXPECT_GT(wide_only, 0u);  // cells in the widened margins were drawn
}

TEST_F(SpriteLayerFrame, SweepingBoxClearsExactlyTheTouchedCellsWithTheirEffects) {
  const Layer l = scrolling_level();
  const Model model(l);
  Machines m(l);
  Bytes ram = after_setup(m, l);
  int collected = 0;
  for (int f = 0; f < 200; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const Cam cam{static_cast<uint16_t>(0x40 + 5 * f), 0x00A0, 0x0040};
    const Box box = place_sweep_frame(ram, cam, f);
    sw(ram, wram::Player_BananaCount, 500);
    const std::vector<Touch> want = touched(model, ram, cam, 1, box);
    const MachineOutcome o = frame(m, ram);
    Bytes expect = ram;
    int above = 0;
    std::multiset<std::pair<int, int>> actors;
    for (const Touch& t : want) {
      const uint32_t a = model.records[t.record].column_address + 2u * static_cast<uint32_t>(t.column);
      sw(expect, a, static_cast<uint16_t>(rw(expect, a) & ~(1u << t.row)));
      const Record& r = model.records[t.record];
      const int sx = r.x + 8 * t.column + cam.min_x - cam.x, sy = r.y + 8 * t.row - (cam.y & 0x3FFF);
      if (sy < 0) {
        ++above;
      } else {
        actors.insert({sx << 8, sy << 8});
      }
    }
    for (uint32_t a = 0xD000; a < 0xD000 + 2 * model.columns.size(); a += 2) {
      EXPECT_EQ(w(o, a), rw(expect, a)) << "column word at " << std::hex << a;
    }
    // One spawn and one sound per banana; the ones above the screen counted.
    EXPECT_EQ(w(o, kLightNext), 2 * want.size());
    EXPECT_EQ(w(o, kSoundCount), 2 * want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(w(o, kSoundLog + 2 * static_cast<uint16_t>(k)), 0x21);
    EXPECT_EQ(w(o, wram::Player_BananaCount), 500 + above);
    EXPECT_EQ(w(o, 0x052F), want.empty() ? 0 : 60);
    std::multiset<std::pair<int, int>> flying;
    for (size_t k = 0; k < want.size(); ++k) {
      const uint16_t slot = static_cast<uint16_t>(0x34 + 2 * k);
      if (w(o, 0x0D45 + slot) == 0) continue;
      EXPECT_EQ(w(o, 0x0D45 + slot), kLightType);
      const uint16_t xp = w(o, 0x0B19 + slot), yp = w(o, 0x0BC1 + slot);
      flying.insert({xp, yp});
      EXPECT_EQ(w(o, 0x1375 + slot), static_cast<uint16_t>(-(xp >> 5)));
      EXPECT_EQ(w(o, 0x13E9 + slot), static_cast<uint16_t>(-(yp >> 5)));
    }
    EXPECT_EQ(flying, actors);
    collected += static_cast<int>(want.size());
    ram = o.wram;
  }
  EXPECT_GT(collected, 40);
}

TEST_F(SpriteLayerFrame, PendingLifeIsGrantedAndTheLayerStillDrawn) {
  SetUpLevel level;
  for (uint16_t slot : {0xFFFF, 0x8000, 0x0000, 0x0012}) {
    SCOPED_TRACE(slot);
    Bytes r = level.frame_ram({0x40, 0x60, 0x40}, 0, 0);
    sw(r, 0x1E25, slot);
    const MachineOutcome o = frame(level.m, r);
    const bool pending = slot & 0x8000;
    EXPECT_EQ(w(o, kLivesCalls), pending ? 1 : 0);
    EXPECT_EQ(w(o, 0x1E25), pending ? kLivesSlot : slot);
    EXPECT_GT(w(o, wram::OAM_WritePointer), 0x0200);
    EXPECT_EQ(w(o, 0x00BE), 0);
    EXPECT_EQ(w(o, 0x00C0), 0x60);
  }
}

TEST_F(SpriteLayerFrame, CameraWordsFromTheCamera) {
  SetUpLevel level;
  const MachineOutcome o = frame(level.m, level.frame_ram({0x0140, 0x4010, 0x0040}, 0, 0));
  EXPECT_EQ(w(o, 0x00BE), 0x0100);
  EXPECT_EQ(w(o, 0x00C0), 0x0010);
}

TEST_F(SpriteLayerFrame, FullTableOnEntryWritesAndTestsNothing) {
  SetUpLevel level;
  Bytes r = level.frame_ram({0x40, 0x60, 0x40}, 0, 128);
  place_box(r, {0x60, 0x80, 0x100, 0x40});
  const MachineOutcome o = frame(level.m, r);
  EXPECT_EQ(w(o, wram::OAM_WritePointer), 0x0400);
  EXPECT_EQ(w(o, kLightNext), 0);
  for (int a = 0x0200; a < 0x0400; ++a) ASSERT_EQ(o.wram[a], 0xEE) << a;
}

TEST_F(SpriteLayerFrame, TableFilledDuringTheWalkStopsDrawingButNotTesting) {
  SetUpLevel level;
  Bytes r = level.frame_ram({0x40, 0x60, 0x40}, 0, 120);
  place_box(r, {0x00D0, 0x80, 0x20, 0x40});
  const MachineOutcome o = frame(level.m, r);
  EXPECT_EQ(w(o, wram::OAM_WritePointer), 0x0400);
  EXPECT_EQ(o.wram[0x0400 + 31], 0xAA);  // the last group's four large, on-screen entries
  EXPECT_GT(w(o, kLightNext), 0);
}

TEST_F(SpriteLayerFrame, KindMaskChoosesTheRecordsDrawn) {
  SetUpLevel level;
  for (uint16_t mask : {0, 3}) {
    Bytes r = level.frame_ram({0x200, 0x60, 0x40}, 0, 0);
    sw(r, 0x00C4, mask);
    const MachineOutcome o = frame(level.m, r);
    const std::multiset<Entry> want = expected_entries(Model(level.l), o.wram, {0x200, 0x60, 0x40}, mask, 0);
    EXPECT_EQ(w(o, wram::OAM_WritePointer), 0x0200 + 4 * want.size());
    if (mask == 3) {
      EXPECT_GT(want.size(), expected_entries(Model(level.l), o.wram, {0x200, 0x60, 0x40}, 1, 0).size());
    }
  }
}

TEST_F(SpriteLayerFrame, EmptyLevelWalksNothing) {
  Layer l = scrolling_level();
  l.groups.clear();
  Machines m(l);
  Bytes ram = after_setup(m, l);
  place_frame(ram, {0x300, 0x60, 0x40}, 0, 5);
  const MachineOutcome o = frame(m, ram);
  EXPECT_EQ(w(o, wram::OAM_WritePointer), 0x0200 + 4 * 5);
  EXPECT_EQ(w(o, 0x00C2), 0);
}

TEST_F(SpriteLayerFrame, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  SetUpLevel level;
  Bytes r = level.frame_ram({0x140, 0x90, 0x40}, 3, 2);
  place_box(r, {0x170, 0x70, 0x30, 0x40});
  sw(r, 0x1E25, 0xFFFF);
  start_frame(level.m, r);
  expect_cuts(level.m, kFrame, kCallKindJsl, 570);
}

// The sweeping box with the sound start itself in place of its stub (its
// listing over the stub's entry; the handshake below it logs its command
// word where the sound stub logged): each banana's sound $21 goes out on
// channel 5, or 4 in level type 5, and leaves the effect in DP $F5; the
// walk goes on with the registers the start keeps. The light-object spawn
// stays a stub (a template run of the actor system).
TEST_F(SpriteLayerFrame, SweepingBoxWithTheRealSoundStart) {
  const Layer l = scrolling_level();
  const Model model(l);
  Machines m(l, [](DiffHarness& d) {
    d.place(qel_listing::sound_driver_sfx);
    d.place("org $8A:B1AA\n PHP; PHA; PHX; TXA; LDX $1F30; STA $1F32,X; INX; INX; STX $1F30; PLX; PLA; PLP\n" +
            qel_test::kSoundCommandWork + "\n RTL\n");
  });
  qel_test::add_routines(m.h, qel_test::kSoundStartRoutines);
  Bytes ram = after_setup(m, l);
  int collected = 0;
  for (int f = 0; f < 80; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const Cam cam{static_cast<uint16_t>(0x40 + 5 * f), 0x00A0, 0x0040};
    const Box box = place_sweep_frame(ram, cam, f);
    const uint16_t level_type = (f & 1) ? 5 : 3;
    sw(ram, wram::Level_Type, level_type);
    const std::vector<Touch> want = touched(model, ram, cam, 1, box);
    Bytes expect = ram;
    for (const Touch& t : want) {
      const uint32_t a = model.records[t.record].column_address + 2u * static_cast<uint32_t>(t.column);
      sw(expect, a, static_cast<uint16_t>(rw(expect, a) & ~(1u << t.row)));
    }
    const MachineOutcome o = frame(m, ram);
    for (uint32_t a = 0xD000; a < 0xD000 + 2 * model.columns.size(); a += 2) {
      EXPECT_EQ(w(o, a), rw(expect, a)) << "column word at " << std::hex << a;
    }
    EXPECT_EQ(w(o, kSoundCount), 2 * want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(w(o, kSoundLog + 2 * static_cast<uint16_t>(k)),
                qel_test::sound_channel(0xBFFB09, level_type) << 8 | 0x21);
    }
    if (!want.empty()) {
      EXPECT_EQ(w(o, 0x00F5), 0x0021);
    }
    collected += static_cast<int>(want.size());
    ram = o.wram;
  }
  EXPECT_GT(collected, 10);
}

}  // namespace

namespace {

TEST_F(SpriteLayerFrame, OneFrameFromThePatternChangesOnlyItsStatedWords) {
  const Layer l = scrolling_level();
  const Model model(l);
  Machines m(l);
  // The set-up from the pattern, so that the frame starts from it too.
  m.start([l](CpuState& c) {
    qel_test::set_wram16(0x7E0000u + wram::Level_Number, static_cast<uint16_t>(l.level));
    qel_test::set_wram16(0x7E0000u + wram::Level_Type, 3);
    c.db = 0x80;
  });
  RunOptions options = long_call();
  options.patterned = true;
  const MachineOutcome s = m.h.run(kSetup, options);
  ASSERT_TRUE(s.finished);
  // The first frame of the sweep that both draws and collects.
  Bytes ram;
  for (int f = 0; f < 200; ++f) {
    ram = s.wram;
    const Cam cam{static_cast<uint16_t>(0x40 + 5 * f), 0x00A0, 0x0040};
    const Box box = place_sweep_frame(ram, cam, f);
    if (!touched(model, ram, cam, 1, box).empty() && !expected_entries(model, ram, cam, 1, 0).empty()) break;
  }
  sw(ram, wram::Player_BananaCount, 500);
  sw(ram, 0x1E25, 0xFFFF);  // a pending life
  start_frame(m, ram);
  const MachineOutcome o = qel_test::run_both(m.plain, m.h, kFrame, options);
  EXPECT_GT(w(o, wram::OAM_WritePointer), 0x0200);
  EXPECT_GT(w(o, kLightNext), 0);
  // What the frame is stated to write: the camera words and the cursor
  // (DP $BE, $C0, $C2), `HUD_LivesCounterSlot`, the sprite table and
  // `OAM_WritePointer`, the touched column words, the light actors' fields
  // and `Sprite_NewSlot`, `Player_BananaCount` and `HUD_BananaCounterTimer`;
  // the stand-ins' records (lives, light spawns, sounds and "the number in
  // DP $F5"); the direct-page scratch of the frame, the drawer and the
  // collection test, DP $4C-$64; the WRAM data port.
  qel_test::DeclaredChanges d{
      .results = {qel_test::dp_cells(0xBE), qel_test::dp_cells(0xC0), qel_test::dp_cells(0xC2),
                  qel_test::wram_cells(0x1E25), qel_test::wram_cells(wram::OAM_WritePointer),
                  qel_test::wram_cells(0x0200, 0x0220),
                  qel_test::wram_cells(kColumns, 2 * static_cast<uint32_t>(model.columns.size())),
                  qel_test::wram_cells(wram::Sprite_NewSlot), qel_test::wram_cells(wram::Player_BananaCount),
                  qel_test::wram_cells(0x052F), qel_test::wram_cells(kLightNext), qel_test::wram_cells(kLivesCalls),
                  qel_test::wram_cells(kSoundCount, 2 + 2 * static_cast<uint32_t>(w(o, kSoundCount))),
                  qel_test::dp_cells(0xF5)},
      .scratch = {qel_test::dp_cells(0x4C, 0x19)},
      .io = {0x2180, 0x2181, 0x2182, 0x2183, 0x2184}};
  for (const uint16_t field : {wram::Sprite_Type, wram::Sprite_XPos, wram::Sprite_YPos, uint16_t{0x1375}, uint16_t{0x13E9}}) {
    d.results.push_back(qel_test::wram_cells(static_cast<uint32_t>(field + wram::kSpriteLightSlotFirst),
                                             wram::kSpriteLightSlotEnd - wram::kSpriteLightSlotFirst));
  }
  qel_test::expect_declared_changes(m.h, o, d);
}

}  // namespace
