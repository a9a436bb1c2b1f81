// The target loads of the screen-effect state machine and the two
// level-start fade set-ups: each writes the stated records (from the
// ROM colours, greys, halves or greys of halves), then the deltas of records
// 0-127 are recomputed and $1DF7 = $1DF5 = 32. The expected tables are built
// here from the stated formulas, the word reads that straddle two components
// included.
#include "game/fades/tests/flash_fades_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace flash_fades_test;

// The word at byte 1 of a record (high byte of word 0, low byte of word 1)
// and at byte 5 (high byte of word 2, low byte of the next record's word 0).
uint16_t byte1(const Rec& r) { return static_cast<uint16_t>(r.w[0] >> 8 | (r.w[1] & 0xFF) << 8); }
uint16_t byte5(const Rec& r, const Rec& next) { return static_cast<uint16_t>(r.w[2] >> 8 | (next.w[0] & 0xFF) << 8); }

void rom_targets(Tables& t, const RomColours& c) {
  for (int i = 0; i < 32; ++i) t.tgt[i] = load(c.fade[i]);
}
void halve(Rec& r) {
  r.w[0] = static_cast<uint16_t>(r.w[0] >> 1 & 0x1F00);
  r.w[1] = static_cast<uint16_t>(r.w[1] >> 1 & 0x03E0);
  r.w[2] = static_cast<uint16_t>(r.w[2] >> 1 & 0x7C00);
}
unsigned grey_of_current(const Tables& t, int i) {
  const unsigned dp4c = byte1(t.cur[i]);
  const unsigned dp4e = t.cur[i].w[1] >> 5;
  const unsigned a = byte5(t.cur[i], t.cur[i + 1]) >> 2;
  return ((((a + dp4c + dp4e) & 0xFFFF) >> 2) + 6) & 0x1F;
}
unsigned grey_of_halves(const Tables& t, int i) {
  const unsigned dp4c = byte1(t.tgt[i]) >> 1 & 0x1F;
  const unsigned dp4e = t.tgt[i].w[1] >> 6;
  const unsigned a = byte5(t.tgt[i], t.tgt[i + 1]) >> 3;
  return ((((a + dp4c + dp4e) & 0xFFFF) >> 2) + 6) & 0x1F;
}

// What each routine leaves in the current and target tables.
using Model = std::function<void(Tables&, const RomColours&)>;

struct RoutineCase {
  const char* name;
  uint32_t entry;
  Model model;
};

const RoutineCase kRoutines[] = {
    {"ROM targets (request 0)", 0x80ABCF, [](Tables& t, const RomColours& c) { rom_targets(t, c); }},
    {"halved ROM targets (request 2)", 0x80AB92,
     [](Tables& t, const RomColours& c) {
       rom_targets(t, c);
       for (int i = 0; i < 32; ++i) halve(t.tgt[i]);
     }},
    {"grey of the ROM halves (request 3)", 0x80AB3A,
     [](Tables& t, const RomColours& c) {
       rom_targets(t, c);
       std::vector<unsigned> v(32);
       for (int i = 0; i < 32; ++i) v[i] = grey_of_halves(t, i);
       for (int i = 0; i < 32; ++i) t.tgt[i] = grey(v[i]);
     }},
    {"grey of the currents (request 3)", 0x80A9DF,
     [](Tables& t, const RomColours&) {
       for (int i = 0; i < 32; ++i) t.tgt[i] = grey(grey_of_current(t, i));
       t.tgt[16] = grey(24);
     }},
    {"grey 16 targets (request 4)", 0x80AAF9,
     [](Tables& t, const RomColours&) {
       for (int i = 0; i < 32; ++i) t.tgt[i] = grey(16);
       t.tgt[16] = grey(28);
     }},
    {"four ROM targets and record 38 (request 5)", 0x80AC0B,
     [](Tables& t, const RomColours& c) {
       for (int i = 0; i < 4; ++i) {
         const Rec l = load(c.four[i]);
         t.tgt[i] = {{static_cast<uint16_t>((t.tgt[i].w[0] & 0xFF) | l.w[0]), l.w[1], l.w[2]}};
       }
       t.tgt[38] = grey(28);
     }},
    {"level start: ROM colours and darker targets", 0x80AA42,
     [](Tables& t, const RomColours& c) {
       for (int i = 0; i < 128; ++i) {
         t.cur[i] = t.tgt[i] = load(c.fade[i]);
         if (i < 32) {
           halve(t.tgt[i]);
         } else {
           const unsigned r = red(c.fade[i]) / 2 + 5, g = green(c.fade[i]) / 2 + 5, b = blue(c.fade[i]) / 2 + 5;
           t.tgt[i] = load(rgb(r, g, b));
         }
       }
     }},
    {"level start: grey 16 currents", 0x80A992,
     [](Tables& t, const RomColours&) {
       for (int i = 0; i < 32; ++i) t.cur[i] = grey(16);
       t.cur[16] = t.tgt[16] = grey(28);
     }},
};

class FadeTargetsTest : public FadeRoutineTest {
 protected:
  Tables before;
  // Currents loaded from colours (fraction bits clear) in records 0-127,
  // anything elsewhere; targets anything; deltas a marker. The registers
  // start as `entry` leaves them, then DB = $7E and Y = $3333.
  void prepare(uint32_t seed, const std::function<void(Tables&)>& adjust = {},
               const qel_test::EntryState& entry = qel_test::kEntryStates[0]) {
    Lcg g{seed};
    for (int n = 0; n < kRecords; ++n) {
      before.cur[n] = n < 128 ? load(g.colour()) : Rec{{g.next(), g.next(), g.next()}};
      before.tgt[n] = n < 128 ? load(g.colour()) : Rec{{g.next(), g.next(), g.next()}};
    }
    if (adjust) adjust(before);
    h.on_start([this, &entry](CpuState& c) {
      entry.apply(c);
      put_tables(before);
      set16(wram::Screen_EffectParam7, 0);
      set16(wram::Screen_EffectTable5, 0);
      set16(0x004C, 0x4C4C);
      set16(0x004E, 0x4E4E);
      c.db = 0x7E;  // any bank: the routines set their own
      c.y = 0x3333;
    });
  }

  // Runs `entry` both ways and checks the tables against `model`, the deltas
  // of records 0-127 against the formula, and the stated end state.
  MachineOutcome check(uint32_t entry, const Model& model) {
    const MachineOutcome o = run_both(h, entry, jsl());
    Tables expected = before;
    model(expected, colours);
    for (int n = 0; n < kRecords; ++n) {
      SCOPED_TRACE(testing::Message() << "record " << n);
      EXPECT_EQ(current(o, n), expected.cur[n]);
      EXPECT_EQ(target(o, n), expected.tgt[n]);
      Rec d = kDeltaMarker;
      if (n < 128) {
        for (int k = 0; k < 3; ++k) d.w[k] = delta_of(expected.cur[n].w[k], expected.tgt[n].w[k]);
      }
      EXPECT_EQ(delta(o, n), d);
      if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(word(o, wram::Screen_EffectParam7), 0x0020);
    EXPECT_EQ(word(o, wram::Screen_EffectTable5), 0x0020);
    EXPECT_EQ(o.a, 0x0020);
    EXPECT_EQ(o.x, 0x0300);
    EXPECT_EQ(o.db, 0x80);
    return o;
  }
};

// What a routine writes: the records its table row names, the deltas of
// records 0-127 and the fade pair $1DF7/$1DF5 (through CODE_80AC54), and
// for the two greys DP $4C and $4E, which "hold the last record's
// intermediate values".
qel_test::DeclaredChanges declared(uint32_t entry) {
  using qel_test::wram_cells;
  const auto records = [](uint32_t table, int first, int count) { return wram_cells(table + 6u * first, 6u * count); };
  qel_test::DeclaredChanges d{.results = {records(wram::Fade_DeltaColours, 0, 128), wram_cells(wram::Screen_EffectParam7),
                                          wram_cells(wram::Screen_EffectTable5)}};
  switch (entry) {
    case 0x80AA42:  // currents and targets 0-127
      d.results.push_back(records(wram::Fade_CurrentColours, 0, 128));
      d.results.push_back(records(wram::Fade_TargetColours, 0, 128));
      break;
    case 0x80A992:  // currents 0-31, current and target 16
      d.results.push_back(records(wram::Fade_CurrentColours, 0, 32));
      d.results.push_back(records(wram::Fade_TargetColours, 16, 1));
      break;
    case 0x80AC0B:  // targets 0-3 and 38
      d.results.push_back(records(wram::Fade_TargetColours, 0, 4));
      d.results.push_back(records(wram::Fade_TargetColours, 38, 1));
      break;
    default:  // targets 0-31
      d.results.push_back(records(wram::Fade_TargetColours, 0, 32));
  }
  if (entry == 0x80AB3A || entry == 0x80A9DF) d.scratch = {qel_test::dp_cells(0x4C, 4)};
  return d;
}

TEST_F(FadeTargetsTest, EachRoutineWritesItsRecordsThenTheDeltas) {
  qel_test::each_case_and_entry_state(kRoutines, [&](const RoutineCase& r, const qel_test::EntryState& e) {
    prepare(r.entry, {}, e);
    check(r.entry, r.model);
    // From the pattern only what the routine writes changes.
    if (&e == &qel_test::kEntryStates[0]) qel_test::expect_declared_changes(h, r.entry, declared(r.entry), jsl());
  });
}

// The shared load, entered by JSR with DB = $B9 as its callers leave it:
// targets 0-31 only, X = $00C0, Y = $0040, DB and the stack as on entry.
TEST_F(FadeTargetsTest, SharedLoadWritesThirtyTwoTargetsOnly) {
  prepare(3);
  h.on_start([this](CpuState& c) {
    put_tables(before, false);
    c.db = 0xB9;
  });
  const MachineOutcome o = run_both(h, 0x80ABDA);
  for (int n = 0; n < kRecords; ++n) {
    EXPECT_EQ(target(o, n), n < 32 ? load(colours.fade[n]) : before.tgt[n]) << n;
    EXPECT_EQ(current(o, n), before.cur[n]) << n;
  }
  EXPECT_EQ(o.x, 0x00C0);
  EXPECT_EQ(o.y, 0x0040);
  EXPECT_EQ(o.db, 0xB9);
  EXPECT_EQ(o.s, 0x01FF);
}

// The stated greys: black currents give grey 6, white ones grey 29 (record
// 16 is grey 24 either way); the grey of the halves lies between 6 and 17.
TEST_F(FadeTargetsTest, GreysOfBlackAndWhite) {
  for (const uint16_t colour : {uint16_t{0x0000}, uint16_t{0x7FFF}}) {
    SCOPED_TRACE(colour);
    prepare(11, [colour](Tables& t) {
      for (int n = 0; n < 128; ++n) t.cur[n] = load(colour);
    });
    const MachineOutcome o = check(0x80A9DF, kRoutines[3].model);
    for (int n = 0; n < 32; ++n) EXPECT_EQ(target(o, n), grey(n == 16 ? 24 : colour ? 29 : 6)) << n;
  }
  prepare(12);
  const MachineOutcome o = check(0x80AB3A, kRoutines[2].model);
  for (int n = 0; n < 32; ++n) {
    const uint16_t c = colours.fade[n];
    const unsigned v = (red(c) / 2 + green(c) / 2 + blue(c) / 2) / 4 + 6;
    EXPECT_EQ(target(o, n), grey(v)) << n;
  }
  EXPECT_EQ(target(o, 0), grey(6));   // black
  EXPECT_EQ(target(o, 1), grey(17));  // white: 15 + 15 + 15 = 45, / 4 = 11, + 6
}

// Halving rounds down: white becomes (15, 15, 15). The level-start targets:
// black stays black in records 0-31 and becomes (5, 5, 5) in 32-127; white
// becomes (15, 15, 15) and (20, 20, 20).
TEST_F(FadeTargetsTest, HalvesRoundDownAndLevelStartRaisesTheUpperRecords) {
  prepare(21);
  const MachineOutcome halves = check(0x80AB92, kRoutines[1].model);
  EXPECT_EQ(target(halves, 1), load(rgb(15, 15, 15)));
  EXPECT_EQ(target(halves, 5), load(rgb(1, 8, 13)));  // (3, 17, 26)

  colours.fade[40] = 0x0000;
  colours.fade[41] = 0x7FFF;
  h.rom().put16(0xB99B1C + 80, 0x0000);
  h.rom().put16(0xB99B1C + 82, 0x7FFF);
  prepare(22);
  const MachineOutcome o = check(0x80AA42, kRoutines[6].model);
  EXPECT_EQ(target(o, 0), load(0x0000));
  EXPECT_EQ(target(o, 1), load(rgb(15, 15, 15)));
  EXPECT_EQ(target(o, 40), load(rgb(5, 5, 5)));
  EXPECT_EQ(target(o, 41), load(rgb(20, 20, 20)));
  EXPECT_EQ(current(o, 41), load(0x7FFF));
}

// Bits that the straddling reads take from the next record: a fraction in
// target record 32 reaches the grey of record 31 (bits 3 and 4 of v), one in
// current record 32 reaches bit 4 of the current grey of record 31; and the
// four-colour load keeps the fraction of target word 0, which makes the red
// deltas larger than for a clean load.
TEST_F(FadeTargetsTest, NeighbouringBytesAndKeptFractions) {
  prepare(31, [](Tables& t) {
    t.tgt[32].w[0] = static_cast<uint16_t>((t.tgt[32].w[0] & 0xFF00) | 0x03);
    t.cur[32].w[0] = static_cast<uint16_t>((t.cur[32].w[0] & 0xFF00) | 0x01);
    for (int n = 0; n < 4; ++n) t.tgt[n].w[0] = static_cast<uint16_t>((t.tgt[n].w[0] & 0xFF00) | 0xF0);
  });
  const MachineOutcome halves = check(0x80AB3A, kRoutines[2].model);
  const uint16_t c31 = colours.fade[31];
  const unsigned clean = (red(c31) / 2 + green(c31) / 2 + blue(c31) / 2) / 4 + 6;
  EXPECT_NE(target(halves, 31), grey(clean));
  const MachineOutcome greys = check(0x80A9DF, kRoutines[3].model);
  const Rec& r31 = before.cur[31];
  const unsigned clean_grey = ((r31.w[0] >> 8) + (r31.w[1] >> 5) + (r31.w[2] >> 10)) / 4 + 6;
  EXPECT_EQ(target(greys, 31), grey((clean_grey ^ 0x10) & 0x1F));  // bit 0 of the next byte reaches bit 4
  const MachineOutcome four = check(0x80AC0B, kRoutines[5].model);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(target(four, n).w[0] & 0xFF, 0xF0) << n;
    const int clean_delta = static_cast<int16_t>(delta_of(before.cur[n].w[0], load(colours.four[n]).w[0]));
    const int kept = static_cast<int16_t>(delta(four, n).w[0]);
    EXPECT_GE(kept - clean_delta, 7) << n;
    EXPECT_LE(kept - clean_delta, 8) << n;
  }
}

// A frame deadline anywhere in a target load ends as the whole run.
TEST_F(FadeTargetsTest, DeadlinesEndAsTheWholeRun) {
  for (const uint32_t entry : {0x80ABCFu, 0x80AA42u, 0x80A9DFu, 0x80AC0Bu}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    prepare(entry);
    const auto yields = expect_same_when_cut(h, entry, {0, 300, 4000, 30000}, jsl());
    EXPECT_EQ(yields[0], entry);
  }
}

}  // namespace
