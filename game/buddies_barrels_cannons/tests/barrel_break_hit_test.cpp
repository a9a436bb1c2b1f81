// The barrel break and the barrel hit: the break tries its five debris
// templates in order, each spawning into the first free slot of offsets
// 30-50 at the (freed) barrel's position while one is free; the hit knocks
// the first overlapping actor of the scan back, never a player character,
// and reports it in the carry; the far entries serve the callers in bank
// $B6. Bodies against the interpreter, whole and cut by frame deadlines,
// and the stated effects worked out here.
#include "game/buddies_barrels_cannons/tests/keg_states_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace keg_states;

constexpr uint16_t kBarrel = 0x0E;

class BarrelBreakHitTest : public BarrelKegTest {
 protected:
  // A freed barrel (type 0, position kept), as every caller leaves it.
  void freed_barrel() {
    actor(kBarrel, 0, 0x0345);
    set(wram::Sprite_YPos, kBarrel, 0x0120);
  }
  // An actor of type $40 in reach of the hit's scan, at X `x` with class
  // bits `cls`, both its X speeds $1234 so that a push shows.
  void candidate(uint16_t slot, uint16_t x, uint16_t cls) {
    actor(slot, 0x0040, x, cls);
    set(wram::Sprite_XSpeed, slot, 0x1234);
    set(wram::Sprite_TargetXSpeed, slot, 0x1234);
  }
  // The actor the barrel hit: the hit event, the barrel as its hitter, and
  // pushed away from the barrel moving at `barrel_xspeed`.
  void expect_knocked_back(uint16_t slot, uint16_t barrel_xspeed) const {
    const bool left = barrel_xspeed & 0x8000;
    EXPECT_EQ(f(wram::Sprite_HitEvent, slot), 0x0020);
    EXPECT_EQ(f(wram::Sprite_Var15C9, slot), kBarrel);
    EXPECT_EQ(f(wram::Sprite_XSpeed, slot), left ? 0x0400 : 0xFC00);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, slot), left ? 0x0200 : 0xFE00);
  }
  // A candidate the barrel did not hit, as it was: its own hit event
  // `event`, no hitter, its speeds.
  void expect_not_hit(uint16_t slot, uint16_t event) const {
    EXPECT_EQ(f(wram::Sprite_HitEvent, slot), event);
    EXPECT_EQ(f(wram::Sprite_Var15C9, slot), 0);
    EXPECT_EQ(f(wram::Sprite_XSpeed, slot), 0x1234);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, slot), 0x1234);
  }
};

// Done when: breaking barrels scatter their debris natively.
TEST_F(BarrelBreakHitTest, BreakScattersDebrisFromTheFiveTemplatesIntoFreeHighSlots) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint8_t kind;
    int free;       // free slots at offsets 30, 32, ...
    int first, n;   // the templates tried: kDebris[first .. first + n)
  };
  const Case cases[] = {
      {"near entry, all free", kBreak, kCallKindJsr, 11, 0, 5},
      {"far entry, all free", kBreakFar, kCallKindJsl, 11, 0, 5},
      {"two free", kBreak, kCallKindJsr, 2, 0, 5},
      {"none free", kBreak, kCallKindJsr, 0, 0, 5},
      {"the last two alone", kBreakLastTwo, kCallKindJsr, 11, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    freed_barrel();
    fill_high_slots(c.free);
    run_entry(h, m, c.entry, kBarrel, c.kind);
    std::vector<Call> want;
    for (int i = 0; i < c.n; ++i) want.push_back({kTagSpawn, 0, kDebris[c.first + i]});
    std::vector<Call> got = m.log();
    for (Call& call : got) call.a = 0;  // A is not an input of the spawn
    EXPECT_EQ(got, want);
    // Each template that found a free slot made a piece there, in order,
    // at the barrel's position; the rest of the range is as it was.
    for (int k = 0; k < 11; ++k) {
      const uint16_t s = static_cast<uint16_t>(kFirstHigh + 2 * k);
      const int piece = k < std::min(c.free, c.n) ? c.first + k : -1;
      if (piece >= 0) {
        EXPECT_EQ(f(wram::Sprite_Type, s), kDebris[piece]) << "slot " << s;
        EXPECT_EQ(f(wram::Sprite_XPos, s), 0x0345);
        EXPECT_EQ(f(wram::Sprite_YPos, s), 0x0120);
      } else {
        EXPECT_EQ(f(wram::Sprite_Type, s), k < c.free ? 0 : 0x0077) << "slot " << s;
      }
    }
    EXPECT_EQ(f(wram::Sprite_Type, kBarrel), 0);
  }
  // From the pattern: the break changes only what its spawns write (the
  // piece in its slot at the barrel's position, "the new slot in dp $86").
  m = Machine{};
  m.fill_with_pattern();
  freed_barrel();
  fill_high_slots(11);
  const MachineOutcome p = run_entry(h, m, kBreak, kBarrel, kCallKindJsr);
  qel_test::DeclaredChanges declared{.results = {qel_test::dp_cells(0x86)}};
  for (int k = 0; k < 5; ++k) {
    const uint16_t s = static_cast<uint16_t>(kFirstHigh + 2 * k);
    for (const uint16_t field : {wram::Sprite_Type, wram::Sprite_HitEvent, wram::Sprite_XPos, wram::Sprite_YPos}) {
      declared.results.push_back(qel_test::field_cells(field, s));
    }
  }
  qel_test::expect_declared_changes(h, p, declared);
}

// Done when: barrels knock other actors back natively. A table of scenes;
// the expected hit, push and carry follow from the stated rules here.
TEST_F(BarrelBreakHitTest, HitKnocksBackTheFirstOverlappingActorAwayFromTheBarrel) {
  struct Candidate {
    uint16_t slot, cls, x, event;
  };
  struct Case {
    const char* what;
    uint32_t entry;
    uint8_t kind;
    uint16_t a;  // A at entry
    uint16_t record;
    uint16_t type, xspeed;
    std::vector<Candidate> others;
    int hit;  // the slot hit, -1 none
  };
  const uint16_t bx = 0x0200;  // the barrel's X; its box is bx-8 .. bx+8
  const Case cases[] = {
      {"standing barrel pushes left", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000, {{0x08, 0x0001, bx, 0}}, 0x08},
      {"barrel moving left pushes right", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0xFF00, {{0x08, 0x0020, bx + 8, 0}}, 0x08},
      {"barrel moving right pushes left", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0024, 0x0180, {{0x08, 0x0021, bx - 8, 0}}, 0x08},
      {"record 3 preset", kHitRecord3, kCallKindJsr, 0x7777, 0x0003, 0x0022, 0x0000, {{0x08, 0x0001, bx, 0}}, 0x08},
      {"record $0D preset", kHitRecordD, kCallKindJsr, 0x7777, 0x000D, 0x0022, 0x8000, {{0x08, 0x0001, bx, 0}}, 0x08},
      {"far entry", kHitFar, kCallKindJsl, 0x000D, 0x000D, 0x0026, 0x0000, {{0x08, 0x0001, bx, 0}}, 0x08},
      {"far entry, no hit", kHitFar, kCallKindJsl, 0x000A, 0x000A, 0x0026, 0x0000, {{0x08, 0x0001, bx + 9, 0}}, -1},
      {"of two overlapping the higher slot", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000,
       {{0x08, 0x0001, bx, 0}, {0x0C, 0x0001, bx, 0}}, 0x0C},
      {"a pending event is overwritten", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000, {{0x0C, 0x0001, bx, 0x0010}}, 0x0C},
      {"a player character is never hit", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000,
       {{kLead, 0x0001, bx, 0}, {kSecond, 0x0001, bx, 0}}, -1},
      {"a player character found first hides a lower hit", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000,
       {{kSecond, 0x0001, bx, 0}, {kLead, 0x0001, bx, 0}}, -1},
      {"nothing in the box", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000, {{0x08, 0x0001, bx - 9, 0}}, -1},
      {"high slots are never hit", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000, {{30, 0x0001, bx, 0}}, -1},
      {"class bit 9 alone: type $27 hits", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0027, 0x0000, {{0x08, 0x0200, bx, 0}}, 0x08},
      {"class bit 9 alone: type $22 does not", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0022, 0x0000, {{0x08, 0x0200, bx, 0}}, -1},
      {"class bit 9 alone: type $26 does not", kHit, kCallKindJsr, 0x000A, 0x000A, 0x0026, 0x0000, {{0x08, 0x0200, bx, 0}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    actor(kBarrel, c.type, bx);
    set(wram::Sprite_XSpeed, kBarrel, c.xspeed);
    set(wram::Sprite_State, kBarrel, 2);
    for (const Candidate& o : c.others) {
      candidate(o.slot, o.x, o.cls);
      set(wram::Sprite_HitEvent, o.slot, o.event);
    }
    const Machine before = m;
    const MachineOutcome o = run_entry(h, m, c.entry, kBarrel, c.kind, c.a);
    const uint16_t mask = c.type == 0x0027 ? 0x0221 : 0x0021;
    std::vector<uint16_t> want_tags = {kTagBox, kTagScan};
    if (c.hit >= 0) want_tags.push_back(kTagSpawn);
    const std::vector<Call> log = m.log();
    ASSERT_EQ(tags(log), want_tags);
    EXPECT_EQ(log[0].a, c.record);
    EXPECT_EQ(log[1].a, mask);
    EXPECT_EQ(o.flag_c, c.hit >= 0 ? 1 : 0);
    for (const Candidate& other : c.others) {
      SCOPED_TRACE(testing::Message() << "slot " << other.slot);
      if (other.slot == c.hit) {
        EXPECT_EQ(log[2].y, kEffect);
        expect_knocked_back(other.slot, c.xspeed);
      } else {
        expect_not_hit(other.slot, other.event);
      }
    }
    // The barrel itself is left as it was.
    for (const uint16_t base : {wram::Sprite_Type, wram::Sprite_State, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed,
                                wram::Sprite_HitEvent}) {
      EXPECT_EQ(f(base, kBarrel), before.field(base, kBarrel));
    }
  }
  // From the pattern, a standing barrel hitting the actor in slot 8: the
  // hit changes only the hit actor's four words, what its callees write
  // (the box, the scan's state, the effect actor) and nothing of the barrel.
  m = Machine{};
  m.fill_with_pattern();
  for (uint16_t s = 2; s <= 28; s += 2) set(wram::Sprite_Type, s, 0);  // the scan's range free but for these two
  actor(kBarrel, 0x0022, bx);
  set(wram::Sprite_XSpeed, kBarrel, 0x0000);
  candidate(0x08, bx, 0x0001);
  fill_high_slots(11);
  const MachineOutcome p = run_entry(h, m, kHit, kBarrel, kCallKindJsr, 0x000A);
  EXPECT_EQ(p.flag_c, 1);
  qel_test::DeclaredChanges declared{.results = {
      qel_test::dp_cells(0xA6, 8), qel_test::dp_cells(0xB6),  // "the barrel's box and its owner", by the box
      qel_test::dp_cells(0xB8), qel_test::dp_cells(0x88),     // "the collision mask and the slot found by the overlap scan"
      qel_test::dp_cells(0x86),                               // "the slot that each spawn hands out"
  }};
  for (const uint16_t field : {wram::Sprite_HitEvent, wram::Sprite_Var15C9, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed}) {
    declared.results.push_back(qel_test::field_cells(field, 0x08));  // the hit actor's event, hitter and push
  }
  for (const uint16_t field : {wram::Sprite_Type, wram::Sprite_HitEvent, wram::Sprite_XPos, wram::Sprite_YPos}) {
    declared.results.push_back(qel_test::field_cells(field, kFirstHigh));  // the effect actor, as its spawn makes it
  }
  qel_test::expect_declared_changes(h, p, declared);
  expect_knocked_back(0x08, 0x0000);
}

// The hit with the real numbered-record box and the real pose-box scan in
// place of the stubs (the effect's spawn stays a stub: its templates are
// not set up). The numbered records at $BB:A428 + 8n differ in width
// (record 3: 8 pixels each side, $0A: 12, $0D: 4), so each entry's record
// shows in the edge its hit ends on; the candidates' boxes are the point
// at their position (pose 0's record). The type test after the box reads
// the barrel's type through the X the box routine leaves (the barrel), so
// type $27 widens the mask by bit 9. Slot 30 lies above the scan.
TEST_F(BarrelBreakHitTest, HitThroughTheRealNumberedBoxAndScan) {
  qel_test::place_real_box_routines(h);
  h.place(qel_test::words_source(0xBB8000, {0x9100}));
  h.place(qel_test::words_source(0xBB9100, {0, 0, 0, 0}));
  const auto record = [this](uint16_t n, uint16_t half) {
    h.place(qel_test::words_source(0xBBA428 + 8u * n, {static_cast<uint16_t>(-half), static_cast<uint16_t>(-half),
                                                        static_cast<uint16_t>(2 * half), static_cast<uint16_t>(2 * half)}));
  };
  record(0x03, 8);
  record(0x0A, 12);
  record(0x0D, 4);
  struct Case {
    const char* what;
    uint32_t entry;
    uint8_t kind;
    uint16_t a, type, xspeed;
    std::vector<std::pair<uint16_t, uint16_t>> others;  // slot, X offset from the barrel
    uint16_t cls;
    int hit;
  };
  const uint16_t bx = 0x0200;
  const Case cases[] = {
      {"record $0A, right edge", kHit, kCallKindJsr, 0x000A, 0x0022, 0x0000, {{0x08, 12}}, 0x0001, 0x08},
      {"record $0A, one past", kHit, kCallKindJsr, 0x000A, 0x0022, 0x0000, {{0x08, 13}}, 0x0001, -1},
      {"record $0A, left edge", kHit, kCallKindJsr, 0x000A, 0x0022, 0xFF00, {{0x08, 0xFFF4}}, 0x0001, 0x08},
      {"record 3 preset, edge", kHitRecord3, kCallKindJsr, 0x7777, 0x0022, 0x0000, {{0x08, 8}}, 0x0001, 0x08},
      {"record 3 preset, one past", kHitRecord3, kCallKindJsr, 0x7777, 0x0022, 0x0000, {{0x08, 9}}, 0x0001, -1},
      {"record $0D preset, edge", kHitRecordD, kCallKindJsr, 0x7777, 0x0022, 0x0180, {{0x08, 4}}, 0x0001, 0x08},
      {"record $0D preset, one past", kHitRecordD, kCallKindJsr, 0x7777, 0x0022, 0x0000, {{0x08, 5}}, 0x0001, -1},
      {"far entry, record $0D", kHitFar, kCallKindJsl, 0x000D, 0x0026, 0x0000, {{0x08, 5}}, 0x0001, -1},
      {"of two the higher slot", kHit, kCallKindJsr, 0x000A, 0x0022, 0x0000, {{0x08, 0}, {0x0C, 0}}, 0x0001, 0x0C},
      {"slot 8 is found before the players", kHit, kCallKindJsr, 0x000A, 0x0022, 0x0000,
       {{kSecond, 0}, {kLead, 0}, {0x08, 0}}, 0x0001, 0x08},
      {"the second character found first hides the lead", kHit, kCallKindJsr, 0x000A, 0x0022, 0x0000,
       {{kSecond, 0}, {kLead, 0}}, 0x0001, -1},
      {"slot 30 is above the scan", kHit, kCallKindJsr, 0x000A, 0x0022, 0x0000, {{30, 0}}, 0x0001, -1},
      {"class bit 9: type $27 hits", kHit, kCallKindJsr, 0x000A, 0x0027, 0x0000, {{0x08, 0}}, 0x0200, 0x08},
      {"class bit 9: type $22 does not", kHit, kCallKindJsr, 0x000A, 0x0022, 0x0000, {{0x08, 0}}, 0x0200, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    actor(kBarrel, c.type, bx);
    set(wram::Sprite_XSpeed, kBarrel, c.xspeed);
    for (const auto& [slot, dx] : c.others) candidate(slot, static_cast<uint16_t>(bx + dx), c.cls);
    const MachineOutcome o = run_entry(h, m, c.entry, kBarrel, c.kind, c.a);
    EXPECT_EQ(o.flag_c, c.hit >= 0 ? 1 : 0);
    EXPECT_EQ(m.tags(), c.hit >= 0 ? std::vector<uint16_t>{kTagSpawn} : std::vector<uint16_t>{});
    EXPECT_EQ(m(0x00B6), kBarrel) << "the box's owner";
    for (const auto& [slot, dx] : c.others) {
      SCOPED_TRACE(testing::Message() << "slot " << slot);
      if (slot == c.hit) {
        expect_knocked_back(slot, c.xspeed);
      } else {
        expect_not_hit(slot, 0);
      }
    }
  }
}

// With no free slot for the effect the hit still happens and is reported.
TEST_F(BarrelBreakHitTest, HitWithoutAFreeSlotStillPushesAndReportsTheHit) {
  actor(kBarrel, 0x0022, 0x0200);
  actor(0x08, 0x0040, 0x0200, 0x0001);
  fill_high_slots(0);
  const MachineOutcome o = run_entry(h, m, kHitRecord3, kBarrel, kCallKindJsr);
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(f(wram::Sprite_HitEvent, 0x08), 0x0020);
  EXPECT_EQ(f(wram::Sprite_XSpeed, 0x08), 0xFC00);
  for (uint16_t s = kFirstHigh; s <= kLastHigh; s += 2) EXPECT_EQ(f(wram::Sprite_Type, s), 0x0077);
}

// Done when: the checkpoint barrel (two states) and the minigame controller
// of bank $B6 break barrels and knock actors back through the far entries
// natively. Their states, as far as these steps go: hit with record $0A or
// $0D (carry not looked at), free the barrel, break it, sound $14.
TEST_F(BarrelBreakHitTest, FarEntriesServeTheCheckpointBarrelAndTheMinigameController) {
  struct Caller {
    const char* what;
    uint32_t at;
    std::string code;
    bool hits;
  };
  const Caller callers[] = {
      {"checkpoint touched", 0xB6F6C3,
       "LDA #$000A; JSL $BF:D2A7; JSL $BD:F476; JSL $BF:D27F; LDA #$0014; JSL $BF:FB0D; RTL", true},
      {"checkpoint countdown", 0xB6F717,
       "LDA #$000D; JSL $BF:D2A7; JSL $BD:F476; JSL $BF:D27F; LDA #$0014; JSL $BF:FB0D; RTL", true},
      {"minigame controller", 0xB6CCC6,
       "LDA #$000E; STA $82; JSL $BD:F476; JSL $BF:D27F; LDA #$0014; JSL $BF:FB0D; RTL", false},
  };
  for (const Caller& c : callers) {
    SCOPED_TRACE(c.what);
    h.place("org $B6:" + hex4(c.at) + "\n " + c.code + "\n");
    m = Machine{};
    actor(kBarrel, 0x004A, 0x0300);
    actor(0x0A, 0x0040, 0x0304, 0x0001);
    // The controller runs as its own actor in another slot.
    // The caller runs in the interpreter, which enters the far entries'
    // code itself; both ways must agree.
    run_entry(h, m, c.at, c.hits ? kBarrel : 0x0010, kCallKindJsl, std::nullopt, false);
    std::vector<uint16_t> want = {};
    if (c.hits) want = {kTagBox, kTagScan, kTagSpawn};
    for (const uint16_t t : {kTagDespawn, kTagSpawn, kTagSpawn, kTagSpawn, kTagSpawn, kTagSpawn, kTagSound}) want.push_back(t);
    EXPECT_EQ(tags(m.log()), want);
    EXPECT_EQ(f(wram::Sprite_Type, kBarrel), 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, 0x0A), c.hits ? 0x0020 : 0);
    EXPECT_EQ(f(wram::Sprite_XSpeed, 0x0A), c.hits ? 0xFC00 : 0);
    // The debris (after the effect actor when there was a hit) at the
    // freed barrel's position.
    for (int i = 0; i < 5; ++i) {
      const uint16_t s = static_cast<uint16_t>(kFirstHigh + 2 * (i + (c.hits ? 1 : 0)));
      EXPECT_EQ(f(wram::Sprite_Type, s), kDebris[i]);
      EXPECT_EQ(f(wram::Sprite_XPos, s), 0x0300);
    }
  }
}

// Frame deadlines anywhere in the break and in a hit end as the whole run;
// the body yields at the given entries and run starts.
TEST_F(BarrelBreakHitTest, BreakAndHitEndTheSameWhenCutAtTheFrameDeadline) {
  freed_barrel();
  std::vector<uint32_t> at = cut_entry(h, m, kBreakFar, kBarrel, kCallKindJsl);
  EXPECT_TRUE(has(at, kBreakFar));
  EXPECT_TRUE(has(at, kBreak));
  EXPECT_TRUE(has(at, kBreakLastTwo));
  m = Machine{};
  actor(kBarrel, 0x0027, 0x0200);
  set(wram::Sprite_XSpeed, kBarrel, 0xFF00);
  actor(0x08, 0x0040, 0x0200, 0x0200);
  at = cut_entry(h, m, kHitFar, kBarrel, kCallKindJsl, 0x000A);
  EXPECT_TRUE(has(at, kHitFar));
  EXPECT_TRUE(has(at, kHit));
  m = Machine{};
  actor(kBarrel, 0x0022, 0x0200);
  at = cut_entry(h, m, kHitRecordD, kBarrel, kCallKindJsr);
  EXPECT_TRUE(has(at, kHitRecordD));
}

}  // namespace
