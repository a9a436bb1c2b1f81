// The routines of the world-map script code entries: each run through its
// body and the interpreter from the same start, with the stated writes,
// sounds and untouched words checked directly; deadline cuts at the entry.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "game/animation/animation_map_callbacks.bodies.h"
#include "game/animation/animation_map_callbacks.image.h"
#include "game/animation/tests/animation_fixture.h"
#include "game/animation/tests/real_sound.h"

namespace {

using namespace anim_test;

// The rows come from the included list and place_callbacks registers them all, while the entry
// addresses in the tables below are written out by hand and have to match that list.
const RoutineRow kCallbacks[] = {
#include "game/animation/animation_map_callbacks.routine_rows.inc"
};

// X is a byte offset into tables of words, so slot n is 2 * n and slot 3 gives 6. A field of this
// sprite is its table's base + kX: $0D45 + 6 = $0D4B.
constexpr uint16_t kX = 6;  // the sprite running the routine: slot 3
using Words = std::vector<std::pair<uint16_t, uint16_t>>;

// One run of one routine. `before` and `after` are pairs of address and 16-bit value.
struct Case {
  const char* what;
  uint32_t routine;
  Words before;  // besides the common start (every field word of slots 0-25 := $1111)
  // An entry whose value equals the word's start is also useful: it asserts that the word stayed
  // put, and changed_words then leaves it out of the permitted changes.
  Words after;   // words that must hold afterwards
  // In the order the routine plays them; empty means that no sound may be played at all. $259 is
  // effect $59 through the first entry, $342 is effect $42 through the second.
  std::vector<uint16_t> sounds;  // $200 | effect: $BF:FB09; $300 | effect: $BF:FB27
};

// The words a case says change (those of `after` that differ from their
// start: `before`, else $1111) and the sound stand-ins' log: all that a run
// from the pattern may change.
std::vector<Cells> changed_words(const Words& before, const Words& after, size_t sounds) {
  // The log's own cells are permitted from the outset, because no case lists them in `after`.
  std::vector<Cells> out = sound_log(sounds);
  for (const auto& [a, v] : after) {
    // The default holds only for words inside the patterned field tables. A word elsewhere, such
    // as $28 or $057D, needs a `before` entry, or it would be compared with a start it never had.
    uint16_t start = 0x1111;
    for (const auto& [b, u] : before) {
      // There is no break, so the last of several entries for one address wins, just as it does
      // when the start callback writes the list in order.
      if (b == a) start = u;
    }
    // Request $32 becoming $28 is declared as a change. Request $33 staying $33 is not, so a run
    // that altered it would fail both the value check and the check on undeclared changes.
    if (v != start) out.push_back(qel_test::wram_cells(a));
  }
  return out;
}

// The callbacks' listing in both machines, its bodies in the first.
void place_callbacks(Machines& m) {
  // Both machines need the listing, since it is the code the interpreter runs. Registering the
  // bodies in the second machine as well would leave no run on the listing alone to compare with.
  for (DiffHarness* d : {&m.h, &m.plain}) d->place(qel_listing::animation_map_callbacks);
  qel_test::add_routines(m.h, kCallbacks);
}
// A callback entered with X = the sprite and the data bank $BC.
void as_a_callback(CpuState& cpu) {
  // The routines address the sprite's fields through X, and the tests check that X and the data
  // bank still hold these values at the end.
  cpu.x = kX;
  cpu.db = 0xBC;
}

TEST(MapCallbacks, DoWhatTheyAreToldAndNothingElse) {
  // Addresses written without kX mostly belong to other slots: $0D4D is $0D45 + 8, the type word
  // of slot 4. $110B is the exception, being $1105 + 6, this sprite's own word. The cases sit on
  // both sides of each threshold. For $BCE0EC, Y $88 and $8F place slot 4 while $87 and $90 do
  // not: $87 - $88 wraps to $FFFF, which is not a small difference. Y $6F passes the second test
  // and $70 does not. Words such as $FFF0 must compare as large unsigned numbers, not as negative
  // ones.
  const std::vector<Case> cases = {
      {"sound $59", 0xBCC458, {}, {}, {0x259}},
      {"sound $2E", 0xBCC460, {}, {}, {0x22E}},
      {"sound $40", 0xBCCB11, {}, {}, {0x240}},
      {"sound $42 alt2", 0xBCD338, {}, {}, {0x342}},
      {"sound $59 alt2", 0xBCD340, {}, {}, {0x359}},
      {"sound $4A alt2", 0xBCE7A4, {}, {}, {0x34A}},
      {"sound $28", 0xBCE7AC, {}, {}, {0x228}},
      {"sound $3F alt2", 0xBCE9BE, {}, {}, {0x33F}},
      {"sound $14", 0xBCED83, {}, {}, {0x214}},
      {"stop", 0xBCC454, {}, {{0x0E89 + kX, 0}}, {}},
      {"remove", 0xBCC883, {}, {{0x0D45 + kX, 0}, {0x0AE5 + kX, 0}, {0x1139 + kX, 0}, {0x0D11 + kX, 0x1111}}, {}},
      {"remove (second)", 0xBCE8F0, {}, {{0x0D45 + kX, 0}, {0x0AE5 + kX, 0}, {0x1139 + kX, 0}}, {}},
      {"leaving", 0xBCCE1F, {},
       {{0x0D45 + kX, 0x1C}, {0x0E89, kX}, {0x0E8B, kX}, {0x0F25, 0xFE00}, {0x0F27, 0xFE00}}, {}},
      {"flip", 0xBCCF61, {{0x0C69 + kX, 0x8E21}}, {{0x0C69 + kX, 0xCE21}}, {}},
      {"jumping", 0xBCCF6B, {}, {{0x0D45 + kX, 0x14}, {0x0EF1 + kX, 0x2600}}, {}},
      {"slot 0 request $32 becomes $28", 0xBCD856, {{0x1105, 0x32}}, {{0x1105, 0x28}}, {}},
      {"slot 0 request $33 stays", 0xBCD856, {{0x1105, 0x33}}, {{0x1105, 0x33}}, {}},
      {"progress bit", 0xBCDA25, {{0x057D, 0x1201}}, {{0x057D, 0x1281}}, {}},
      {"counter below $90: nothing", 0xBCDA2C, {{0x28, 0x8F}}, {{0x1105 + kX, 0x1111}}, {}},
      {"counter $90: request + 4", 0xBCDA2C, {{0x28, 0x90}}, {{0x1105 + kX, 0x1115}}, {}},
      {"fall amount $C0", 0xBCE13E, {}, {{0x0F8D + kX, 0xC0}}, {}},
      {"Y $5F stays", 0xBCE145, {{0x0BC1 + kX, 0x5F}}, {{0x0BC1 + kX, 0x5F}, {0x0EF1 + kX, 0x1111}}, {}},
      {"Y $5E set to $60", 0xBCE145, {{0x0BC1 + kX, 0x5E}},
       {{0x0BC1 + kX, 0x60}, {0x0EF1 + kX, 0}, {0x0F8D + kX, 0}}, {0x24D}},
      {"Y $FFD0 counts as high", 0xBCE145, {{0x0BC1 + kX, 0xFFD0}}, {{0x0BC1 + kX, 0xFFD0}}, {}},
      {"fall $0C and sound", 0xBCE6F7, {}, {{0x0F8D + kX, 0x0C}}, {0x363}},
      {"slot 8 type $0C", 0xBCE705, {}, {{0x0D55, 0x0C}}, {0x259}},
      {"falling: stopped", 0xBCE713, {{0x0EF1 + kX, 0x8000}},
       {{0x0EF1 + kX, 0}, {0x0F8D + kX, 0}, {0x10D1 + kX, 0}}, {}},
      {"rising: nothing", 0xBCE713, {{0x0EF1 + kX, 0x0100}}, {{0x0EF1 + kX, 0x0100}, {0x10D1 + kX, 0x1111}}, {}},
      {"TNT drop", 0xBCE722, {},
       {{0x0D55, 0x0E}, {0x0BC1 + kX, 0xFFD0}, {0x0EF1 + kX, 0x0400}, {0x0F8D + kX, 0x0C}}, {}},
      {"placed high", 0xBCE73B, {},
       {{0x0BC1 + kX, 0xFFE0}, {0x0EF1 + kX, 0x01E0}, {0x0F8D + kX, 4}, {0x0E89 + kX, 0}, {0x0B19 + kX, 0x5CD0}}, {}},
      {"slot 7 on slot 0", 0xBCE757, {{0x0B19, 0x0123}, {0x0BC1, 0x0456}},
       {{0x0B27, 0x0123}, {0x0BCF, 0x0456}, {0x0D53, 0x0C}}, {}},
      {"slot 0 Y $5F: bounce", 0xBCE771, {{0x0BC1, 0x5F}}, {{0x0BC1, 0x61}, {0x0F8D, 0x80}, {0x0EF1, 0x0800}}, {}},
      {"slot 0 Y $60: nothing", 0xBCE771, {{0x0BC1, 0x60}}, {{0x0BC1, 0x60}, {0x0EF1, 0x1111}}, {}},
      {"slot 0 Y $10: stop", 0xBCE78C, {{0x0BC1, 0x10}},
       {{0x0BC1, 0x61}, {0x0EF1, 0}, {0x0F8D, 0}, {0x0E89, 0}}, {}},
      {"rise $0300", 0xBCE9AA, {}, {{0x0EF1 + kX, 0x0300}, {0x0F8D + kX, 0x10}}, {0x213}},
      {"Y $63: bounce", 0xBCECB3, {{0x0BC1 + kX, 0x63}},
       {{0x0BC1 + kX, 0x65}, {0x0EF1 + kX, 0x0800}, {0x10D1 + kX, 0}, {0x0F8D + kX, 0x1111}}, {0x20D}},
      {"Y $64: nothing", 0xBCECB3, {{0x0BC1 + kX, 0x64}}, {{0x0BC1 + kX, 0x64}}, {}},
      {"Y $63: land", 0xBCECD2, {{0x0BC1 + kX, 0x63}},
       {{0x0BC1 + kX, 0x65}, {0x0EF1 + kX, 0}, {0x0F8D + kX, 0}, {0x10D1 + kX, 0}}, {0x20D}},
      {"palette bit and Y + $10", 0xBCECF1, {{0x0C69 + kX, 0x3620}, {0x0BC1 + kX, 0x0040}},
       {{0x0C69 + kX, 0x3E20}, {0x0BC1 + kX, 0x0050}}, {}},
      {"Y $88: slot 4 placed; not below $70", 0xBCE0EC, {{0x0BC1 + kX, 0x88}},
       {{0x0B21, 0x5C68}, {0x0D4D, 4}, {0x0BC9, 0x70}, {0x110D, 0x16}, {0x0EF1 + kX, 0x1111}}, {0x208}},
      {"Y $6F: the second test only", 0xBCE0EC, {{0x0BC1 + kX, 0x6F}},
       {{0x0D4D, 0x1111}, {0x0EF1 + kX, 0x0C00}, {0x10D1 + kX, 0}, {0x10D1, 0}, {0x0F8D, 0x0180}, {0x0EF1, 0x1800},
        {0x0E89, 0xFA00}},
       {}},
      {"Y $63: the scene", 0xBCEC64, {{0x0BC1 + kX, 0x63}},
       {{0x0BC1 + kX, 0x65}, {0x0EF1 + kX, 0x1000}, {0x10D1 + kX, 0}, {0x1105, 2}, {0x0D45, 8}, {0x0EF1, 0x1000},
        {0x0E89, 0xFE00}, {0x1107, 0x12}, {0x0D47, 0x0C}, {0x0D4F, 0x0C}, {0x0D51, 0x0C}, {0x0D4D, 4}},
       {0x20C}},
      {"Y $64: no scene", 0xBCEC64, {{0x0BC1 + kX, 0x64}}, {{0x0D45, 0x1111}}, {}},
      {"two sprites placed", 0xBCEDF1, {{0x0B19 + kX, 0x0100}, {0x0BC1 + kX, 0x0080}},
       {{0x0D47, 4}, {0x0D4D, 4}, {0x0B1B, 0x0110}, {0x0B21, 0x00E8}, {0x0BC3, 0x0090}, {0x0BC9, 0x0088},
        {0x1107, 0x2E}, {0x110D, 0x2E}, {0x0C6B, 0x3620}, {0x0C71, 0x36A0}, {0x0B8F, 0x0102}, {0x0B95, 0x0102}},
       {}},
      {"falling below $60: stopped", 0xBCEE3B, {{0x0EF1 + kX, 0xF000}, {0x0BC1 + kX, 0x5F}},
       {{0x0EF1 + kX, 0x0060}, {0x0F8D + kX, 0}, {0x10D1 + kX, 0}, {0x0E89 + kX, 0}, {0x110B, 0x2C}}, {0x24E}},
      {"rising: nothing", 0xBCEE3B, {{0x0EF1 + kX, 0x0100}, {0x0BC1 + kX, 0x5F}}, {{0x110B, 0x1111}}, {}},
      // The edges of the stated comparisons, and Y words a signed reading
      // would put below the thresholds.
      {"Y $8F: slot 4 placed", 0xBCE0EC, {{0x0BC1 + kX, 0x8F}},
       {{0x0B21, 0x5C68}, {0x0D4D, 4}, {0x0BC9, 0x70}, {0x110D, 0x16}, {0x0EF1 + kX, 0x1111}}, {0x208}},
      {"Y $90: neither test", 0xBCE0EC, {{0x0BC1 + kX, 0x90}}, {{0x0D4D, 0x1111}, {0x0EF1 + kX, 0x1111}}, {}},
      {"Y $87: neither test, the difference wraps", 0xBCE0EC, {{0x0BC1 + kX, 0x87}},
       {{0x0D4D, 0x1111}, {0x0EF1 + kX, 0x1111}}, {}},
      {"Y $70: not below $70", 0xBCE0EC, {{0x0BC1 + kX, 0x70}}, {{0x0D4D, 0x1111}, {0x0EF1 + kX, 0x1111}}, {}},
      {"Y $FFF0 counts as high for both tests", 0xBCE0EC, {{0x0BC1 + kX, 0xFFF0}},
       {{0x0D4D, 0x1111}, {0x0EF1 + kX, 0x1111}, {0x0E89, 0x1111}}, {}},
      {"slot 0 Y $60: no stop", 0xBCE78C, {{0x0BC1, 0x60}}, {{0x0BC1, 0x60}, {0x0EF1, 0x1111}, {0x0E89, 0x1111}}, {}},
      {"slot 0 Y $5F: stop", 0xBCE78C, {{0x0BC1, 0x5F}}, {{0x0BC1, 0x61}, {0x0EF1, 0}, {0x0F8D, 0}, {0x0E89, 0}}, {}},
      {"Y $64: no landing", 0xBCECD2, {{0x0BC1 + kX, 0x64}},
       {{0x0BC1 + kX, 0x64}, {0x0EF1 + kX, 0x1111}, {0x10D1 + kX, 0x1111}}, {}},
      {"Y $FFE0: no scene", 0xBCEC64, {{0x0BC1 + kX, 0xFFE0}}, {{0x0D45, 0x1111}, {0x0BC1 + kX, 0xFFE0}}, {}},
      {"falling at Y $60: nothing", 0xBCEE3B, {{0x0EF1 + kX, 0xF000}, {0x0BC1 + kX, 0x60}},
       {{0x110B, 0x1111}, {0x0EF1 + kX, 0xF000}}, {}},
      {"speed 0 is not falling", 0xBCEE3B, {{0x0EF1 + kX, 0}, {0x0BC1 + kX, 0x5F}}, {{0x110B, 0x1111}}, {}},
      {"speed $FFFF: stopped", 0xBCE713, {{0x0EF1 + kX, 0xFFFF}},
       {{0x0EF1 + kX, 0}, {0x0F8D + kX, 0}, {0x10D1 + kX, 0}}, {}},
      {"speed 0: nothing", 0xBCE713, {{0x0EF1 + kX, 0}}, {{0x0F8D + kX, 0x1111}, {0x10D1 + kX, 0x1111}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Done before the machines are built, for each case, so that nothing carries over from the one
    // before.
    qel_test::reset_runtime();
    Machines m;
    place_callbacks(m);
    // The start callback keeps this pointer. It points into `cases`, which outlives the machines,
    // so it stays valid for whichever run calls the callback.
    const Case* cp = &c;
    m.on_start([cp](CpuState& cpu) {
      as_a_callback(cpu);
      // The count has to start at zero for the final count to tell how many sounds this run
      // played.
      set16(kSoundCount, 0);
      // The bases of the field tables that the cases use. A routine that writes a field missing
      // here would start from a word that is not $1111, and changed_words would judge it wrongly.
      for (const uint16_t base : {0x0AE5, 0x0B19, 0x0B8D, 0x0BC1, 0x0C69, 0x0D11, 0x0D45, 0x0E89, 0x0EF1, 0x0F25,
                                  0x0F8D, 0x10D1, 0x1105, 0x1139, 0x116D}) {
        // $34 bytes are 26 words, slots 0 to 25. Several tables lie end to end ($0D11 + $34 =
        // $0D45), so a larger bound would run into the next one.
        for (uint16_t s = 0; s < 0x34; s = static_cast<uint16_t>(s + 2)) set16(static_cast<uint16_t>(base + s), 0x1111);
      }
      // Must follow the pattern, which would otherwise overwrite the case's own values with $1111.
      for (const auto& [a, v] : cp->before) set16(a, v);
    });
    const MachineOutcome o = run_all_ways(m, c.routine, RunOptions{});
    for (const auto& [a, v] : c.after) EXPECT_EQ(w(o, a), v) << std::hex << "word $" << a;
    // The count advances by 2 for each sound, as a byte offset into the log. This is an ASSERT
    // because the loop below reads log entries that are only meaningful when the count is right; a
    // failure ends the whole test, not just this case.
    ASSERT_EQ(w(o, kSoundCount), 2 * c.sounds.size());
    for (size_t i = 0; i < c.sounds.size(); ++i) EXPECT_EQ(w(o, kSoundLog + 2 * static_cast<uint16_t>(i)), c.sounds[i]);
    // Holds also for the routines that store into other slots or play a sound on the way.
    EXPECT_EQ(o.x, kX);
    EXPECT_EQ(o.db, 0xBC);
    // The checks above read only the words a case lists. This one covers the rest: a change
    // outside the permitted cells fails.
    qel_test::expect_declared_changes(m.h, c.routine, {.results = changed_words(c.before, c.after, c.sounds.size())});
    // The cut at 0 is a deadline already due on entry. Wherever the cut falls, the result has to
    // equal that of the uncut run.
    qel_test::expect_same_when_cut(m.h, c.routine, {0, 16, 48}, RunOptions{});
  }
}

// The spawn next to the sprite: the first free slot from 2 on, its words,
// the toggle of $0E89,X that makes every second spawn's attribute $20
// further on; nothing when every slot from 2 to 25 is taken.
TEST(MapCallbacks, SpawnNextToTheSprite) {
  struct Spawn {
    const char* what;
    Words before;
    // A byte offset like kX, so 4 is slot 2 and $32 is slot 25. Zero can mean none because the
    // search begins at slot 2.
    uint16_t slot;  // 0: none
    // `attr` is expected in the new sprite's $0C69 word, `toggle` in the running sprite's $0E89
    // word.
    uint16_t attr, toggle;
  };
  // The attribute is the sprite's own $2400 + $0220, plus $20 when the toggle comes out set: $0000
  // turns into $20 and gives $2640, $0020 turns into 0 and gives $2620. Only bit 5 survives the
  // toggle: the start $1234 has it set and ends as 0, not as $1214. When all slots are taken the
  // word keeps $1234, so the toggle must not be touched before a free slot is found.
  const Spawn spawns[] = {
      {"first spawn", {{0x0D45 + 4, 0}, {0x0E89 + kX, 0x0000}}, 4, 0x0220 + 0x2400 + 0x20, 0x20},
      {"second spawn", {{0x0D45 + 4, 0}, {0x0E89 + kX, 0x0020}}, 4, 0x0220 + 0x2400, 0x00},
      {"third: as the first", {{0x0D45 + 4, 0}, {0x0E89 + kX, 0x0000}}, 4, 0x0220 + 0x2400 + 0x20, 0x20},
      {"slot 2 taken, slot 25 free; $0E89 had bit 5 set", {{0x0D45 + 0x32, 0}}, 0x32, 0x0220 + 0x2400, 0x00},
      {"all taken", {}, 0, 0, 0x1234},
  };
  for (const Spawn& s : spawns) {
    SCOPED_TRACE(s.what);
    qel_test::reset_runtime();
    Machines m;
    place_callbacks(m);
    const Spawn* sp = &s;
    m.on_start([sp](CpuState& cpu) {
      as_a_callback(cpu);
      // A nonzero type word marks a slot as taken, so every slot starts out occupied and a case
      // frees one by zeroing its word in `before`.
      for (uint16_t slot = 0; slot < 0x34; slot = static_cast<uint16_t>(slot + 2)) set16(0x0D45 + slot, 2);
      // This default stands unless `before` replaces it, which the first three cases do.
      set16(0x0E89 + kX, 0x1234);
      set16(0x0B19 + kX, 0x0100);
      set16(0x0BC1 + kX, 0x0040);
      set16(0x0C69 + kX, 0x2400);
      for (const auto& [a, v] : sp->before) set16(a, v);
    });
    const MachineOutcome o = run_all_ways(m, 0xBCC81E, RunOptions{});
    EXPECT_EQ(w(o, 0x0E89 + kX), s.toggle);
    if (s.slot != 0) {
      EXPECT_EQ(w(o, 0x0D45 + s.slot), 0x1A);
      // The position is relative to the sprite set up above: $0100 - $1C = $00E4 across, and $0040
      // + $20 = $0060 for Y.
      EXPECT_EQ(w(o, 0x0B19 + s.slot), 0x00E4);
      EXPECT_EQ(w(o, 0x0BC1 + s.slot), 0x0060);
      EXPECT_EQ(w(o, 0x0B8D + s.slot), 0x0110);
      EXPECT_EQ(w(o, 0x0C69 + s.slot), s.attr);
      EXPECT_EQ(w(o, 0x1105 + s.slot), 0x4A);
      EXPECT_EQ(w(o, 0x0E89 + s.slot), 0xF400);
    }
    // Nothing else changes: the new sprite's seven words and the toggle.
    std::vector<Cells> spawned = {qel_test::wram_cells(0x0E89 + kX)};
    // The same seven fields as checked above. A field the routine newly writes has to be added in
    // both places. With no free slot, none of them is permitted to change.
    for (const uint16_t base : {0x0D45, 0x0B19, 0x0BC1, 0x0B8D, 0x0C69, 0x1105, 0x0E89}) {
      if (s.slot != 0) spawned.push_back(qel_test::field_cells(base, s.slot));
    }
    qel_test::expect_declared_changes(m.h, 0xBCC81E, {.results = spawned});
    qel_test::expect_same_when_cut(m.h, 0xBCC81E, {0, 40, 120, 240}, RunOptions{});
  }
}

// With the real sound-effect starts registered: each sound goes out on the
// channel Level_Type picks for its start (the effects start on 4 for type 5,
// else 5; the second alternate on 5, else 6), and the stores after a sound
// still land in the sprite's own slot, which the start keeps in X.
TEST(MapCallbacksWithRealSoundStarts, SoundsGoOutOnTheLevelTypesChannelAndTheSpriteKeepsItsSlot) {
  // As Case, but with exactly one sound, named by the start routine it goes through and its effect
  // number.
  struct Sounding {
    const char* what;
    uint32_t routine, start;
    uint8_t effect;
    Words before, after;
  };
  // The $1111 entries for $10D1 and $0E89 are slot 0's words. If the sound start came back with X
  // = 0, the stores after it would land there instead of in slot 3, and these entries would catch
  // it.
  const Sounding cases[] = {
      {"sound $59", 0xBCC458, kSoundStart, 0x59, {}, {}},
      {"sound $42 alt2", 0xBCD338, kSoundStartAlt2, 0x42, {}, {}},
      {"Y $5E set to $60", 0xBCE145, kSoundStart, 0x4D, {{0x0BC1 + kX, 0x5E}},
       {{0x0BC1 + kX, 0x60}, {0x0EF1 + kX, 0}, {0x0F8D + kX, 0}}},
      {"falling below $60: stopped after the sound", 0xBCEE3B, kSoundStart, 0x4E,
       {{0x0EF1 + kX, 0xF000}, {0x0BC1 + kX, 0x5F}},
       {{0x0EF1 + kX, 0x0060}, {0x0F8D + kX, 0}, {0x10D1 + kX, 0}, {0x0E89 + kX, 0}, {0x110B, 0x2C},
        {0x10D1, 0x1111}, {0x0E89, 0x1111}}},
      {"Y $63: the scene", 0xBCEC64, kSoundStart, 0x0C, {{0x0BC1 + kX, 0x63}},
       {{0x0BC1 + kX, 0x65}, {0x0D45, 8}, {0x0D4D, 4}}},
  };
  for (const Sounding& c : cases) {
    // Each case runs once per level type, since the channel, and with it the expected command,
    // depends on that word.
    for (const uint16_t level_type : kLevelTypes) {
      SCOPED_TRACE(testing::Message() << c.what << ", Level_Type $" << std::hex << level_type);
      qel_test::reset_runtime();
      Machines m;
      place_callbacks(m);
      // With the real starts in place the log holds the commands they send, not the $200 | effect
      // and $300 | effect words of the first test.
      use_real_sound_starts(m);
      const Sounding* cp = &c;
      m.on_start([cp, level_type](CpuState& cpu) {
        as_a_callback(cpu);
        // Y and the carry start out nonzero, so a path that silently counts on a zero Y or a clear
        // carry does not pass by luck.
        cpu.y = 0x8181;
        cpu.flag_c = 1;
        for (const uint16_t base : {0x0BC1, 0x0D45, 0x0E89, 0x0EF1, 0x0F8D, 0x10D1, 0x1105}) {
          for (uint16_t s = 0; s < 0x34; s = static_cast<uint16_t>(s + 2)) set16(static_cast<uint16_t>(base + s), 0x1111);
        }
        // Written after the pattern and before the case's own words, so neither the fill nor an
        // earlier run decides the level type.
        set16(kLevelType, level_type);
        for (const auto& [a, v] : cp->before) set16(a, v);
      });
      const MachineOutcome o = run_all_ways(m, c.routine, RunOptions{});
      // One command, at 2 bytes a log entry. As an ASSERT it stops the test before a missing entry
      // is compared.
      ASSERT_EQ(w(o, kSoundCount), 2);
      EXPECT_EQ(w(o, kSoundLog), sound_command(c.start, level_type, c.effect));
      // The effect number is checked a second time, in the cell the real start leaves it in, apart
      // from the command that was sent.
      EXPECT_EQ(w(o, kSoundEffectCell), c.effect);
      for (const auto& [a, v] : c.after) EXPECT_EQ(w(o, a), v) << std::hex << "word $" << a;
      EXPECT_EQ(o.x, kX);
      EXPECT_EQ(o.db, 0xBC);
    }
  }
}

}  // namespace
