// Sprite palette holds: the hold of every slot in use, the release of the
// mask's slots, and the queuing of one upload per held line.
#include "game/fades/tests/fades_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace fades_test;

// All three routines are called with JSL below, and each takes its state from work RAM that the
// set-up writes, not from register arguments.
constexpr uint32_t kQueue = 0xB6B092, kRelease = 0xB6B0D0, kHold = 0xB6B0E8;

// Slot k is ids[k] with counts[k]. An id of 0 marks a slot not in use, whatever its count says.
// Short brace lists leave the remaining slots at 0.
struct Slots {
  uint16_t ids[8];
  uint16_t counts[8];
};

// Writes all eight words of both tables, so nothing of the entry state's fill remains in them.
void put_slots(const Slots& s) {
  for (int k = 0; k < 8; ++k) {
    put_word(0x7E0000 + wram::Sprite_PaletteIds + 2 * k, s.ids[k]);
    put_word(0x7E0000 + wram::Sprite_PaletteCounts + 2 * k, s.counts[k]);
  }
}

class PaletteHolds : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_fades(h);
  }
};

TEST_F(PaletteHolds, HoldTakesAReferenceOnEverySlotInUse) {
  struct Case {
    const char* name;
    Slots before;
    // The mask expected afterwards: slot k is bit 8 + k and the low byte is 0. Slots 0, 4, 5 and 7
    // give $0100 + $1000 + $2000 + $8000 = $B100.
    uint16_t mask;
  };
  // The id alone decides. In the third case slot 6 has count 9 but id 0, so it gets no mask bit
  // and keeps its 9; in the last, slot 3 has count 0 but an id, so it is held and goes to 1.
  const Case cases[] = {
      {"none in use", {{0}, {0}}, 0x0000},
      {"all in use", {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 1, 1, 1, 1, 1, 1}}, 0xFF00},
      {"slots 0, 4, 5 and 7", {{0x81CC, 0, 0, 0, 0x8200, 0x8300, 0, 0x8400}, {2, 0, 0, 0, 1, 0, 9, 3}}, 0xB100},
      {"slot 3 with count 0", {{0, 0, 0, 0x9000, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}, 0x0800},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [&c](CpuState&) {
      put_slots(c.before);
      put_word(0x7E0000 + wram::Fade_SpritePaletteMask, 0x00FF);  // the low byte is rewritten as 0
    }));
    const MachineOutcome o = run_both(h, kHold, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), c.mask);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(word(o, wram::Sprite_PaletteIds + 2 * k), c.before.ids[k]);
      EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 2 * k), c.before.counts[k] + (c.before.ids[k] != 0 ? 1 : 0));
    }
    // From the pattern: the counts, the mask and DP $4C, "the mask being
    // built".
    if (&e == &qel_test::kEntryStates[0]) {
      // The ids are not declared, so a hold that wrote to them would fail here.
      qel_test::expect_declared_changes(h, kHold,
                                        {.results = {qel_test::wram_cells(wram::Sprite_PaletteCounts, 16),
                                                     qel_test::wram_cells(wram::Fade_SpritePaletteMask)},
                                         .scratch = {qel_test::dp_cells(0x4C)}},
                                        {.call_kind = kCallKindJsl});
    }
  });
}

TEST_F(PaletteHolds, ReleaseDropsTheMasksReferencesAndFreesAtZero) {
  struct Case {
    const char* name;
    // Input only, with the same layout as the mask a hold builds: bit 8 + k releases slot k, and
    // the low byte selects nothing.
    uint16_t mask;
    Slots before, after;
  };
  // The id is cleared only when the decrement lands exactly on 0. A count of 0 goes to $FFFF
  // instead, so that slot keeps its id. In the last case $4200 is bits 9 and 14: slot 1 drops from
  // 1 to 0 and is freed, slot 6 drops from 2 to 1 and stays, and slot 2 keeps its count of 5.
  const Case cases[] = {
      {"empty mask changes nothing", 0x00FF, {{1, 2}, {1, 1}}, {{1, 2}, {1, 1}}},
      {"count to 0 frees the slot", 0x0100, {{0x8200}, {1}}, {{0}, {0}}},
      {"other owners keep it", 0x0100, {{0x8200}, {3}}, {{0x8200}, {2}}},
      {"count 0 wraps and keeps the id", 0x8000, {{0, 0, 0, 0, 0, 0, 0, 0x8400}, {0}}, {{0, 0, 0, 0, 0, 0, 0, 0x8400}, {0, 0, 0, 0, 0, 0, 0, 0xFFFF}}},
      {"slots 1 and 6", 0x4200, {{0, 0x8100, 0, 0, 0, 0, 0x8600, 0}, {0, 1, 5, 0, 0, 0, 2, 0}}, {{0, 0, 0, 0, 0, 0, 0x8600, 0}, {0, 0, 5, 0, 0, 0, 1, 0}}},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [&c](CpuState&) {
      put_slots(c.before);
      put_word(0x7E0000 + wram::Fade_SpritePaletteMask, c.mask);
    }));
    const MachineOutcome o = run_both(h, kRelease, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), c.mask);  // the mask stays
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(word(o, wram::Sprite_PaletteIds + 2 * k), c.after.ids[k]);
      EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 2 * k), c.after.counts[k]);
    }
    // From the pattern only the counts and the ids change.
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::expect_declared_changes(h, kRelease,
                                        {.results = {qel_test::wram_cells(wram::Sprite_PaletteCounts, 16),
                                                     qel_test::wram_cells(wram::Sprite_PaletteIds, 16)}},
                                        {.call_kind = kCallKindJsl});
    }
  });
}

TEST_F(PaletteHolds, QueueAppendsOneUploadPerHeldLine) {
  struct Case {
    const char* name;
    // The write and read indexes count entries of four bytes, not bytes, and run from 0 to 15.
    uint16_t mask, write, read;
    std::vector<int> lines;  // in queue order
  };
  // The queue does not check for room. In the last case four lines appended from index 14 fill
  // entries 14, 15, 0 and 1 and leave the write index at 2, past the read index, which stays at
  // 15.
  const Case cases[] = {
      {"no held line", 0x00FF, 6, 2, {}},
      {"lines 0 and 7", 0x8100, 0, 0, {0, 7}},
      {"all lines wrap the ring", 0xFF00, 12, 12, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"over the read index", 0x3C00, 14, 15, {2, 3, 4, 5}},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [&c](CpuState&) {
      put_word(0x7E0000 + wram::Fade_SpritePaletteMask, c.mask);
      put_word(0x7E0000 + wram::Palette_QueueWrite, c.write);
      put_word(0x7E0000 + wram::Palette_QueueRead, c.read);
      // Marks the first word of each entry with a value that no appended entry has there, since
      // those run from $00E2 to $01C2.
      for (int n = 0; n < 16; ++n) put_word(0x7E0000 + wram::Palette_UploadQueue + 4 * n, 0xEEEE);
    }));
    const MachineOutcome o = run_both(h, kQueue, {.call_kind = kCallKindJsl});
    // Follows the write index through the expected appends. In the wrapping case it goes from 12
    // over 15 to 0 and ends at 4.
    uint16_t n = c.write;
    for (const int k : c.lines) {
      SCOPED_TRACE(k);
      EXPECT_EQ(word(o, wram::Palette_UploadQueue + 4 * n), 0x00E2 + 32 * k);  // colour 1 of line k, packed
      EXPECT_EQ(word(o, wram::Palette_UploadQueue + 4 * n + 2), (0x81 + 16 * k) << 8 | 0x7F);
      n = (n + 1) % 16;
    }
    EXPECT_EQ(word(o, wram::Palette_QueueWrite), n);
    EXPECT_EQ(word(o, wram::Palette_QueueRead), c.read);
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), c.mask);
    // Entries past the appended ones are untouched.
    if (c.lines.size() < 16) {
      EXPECT_EQ(word(o, wram::Palette_UploadQueue + 4 * n), 0xEEEE);
    }
    // From the pattern: the entries, the write index and DP $76, "the mask
    // being shifted".
    if (&e == &qel_test::kEntryStates[0]) {
      // The whole 64-byte ring is declared because an append can land on any entry. The read index
      // and the held mask are left out, so they must not change.
      qel_test::expect_declared_changes(h, kQueue,
                                        {.results = {qel_test::wram_cells(wram::Palette_UploadQueue, 64),
                                                     qel_test::wram_cells(wram::Palette_QueueWrite)},
                                         .scratch = {qel_test::dp_cells(0x76)}},
                                        {.call_kind = kCallKindJsl});
    }
  });
}

TEST_F(PaletteHolds, DeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState&) {
    // The slots with an id are 0, 2, 4, 5 and 7, the same ones that $B500 selects, so one set-up
    // gives each of the three routines five slots or lines to work on.
    put_slots({{1, 0, 3, 0, 5, 6, 0, 8}, {1, 1, 1, 1, 1, 1, 1, 1}});
    put_word(0x7E0000 + wram::Fade_SpritePaletteMask, 0xB500);
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(80, 2400);
  for (const uint32_t entry : {kQueue, kRelease, kHold}) {
    SCOPED_TRACE(entry);
    // The first yield must carry the routine's own entry address.
    EXPECT_EQ(expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl}).front(), entry);
  }
}

}  // namespace
