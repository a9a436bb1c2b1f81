// The velocity towards the target point: the speed law per axis from the
// stated table (0; d x $100 up to 3 pixels either way; d x 16 but at least
// $0300 in magnitude; 16-bit wrap for large distances), both axes
// independent, the registers on return; and the player main's two homing
// states (their own listing and bodies) reaching the target point through
// these bodies. Each run is the body against the interpreter on the same
// image.
#include "game/player_main/tests/follow_fixture.h"
#include "game/player_states/player_states_target_velocity.bodies.h"
#include "game/player_states/player_states_target_velocity.image.h"
#include "testsupport/body_checks.h"

namespace {

using follow_fixture::at;
using follow_fixture::u16;
using qel_test::MachineOutcome;

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_target_velocity.routine_rows.inc"
};

constexpr uint32_t kSpeeds = 0xBFA9BF, kLaw = 0xBFA9DE, kTrailHoming = 0xBF8CEF, kTargetHoming = 0xBF8DEA;
constexpr uint16_t kX = 0x0400, kY = 0x0200;

// The homing listings with their stand-ins, and this listing placed last so
// that its bodies' bytes replace the stand-in of the speeds.
class TargetVelocityTest : public follow_fixture::FollowTest {
 protected:
  void SetUp() override {
    FollowTest::SetUp();
    qel_test::add_routines(h, kRoutines);
  }
  void place_with_speeds(qel_test::DiffHarness& d) const {
    place_all(d);
    d.place(qel_listing::player_states_target_velocity);
  }
  MachineOutcome frame(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind) {
    place_with_speeds(h);
    return boot_test::run_against_code(h, [this](qel_test::DiffHarness& d) { place_with_speeds(d); }, start, entry,
                                       {.call_kind = kind});
  }
  // The same from work RAM filled with the pattern: every change declared
  // in `declared`.
  MachineOutcome frame_declared(uint32_t entry, const std::function<void(CpuState&)>& start,
                                const qel_test::DeclaredChanges& declared, uint8_t kind) {
    place_with_speeds(h);
    const MachineOutcome o =
        boot_test::run_against_code(h, [this](qel_test::DiffHarness& d) { place_with_speeds(d); },
                                    states_fixture::with_empty_log(start), entry,
                                    {.call_kind = kind, .patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(h, o, states_fixture::with_log_places(declared)), "");
    return o;
  }
};

void place_player(uint16_t slot, uint16_t x, uint16_t y, uint16_t target_x, uint16_t target_y) {
  const uint16_t ci = u16(slot - 2);
  follow_fixture::set16(wram::Sprite_CurrentSlot, slot);
  follow_fixture::set16(wram::Player_CharIndex, ci);
  follow_fixture::set16(u16(wram::Sprite_XPos + slot), x);
  follow_fixture::set16(u16(wram::Sprite_YPos + slot), y);
  follow_fixture::set16(u16(wram::Player_SwapTargetX + ci), target_x);
  follow_fixture::set16(u16(wram::Player_SwapTargetY + ci), target_y);
  follow_fixture::set16(u16(wram::Sprite_XSpeed + slot), 0x5555);
  follow_fixture::set16(u16(wram::Sprite_YSpeed + slot), 0x5555);
}

// The stated speeds for stated distances, on either axis, either slot.
TEST_F(TargetVelocityTest, SpeedLawGivesTheStatedSpeeds) {
  struct Row {
    int d;
    uint16_t speed;
  };
  const Row rows[] = {{0, 0},           {1, 0x0100},      {2, 0x0200},      {3, 0x0300},      {4, 0x0300},
                      {47, 0x0300},     {48, 0x0300},     {49, 0x0310},     {100, 0x0640},    {-1, 0xFF00},
                      {-2, 0xFE00},     {-3, 0xFD00},     {-4, 0xFD00},     {-48, 0xFD00},    {-49, 0xFCF0},
                      {-100, 0xF9C0},   {0x07FF, 0x7FF0}, {0x0800, 0x8000}, {0x0830, 0x0300}, {-0x0800, 0x8000},
                      {-0x07FF, 0x8010}, {0x7FFF, 0x0300}, {-0x8000, 0xFD00}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << "d " << r.d << " slot " << slot);
      const uint16_t d = u16(r.d);
      // The distance on X with Y on target, then on Y with X 2 pixels away.
      const MachineOutcome ox = frame(kSpeeds, [slot, d](CpuState&) {
        place_player(slot, kX, kY, u16(kX + d), kY);
      }, kCallKindJsr);
      EXPECT_EQ(at(ox, wram::Sprite_XSpeed, slot), r.speed);
      EXPECT_EQ(at(ox, wram::Sprite_YSpeed, slot), 0);
      const MachineOutcome oy = frame(kSpeeds, [slot, d](CpuState&) {
        place_player(slot, kX, u16(kY - d), u16(kX - 2), kY);
      }, kCallKindJsr);
      EXPECT_EQ(at(oy, wram::Sprite_XSpeed, slot), 0xFE00);
      EXPECT_EQ(at(oy, wram::Sprite_YSpeed, slot), r.speed);
      // X = DP $82, Y = DP $84, A = the new Y speed.
      EXPECT_EQ(oy.x, slot);
      EXPECT_EQ(oy.y, slot - 2);
      EXPECT_EQ(oy.a, r.speed);
      // From the pattern: the two speeds alone.
      frame_declared(kSpeeds, [slot, d](CpuState&) { place_player(slot, kX, u16(kY - d), u16(kX - 2), kY); },
                     {.results = {qel_test::field_cells(wram::Sprite_XSpeed, slot),
                                  qel_test::field_cells(wram::Sprite_YSpeed, slot)}},
                     kCallKindJsr);
    }
  }
}

// The law alone, entered with the flags of the subtraction: its result in A.
TEST_F(TargetVelocityTest, LawTakesTheFlagsOfTheSubtraction) {
  for (const uint16_t d : {uint16_t(0), uint16_t(2), uint16_t(0x0064), uint16_t(0xFFFD), uint16_t(0xFF9C)}) {
    SCOPED_TRACE(d);
    const MachineOutcome o = frame(kLaw, [d](CpuState& st) {
      st.a = d;
      st.flag_z = d == 0;
      st.flag_n = (d & 0x8000) != 0;
    }, kCallKindJsr);
    const uint16_t expected = d == 0 ? 0 : d == 2 ? 0x0200 : d == 0x0064 ? 0x0640 : d == 0xFFFD ? 0xFD00 : 0xF9C0;
    EXPECT_EQ(o.a, expected);
  }
}

// The player main's homing states natively, frame after frame: the speeds
// these bodies give carry the character straight to the target point, where
// the states take their next state (2 on the trail point, 1 by the
// exchange on the own target).
TEST_F(TargetVelocityTest, FollowStatesReachTheTargetPointByTheseSpeeds) {
  struct Row {
    uint32_t handler;
    int dx, dy;
    uint16_t arrival_state;
  };
  for (const Row r : {Row{kTrailHoming, 100, -2, 2}, Row{kTrailHoming, -37, 64, 2}, Row{kTargetHoming, 100, -2, 1},
                      Row{kTargetHoming, -300, 5, 1}}) {
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(testing::Message() << std::hex << r.handler << std::dec << " " << r.dx << " " << r.dy << " slot "
                                      << slot);
      const uint16_t tx = u16(kX + r.dx), ty = u16(kY + r.dy);
      uint16_t x = kX, y = kY, sub_x = 0, sub_y = 0, state = 0x21;
      int frames = 0;
      for (; state == 0x21 && frames < 80; ++frames) {
        const MachineOutcome o = frame(r.handler, [=](CpuState& st) {
          place_player(slot, x, y, tx, ty);
          follow_fixture::set16(wram::PartnerTrail_ReadIndex, 0x0010);
          follow_fixture::set16(u16(follow_fixture::kTrailX + 0x10), tx);
          follow_fixture::set16(u16(follow_fixture::kTrailY + 0x10), ty);
          follow_fixture::set16(u16(wram::Sprite_XSub + slot), sub_x);
          follow_fixture::set16(u16(wram::Sprite_YSub + slot), sub_y);
          follow_fixture::set16(u16(wram::Sprite_State + slot), 0x21);
          follow_fixture::set16(wram::Level_Type, 1);
          st.y = slot;
        }, kCallKindJsl);
        const uint16_t sx = at(o, wram::Sprite_XSpeed, slot), sy = at(o, wram::Sprite_YSpeed, slot);
        state = at(o, wram::Sprite_State, slot);
        if (state == 0x21 || r.handler == kTrailHoming) {
          // The speeds of this frame follow the law from where it began.
          const auto law = [](uint16_t d) -> uint16_t {
            if (d == 0) return 0;
            const bool back = (d & 0x8000) != 0;
            const uint16_t m = back ? u16(-d) : d;
            uint16_t v = u16(m << 8);
            if (m >= 4) {
              v = u16(m << 4);
              if (u16(v - 0x0300) & 0x8000) v = 0x0300;
            }
            return back ? u16(-v) : v;
          };
          EXPECT_EQ(sx, law(u16(tx - x)));
          EXPECT_EQ(sy, law(u16(ty - y)));
        }
        x = at(o, wram::Sprite_XPos, slot);
        y = at(o, wram::Sprite_YPos, slot);
        sub_x = at(o, wram::Sprite_XSub, slot);
        sub_y = at(o, wram::Sprite_YSub, slot);
      }
      EXPECT_EQ(state, r.arrival_state);
      EXPECT_LT(frames, 60);
      EXPECT_EQ(x, tx);
      EXPECT_EQ(y, ty);
    }
  }
}

TEST_F(TargetVelocityTest, DeadlineCutsAtTheGivenAddresses) {
  place_with_speeds(h);
  h.on_start([](CpuState&) { place_player(4, kX, kY, u16(kX + 100), u16(kY - 2)); });
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o <= 600; o += 24) offsets.push_back(o);
  std::set<uint32_t> seen;
  for (const uint32_t y : qel_test::expect_same_when_cut(h, kSpeeds, offsets, {.call_kind = kCallKindJsr})) {
    seen.insert(y & 0xFFFFFF);
  }
  EXPECT_TRUE(seen.count(kSpeeds));
  EXPECT_TRUE(seen.count(kLaw));
}

TEST_F(TargetVelocityTest, ListingKeepsToItsStretch) {
  qel_listing::player_states_target_velocity.each_byte(
      [](uint32_t a, uint8_t) { EXPECT_TRUE(a >= kSpeeds && a < 0xBFAA17) << std::hex << a; });
}

}  // namespace
