// The scripted palette flash sequencer: the storm mode's flash frames, flash
// ends and sounds from the schedules, the stepped fade's four phases, and
// the two level-start pre-runs. The packing steps run through their bodies;
// the sprite palette hold and release and the two sound calls are logging
// stubs.
#include "game/fades/tests/flash_fades_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace flash_fades_test;

constexpr uint32_t kSequencer = 0x80B011;
constexpr uint32_t kSoundSchedule = 0x81907E;
constexpr uint32_t kFlashSchedule = 0x81917E;

// The colour of a flash: red and green halved, blue doubled up to 31.
uint16_t flashed(uint16_t c) { return rgb(red(c) / 2, green(c) / 2, std::min(2 * blue(c), 31u)); }

using qel_test::wram_cells;

// What the packing steps write: records 1-239 into words 1-239 of the
// packed image with the pack cursor and the upload request $1E01
// (CODE_81CF9F), or the colour words of the two per-line tables and the
// fade position $1DFF (CODE_81CFDF); both use DP $4C as scratch.
void add_packing_of_the_image(qel_test::DeclaredChanges& d) {
  d.results.push_back(wram_cells(wram::Fade_PackedColours + 2, 2 * 239));
  d.results.push_back(wram_cells(wram::Fade_PackCursor));
  d.results.push_back(wram_cells(wram::Screen_PalettePending));
  d.scratch = {qel_test::dp_cells(0x4C)};
}
void add_packing_of_the_lines(qel_test::DeclaredChanges& d) {
  for (int i = 0; i < 102; ++i) d.results.push_back(wram_cells(wram::Level_HdmaColourWords2 + 5u * i));
  for (int i = 0; i < 30; ++i) d.results.push_back(wram_cells(wram::Level_HdmaColourWords1 + 5u * i));
  d.results.push_back(wram_cells(wram::Fade_FlashPosition));
  d.scratch = {qel_test::dp_cells(0x4C)};
}

class FlashSequencerTest : public FadeRoutineTest {
 protected:
  std::vector<Rec> recs = std::vector<Rec>(kRecords), deltas = std::vector<Rec>(kRecords);

  // Both schedules cleared, then the given non-zero bytes.
  void schedules(std::initializer_list<int> flash_bytes, std::initializer_list<int> sound_bytes = {}) {
    for (uint32_t i = 0; i < 0x101; ++i) {
      h.rom().put8(kSoundSchedule + i, 0);
      h.rom().put8(kFlashSchedule + i, 0);
    }
    for (int b : flash_bytes) h.rom().put8(kFlashSchedule + b, 0x01);
    for (int b : sound_bytes) h.rom().put8(kSoundSchedule + b, 0x80);
  }

  struct Start {
    uint16_t frame = 0, state = 0, request = 0, song = 0, level_type = 0, target = 0, pos = 0;
  };
  void prepare(const Start& s, uint32_t seed = 1) {
    Lcg g{seed};
    for (int n = 0; n < kRecords; ++n) {
      recs[n] = {{g.next(), g.next(), g.next()}};
      deltas[n] = {{g.next(), g.next(), g.next()}};
    }
    h.on_start([this, s](CpuState& c) {
      for (int n = 0; n < kRecords; ++n) {
        set_rec(wram::Fade_CurrentColours, n, recs[n]);
        set_rec(wram::Fade_DeltaColours, n, deltas[n]);
      }
      for (uint32_t i = 0; i < 0x200; i += 2) qel_test::set_wram16(wram::Fade_PackedColours + i, 0xABAB);
      for (uint16_t i = 0x1B41; i < 0x1DF0; ++i) qel_test::set_wram8(0x7E0000u + i, 0xEE);
      set16(wram::FrameCounter, s.frame);
      set16(wram::Screen_EffectState, s.state);
      set16(wram::Screen_EffectRequested, s.request);
      set16(wram::Music_CurrentSong, s.song);
      set16(wram::Level_Type, s.level_type);
      set16(wram::Screen_EffectParamFD, s.target);
      set16(wram::Fade_FlashPosition, s.pos);
      set16(wram::Screen_PalettePending, 0x0010);
      set16(wram::Fade_PackCursor, 0x05A0);
      c.db = 0x7E;
    });
  }
  bool packed_untouched(const MachineOutcome& o) {
    for (uint32_t i = 0; i < 0x200; i += 2) {
      if (w7f(o, wram::Fade_PackedColours + i) != 0xABAB) return false;
    }
    return true;
  }
  bool lines_untouched(const MachineOutcome& o) {
    for (uint16_t i = 0x1B41; i < 0x1DF0; ++i) {
      if (o.wram[i] != 0xEE) return false;
    }
    return true;
  }
  bool currents_untouched(const MachineOutcome& o) {
    for (int n = 0; n < kRecords; ++n) {
      if (current(o, n) != recs[n]) return false;
    }
    return true;
  }
  // The stepped fade's eight phases, interpreted and as bodies; with the
  // image's phase table reversed, as bodies only.
  void stepped_phases(bool table_reversed);

  void expect_packed_from(const MachineOutcome& o, const std::vector<Rec>& r) {
    for (int n = 1; n < 240; ++n) ASSERT_EQ(w7f(o, wram::Fade_PackedColours + 2u * n), shown(r[n])) << n;
  }
};

// Storm mode, frame by frame kind: a flash frame rebuilds colours 1-111
// from the ROM base colours and lays the flash image over the channel-2
// table; the frame after the flash restores the channel-2 colours and
// repacks the current records, ending the storm mode only without bit 2 in
// the request; a frame with no flash around does nothing. Offsets are byte
// offsets: a byte at X + 1 makes X a flash frame; frame $100 looks back at
// offset 255, which reads the byte after the table.
TEST_F(FlashSequencerTest, StormFlashesAndFlashEnds) {
  enum Kind { kNothing, kFlash, kEnd };
  struct Case {
    const char* what;
    uint16_t frame;
    std::initializer_list<int> bytes;
    uint16_t request;
    Kind kind;
    bool storm_after;
  };
  const Case cases[] = {
      {"flash frame", 0x0040, {0x40}, 0x0004, kFlash, true},
      {"flash by the next byte", 0x0040, {0x41}, 0x0004, kFlash, true},
      {"flash on the frame's low byte", 0x0340, {0x40}, 0x0004, kFlash, true},
      {"flash end, storm goes on", 0x0041, {0x40}, 0x0004, kEnd, true},
      {"flash end, storm ends", 0x0041, {0x40}, 0x0000, kEnd, false},
      {"flash end looks at offset 255", 0x0100, {0x100}, 0x0001, kEnd, false},
      {"nothing", 0x0043, {0x40}, 0x0000, kNothing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    schedules(c.bytes);
    prepare({.frame = c.frame, .state = 0x0005, .request = c.request});
    const MachineOutcome o = run_both(h, kSequencer);
    EXPECT_EQ(o.db, 0x80);
    EXPECT_TRUE(currents_untouched(o));
    EXPECT_TRUE(logged(o).empty());
    EXPECT_EQ(word(o, wram::Screen_EffectState), c.storm_after ? 0x0005 : 0x0001);
    if (c.kind == kFlash) {
      EXPECT_EQ(w7f(o, wram::Fade_PackedColours), 0xABAB);
      for (int w = 1; w < 112; ++w) ASSERT_EQ(w7f(o, wram::Fade_PackedColours + 2u * w), flashed(colours.base[w])) << w;
      for (int w = 112; w < 256; ++w) ASSERT_EQ(w7f(o, wram::Fade_PackedColours + 2u * w), 0xABAB) << w;
      for (int i = 0; i < 321; ++i) ASSERT_EQ(o.wram[0x1B44 + i], colours.flash_hdma[i]) << i;
      EXPECT_EQ(o.wram[0x1B43], 0xEE);
      EXPECT_EQ(o.wram[0x1C85], 0xEE);
      EXPECT_EQ(word(o, wram::Screen_EffectRequested), c.request | 0x0200);
      EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0011);
    } else if (c.kind == kEnd) {
      for (int i = 0; i < 71; ++i) {
        ASSERT_EQ(word(o, static_cast<uint16_t>(0x1B44 + 5 * i)), colours.restore[i]) << i;
        ASSERT_EQ(o.wram[0x1B44 + 5 * i + 2], 0xEE) << i;
      }
      EXPECT_EQ(o.wram[0x1B44 + 5 * 71], 0xEE);
      expect_packed_from(o, recs);
      EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0011);
      EXPECT_EQ(word(o, wram::Screen_EffectRequested), c.request);
    } else {
      EXPECT_TRUE(packed_untouched(o));
      EXPECT_TRUE(lines_untouched(o));
      EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0010);
    }
    // From the pattern: a flash frame writes colours 1-111 of the packed
    // image, $1E01, the 321 bytes from $1B44 and the request $1DF3, with DP
    // $4C for "the low half of a flash colour"; a flash end the 71 restored
    // colour words, the repacking and the current state $1DF1.
    qel_test::DeclaredChanges d;
    if (c.kind == kFlash) {
      d = {.results = {wram_cells(wram::Fade_PackedColours + 2, 2 * 111), wram_cells(wram::Screen_PalettePending),
                       wram_cells(0x1B44, 321), wram_cells(wram::Screen_EffectRequested)},
           .scratch = {qel_test::dp_cells(0x4C)}};
    } else if (c.kind == kEnd) {
      add_packing_of_the_image(d);
      for (int i = 0; i < 71; ++i) d.results.push_back(wram_cells(wram::Level_HdmaColourWords2 + 5u * i));
      d.results.push_back(wram_cells(wram::Screen_EffectState));
    }
    qel_test::expect_declared_changes(h, kSequencer, d);
  }
}

// The sound schedule: odd frames only, at byte offset (frame / 2 - $20) AND
// $FF, while the pending song is 0 or $10; effect $3C, then $3D, before the
// flash work of the same frame.
TEST_F(FlashSequencerTest, StormSoundsFollowTheirSchedule) {
  struct Case {
    const char* what;
    uint16_t frame, song;
    int byte;
    bool sounds;
  };
  const Case cases[] = {
      {"odd frame", 0x0061, 0x0000, 0x10, true},     {"song $10", 0x0061, 0x0010, 0x10, true},
      {"other song", 0x0061, 0x0011, 0x10, false},   {"even frame", 0x0060, 0x0000, 0x10, false},
      {"next byte", 0x0061, 0x0000, 0x11, true},     {"wraps below 0", 0x0021, 0x0000, 0xF0, true},
      {"high frame", 0x0261, 0x0000, 0x10, true},    {"other offset", 0x0063, 0x0000, 0x10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    schedules({c.frame & 0xFF}, {c.byte});
    prepare({.frame = c.frame, .state = 0x0004, .request = 0x0004, .song = c.song});
    const MachineOutcome o = run_both(h, kSequencer);
    EXPECT_EQ(logged(o), c.sounds ? (std::vector<uint16_t>{0xFAF6, 0x003C, 0xFB27, 0x003D}) : std::vector<uint16_t>{});
    EXPECT_EQ(word(o, wram::Screen_EffectRequested), 0x0204);  // the flash ran too
  }
}

// Outside level type 0 nothing changes but DB; with the storm mode off and
// the position at its target no phase does anything.
TEST_F(FlashSequencerTest, IdleCases) {
  schedules({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, {0x00, 0x01, 0x02, 0x03});
  for (uint16_t frame = 0; frame < 8; ++frame) {
    for (const Start s : {Start{.frame = frame, .state = 0x0004, .level_type = 0x0001, .target = 0, .pos = 5},
                          Start{.frame = frame, .state = 0x0003, .target = 7, .pos = 7}}) {
      SCOPED_TRACE(testing::Message() << frame << " type " << s.level_type);
      prepare(s);
      const MachineOutcome o = run_both(h, kSequencer);
      EXPECT_EQ(o.db, 0x80);
      EXPECT_TRUE(packed_untouched(o));
      EXPECT_TRUE(lines_untouched(o));
      EXPECT_TRUE(currents_untouched(o));
      EXPECT_TRUE(logged(o).empty());
      EXPECT_EQ(word(o, wram::Fade_FlashPosition), s.pos);
      EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0010);
    }
  }
}

// The stepped fade by frame phase: 0 and 1 move the two halves of the
// current words (each word on its own, wrapping), adding the deltas when the
// target lies below the position and subtracting them otherwise; 2 packs
// records 1-239; 3 packs the per-line words and moves the position; 4-7 do
// nothing.
TEST_F(FlashSequencerTest, SteppedFadePhases) { stepped_phases(false); }

// The phase chooses its work by itself: with the eight words at
// $80:B0EC-$80:B0FB reversed (a body that read them would pack on phase 5
// and move the first half on phase 7), the bodies still do each phase's
// stated work. Only the bodies run: the interpreter reads the image.
TEST_F(FlashSequencerTest, SteppedFadePhasesWhateverTheImageHoldsAtTheTable) { stepped_phases(true); }

void FlashSequencerTest::stepped_phases(bool table_reversed) {
  schedules({});
  if (table_reversed) {
    constexpr uint32_t kTable = 0x80B0EC;
    uint8_t bytes[16];
    for (uint32_t i = 0; i < 16; ++i) bytes[i] = h.rom().get8(kTable + i);
    for (uint32_t i = 0; i < 16; ++i) h.rom().put8(kTable + i, bytes[14 - (i & ~1u) + (i & 1)]);
    ASSERT_NE(h.rom().get8(kTable), bytes[0]);
  }
  for (uint16_t frame = 0x0108; frame < 0x0110; ++frame) {
    for (const bool down : {true, false}) {
      const uint16_t phase = frame & 7;
      SCOPED_TRACE(testing::Message() << "phase " << phase << (down ? " down" : " up"));
      prepare({.frame = frame, .state = 0x0003, .target = static_cast<uint16_t>(down ? 0 : 0x20), .pos = 0x10},
              frame + down);
      const MachineOutcome o = table_reversed ? h.run(kSequencer) : run_both(h, kSequencer);
      ASSERT_TRUE(o.finished);
      for (int n = 0; n < kRecords; ++n) {
        Rec expected = recs[n];
        for (int k = 0; k < 3; ++k) {
          const int w = 3 * n + k;
          const bool moved = (phase == 0 && w < 558) || (phase == 1 && w >= 558);
          if (moved) expected.w[k] = static_cast<uint16_t>(down ? recs[n].w[k] + deltas[n].w[k] : recs[n].w[k] - deltas[n].w[k]);
        }
        ASSERT_EQ(current(o, n), expected) << n;
      }
      if (phase == 2) {
        expect_packed_from(o, recs);
        EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0011);
      } else {
        EXPECT_TRUE(packed_untouched(o));
        EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0010);
      }
      if (phase == 3) {
        for (int i = 0; i < 102; ++i) ASSERT_EQ(word(o, static_cast<uint16_t>(0x1B44 + 5 * i)), shown(recs[240 + i]));
        for (int i = 0; i < 30; ++i) ASSERT_EQ(word(o, static_cast<uint16_t>(0x1D54 + 5 * i)), shown(recs[342 + i]));
        EXPECT_EQ(word(o, wram::Fade_FlashPosition), down ? 0x000F : 0x0011);
      } else {
        EXPECT_TRUE(lines_untouched(o));
        EXPECT_EQ(word(o, wram::Fade_FlashPosition), 0x0010);
      }
      EXPECT_TRUE(logged(o).empty());
      // From the pattern only the phase's work changes: a half of the
      // current words, or what a packing step writes. (Body and interpreter
      // agree only on the image's own table.)
      if (down && !table_reversed) {
        qel_test::DeclaredChanges d;
        if (phase == 0) d.results = {wram_cells(wram::Fade_CurrentColours, 0x45C)};
        if (phase == 1) d.results = {wram_cells(wram::Fade_CurrentColours + 0x45C, 0x45C)};
        if (phase == 2) add_packing_of_the_image(d);
        if (phase == 3) add_packing_of_the_lines(d);
        qel_test::expect_declared_changes(h, kSequencer, d);
      }
    }
  }
}

// The pre-runs: the slots held first, the fade aimed at 0 and run for 256
// frames (32 steps from position 32, the currents landing exactly on their
// targets, the holds released once, at arrival), the frame counter 0 again
// and the final state in $1DF1, $1DF3 and A. Body and interpreter agree
// over the whole run.
TEST_F(FlashSequencerTest, PreRunsApplyAWholeFade) {
  schedules({0x10}, {0x20});
  for (const auto& [entry, state] : {std::pair{0x80AF2Fu, uint16_t{2}}, std::pair{0x80AF53u, uint16_t{7}}}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    Lcg g{entry};
    std::vector<Rec> start(kRecords), goal(kRecords);
    for (int n = 0; n < kRecords; ++n) {
      start[n] = load(g.colour());
      goal[n] = load(g.colour());
    }
    h.on_start([&](CpuState& c) {
      for (int n = 0; n < kRecords; ++n) {
        set_rec(wram::Fade_CurrentColours, n, start[n]);
        set_rec(wram::Fade_TargetColours, n, goal[n]);
        Rec d;
        for (int k = 0; k < 3; ++k) d.w[k] = delta_of(start[n].w[k], goal[n].w[k]);
        set_rec(wram::Fade_DeltaColours, n, d);
      }
      pre_run_start(c);
    });
    const MachineOutcome o = run_both(h, entry, jsl());
    for (int n = 0; n < kRecords; ++n) ASSERT_EQ(current(o, n), goal[n]) << n;
    expect_packed_from(o, goal);
    for (int i = 0; i < 102; ++i) ASSERT_EQ(word(o, static_cast<uint16_t>(0x1B44 + 5 * i)), shown(goal[240 + i]));
    EXPECT_EQ(word(o, wram::Fade_FlashPosition), 0);
    EXPECT_EQ(word(o, wram::Screen_EffectParamFD), 0);
    EXPECT_EQ(word(o, wram::FrameCounter), 0);
    EXPECT_EQ(word(o, wram::Screen_EffectState), state);
    EXPECT_EQ(word(o, wram::Screen_EffectRequested), state);
    EXPECT_EQ(o.a, state);
    EXPECT_EQ(o.db, 0x80);
    // The hold runs with the frame counter already cleared and the target
    // not yet; the release at the position's arrival.
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{0xB0E8, 0x0000, 0x0020, 0xB0D0, 0x0000}));
    // From the pattern a pre-run changes the current colours, what the
    // packing steps write, the target position $1DFD, the frame counter and
    // the two state words.
    if (entry == 0x80AF2Fu) {
      qel_test::DeclaredChanges d;
      add_packing_of_the_image(d);
      add_packing_of_the_lines(d);
      d.results.insert(d.results.end(), {wram_cells(wram::Fade_CurrentColours, 6 * kRecords),
                                         wram_cells(wram::Screen_EffectParamFD), wram_cells(wram::FrameCounter),
                                         wram_cells(wram::Screen_EffectState), wram_cells(wram::Screen_EffectRequested)});
      qel_test::expect_declared_changes(h, entry, d, jsl());
    }
  }
}

// A pre-run started in the storm mode runs 256 storm frames instead: the
// colours do not move.
TEST_F(FlashSequencerTest, PreRunInStormModeLeavesTheFade) {
  schedules({});
  prepare({.state = 0x0004, .request = 0x0004, .target = 0x20, .pos = 0x20});
  const MachineOutcome o = run_both(h, 0x80AF2F, jsl());
  EXPECT_TRUE(currents_untouched(o));
  EXPECT_EQ(word(o, wram::Fade_FlashPosition), 0x0020);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{0xB0E8, 0x0000, 0x0020}));
  EXPECT_EQ(word(o, wram::Screen_EffectState), 0x0002);
}

// Frame deadlines on a flash end (through the call at $80:B081) and on the
// packing phases (the calls at $80:B1A6 and $80:B1AB) end as the whole run.
TEST_F(FlashSequencerTest, DeadlinesEndAsTheWholeRun) {
  schedules({0x40});
  prepare({.frame = 0x0041, .state = 0x0004});
  expect_same_when_cut(h, kSequencer, {0, 300, 2000, 6000, 12000});
  for (const uint16_t frame : {0x0040, 0x0042, 0x0043}) {
    prepare({.frame = frame, .state = 0x0000, .target = 0, .pos = 1});
    expect_same_when_cut(h, kSequencer, {0, 200, 1500, 6000, 12000, 20000});
  }
  prepare({.target = 0, .pos = 0x20});
  expect_same_when_cut(h, 0x80AF2F, {0, 5000, 400000, 2000000}, {.call_kind = kCallKindJsl, .max_frames = 400});
}

// The Done-when chain of these routines, natively: a synthetic palette in
// all 372 records fades to black through the deltas of CODE_80AEF8 and the
// sequencer's steps, and back again; after every packing frame the packed
// image and the per-line colour words equal the colours computed here from
// the delta formula (start + step x trunc((target - start) / 32), 5-bit
// fields), and the ends are exactly black and exactly the palette.
TEST_F(FlashSequencerTest, PaletteFadeToBlackAndBackFrameByFrame) {
  schedules({});
  h.boot(kSequencer, kCallKindJsr);
  Lcg g{2024};
  std::vector<uint16_t> palette(kRecords);
  for (int n = 0; n < kRecords; ++n) palette[n] = n == 1 ? 0x7FFF : g.colour();
  for (int n = 0; n < kRecords; ++n) {
    set_rec(wram::Fade_CurrentColours, n, load(palette[n]));
    set_rec(wram::Fade_TargetColours, n, load(0));
  }
  set16(wram::Level_Type, 0);
  set16(wram::Screen_EffectState, 0x0001);
  set16(wram::Fade_PackCursor, 0x05A0);
  const uint16_t s0 = g_cpu.s;
  ASSERT_EQ(call_native(CODE_80AEF8_M0X0, 0x80AEF8, kCallKindJsl), 0u);
  ASSERT_EQ(g_cpu.s, s0);

  // The colour of record n after `steps` steps (0 = the palette).
  auto expected = [&](int n, int steps) {
    const Rec start = load(palette[n]);
    Rec r;
    for (int k = 0; k < 3; ++k) {
      const int d = static_cast<int16_t>(static_cast<uint16_t>(0 - start.w[k])) / 32;
      r.w[k] = static_cast<uint16_t>(start.w[k] + steps * d);
    }
    return shown(r);
  };

  int steps = 0;  // steps applied to the colours
  for (const uint16_t goal : {uint16_t{0x0000}, uint16_t{0x0020}}) {
    set16(wram::Screen_EffectParamFD, goal);
    const int direction = goal == 0 ? 1 : -1;
    int frames = 0;
    for (uint16_t frame = 0; live16(wram::Fade_FlashPosition) != goal; ++frame) {
      ASSERT_LT(++frames, 300) << "the fade does not arrive";
      set16(wram::FrameCounter, frame);
      set16(wram::Screen_PalettePending, 0);
      ASSERT_EQ(call_native(FX_ScriptedPaletteFlashSequencer_M0X0, kSequencer), 0u);
      ASSERT_EQ(g_cpu.s, s0);
      const int phase = frame & 7;
      if (phase == 1) steps += direction;
      if (phase == 2) {
        EXPECT_EQ(live16(wram::Screen_PalettePending), 1);
        for (int n = 1; n < 240; ++n) {
          ASSERT_EQ(qel_test::wram16(wram::Fade_PackedColours + 2u * n), expected(n, steps))
              << "frame " << frame << " record " << n;
        }
      }
      if (phase == 3) {
        for (int i = 0; i < 102; ++i) {
          ASSERT_EQ(live16(static_cast<uint16_t>(0x1B44 + 5 * i)), expected(240 + i, steps)) << "frame " << frame;
        }
        for (int i = 0; i < 30; ++i) {
          ASSERT_EQ(live16(static_cast<uint16_t>(0x1D54 + 5 * i)), expected(342 + i, steps)) << "frame " << frame;
        }
        EXPECT_EQ(live16(wram::Fade_FlashPosition), 0x20 - steps);
      }
    }
    EXPECT_EQ(frames, 32 * 8 - 4);  // the last step's position moves on phase 3
    for (int n = 1; n < 240; ++n) {
      ASSERT_EQ(qel_test::wram16(wram::Fade_PackedColours + 2u * n), goal == 0 ? 0 : palette[n]) << n;
    }
    for (int i = 0; i < 30; ++i) ASSERT_EQ(live16(static_cast<uint16_t>(0x1D54 + 5 * i)), goal == 0 ? 0 : palette[342 + i]);
  }
  // Two arrivals, two releases.
  EXPECT_EQ(live_log(), (std::vector<uint16_t>{0xB0D0, 0x0000, 0xB0D0, 0x0020}));
}

}  // namespace
