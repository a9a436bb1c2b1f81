// Riding in the minecart: the state's steps in order (input mode 1, the
// fall-animation check, the common chain, the actor contact, the cart step,
// the contact words), the facing right and the extra speed 0 each frame; the
// cart step carrying the character (the cart's X, the cart's speed recorded,
// its own X speed 0, camera offset $60, flag bit 7) while the slot holds a
// cart (type $51) above view row $E0 or touching the floor, and releasing it
// into state $40 with the recorded speed otherwise. Each run is the body
// against the interpreter on the same image; the effects are checked
// against the stated values.
#include "game/player_states/player_states_minecart_ride.bodies.h"
#include "game/player_states/player_states_minecart_ride.image.h"
#include "game/player_main/player_main_contact.bodies.h"
#include "game/player_main/player_main_contact.image.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/player_main/player_main_shared_states.bodies.h"
#include "game/player_main/player_main_shared_states.image.h"
#include "game/player_states/tests/contact_boxes.h"
#include "game/player_states/tests/ride_states_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace ride_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_minecart_ride.routine_rows.inc"
};

constexpr uint32_t kCartState = 0xBF9835, kCartStep = 0xBFA041;
constexpr uint16_t kCart = 0x0020, kRecorded = 0x0280, kOwnX = 0x0500, kOwnSpeed = 0x0111, kOwnYSpeed = 0x0222;

struct Start {
  uint16_t slot = 2, type = 0x51, cart_y = 0x0150, camera_y = 0x0000, cart_contact = 0x0000;
  uint16_t cart_x = 0x0520, cart_speed = 0x0300, recorded = kRecorded, attr = 0x7003;
  bool hit = false;
};

// The cart's row is $0200 - its Y - camera Y.
void prepare(CpuState& st, const Start& s) {
  select_player(s.slot);
  set16(kHitCarry, s.hit ? 1 : 0);
  set16(wram::Level_YBase, 0x0200);
  set16(wram::Camera_Y, s.camera_y);
  set16(wram::Level_StatusFlags, 0x0003);
  set16(wram::Camera_OffsetX, 0x0055);
  set_field(wram::Sprite_Var13E9, s.slot, kCart);
  set_field(wram::Sprite_State, s.slot, 0x3E);
  set_field(wram::Sprite_XPos, s.slot, kOwnX);
  set_field(wram::Sprite_XSpeed, s.slot, kOwnSpeed);
  set_field(wram::Sprite_TargetXSpeed, s.slot, 0x0123);
  set_field(wram::Sprite_YSpeed, s.slot, kOwnYSpeed);
  set_field(wram::Sprite_Var0EBD, s.slot, s.recorded);
  set_field(wram::Sprite_OamAttr, s.slot, s.attr);
  set_field(wram::Sprite_Var123D, s.slot, 0x0180);
  set_field(wram::Sprite_Type, kCart, s.type);
  set_field(wram::Sprite_YPos, kCart, s.cart_y);
  set_field(wram::Sprite_ContactFlags, kCart, s.cart_contact);
  set_field(wram::Sprite_XPos, kCart, s.cart_x);
  set_field(wram::Sprite_XSpeed, kCart, s.cart_speed);
  dispatch_registers(st, s.slot, 0x3E);
}

class MinecartRideTest : public RideTest {
 protected:
  void SetUp() override {
    RideTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_minecart_ride});
  }
};

TEST_F(MinecartRideTest, CartStepCarriesOrReleasesByTypeRowAndFloor) {
  struct Row {
    const char* what;
    Start s;
    bool carried;
  };
  const Row rows[] = {
      {"a cart high in the view", {}, true},
      {"a cart on row $DF", {.cart_y = 0x0121}, true},
      {"a cart on row $E0 without floor", {.cart_y = 0x0120}, false},
      {"a cart on row $E0 on the floor", {.cart_y = 0x0120, .cart_contact = 0x0001}, true},
      {"a cart below the view on the floor", {.cart_y = 0x0010, .cart_contact = 0xFFFF}, true},
      {"a cart below the view, other contact bits only", {.cart_y = 0x0010, .cart_contact = 0xFFFE}, false},
      {"a cart above the view", {.cart_y = 0x0150, .camera_y = 0x00F0}, true},
      {"the row counted from the camera", {.cart_y = 0x0150, .camera_y = 0xFF90}, false},
      {"a free slot", {.type = 0}, false},
      {"another actor in the slot", {.type = 0x50, .cart_contact = 0x0001}, false},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      Start s = r.s;
      s.slot = slot;
      const MachineOutcome o = run(kCartState, [s](CpuState& st) { prepare(st, s); });
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(ids(log), ids_of({kHitEvents, kProcessInput, kFallAnim, kChain, kActorContact, kContactWords}));
      EXPECT_EQ(log[1].a, 1);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), s.attr & 0xBFFF);
      EXPECT_EQ(at(o, wram::Sprite_Var123D, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kOwnYSpeed);
      if (r.carried) {
        EXPECT_EQ(at(o, wram::Sprite_XPos, slot), s.cart_x);
        EXPECT_EQ(at(o, wram::Sprite_Var0EBD, slot), s.cart_speed);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), 0);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), 0x0123);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x3E);
        EXPECT_EQ(at(o, wram::Camera_OffsetX), 0x0060);
        EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x0083);
      } else {
        EXPECT_EQ(at(o, wram::Sprite_XPos, slot), kOwnX);
        EXPECT_EQ(at(o, wram::Sprite_Var0EBD, slot), kRecorded);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), kRecorded);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), kRecorded);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x40);
        EXPECT_EQ(at(o, wram::Camera_OffsetX), kCoreCameraOffset);
        EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x0003);
      }
      // The cart itself is left alone.
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, kCart), s.cart_speed);
      EXPECT_EQ(at(o, wram::Sprite_Type, kCart), s.type);
    }
  }
  SCOPED_TRACE("a hit event taken");
  const MachineOutcome o = run(kCartState, [](CpuState& st) { prepare(st, {.hit = true}); });
  EXPECT_EQ(ids(calls(o)), ids_of({kHitEvents}));
  EXPECT_EQ(at(o, wram::Sprite_OamAttr, 2), 0x7003);
  EXPECT_EQ(at(o, wram::Sprite_Var123D, 2), 0x0180);
}

// Frame after frame: the character rides along at the cart's X while the
// cart runs and speeds up, and when the cart's slot is freed it is let go
// in state $40 with the cart's speed of the last frame it was carried.
TEST_F(MinecartRideTest, CharacterTravelsInTheMinecartAndIsReleasedWhenTheCartLeaves) {
  for (const uint16_t slot : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    Start s{.slot = slot, .cart_x = 0x0400, .cart_speed = 0x0200, .recorded = 0};
    for (int frame = 0; frame < 6; ++frame) {
      SCOPED_TRACE(frame);
      const bool cart_there = frame < 5;
      s.type = cart_there ? 0x51 : 0x00;
      const MachineOutcome o = run(kCartState, [s](CpuState& st) { prepare(st, s); });
      if (cart_there) {
        EXPECT_EQ(at(o, wram::Sprite_XPos, slot), s.cart_x);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), 0);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x3E);
      } else {
        EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x40);
        EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), 0x0200 + 4 * 0x0040);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), 0x0200 + 4 * 0x0040);
      }
      s.recorded = at(o, wram::Sprite_Var0EBD, slot);
      s.cart_x = static_cast<uint16_t>(s.cart_x + (s.cart_speed >> 8));
      s.cart_speed = static_cast<uint16_t>(s.cart_speed + 0x0040);
    }
  }
}

TEST_F(MinecartRideTest, DeadlineCutsAtTheGivenAddresses) {
  expect_yields_at(kCartState, [](CpuState& st) { prepare(st, {}); }, {kCartState, kCartStep});
  expect_yields_at(kCartState, [](CpuState& st) { prepare(st, {.slot = 4, .type = 0}); }, {kCartState, kCartStep});
  expect_yields_at(kCartStep, [](CpuState& st) { prepare(st, {.cart_y = 0x0120}); }, {kCartStep}, kCallKindJsr);
}

TEST_F(MinecartRideTest, ListingKeepsToItsStretches) {
  qel_listing::player_states_minecart_ride.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kCartState && a < 0xBF9862) || (a >= kCartStep && a < 0xBFA095)) << std::hex << a;
  });
}

// The minecart state with its callees real: the hit events (event $40 taken:
// state $19 and animation $4E, the frame over), the in-air class switch
// (flag bit 4, animation $26 requested, off the ground and not rising at
// $0300: class $C1 and animation $16), the actor contact (the numbered box
// of record 9 or $12 and the scan with mask 3, which finds the other
// character and so nothing; the approach flag $1271 raised), and the rope
// requests after the cart step (the vertical rope's request takes the
// frame: state $25, every speed 0, animation $5E). The animation starts go
// through the real start and engine. The input step (every button handler)
// and the common physics chain (a collision map and its own callees) stay
// stubs that spoil A, X, Y and the carry; the chain's stub logs the extra
// speed and the attribute word it finds.
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/player_main/player_main_contact.routine_rows.inc"
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_main/player_main_shared_states.routine_rows.inc"
};

TEST(MinecartRideWithRealCalleesTest, HitEventsClassSwitchContactAndRopeRequestAroundTheCartStep) {
  static constexpr uint16_t kRope = 0x000A, kTaken = 0x000C;
  struct Case {
    const char* name;
    uint16_t slot, type, event, rope;
  };
  const Case cases[] = {
      {"carried, no request", 2, 0x51, 0, 0},
      {"carried, the second character", 4, 0x51, 0, 0},
      {"released, then the rope's request", 2, 0x00, 0, kRope},
      {"carried, then the rope's request", 4, 0x51, 0, kRope},
      {"event $40", 2, 0x51, 0x8040, kRope},
      {"event $40, the second character", 4, 0x51, 0x0040, 0},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x16, 0x16 + 0x68, 0x4E, 0x4E + 0x68, 0x5E, 0x5E + 0x68});
    r.place({&qel_listing::player_states_minecart_ride}, kRoutines);
    r.place({&qel_listing::player_main_contact, &qel_listing::player_main_hit_events,
             &qel_listing::player_main_shared_states},
            kRealCalleeRoutines);
    r.place({&qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap}, qel_test::kBoxRoutines);
    for (qel_test::DiffHarness* d : {&r.m.h, &r.m.plain}) {
      contact_boxes::place_box_data(*d, 0x09, 0x10);
      contact_boxes::place_box_data(*d, 0x12, 0x10);
    }
    r.place_stubs({
        qel_test::Stub{.at = kProcessInput, .near = true, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll},
        qel_test::Stub{.at = kChain, .logs = {qel_test::log_field(wram::Sprite_Var123D),
                                               qel_test::log_field(wram::Sprite_OamAttr)},
                       .spoils = qel_test::kSpoilAll},
    });
    const uint16_t ci = static_cast<uint16_t>(c.slot - 2), other = static_cast<uint16_t>(c.slot ^ 6);
    const Start s{.slot = c.slot, .type = c.type};
    const MachineOutcome o = r.run(kCartState, qel_test::entered(e, [&c, &s, ci, other](CpuState& st) {
      for (uint16_t slot = 6; slot < 0x74; slot += 2) set_field(wram::Sprite_Type, slot, 0);
      contact_boxes::box_actor(c.slot, c.slot == 2 ? 1 : 2, kOwnX, 0x0001);
      contact_boxes::box_actor(other, other == 2 ? 1 : 2, kOwnX, 0x0003);
      prepare(st, s);
      set_field(wram::Sprite_HitEvent, c.slot, c.event);
      set_field(wram::Sprite_YSpeed, c.slot, 0x0100);
      set_field(wram::Sprite_ContactFlags, c.slot, 0x0000);
      set_field(wram::Sprite_Var11A1, c.slot, 0x0001);
      set_field(wram::Sprite_Animation, c.slot, 0);
      set_field(wram::Player_CharFlags, ci, 0x0010);
      set_field(wram::Player_RequestedAnimation, ci, 0x0026);
      set_field(wram::Player_HeldActorSlot, ci, 0);
      set16(0x1271, 0);
      set_field(0x1271, c.slot, 0);
      set16(0x1AFD, c.rope);
      set16(0x1AFF, 0);
      set16(0x1B01, kTaken);
      set_field(wram::Sprite_Type, kTaken, 0x0007);
      st.db = 0x80;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t slot) { return at(o, base, slot); };
    const std::vector<qel_test::Call> log = qel_test::read_calls(o.wram);
    EXPECT_EQ(f(wram::Sprite_HitEvent, c.slot), 0);
    if (c.event != 0) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(f(wram::Sprite_State, c.slot), 0x19);
      EXPECT_EQ(f(wram::Sprite_Var11A1, c.slot), 0x00C0);
      EXPECT_EQ(qel_test::actor_animation(o, c.slot), qel_test::started_player_animation(0x4E, ci));
      EXPECT_EQ(f(wram::Sprite_OamAttr, c.slot), s.attr) << "the frame ends before the facing";
      EXPECT_EQ(f(wram::Sprite_XPos, c.slot), kOwnX);
      EXPECT_EQ(at(o, 0x1AFD), c.rope);
      return;
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (qel_test::Call{static_cast<uint16_t>(kProcessInput), {0x0001}}));
    EXPECT_EQ(log[1], (qel_test::Call{static_cast<uint16_t>(kChain), {0x0000, static_cast<uint16_t>(s.attr & 0xBFFF)}}));
    EXPECT_EQ(f(wram::Sprite_Var11A1, c.slot), 0x00C1);
    EXPECT_EQ(at(o, 0x1271), 1) << "the approach flag";
    EXPECT_EQ(at(o, 0x00B6), c.slot) << "the box's owner";
    EXPECT_EQ(at(o, 0x00A6), kOwnX - 0x10);
    EXPECT_EQ(f(wram::Sprite_HitEvent, other), 0);
    const bool carried = c.type == 0x51;
    EXPECT_EQ(f(wram::Sprite_XPos, c.slot), carried ? s.cart_x : kOwnX);
    EXPECT_EQ(f(wram::Sprite_Var0EBD, c.slot), carried ? s.cart_speed : kRecorded);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), carried ? 0x0083 : 0x0003);
    if (c.rope != 0) {
      EXPECT_EQ(f(wram::Sprite_State, c.slot), 0x25);
      for (const uint16_t base : {wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed,
                                  wram::Sprite_Var0F8D}) {
        EXPECT_EQ(f(base, c.slot), 0) << base;
      }
      EXPECT_EQ(at(o, 0x1B01), kRope);
      EXPECT_EQ(at(o, 0x1AFD), 0);
      EXPECT_EQ(qel_test::actor_animation(o, c.slot), qel_test::started_player_animation(0x5E, ci));
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), 0x5E);
    } else {
      EXPECT_EQ(f(wram::Sprite_State, c.slot), carried ? 0x3E : 0x40);
      EXPECT_EQ(f(wram::Sprite_XSpeed, c.slot), carried ? 0 : kRecorded);
      EXPECT_EQ(f(wram::Sprite_YSpeed, c.slot), 0x0100);
      EXPECT_EQ(at(o, 0x1B01), kTaken) << "the actor taken last is kept: its type is not $30";
      EXPECT_EQ(qel_test::actor_animation(o, c.slot), qel_test::started_player_animation(0x16, ci));
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), 0x16);
    }
  });
}

}  // namespace
}  // namespace ride_states_fixture
