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
#include "game/player_states/tests/frame_services.h"
#include "game/player_states/tests/ride_states_fixture.h"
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
  uint16_t base = 0x0200;  // Level_YBase
};

// The cart's row is $0200 - its Y - camera Y.
void prepare(CpuState& st, const Start& s) {
  clear_answers();
  select_player(s.slot);
  set16(kHitCarry, s.hit ? 1 : 0);
  set16(wram::Level_YBase, s.base);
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
      {"a cart on row $DF of another level base", {.cart_y = 0x0321, .base = 0x0400}, true},
      {"a cart on row $E0 of another level base", {.cart_y = 0x0320, .base = 0x0400}, false},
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
      ASSERT_EQ(ids(log), tags_of({kHitEvents, kProcessInput, kFallAnim, kChain, kActorContact, kContactWords}));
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
      // From the pattern: the rider's attribute word, extra speed,
      // position, speeds, recorded speed, state, the camera offset and the
      // flag word alone.
      run_declared(kCartState, [s](CpuState& st) { prepare(st, s); },
                   {.results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_OamAttr, slot),
                                                        qel_test::field_cells(wram::Sprite_Var123D, slot),
                                                        qel_test::field_cells(wram::Sprite_XPos, slot),
                                                        qel_test::field_cells(wram::Sprite_Var0EBD, slot),
                                                        qel_test::field_cells(wram::Sprite_XSpeed, slot),
                                                        qel_test::field_cells(wram::Sprite_TargetXSpeed, slot),
                                                        qel_test::wram_cells(wram::Level_StatusFlags)})});
    }
  }
  SCOPED_TRACE("a hit event taken");
  const MachineOutcome o = run(kCartState, [](CpuState& st) { prepare(st, {.hit = true}); });
  EXPECT_EQ(ids(calls(o)), tags_of({kHitEvents}));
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

// The minecart state with its callees real (frame_services.h): the hit
// events (event $40 taken ends the frame), the in-air class switch, the
// actor contact (finding only the other character), and the rope requests
// after the cart step (the vertical rope's request takes the frame over the
// cart's carry or release). The chain's stub logs the extra speed and the
// attribute word it finds.
TEST(MinecartRideWithRealCalleesTest, HitEventsClassSwitchContactAndRopeRequestAroundTheCartStep) {
  using frame_services::kRopeSlot;
  struct Case {
    const char* name;
    uint16_t slot, type, event, rope;
  };
  const Case cases[] = {
      {"carried, no request", 2, 0x51, 0, 0},
      {"carried, the second character", 4, 0x51, 0, 0},
      {"released, then the rope's request", 2, 0x00, 0, kRopeSlot},
      {"carried, then the rope's request", 4, 0x51, 0, kRopeSlot},
      {"event $40", 2, 0x51, 0x8040, kRopeSlot},
      {"event $40, the second character", 4, 0x51, 0x0040, 0},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x16, 0x16 + 0x68, 0x4E, 0x4E + 0x68, 0x5E, 0x5E + 0x68});
    r.place({&qel_listing::player_states_minecart_ride}, kRoutines);
    frame_services::place_services(
        r, {qel_test::log_field(wram::Sprite_Var123D), qel_test::log_field(wram::Sprite_OamAttr)});
    const frame_services::FrameCharacter fc{.slot = c.slot, .event = c.event, .rope = c.rope};
    const Start s{.slot = c.slot, .type = c.type};
    const MachineOutcome o = r.run(kCartState, qel_test::entered(e, [&fc, &s](CpuState& st) {
      frame_services::enter_frame(fc);
      prepare(st, s);
      set_field(wram::Sprite_XPos, fc.slot, contact_boxes::kBoxX);
      set_field(wram::Sprite_YSpeed, fc.slot, 0x0100);
      st.db = 0x80;
    }), {.call_kind = kCallKindJsl});
    const auto f = [&o](uint16_t base, uint16_t slot) { return at(o, base, slot); };
    if (c.event != 0) {
      frame_services::expect_event_40_taken(o, fc);
      EXPECT_EQ(f(wram::Sprite_OamAttr, c.slot), s.attr) << "the frame ends before the facing";
      EXPECT_EQ(f(wram::Sprite_XPos, c.slot), contact_boxes::kBoxX);
      return;
    }
    const std::vector<qel_test::Call> log = qel_test::read_calls(o.wram);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (qel_test::Call{static_cast<uint16_t>(kProcessInput), {0x0001}}));
    EXPECT_EQ(log[1], (qel_test::Call{static_cast<uint16_t>(kChain), {0x0000, static_cast<uint16_t>(s.attr & 0xBFFF)}}));
    EXPECT_EQ(f(wram::Sprite_Var11A1, c.slot), 0x00C1);
    frame_services::expect_air_services(o, fc, c.rope != 0 ? 0x5E : 0x16);
    const bool carried = c.type == 0x51;
    EXPECT_EQ(f(wram::Sprite_XPos, c.slot), carried ? s.cart_x : contact_boxes::kBoxX);
    EXPECT_EQ(f(wram::Sprite_Var0EBD, c.slot), carried ? s.cart_speed : kRecorded);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), carried ? 0x0083 : 0x0003);
    if (c.rope != 0) {
      frame_services::expect_rope_taken(o, fc);
    } else {
      EXPECT_EQ(f(wram::Sprite_State, c.slot), carried ? 0x3E : 0x40);
      EXPECT_EQ(f(wram::Sprite_XSpeed, c.slot), carried ? 0 : kRecorded);
      EXPECT_EQ(f(wram::Sprite_YSpeed, c.slot), 0x0100);
      EXPECT_EQ(at(o, 0x1B01), frame_services::kTakenSlot) << "the actor taken last is kept: its type is not $30";
    }
  });
}

}  // namespace
}  // namespace ride_states_fixture
