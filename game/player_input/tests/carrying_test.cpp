// Carrying: the pick-up attempt and the release of Y, through their bodies
// against the interpreter; what is written to the carrier and the carried
// actor is checked against the stated values, and a few frames through the
// input dispatch pick an actor up, keep it while Y is held and throw it or
// put it down when Y is released.
#include "game/player_input/player_input_carrying.bodies.h"
#include "game/player_input/player_input_carrying.image.h"
#include "game/player_input/tests/y_button_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"

namespace {

using namespace y_button_test;

constexpr uint16_t kPickUp = 0xBE39, kRelease = 0xBC06;
constexpr uint16_t kCandidate = 0x0010;
constexpr uint16_t kUnchanged = 0x1234;

struct Carrier {
  uint16_t slot = 2, char_index = 0, contact = 0x0001, anim = 0x0001, found = 1, scan_slot = kCandidate;
  uint16_t held_actor = 0, gap = 0, pad = 0, flags = 0xFFFF, oam = 0x4123, carried_oam = 0x8E45;
};

void apply(const Carrier& c) {
  set16(wram::Sprite_CurrentSlot, c.slot);
  set16(wram::Player_CharIndex, c.char_index);
  set16(wram::Player_PadHeld, c.pad);
  set16(wram::Sprite_ContactFlags + c.slot, c.contact);
  set16(wram::Sprite_SurfaceGap + c.slot, c.gap);
  set16(wram::Sprite_OamAttr + c.slot, c.oam);
  set16(wram::Sprite_TargetXSpeed + c.slot, 0x0280);
  set16(wram::Sprite_State + c.slot, 0x0003);
  set16(wram::Sprite_CurrentOamZ + c.slot, kUnchanged);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + c.char_index), c.anim);
  set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + c.char_index), c.held_actor);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + c.char_index), c.flags);
  set16(kScanFound, c.found);
  set16(kScanSlot, c.scan_slot);
  const uint16_t o = c.scan_slot;
  set16(wram::Sprite_OamAttr + o, c.carried_oam);
  set16(wram::Sprite_CurrentOamZ + o, kUnchanged);
  set16(wram::Sprite_HitEvent + o, kUnchanged);
  set16(wram::Sprite_Var1375 + o, kUnchanged);
  set16(wram::Sprite_Var13E9 + o, kUnchanged);
  set16(wram::Sprite_Var145D + o, kUnchanged);
}

std::vector<qel_test::Cells> pick_up_cells(const Carrier& c) {
  std::vector<qel_test::Cells> cells = {qel_test::wram_cells(wram::Player_HeldActorSlot + c.char_index),
                                        qel_test::wram_cells(wram::Player_CharFlags + c.char_index),
                                        qel_test::wram_cells(wram::Player_RequestedAnimation + c.char_index),
                                        qel_test::dp_cells(0x88)};
  for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                              wram::Sprite_OamAttr, wram::Sprite_CurrentOamZ}) {
    cells.push_back(qel_test::field_cells(base, c.scan_slot));
  }
  for (const uint16_t base : {wram::Sprite_CurrentOamZ, wram::Sprite_TargetXSpeed, wram::Sprite_State}) {
    cells.push_back(qel_test::field_cells(base, c.slot));
  }
  return cells;
}

class CarryingTest : public YButtonTest {};

// A pick-up: the carried actor's event, link, pose words, flip bits and
// depth; the carrier's depth, speed, state, flags and animation; carry set.
TEST_F(CarryingTest, PickUpLinksCarrierAndCarried) {
  struct Case {
    uint16_t slot, scan_slot, oam, carried_oam;
  };
  const Case cases[] = {{2, 0x0010, 0x4123, 0x8E45}, {4, 0x0006, 0x0000, 0xFFFF}, {2, 0x001C, 0xC000, 0x3FFF},
                        {4, 0x0012, 0x8001, 0x4000}};
  for (const Case& k : cases) {
    Carrier c;
    c.slot = k.slot;
    c.char_index = static_cast<uint16_t>(k.slot - 2);
    c.scan_slot = k.scan_slot;
    c.oam = k.oam;
    c.carried_oam = k.carried_oam;
    SCOPED_TRACE(testing::Message() << std::hex << "slot " << k.slot << " carried " << k.scan_slot);
    const MachineOutcome o = run_scene(kPickUp, c);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(field(o, wram::Player_HeldActorSlot, c.char_index), k.scan_slot);
    const uint16_t x = k.scan_slot;
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, x), 0x0010);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, x), k.slot);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, x), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var145D, x), 0);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, x), (k.carried_oam & 0x3FFF) | (k.oam & 0xC000));
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, x), 0x00E0);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, k.slot), 0x00E4);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, k.slot), k.oam);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, k.slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_State, k.slot), 0x0017);
    EXPECT_EQ(field(o, wram::Player_CharFlags, c.char_index), 0xFF3F);
    EXPECT_EQ(field(o, wram::Player_RequestedAnimation, c.char_index), 0x0047);
    EXPECT_EQ(calls(o), (std::vector<Call>{{kHitbox, 2}, {kScan, 0x0010}, {kSetAnimation, 0x0047}}));
    // From the pattern: the carried actor's event, link, words $13E9/$145D,
    // attribute word and depth; the carrier's depth, target speed, state,
    // flags and held slot; the requested animation the stub records and the
    // scan's DP $88.
    run_scene_declared(kPickUp, c, {.results = pick_up_cells(c)});
  }
}

// No pick-up without ground contact, while the throw animation is
// requested, when the scan finds nothing or only a player slot: carry
// clear and nothing written.
TEST_F(CarryingTest, PickUpRefusals) {
  struct Case {
    const char* what;
    std::function<void(Carrier&)> set;
    size_t calls;  // how far the attempt got: none, or the hitbox and the scan
  };
  const Case cases[] = {
      {"no ground contact", [](Carrier& c) { c.contact = 0xFFFE; }, 0},
      {"throw requested", [](Carrier& c) { c.anim = 0x004A; }, 0},
      {"nothing overlaps", [](Carrier& c) { c.found = 0; }, 2},
      {"the partner, slot 4", [](Carrier& c) { c.scan_slot = 4; }, 2},
      {"the partner, slot 2", [](Carrier& c) { c.slot = 4; c.char_index = 2; c.scan_slot = 2; }, 2},
      {"slot 0", [](Carrier& c) { c.scan_slot = 0; }, 2},
  };
  for (const Case& k : cases) {
    Carrier c;
    k.set(c);
    SCOPED_TRACE(k.what);
    const MachineOutcome o = run_scene(kPickUp, c);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(field(o, wram::Player_HeldActorSlot, c.char_index), 0);
    EXPECT_EQ(field(o, wram::Sprite_State, c.slot), 0x0003);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, c.slot), 0x0280);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, c.slot), kUnchanged);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, c.scan_slot), kUnchanged);
    EXPECT_EQ(field(o, wram::Player_CharFlags, c.char_index), 0xFFFF);
    const std::vector<Call> all = {{kHitbox, 2}, {kScan, 0x0010}};
    EXPECT_EQ(calls(o), std::vector<Call>(all.begin(), all.begin() + static_cast<long>(k.calls)));
  }
}

// The release of Y, against a model of the stated rule: nothing without a
// carried actor or while $4A/$4B is requested; a throw when the surface gap
// is nonzero or Down is not held; else a put-down, but not while $47 is
// requested.
TEST_F(CarryingTest, ReleaseThrowsOrPutsDown) {
  for (const uint16_t held_actor : {0x0000, 0x0010}) {
    for (const uint16_t anim : {0x0001, 0x0047, 0x004A, 0x004B, 0x004C}) {
      for (const uint16_t gap : {0x0000, 0x0001, 0xFFFF}) {
        for (const uint16_t pad : {0x0000, 0x0400, 0xFBFF, 0xFFFF}) {
          Carrier c;
          c.slot = 4;
          c.char_index = 2;
          c.held_actor = held_actor;
          c.anim = anim;
          c.gap = gap;
          c.pad = pad;
          SCOPED_TRACE(testing::Message() << std::hex << "held " << held_actor << " anim " << anim << " gap " << gap
                                          << " pad " << pad);
          const MachineOutcome o = run_scene(kRelease, c);
          uint16_t request = 0;
          if (held_actor && anim != 0x4A && anim != 0x4B) {
            const bool put_down = gap == 0 && (pad & 0x0400);
            request = !put_down ? 0x4A : anim == 0x47 ? 0 : 0x4B;
          }
          EXPECT_EQ(calls(o), (request ? std::vector<Call>{{kSetAnimation, request}} : std::vector<Call>{}));
          EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, 4), request ? 0 : 0x0280);
          EXPECT_EQ(field(o, wram::Player_HeldActorSlot, 2), held_actor);
          // From the pattern: the target speed and the requested animation
          // the stub records.
          run_scene_declared(kRelease, c,
                             {.results = {qel_test::field_cells(wram::Sprite_TargetXSpeed, 4),
                                          qel_test::wram_cells(wram::Player_RequestedAnimation + 2)}});
        }
      }
    }
  }
}

// Through the input dispatch, frame by frame (bodies against the
// interpreter, each frame from the state the previous one left): Y held
// picks the actor up without a new press, holding Y keeps it (no further
// scan), releasing Y with Down held waits while $47 is requested and then
// puts it down; released again without Down it would throw.
TEST_F(CarryingTest, PickUpHoldAndReleaseThroughTheDispatch) {
  uint16_t spot = 0xC700;
  for (const uint16_t a : {0xB830, 0xB8DD, 0xC1B9, 0xBF86, 0xBEEC, 0xBEE8}) {
    stubs += "org $BF:" + hex4(a) + "\nJMP $" + hex4(spot) + "\n" + logging_stub(bf(spot), a, false);
    spot = static_cast<uint16_t>(spot + 0x40);
  }
  stubs += mode_row(0xC2A9, {0xBC6B});
  for (const uint16_t row : {0xC1C5, 0xC1EB, 0xC211, 0xC237, 0xC2F5, 0xC31B}) stubs += mode_row(row, {kEmpty});
  struct Frame {
    uint16_t held, pressed, anim_before;  // anim_before: 0 keeps what the frame before left
    uint16_t request;                     // the animation this frame requests, 0 for none
    uint16_t held_actor;
  };
  const Frame frames[] = {
      {0x4000, 0x4000, 0x0001, 0x47, kCandidate},  // press and pick up
      {0x4000, 0x0000, 0, 0, kCandidate},          // held: kept
      {0x0400, 0x0000, 0, 0, kCandidate},          // released with Down while $47 is requested
      {0x0400, 0x0000, 0x0001, 0x4B, kCandidate},  // the pick-up animation over: put down
      {0x0400, 0x0000, 0, 0, kCandidate},          // under way
      {0x0000, 0x0000, 0x0001, 0x4A, kCandidate},  // (were it still carried) no Down: throw
  };
  const auto first = [] {
    Carrier c;
    c.flags = 0x00C0;
    apply(c);
    set16(wram::Game_PlayMode, 0);
    set16(wram::Game_TurnPlayer, 0);
  };
  for (size_t f = 0; f < std::size(frames); ++f) {
    const Frame& fr = frames[f];
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const MachineOutcome o = carried_frame(0xBFB27C, 0, first, [&] {
      set16(kLogIndex, 0);
      if (fr.anim_before) set16(wram::Player_RequestedAnimation, fr.anim_before);
      set16(wram::Joypad1Held, fr.held);
      set16(wram::Joypad1New, fr.pressed);
    });
    std::vector<uint16_t> requested;
    size_t scans = 0;
    for (const Call& c : calls(o)) {
      if (c.first == kSetAnimation) requested.push_back(c.second);
      if (c.first == kScan) ++scans;
    }
    EXPECT_EQ(requested, fr.request ? std::vector<uint16_t>{fr.request} : std::vector<uint16_t>{});
    EXPECT_EQ(scans, f == 0 ? 1u : 0u);
    EXPECT_EQ(field(o, wram::Player_HeldActorSlot, 0), fr.held_actor);
    if (f == 0) {
      EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x0017);
      EXPECT_EQ(field(o, wram::Player_CharFlags, 0), 0x0000);
    }
  }
}

// Frame deadlines anywhere in a pick-up and a release end as the whole run.
TEST_F(CarryingTest, SameWhenCutByDeadlines) {
  place_all(h);
  h.on_start([](CpuState&) { apply(Carrier{}); });
  qel_test::expect_same_when_cut(h, bf(kPickUp), {0, 1, 20, 60, 120, 200, 300, 500});
  h.on_start([](CpuState&) {
    Carrier c;
    c.held_actor = kCandidate;
    c.pad = 0x0400;
    apply(c);
  });
  qel_test::expect_same_when_cut(h, bf(kRelease), {0, 1, 20, 60, 120});
}

// The pick-up attempt with the real hitbox records, the real overlap scan
// and the real animation request and engine in place of their stand-ins
// (no stub is left). The carrier's numbered record 2 is 16 wide and 32
// high above its feet; every pose's record 32 wide and 16 high above the
// feet. An actor of overlap bit 4 whose box meets the carrier's is taken
// (the scan runs from slot offset 28 down, the players' slots below 6 are
// never taken): it gets event $10, the carrier as its link, cleared pose
// words, the carrier's flip bits and depth $E0; the carrier depth $E4, no
// target speed, state $17, flag bits 6 and 7 clear and animation $47 in
// its own numbering; carry set. Otherwise nothing changes and the carry is
// clear.
const qel_test::RoutineRow kRealPickUpRoutines[] = {
#include "game/player_input/player_input_carrying.routine_rows.inc"
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};

void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }

TEST(PickUpWithRealBoxesTest, TakesTheActorWhoseBoxMeetsTheCarriers) {
  struct Case {
    const char* name;
    uint16_t char_index, klass, dx, contacts;
    bool taken;
  };
  const Case cases[] = {
      {"right beside, edges touching", 0, 0x0010, 24, 0x0001, true},
      {"second character, overlapping", 2, 0x00FF, 0, 0x0001, true},
      {"one pixel out of reach", 0, 0x0010, 25, 0x0001, false},
      {"without overlap bit 4", 2, 0x00EF, 0, 0x0001, false},
      {"carrier in the air", 0, 0x0010, 0, 0x0000, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x47, 0xAF});
    r.place({&qel_listing::player_input_carrying, &qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap},
            kRealPickUpRoutines);
    r.place_source("org $BB:A438\ndw $FFF8, $FFE0, $0010, $0020\n"
                   "org $BB:8000\ndw $9100, $9100, $9100, $9100\n"
                   "org $BB:9100\ndw $FFF0, $FFF0, $0020, $0010\n");
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2), other = static_cast<uint16_t>(slot ^ 6);
    constexpr uint16_t kX = 0x0200, kY = 0x0080;
    const MachineOutcome o = r.run(0xBF0000u | kPickUp, qel_test::entered(e, [&c, slot, other](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set_field(wram::Sprite_Type, slot, 1);
      set_field(wram::Sprite_Type, other, 0);
      set_field(wram::Sprite_ContactFlags, slot, c.contacts);
      set_field(wram::Sprite_XPos, slot, static_cast<uint16_t>(kX + c.dx));
      set_field(wram::Sprite_YPos, slot, kY);
      set_field(wram::Sprite_OamAttr, slot, 0x4000);
      set_field(wram::Sprite_TargetXSpeed, slot, 0x0123);
      set_field(wram::Sprite_State, slot, 0x0001);
      set16(static_cast<uint16_t>(wram::Player_CharFlags + c.char_index), 0x00FF);
      set_field(wram::Sprite_Type, kCandidate, 0x0020);
      set_field(wram::Sprite_Var11A1, kCandidate, c.klass);
      set_field(wram::Sprite_XPos, kCandidate, kX);
      set_field(wram::Sprite_YPos, kCandidate, kY);
      set_field(wram::Sprite_Pose, kCandidate, 0x0004);
      set_field(wram::Sprite_OamAttr, kCandidate, 0x8123);
      set_field(wram::Sprite_Var13E9, kCandidate, kUnchanged);
    }), {.call_kind = kCallKindJsr});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(o.flag_c, c.taken ? 1 : 0);
    EXPECT_EQ(f(wram::Player_HeldActorSlot, c.char_index), c.taken ? kCandidate : 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kCandidate), c.taken ? 0x0010 : 0);
    EXPECT_EQ(f(wram::Sprite_Var1375, kCandidate), c.taken ? slot : 0);
    EXPECT_EQ(f(wram::Sprite_Var13E9, kCandidate), c.taken ? 0 : kUnchanged);
    EXPECT_EQ(f(wram::Sprite_OamAttr, kCandidate), c.taken ? 0x4123 : 0x8123);
    EXPECT_EQ(f(wram::Sprite_State, slot), c.taken ? 0x0017 : 0x0001);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, slot), c.taken ? 0 : 0x0123);
    EXPECT_EQ(f(wram::Player_CharFlags, c.char_index), c.taken ? 0x003F : 0x00FF);
    if (c.taken) {
      EXPECT_EQ(f(0x0B8D, kCandidate), 0x00E0);
      EXPECT_EQ(f(0x0B8D, slot), 0x00E4);
      EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(0x47, c.char_index));
    }
  });
}

}  // namespace
