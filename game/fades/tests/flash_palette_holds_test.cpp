// The flash fades with the sprite palette hold and release themselves in
// place of their stubs: a pre-run holds every slot in use and the fade's
// arrival releases them, freeing a slot whose count comes back to 0; the
// packing step releases only on the call that reaches the target. The two
// sound calls stay logging stubs (the stepped fade makes none).
#include "game/fades/fades_palette_holds.bodies.h"
#include "game/fades/fades_palette_holds.image.h"
#include "game/fades/tests/flash_fades_fixture.h"
#include "testsupport/declared_changes.h"
#include "testsupport/entry_states.h"

namespace {

using namespace flash_fades_test;

const qel_test::RoutineRow kHoldRoutines[] = {
#include "game/fades/fades_palette_holds.routine_rows.inc"
};

// Slot k: its palette id and reference count before the fade.
struct Slot {
  uint16_t id, count;
};
// In use with counts 2, 0 and $FFFF (a hold wraps it to 0 and the release
// brings it back without freeing it); slot 5 free with a stale count.
constexpr Slot kSlots[8] = {{0x8100, 2}, {0, 0}, {0, 0}, {0x8200, 0}, {0, 0}, {0, 5}, {0, 0}, {0x8300, 0xFFFF}};
constexpr uint16_t kHeldMask = 0x8900;  // bits 8 + k of slots 0, 3 and 7

uint16_t id_of(const MachineOutcome& o, int k) { return word(o, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * k)); }
uint16_t count_of(const MachineOutcome& o, int k) {
  return word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * k));
}
void set_slots() {
  for (int k = 0; k < 8; ++k) {
    set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * k), kSlots[k].id);
    set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * k), kSlots[k].count);
  }
}

class FlashPaletteHoldsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  RomColours colours = make_colours();
  void SetUp() override {
    qel_test::reset_runtime();
    for (const qel_test::ListingImage* l :
         {&qel_listing::fades_fade_packing, &qel_listing::fades_fade_tables, &qel_listing::fades_fade_targets,
          &qel_listing::fades_flash_sequencer, &qel_listing::fades_rom_setups}) {
      h.place(*l);
    }
    std::vector<qel_test::Stub> sounds;
    for (const qel_test::Stub& s : stubs()) {
      if ((s.at >> 16) == 0xBF) sounds.push_back(s);
    }
    qel_test::place_stubs(h, sounds);
    place_colours(h, colours);
    add_fade_routines(h);
    qel_test::place_listings(h, {&qel_listing::fades_palette_holds}, kHoldRoutines);
  }
};

// The pre-runs from a fade 32 units away: the hold raises the count of each
// slot in use and writes the mask with their bits (its low byte 0); the
// position arrives in the last of the 256 frames, and the release takes the
// references back: counts as before, slot 3 freed, slot 7 kept at $FFFF,
// the free slot untouched; the mask stays.
TEST_F(FlashPaletteHoldsTest, PreRunHoldsTheSlotsInUseAndReleasesThemOnArrival) {
  for (const uint32_t entry : {0x80AF2Fu, 0x80AF53u}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    h.on_start([](CpuState& c) {
      set_slots();
      set16(wram::Fade_SpritePaletteMask, 0x06FF);
      pre_run_start(c);
      c.p |= 0x01;
    });
    const MachineOutcome o = run_both(h, entry, jsl());
    EXPECT_EQ(word(o, wram::Fade_FlashPosition), 0);
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), kHeldMask);
    const Slot after[8] = {{0x8100, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 5}, {0, 0}, {0x8300, 0xFFFF}};
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(id_of(o, k), after[k].id) << "slot " << k;
      EXPECT_EQ(count_of(o, k), after[k].count) << "slot " << k;
    }
    EXPECT_TRUE(logged(o).empty());
  }
}

// The packing step's release with the mask of an earlier hold: only the
// call that makes the position equal to the target releases; a mask bit
// below bit 8 names no slot.
TEST_F(FlashPaletteHoldsTest, PackingStepReleasesOnTheArrivingCall) {
  struct Case {
    const char* name;
    uint16_t target, pos;
    bool release;
  };
  const Case cases[] = {
      {"one above the target", 0x0000, 0x0001, true},
      {"one below the target", 0x0010, 0x000F, true},
      {"two above", 0x0000, 0x0002, false},
      {"already there", 0x0004, 0x0004, false},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [&c](CpuState& cpu) {
      set_slots();
      // Slots 0, 3 and 7 held once already; the low byte's bits are ignored.
      for (const int k : {0, 3, 7}) {
        const uint16_t at = static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * k);
        set16(at, static_cast<uint16_t>(kSlots[k].count + 1));
      }
      set16(wram::Fade_SpritePaletteMask, kHeldMask | 0x00FF);
      set16(wram::Screen_EffectParamFD, c.target);
      set16(wram::Fade_FlashPosition, c.pos);
      set16(wram::Fade_PackCursor, 0x05A0);  // record 240, as the first packing step leaves it
      cpu.db = 0x80;
    }));
    h.set_caller_bank(0x81);
    const MachineOutcome o = run_both(h, 0x81CFDF, jsl());
    for (int k = 0; k < 8; ++k) {
      const bool held = k == 0 || k == 3 || k == 7;
      const uint16_t count = static_cast<uint16_t>(kSlots[k].count + (held && !c.release ? 1 : 0));
      const uint16_t id = c.release && count == 0 && held ? 0 : kSlots[k].id;
      EXPECT_EQ(count_of(o, k), count) << "slot " << k;
      EXPECT_EQ(id_of(o, k), id) << "slot " << k;
    }
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), kHeldMask | 0x00FF);
    // From the pattern: the per-line colour words, the position, DP $4C, and
    // the release's counts and ids.
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Fade_FlashPosition),
                                              qel_test::wram_cells(wram::Sprite_PaletteCounts, 16),
                                              qel_test::wram_cells(wram::Sprite_PaletteIds, 16)},
                                  .scratch = {qel_test::dp_cells(0x4C)}};
      for (int i = 0; i < 102; ++i) d.results.push_back(qel_test::wram_cells(wram::Level_HdmaColourWords2 + 5u * i));
      for (int i = 0; i < 30; ++i) d.results.push_back(qel_test::wram_cells(wram::Level_HdmaColourWords1 + 5u * i));
      qel_test::expect_declared_changes(h, 0x81CFDF, d, jsl());
    }
  });
}

}  // namespace
