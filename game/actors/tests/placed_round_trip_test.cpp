// Placed actors over a whole visit and a revisit, everything through the
// bodies and compared with the interpreter frame by frame: the scanner
// spawns records as the camera reaches them, the keep-alive check hands an
// actor that has left the window to the off-screen despawn, which frees it
// (slot, graphics block, palette reference) and clears the link byte, so
// the record spawns again when the camera comes back. A record whose actor
// was defeated (marked gone, then released) stays away for the visit, and
// after a level exit that saves the marks, a save state round trip and a
// level start that restores them, it stays away on the revisit too.
#include <algorithm>
#include <cstring>
#include <map>

#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_left_edge_windows.bodies.h"
#include "game/actors/actors_left_edge_windows.image.h"
#include "game/actors/actors_offscreen_despawn.bodies.h"
#include "game/actors/actors_offscreen_despawn.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_persistence.bodies.h"
#include "game/actors/actors_persistence.image.h"
#include "game/actors/actors_placement_records.bodies.h"
#include "game/actors/actors_placement_records.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/placed_objects/tests/placed_objects_fixture.h"
#include "runtime/savestate.h"

namespace {

using namespace po_test;

const RoutineRow kLifeRoutines[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_left_edge_windows.routine_rows.inc"
#include "game/actors/actors_offscreen_despawn.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_persistence.routine_rows.inc"
#include "game/actors/actors_placement_records.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
};

constexpr uint32_t kKeepAliveScanner = 0xBCBCA2;  // the scanner-window check
constexpr uint32_t kMark = 0xBCBC37, kSave = 0xBCBBBA, kRestore = 0xBCBBCF, kRelease = 0xBDF476;
constexpr uint16_t kPaletteSlot = 7;
constexpr uint16_t kPaletteCount = wram::Sprite_PaletteCounts + 2 * kPaletteSlot;

// The template run takes a reference on palette slot 7 for the new actor
// (bits 11-9 of its attributes), as a palette command would; the mask
// table of the persistence marks is $80 >> k.
std::string life_stubs() {
  return R"(
    org $B5:8052
    PHK; PLB; LDX $86; LDA $0000,Y; STA $0D45,X; LDA #$0007; STA $0D11,X
    LDA $0C69,X; AND #$F1FF; ORA #$0E00; STA $0C69,X; INC $1AF1
    CLC; RTL
    org $BC:BC5B
    db $80, $40, $20, $10, $08, $04, $02, $01
  )";
}

const Level kTrip{{{1, 0x0200, 0x0100, tmpl(0)}, {1, 0x0280, 0x0100, tmpl(1)}, {1, 0x0500, 0x0100, tmpl(2)}}, {}};

class PlacedRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    m = std::make_unique<Machines>(kTrip);
    for (DiffHarness* d : {&m->h, &m->plain}) {
      for (const qel_test::ListingImage* l :
           {&qel_listing::actors_keep_alive, &qel_listing::actors_left_edge_windows,
            &qel_listing::actors_offscreen_despawn, &qel_listing::actors_palette_slots,
            &qel_listing::actors_persistence, &qel_listing::actors_placement_records,
            &qel_listing::actors_release}) {
        d->place(*l);
      }
      d->place(life_stubs());
    }
    qel_test::add_routines(m->h, kLifeRoutines);
  }

  std::unique_ptr<Machines> m;
  Ram r;
  std::map<int, int> spawns;  // record -> times it came into being
  std::vector<uint8_t> links = std::vector<uint8_t>(3, 0);

  MachineOutcome call(uint32_t entry) {
    const MachineOutcome o = run_both(*m, entry, r, {0, 0, 0, 0x80});
    r.b = o.wram;
    return o;
  }

  // A level start: the reset of $0687-$1FFF and the direct page from $4A,
  // the level's set-up, the scanner initialisation, and the restore of the
  // saved marks when they belong to this level.
  void start_level() {
    Ram fresh = level_ram(0);
    std::copy(r.b.begin() + 0x0000, r.b.begin() + 0x004A, fresh.b.begin());
    std::copy(r.b.begin() + 0x0100, r.b.begin() + 0x0687, fresh.b.begin() + 0x0100);
    for (uint16_t a : {wram::Level_Number, wram::Level_YBase, wram::Camera_X, wram::Camera_Y}) fresh.sw(a, level_ram(0).w(a));
    fresh.sw(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * kPaletteSlot), 0x9A40);
    r = fresh;
    call(kInit);
    if (r.w(wram::Level_PersistLevel) == kLevel) {
      r.sw(wram::Level_PersistLevel, 0);
      call(kRestore);
    }
    std::fill(links.begin(), links.end(), 0);
    for (int i = 0; i < 3; ++i) links[i] = r.b[wram::Level_PlacementLink + i];
  }

  // One frame: the scanner step at the camera, then the keep-alive check
  // of every placed actor.
  void frame(uint16_t camera_x) {
    r.sw(wram::Camera_X, camera_x);
    call(kStep);
    for (uint16_t slot = 6; slot <= 50; slot += 2) {
      if (r.w(wram::Sprite_Type + slot) == 0 || (r.w(wram::Sprite_Source + slot) & 0x8000)) continue;
      r.sw(wram::Sprite_CurrentSlot, slot);
      call(kKeepAliveScanner);
    }
    for (int i = 0; i < 3; ++i) {
      const uint8_t now = r.b[wram::Level_PlacementLink + i];
      if (links[i] == 0 && now != 0) ++spawns[i];
      links[i] = now;
    }
    expect_consistent();
  }
  void pan(uint16_t from, uint16_t to) {
    const int step = to > from ? 16 : -16;
    for (int x = from; step > 0 ? x <= to : x >= to; x += step) {
      SCOPED_TRACE(testing::Message() << "camera " << std::hex << x);
      frame(static_cast<uint16_t>(x));
      if (testing::Test::HasFailure()) return;
    }
  }

  // The actor of record i, or 0.
  uint16_t actor_of(int i) const {
    for (uint16_t slot = 6; slot <= 50; slot += 2) {
      if (r.w(wram::Sprite_Type + slot) != 0 && r.w(wram::Sprite_Source + slot) == i) return slot;
    }
    return 0;
  }

  // Live placed actors own one block each and one palette reference each;
  // a link byte that names a slot names the actor of its record.
  void expect_consistent() {
    int live = 0;
    for (uint16_t slot = 6; slot <= 50; slot += 2) {
      if (r.w(wram::Sprite_Type + slot) == 0) continue;
      ++live;
      int owned = 0;
      for (int b = 4; b <= 14; ++b) owned += r.w(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)) == slot;
      EXPECT_EQ(owned, 1) << "slot " << slot;
    }
    int claimed = 0;
    for (int b = 4; b <= 14; ++b) claimed += r.w(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)) != 0;
    EXPECT_EQ(claimed, live);
    EXPECT_EQ(r.w(kPaletteCount), live);
  }

  bool marked(int i) const { return (r.b[wram::ObjectPersistenceBits + i / 8] >> (7 - i % 8)) & 1; }

  // A save state of the console in memory, the console scrambled, the state
  // loaded back: the work RAM comes back whole.
  void save_state_round_trip() {
    std::memcpy(g_ram, r.b.data(), kWramSize);
    const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> state(size);
    ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), size);
    std::memset(g_ram, 0xA5, kWramSize);
    ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
    ASSERT_EQ(std::memcmp(g_ram, r.b.data(), kWramSize), 0);
    r.b.assign(g_ram, g_ram + kWramSize);
  }
};

TEST_F(PlacedRoundTrip, LeaveDespawnComeBackAndMarksSurviveExitRevisitAndSaveState) {
  start_level();
  // Right: records 0 and 1 come into being, then fall behind the left edge
  // and are let go; record 2 comes into being.
  pan(0, 0x0400);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(spawns, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_EQ(actor_of(0), 0);
  EXPECT_EQ(actor_of(1), 0);
  EXPECT_NE(actor_of(2), 0);
  EXPECT_EQ(links, (std::vector<uint8_t>{0, 0, static_cast<uint8_t>(actor_of(2))}));

  // Back left: 0 and 1 come again, 2 is let go past the right edge.
  pan(0x0400, 0x0180);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(spawns, (std::map<int, int>{{0, 2}, {1, 2}, {2, 1}}));
  EXPECT_EQ(actor_of(2), 0);
  EXPECT_EQ(links[2], 0);

  // Record 1's actor is defeated: marked gone, then released by itself.
  const uint16_t defeated = actor_of(1);
  ASSERT_NE(defeated, 0);
  r.sw(wram::Sprite_CurrentSlot, defeated);
  call(kMark);
  call(kRelease);
  EXPECT_TRUE(marked(1));
  EXPECT_FALSE(marked(0));
  EXPECT_EQ(r.b[wram::Level_PlacementLink + 1], defeated);  // the link stays set
  expect_consistent();

  // Away and back: 0 comes a third time, 1 does not come back this visit.
  pan(0x0180, 0x0400);
  pan(0x0400, 0x0000);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(spawns, (std::map<int, int>{{0, 3}, {1, 2}, {2, 2}}));
  EXPECT_EQ(actor_of(1), 0);

  // The level exit saves the marks with the level number; a save state is
  // taken and loaded back before the level is entered again.
  call(kSave);
  EXPECT_EQ(r.w(wram::Level_PersistLevel), kLevel);
  save_state_round_trip();
  ASSERT_FALSE(HasFailure());

  // The revisit: the restore writes 1 into record 1's link byte; record 1
  // never comes, 0 and 2 do, and a save state in the middle keeps it so.
  spawns.clear();
  start_level();
  EXPECT_EQ(links, (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_TRUE(marked(1));
  pan(0, 0x0200);
  save_state_round_trip();
  pan(0x0200, 0x0400);
  pan(0x0400, 0x0000);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(spawns, (std::map<int, int>{{0, 2}, {2, 1}}));
  EXPECT_EQ(r.b[wram::Level_PlacementLink + 1], 1);
}

// A level of another number drops nothing into the link bytes: the saved
// marks stay for their own level.
TEST_F(PlacedRoundTrip, MarksOfAnotherLevelAreNotRestored) {
  start_level();
  r.sw(wram::Level_PersistLevel, kLevel + 1);
  r.b[wram::ObjectPersistence_SavedBits] = 0xFF;
  start_level();
  EXPECT_EQ(links, (std::vector<uint8_t>{0, 0, 0}));
  pan(0, 0x0180);
  EXPECT_EQ(spawns, (std::map<int, int>{{0, 1}, {1, 1}}));
}

}  // namespace
