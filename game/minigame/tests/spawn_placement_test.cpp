// The palette swap, the spawns that link a child to the running actor, and
// the item placement: bodies against the interpreter on the same machine,
// and the stated effects (palette slots, link words, registers, pose,
// height) worked out here.
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/minigame/tests/display_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minigame_display;

constexpr uint32_t kSwap = 0xB6D1FA, kSharedSpawn = 0xB6D22D, kPlace = 0xB6D466;
constexpr uint16_t kActor = 0x0A, kParent = 0x10;

class SpawnPaletteTest : public MinigameDisplayTest {
 protected:
  void palette(int k, uint16_t id, uint16_t count) {
    m.set(wram::Sprite_PaletteIds + 2 * k, id);
    m.set(wram::Sprite_PaletteCounts + 2 * k, count);
  }
  // The swap of the actor's palette (attribute `attr`, bits 9-11 the slot)
  // for `new_id`: the slot's bits become want_k, A the new attribute, X and
  // Y the actor, DP $8C the id.
  void swap(uint16_t attr, uint16_t new_id, int want_k) {
    set(f::Attr, kActor, attr);
    const MachineOutcome o = near_call(kSwap, 0x02, {new_id, kActor, 0x1234});
    const uint16_t want_attr = static_cast<uint16_t>(0x4123 | want_k << 9);
    EXPECT_EQ(m(f::Attr, kActor), want_attr);
    EXPECT_EQ(o.a, want_attr);
    EXPECT_EQ(o.x, kActor);
    EXPECT_EQ(o.y, kActor);
    EXPECT_EQ(m(0x008C), new_id);
  }
  uint16_t id(int k) const { return m(wram::Sprite_PaletteIds + 2 * k); }
  uint16_t count(int k) const { return m(wram::Sprite_PaletteCounts + 2 * k); }
};

// Done when: the palette swap runs natively. Old palette released first
// (the $86F2 slot only loses a use), new one acquired, bits 9-11 replaced.
TEST_F(SpawnPaletteTest, SwapReleasesTheOldPaletteAndTakesTheNew) {
  struct Case {
    const char* what;
    int old_k;
    uint16_t old_id, old_count, new_id;
    bool fill;  // every slot but the old one held by other palettes
    int want_k;
    uint16_t want_old_id, want_old_count;
    bool released;
    uint16_t uploads;
  };
  const Case cases[] = {
      {"kept palette $86F2 loses a use, never freed", 0, 0x86F2, 1, 0x9100, false, 1, 0x86F2, 0, false, 1},
      {"other palette, last user: freed, new one installed there", 1, 0x9000, 1, 0x9100, false, 1, 0x9100, 1, true, 1},
      {"same palette, only user: freed and installed again", 1, 0x9000, 1, 0x9000, false, 1, 0x9000, 1, true, 1},
      {"same palette with other users: down and up again", 1, 0x9000, 3, 0x9000, false, 1, 0x9000, 3, true, 0},
      {"no slot free: palette 0", 3, 0x9300, 2, 0x9900, true, 0, 0x9300, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    palette(0, 0x86F2, 4);
    if (c.old_k == 0) palette(0, 0x86F2, c.old_count);
    if (c.fill) {
      for (int k = 1; k < 8; ++k) palette(k, static_cast<uint16_t>(0xA000 + k), 2);
    }
    palette(c.old_k, c.old_id, c.old_count);
    const uint16_t attr = static_cast<uint16_t>(0x4000 | 0x0123 | c.old_k << 9);
    swap(attr, c.new_id, c.want_k);
    EXPECT_EQ(id(c.old_k), c.want_old_id);
    EXPECT_EQ(count(c.old_k), c.want_old_count);
    EXPECT_EQ(m(kUploadCell), c.uploads);
    std::vector<LoggedCall> want;
    if (c.released) want.push_back({kRelease, attr, static_cast<uint16_t>(2 * c.old_k), kActor});
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(log.size(), want.size() + 1);
    if (c.released) {
      EXPECT_EQ(log[0].tag, kRelease);
      EXPECT_EQ(log[0].a, attr);
    }
    EXPECT_EQ(log.back().tag, kAcquire);
    EXPECT_EQ(log.back().a, c.new_id);
    if (c.fill) {
      EXPECT_EQ(m(0x1E3D), 120);
      EXPECT_EQ(m(0x1E35), c.new_id);
    }
  }
}


const qel_test::RoutineRow kPaletteSlotRows[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
};

// The swap with the real palette slots over the stand-ins: the release
// frees a slot only at a count of 0 or below, the acquire shares a slot
// that holds the id with a count not negative, else takes the lowest free
// slot and queues its colours (the id in bank $BC, or id + $A5AD in bank
// $7F while bit 4 of $1E15 is set; first colour $81 + 16 x the slot) at the
// ring's write index, which goes on modulo 16. The actor's attribute gets
// the new slot in bits 9-11; X = Y = the actor, as the swap must leave them
// whatever the palette routines did to X.
TEST_F(SpawnPaletteTest, SwapWithTheRealPaletteSlotsQueuesTheTakenSlotsColours) {
  struct Case {
    const char* what;
    int old_k;
    uint16_t old_id, old_count, new_id, flags_1e15, write;
    bool fill;
    int want_k;
    uint16_t want_old_id, want_old_count, want_new_count;
    bool queued;
  };
  const Case cases[] = {
      {"kept $86F2 loses a use, new id in the lowest free slot", 0, 0x86F2, 1, 0x9100, 0x0000, 3, false, 1, 0x86F2, 0,
       1, true},
      {"last user freed, new id in the lowest free slot", 2, 0x9000, 1, 0x9100, 0x0000, 0, false, 1, 0x0000, 0, 1,
       true},
      {"a count below 1 also frees", 2, 0x9000, 0xFFFF, 0x9100, 0x0000, 0, false, 1, 0x0000, 0xFFFE, 1, true},
      {"same id, other users: shared, nothing queued", 1, 0x9000, 3, 0x9000, 0x0000, 5, false, 1, 0x9000, 3, 3,
       false},
      {"colours from bank $7F, the ring wraps", 1, 0x9000, 1, 0x9200, 0x0010, 15, false, 1, 0x9200, 1, 1, true},
      {"no slot free: palette 0, overlay shows the id", 3, 0x9300, 2, 0x9900, 0x0000, 4, true, 0, 0x9300, 1, 4,
       false},
  };
  qel_test::place_listings(h, {&qel_listing::actors_palette_slots}, kPaletteSlotRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    palette(0, 0x86F2, 4);
    if (c.fill) {
      for (int k = 1; k < 8; ++k) palette(k, static_cast<uint16_t>(0xA000 + k), 2);
    }
    palette(c.old_k, c.old_id, c.old_count);
    m.set(0x1E15, c.flags_1e15);
    m.set(wram::Palette_QueueWrite, c.write);
    const uint16_t attr = static_cast<uint16_t>(0x4000 | 0x0123 | c.old_k << 9);
    swap(attr, c.new_id, c.want_k);
    if (c.want_k != c.old_k) {
      EXPECT_EQ(id(c.old_k), c.want_old_id);
      EXPECT_EQ(count(c.old_k), c.want_old_count);
    }
    EXPECT_EQ(id(c.want_k), c.fill ? 0x86F2 : c.new_id);
    EXPECT_EQ(count(c.want_k), c.want_new_count);
    EXPECT_TRUE(m.log().empty());
    const uint16_t entry = static_cast<uint16_t>(wram::Palette_UploadQueue + 4 * c.write);
    if (c.queued) {
      const bool far = (c.flags_1e15 & 0x0010) != 0;
      EXPECT_EQ(m(entry), far ? static_cast<uint16_t>(c.new_id + 0xA5AD) : c.new_id);
      EXPECT_EQ(m(static_cast<uint16_t>(entry + 2)) & 0xFF, far ? 0x7F : 0xBC);
      EXPECT_EQ(m(static_cast<uint16_t>(entry + 2)) >> 8, 0x81 + 16 * c.want_k);
      EXPECT_EQ(m(wram::Palette_QueueWrite), (c.write + 1) % 16);
    } else {
      EXPECT_EQ(m(entry), 0);
      EXPECT_EQ(m(wram::Palette_QueueWrite), c.write);
    }
    if (c.fill) {
      EXPECT_EQ(m(0x1E3D), 120);
      EXPECT_EQ(m(0x1E35), c.new_id);
    }
  }
}

// Done when: the child-spawn helpers run natively. Each links the child
// into its own word of the parent and the parent into the child's $1375.
TEST_F(SpawnPaletteTest, LinkingSpawnsRecordBothSidesOrNothing) {
  struct Helper {
    uint32_t entry;
    uint16_t word;
  };
  const Helper helpers[] = {{0xB6D23B, 0x1375}, {0xB6D24E, 0x13E9}, {0xB6D261, 0x145D},
                            {0xB6D274, 0x1491}, {0xB6D287, 0x14C5}};
  for (const Helper& hp : helpers) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << hp.entry << (full ? " full" : " free"));
      m = Machine{};
      for (uint16_t s = 2; s <= (full ? 28 : 6); s += 2) set(f::Type, s, 0x0033);
      for (const uint16_t w : {0x1375, 0x13E9, 0x145D, 0x1491, 0x14C5}) set(w, kParent, 0xABCD);
      set(f::Type, kParent, 0x006C);
      const MachineOutcome o = near_call(hp.entry, kParent, {0x7777, 0x2222, 0xF463});
      ASSERT_EQ(m.tags(), std::vector<uint16_t>{kSpawnA});
      EXPECT_EQ(m.log()[0].y, 0xF463);
      EXPECT_EQ(o.x, kParent);
      EXPECT_EQ(o.flag_c, full ? 1 : 0);
      for (const uint16_t w : {0x1375, 0x13E9, 0x145D, 0x1491, 0x14C5}) {
        EXPECT_EQ(m(w, kParent), (!full && w == hp.word) ? 0x0008 : 0xABCD) << std::hex << w;
      }
      if (!full) {
        EXPECT_EQ(o.y, 0x0008);
        EXPECT_EQ(o.a, kParent);
        EXPECT_EQ(m(f::Type, 0x08), 0xF463);
        EXPECT_EQ(m(0x1375, 0x08), kParent);
      }
      // From the pattern: the parent's word and the child's back link (what
      // the spawn gives: the child's type, DP $86), or only DP $86.
      m = Machine{};
      m.fill_with_pattern();
      for (uint16_t s = 2; s <= (full ? 28 : 6); s += 2) set(f::Type, s, 0x0033);
      if (!full) set(f::Type, 0x08, 0);
      set(f::Type, kParent, 0x006C);
      const MachineOutcome p = near_call(hp.entry, kParent, {0x7777, 0x2222, 0xF463});
      EXPECT_EQ(p.flag_c, full ? 1 : 0);
      qel_test::DeclaredChanges d{.results = {qel_test::dp_cells(0x86)}};
      if (!full) {
        d.results.insert(d.results.end(), {qel_test::field_cells(hp.word, kParent),
                                           qel_test::field_cells(f::Type, 0x08), qel_test::field_cells(0x1375, 0x08)});
      }
      qel_test::expect_declared_changes(h, p, d);
    }
  }
}

TEST_F(SpawnPaletteTest, SharedBlockSpawnLinksTheParentOnlyAndReturnsTheChild) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "free");
    m = Machine{};
    for (uint16_t s = 2; s <= (full ? 28 : 10); s += 2) set(f::Type, s, 0x0033);
    set(0x1375, kParent, 0xABCD);
    const MachineOutcome o = near_call(kSharedSpawn, kParent, {0x0042, 0x2222, 0x9357});
    ASSERT_EQ(m.tags(), std::vector<uint16_t>{kSpawnShared});
    EXPECT_EQ(m.log()[0].a, 0x0042);
    EXPECT_EQ(m.log()[0].y, 0x9357);
    const uint16_t child = full ? 0 : 0x0C;
    EXPECT_EQ(m(0x1375, kParent), child);
    EXPECT_EQ(o.y, child);
    EXPECT_EQ(o.x, kParent);
    EXPECT_EQ(o.a, kParent);
    EXPECT_EQ(o.flag_c, full ? 1 : 0);
    if (!full) {
      EXPECT_EQ(m(0x1375, child), 0);
    }
  }
}

// The item frame table these tests put at $B6:F0C8: pose $1000 + r,
// palette $9000 + $10 r (0 for record 3), Y offset 4 r - 8.
class ItemPlacementTest : public SpawnPaletteTest {
 protected:
  void SetUp() override {
    SpawnPaletteTest::SetUp();
    std::vector<uint16_t> table;
    for (int r = 0; r < 8; ++r) {
      table.push_back(static_cast<uint16_t>(0x1000 + r));
      table.push_back(r == 3 ? 0 : static_cast<uint16_t>(0x9000 + 0x10 * r));
      table.push_back(static_cast<uint16_t>(4 * r - 8));
    }
    h.place(words(0xB6F0C8, table));
  }
};

// Done when: the item placement runs natively.
TEST_F(ItemPlacementTest, PlacesPoseHeightAndPaletteFromTheRecord) {
  constexpr uint16_t kRunner = 0x06, kTarget = 0x0E;
  struct Case {
    const char* what;
    uint16_t a;
    uint16_t pose;
    int record;  // of the offset and palette
  };
  const Case cases[] = {
      {"item 0", 0x0000, 0x1000, 0},
      {"item 2", 0x0002, 0x1002, 2},
      {"item 3 (palette 0)", 0x0003, 0x1003, 3},
      {"raw pose $80", 0x0080, 0x1960, 1},
      {"raw pose $FFFF wraps", 0xFFFF, 0x18DF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    palette(0, 0x86F2, 1);
    set(f::Y, kRunner, 0x0150);
    set(f::Y, kTarget, 0x0300);
    set(f::X, kTarget, 0x0444);
    set(f::Item, kTarget, c.a < 0x80 ? c.a : 0x0001);
    set(0x145D, kTarget, 0);
    const MachineOutcome o = near_call(kPlace, kRunner, {c.a, kTarget, 0x1111});
    EXPECT_EQ(o.db, 0xB6);
    EXPECT_EQ(m(f::Pose, kTarget), c.pose);
    EXPECT_EQ(m(f::Y, kTarget), static_cast<uint16_t>(0x0150 + 4 * c.record - 8));
    EXPECT_EQ(m(f::X, kTarget), 0x0444);
    const uint16_t pal = c.record == 3 ? 0 : static_cast<uint16_t>(0x9000 + 0x10 * c.record);
    EXPECT_EQ(m(0x145D, kTarget), pal);
    if (pal == 0) {
      EXPECT_TRUE(m.log().empty());
    } else {
      // Palette 0's slot holds $86F2: it only loses the use; the new
      // palette goes into slot 1, the first free.
      ASSERT_EQ(m.tags(), std::vector<uint16_t>{kAcquire});
      EXPECT_EQ(m.log()[0].a, pal);
      EXPECT_EQ(m(f::Attr, kTarget) & 0x0E00, 0x0200);
      EXPECT_EQ(id(1), pal);
    }
    // From the pattern: the target's pose, height and palette word, and
    // with a palette the swap's effects (its attribute, the slots' ids and
    // counts, DP $8C, the acquire's upload count).
    m = Machine{};
    m.fill_with_pattern();
    for (int k = 1; k < 8; ++k) palette(k, 0, 0);
    palette(0, 0x86F2, 1);
    set(f::Attr, kTarget, 0x0000);
    set(f::Y, kRunner, 0x0150);
    set(f::Item, kTarget, c.a < 0x80 ? c.a : 0x0001);
    set(0x145D, kTarget, 0);
    const MachineOutcome p = near_call(kPlace, kRunner, {c.a, kTarget, 0x1111});
    EXPECT_EQ(m(f::Pose, kTarget), c.pose);
    qel_test::DeclaredChanges d{.results = {qel_test::field_cells(f::Pose, kTarget),
                                            qel_test::field_cells(f::Y, kTarget),
                                            qel_test::field_cells(0x145D, kTarget)}};
    if (pal != 0) {
      d.results.insert(d.results.end(),
                       {qel_test::field_cells(f::Attr, kTarget), qel_test::wram_cells(wram::Sprite_PaletteIds, 4),
                        qel_test::wram_cells(wram::Sprite_PaletteCounts, 4), qel_test::dp_cells(0x8C),
                        qel_test::wram_cells(kUploadCell)});
    }
    qel_test::expect_declared_changes(h, p, d);
  }
}

TEST_F(ItemPlacementTest, TheSameItemTwiceSwapsThePaletteOnce) {
  constexpr uint16_t kBarrel = 0x06, kDisplay = 0x0E;
  set(f::Y, kBarrel, 0x0100);
  set(f::Item, kDisplay, 5);
  palette(0, 0x86F2, 1);
  near_call(kPlace, kBarrel, {5, kDisplay, 0});
  EXPECT_EQ(m.tags(), std::vector<uint16_t>{kAcquire});
  // The second time the palette word matches $145D: pose and height only.
  set(f::Pose, kDisplay, 0);
  set(f::Y, kBarrel, 0x0120);
  near_call(kPlace, kBarrel, {5, kDisplay, 0});
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(m(f::Pose, kDisplay), 0x1005);
  EXPECT_EQ(m(f::Y, kDisplay), 0x0120 + 12);
  EXPECT_EQ(m(0x145D, kDisplay), 0x9050);
}

// Frame deadlines anywhere in the swap, a spawn and the placement end as
// the whole run.
TEST_F(ItemPlacementTest, DeadlineCutsEndAsTheWholeRun) {
  palette(0, 0x86F2, 1);
  palette(1, 0x9000, 1);
  set(f::Attr, kActor, 0x0200);
  cut_entry(h, m, kSwap, 0x02, kCallKindJsr, {0x9100, kActor, 0});
  m = Machine{};
  cut_entry(h, m, 0xB6D24E, kParent, kCallKindJsr, {0, 0, 0xF463});
  m = Machine{};
  cut_entry(h, m, kSharedSpawn, kParent, kCallKindJsr, {0x42, 0, 0x9357});
  m = Machine{};
  palette(0, 0x86F2, 1);
  set(f::Item, 0x0E, 2);
  EXPECT_FALSE(cut_entry(h, m, kPlace, 0x06, kCallKindJsr, {2, 0x0E, 0}).empty());
}

}  // namespace
