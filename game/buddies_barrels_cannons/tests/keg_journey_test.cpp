// A keg's whole life, one frame at a time through its type main: it rests,
// is picked up, carried, thrown, rolls into an enemy, turns at a wall and
// leaves the screen or breaks. Every keg routine is the real listing; the
// world around it is guest code in the synthetic image: a flat floor and two
// walls for the terrain collision, gravity and the position step, a window
// for the despawn tests, an overlap scan against one enemy, and stubs for
// sounds, animations and spawns; every stub logs its call. The player characters' part (posting the
// pick-up and throw events, moving the carrier) is done by the test between
// frames. Each frame runs interpreted and as bodies from the same machine,
// which must agree; the checks follow the keg's stated steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/tests/callee_stubs.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/game_fixture.h"
#include "testsupport/axy_call.h"
#include "testsupport/log_rows.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace {

using qel_test::DiffHarness;
using qel_test::long_address;

const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routine_rows.inc"
};

constexpr uint32_t kTypeMain = 0xBFCE93;
constexpr uint16_t kLead = 0x02, kKeg = 0x0C, kEnemy = 0x10;

// The world's settings (bank $7F): the floor height (Y grows upward), the
// two walls, the despawn window, and the overlap scan's mask.
constexpr uint32_t kFloor = 0x7F7F00, kWallLeft = 0x7F7F02, kWallRight = 0x7F7F04, kWindowLeft = 0x7F7F06,
                   kWindowRight = 0x7F7F08, kScanMask = 0x7F7F0C;
constexpr uint16_t kFloorY = 0x0060;

// Log tags of the world's logging stubs.
constexpr uint16_t kAnimStart = 0x8044, kBox = 0xA4C8, kScan = 0xA58D, kSpawnEffect = 0x802F, kSound = 0xFB0D,
                   kSound2 = 0xFB2B;

std::vector<qel_test::Stub> world_stubs() {
  const std::string floor = long_address(kFloor), wl = long_address(kWallLeft), wr = long_address(kWallRight),
                    win_l = long_address(kWindowLeft), win_r = long_address(kWindowRight),
                    mask = long_address(kScanMask);
  // The despawn window (X = DP $82): carry set outside; a keep-alive check
  // frees the actor there (its type cleared).
  const std::string outside = " LDA $0B19,X; CMP " + win_l + "; BCC @o; CMP " + win_r +
                              "; BCC @i\n@o: SEC; BRA @e\n@i: CLC\n@e:";
  const auto label = [](std::string s, const std::string& tag) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, tag);
    return s;
  };
  using qel_test::Stub;
  const std::vector<qel_test::Logged>& logs = qel_test::kLogAXY;
  // Each stub spoils what its callee does not keep: everything, but for the
  // registers the callees are stated to keep or return (gravity, the ageing
  // and the terrain collision X = the slot, gravity Y unchanged and the
  // ageing Y = the old flags; the sound entries and the screen shake X and
  // Y; the speed step Y = the slot, the ramp X = the rate x 2 and A the
  // speed; the animation starts and step X = the slot with data bank $BE;
  // the boxes and the slope step X = the slot; the overlap test A = P; the
  // probe A, X = the slot and data bank $81; the active player's slot Y,
  // with X unchanged; the keep-alive check and the releases after a window
  // test X = the slot while the actor stays, the releases Y too).
  constexpr unsigned kButX = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  constexpr unsigned kButXY = qel_test::kSpoilA | qel_test::kSetCarry;
  constexpr unsigned kButY = qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry;
  const auto near = [&](uint32_t address, const std::string& work = "", unsigned spoils = qel_test::kSpoilAll) {
    return Stub{.at = address, .near = true, .logs = logs, .work = work, .spoils = spoils};
  };
  const auto far = [&](uint32_t address, const std::string& work = "", unsigned spoils = qel_test::kSpoilAll) {
    return Stub{.at = address, .logs = logs, .work = work, .spoils = spoils};
  };
  return {
      // Gravity: -$70 a frame down to -$0800.
      near(0xBFB12B, " LDX $82; LDA $0EF1,X; CLC; ADC #$FF90; BPL g_store; CMP #$F800; BCS g_store; LDA #$F800\n"
                     "g_store: STA $0EF1,X", kButXY),
      // The contact-flag cycle: the low byte moves up, bits 4-7 come down.
      near(0xBFA89A, " LDX $82; LDA $12A5,X; AND #$00F0; LSR A; LSR A; LSR A; LSR A; STA $76\n"
                     " LDA $12A5,X; TAY; AND #$00FF; XBA; ORA $76; STA $12A5,X", qel_test::kSetCarry),
      // Terrain collision: the floor stops a falling actor (floor bit), a
      // wall stops it and zeroes its X speeds (wall bit).
      near(0xBFFB7F, " LDX $82; LDA $0BC1,X; SEC; SBC " + floor + "; BEQ t_on; BPL t_air\n"
                     "t_on: LDA $0EF1,X; BEQ t_land; BPL t_air\n"
                     "t_land: LDA " + floor + "; STA $0BC1,X; STZ $0EF1,X; LDA $12A5,X; ORA #$0001; STA $12A5,X\n"
                     "t_air: LDA $0B19,X; CMP " + wr + "; BCC t_notr; LDA " + wr + "; STA $0B19,X\n"
                     "t_wall: STZ $0E89,X; STZ $0F25,X; LDA $12A5,X; ORA #$0002; STA $12A5,X; BRA t_done\n"
                     "t_notr: CMP " + wl + "; BEQ t_left; BCS t_done\n"
                     "t_left: LDA " + wl + "; STA $0B19,X; BRA t_wall\n"
                     "t_done: LDX $82", kButX),
      near(0xBFA575, " LDX $82", kButX),  // "X = slot"
      near(0xBFC745),
      near(0xBFFB0D, "", kButXY),
      near(0xBFFB2B, "", kButXY),
      // The position step: whole pixels of both speeds.
      far(0xBFB18C, " LDX $82; LDA $0E89,X; XBA; AND #$00FF; CMP #$0080; BCC m_x; ORA #$FF00\n"
                    "m_x: CLC; ADC $0B19,X; STA $0B19,X\n"
                    " LDA $0EF1,X; XBA; AND #$00FF; CMP #$0080; BCC m_y; ORA #$FF00\n"
                    "m_y: CLC; ADC $0BC1,X; STA $0BC1,X; LDY $82", kButY),
      qel_test::keep_alive_stub(0xBDF4EE, logs, label(outside, "ka") + "\n BCC ka_in; STZ $0D45,X; SEC\nka_in:"),
      qel_test::window_release_stub(0xBDF435, label(outside, "wa"), " STZ $0D45,X", logs),
      qel_test::window_release_stub(0xBDF415, label(outside, "wb"), " STZ $0D45,X", logs),
      qel_test::window_release_stub(0xBDF421, label(outside, "wc"), " STZ $0D45,X", logs),
      qel_test::camera_window_stub(" LDA $0B19,X; CMP " + win_l + "; BCC v_out; CMP " + win_r +
                                   "; BCC v_in\nv_out: SEC; BRA done\nv_in: CLC", logs),
      far(0xBDF476, " PHX; LDX $82; STZ $0D45,X; PLX"),
      // The overlap scan: the enemy, when its class shares a bit with the
      // mask and it is within 16 pixels of the current actor both ways
      // ("dp $88 = X = the candidate's slot"; none: "dp $88 = 0, X = 2").
      far(0xBBA58D, " PHX; STA " + mask + "; LDX #$" + qel_test::hex_word(kEnemy) +
                    "\n LDA $0D45,X; BEQ o_none; LDA $11A1,X; AND " + mask + "; BEQ o_none\n"
                    " LDY $82; LDA $0B19,X; SEC; SBC $0B19,Y; BPL o_dx; EOR #$FFFF; INC A\n"
                    "o_dx: CMP #$0010; BCS o_none\n"
                    " LDA $0BC1,X; SEC; SBC $0BC1,Y; BPL o_dy; EOR #$FFFF; INC A\n"
                    "o_dy: CMP #$0010; BCS o_none\n"
                    " STX $88; PLA; SEC; RTL\no_none: PLX; STZ $88; LDX #$0002; CLC",
          qel_test::kSpoilA | qel_test::kSpoilY),
      // The player characters stay clear of the keg in these journeys.
      // (It still returns "A = P".)
      far(0xBBA574, " LDA $056F; CMP #$0002; BEQ p4; LDA #$0002; CLC; BRA done\np4: LDA #$0004; CLC",
          qel_test::kSpoilX | qel_test::kSpoilY),
      far(0xBBA4C8, qel_test::kHitboxReturn, kButX),
      far(0xBBA4D5, qel_test::kHitboxReturn, kButX),
      far(0xB5802F),
      far(0xB58000),
      [&] {
        Stub s = far(0xBE8044, qel_test::kAnimStartReturn, kButX);
        s.scratch = {0x7A};  // "DP $7A: scratch word"
        return s;
      }(),
      far(0xBE80A4, qel_test::kAnimStartReturn, kButX),
      far(0xBE80E1, qel_test::kAnimAdvanceReturn, kButX),
      far(0xBE96FA, "", kButXY),  // "X and Y unchanged"
      far(0xBCBC37),
      far(0xBFB191, qel_test::kSpeedStepReturn, qel_test::kSetCarry),
      [&] {
        Stub s = far(0x818000, qel_test::kSurfaceProbeReturn + "\n LDA " + floor, qel_test::kSpoilY | qel_test::kSetCarry);
        s.scratch = {0x4C};
        return s;
      }(),
      far(0x809B9C, qel_test::kActivePlayerSlotWork, qel_test::kKeepAll),
  };
}

// The keg's state table: 0 arms and rests, 1 and 6 carried, 2 rolls, 3
// ridden, 4 fuse, 5 touch-break, 7 falls free, 8 rests, 9 held by an actor.
const std::string kStateTableSource =
    "org $BF:CE9E\n dw $CEB2, $CEC6, $CF53, $D09E, $D0DD, $D10C, $D11F, $D14E, $CEBF, $D164\n";
struct Machine : qel_test::GameMachine {
  uint16_t keg(uint16_t base) const { return field(base, kKeg); }
  void set_keg(uint16_t base, uint16_t v) { set_field(base, kKeg, v); }
};

class KegJourney : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  std::vector<qel_test::AxyCall> log;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_state_dispatch,
                                 &qel_listing::buddies_barrels_cannons_keg_states,
                                 &qel_listing::buddies_barrels_cannons_keg_carry,
                                 &qel_listing::buddies_barrels_cannons_keg_contacts,
                                 &qel_listing::buddies_barrels_cannons_keg_rolling,
                                 &qel_listing::buddies_barrels_cannons_keg_breaking,
                                 &qel_listing::buddies_barrels_cannons_barrel_break_hit}, kRoutines);
    qel_test::place_stubs(h, world_stubs());
    h.place(kStateTableSource);
  }

  // A level: the floor at $60, walls at $0300 and $0480, the window
  // $0100-$06FF; the lead character at $0380 on the floor; a keg of `type`
  // resting at $0390 facing right; an enemy at `enemy_x` (none for 0).
  void level(uint16_t type, uint16_t enemy_x) {
    m = Machine{};
    m.set(kFloor, kFloorY);
    m.set(kWallLeft, 0x0300);
    m.set(kWallRight, 0x0480);
    m.set(kWindowLeft, 0x0100);
    m.set(kWindowRight, 0x0700);
    m.set_field(wram::Sprite_Type, kLead, 1);
    m.set_field(wram::Sprite_XPos, kLead, 0x0380);
    m.set_field(wram::Sprite_YPos, kLead, kFloorY);
    m.set_keg(wram::Sprite_Type, type);
    m.set_keg(wram::Sprite_XPos, 0x0390);
    m.set_keg(wram::Sprite_YPos, kFloorY);
    m.set_keg(wram::Sprite_OamAttr, 0x3000);
    if (enemy_x != 0) {
      m.set_field(wram::Sprite_Type, kEnemy, 0x40);
      m.set_field(wram::Sprite_XPos, kEnemy, enemy_x);
      m.set_field(wram::Sprite_YPos, kEnemy, kFloorY);
      m.set_field(wram::Sprite_Var11A1, kEnemy, 0x0001);
    }
  }

  // One frame of the keg: its type main, long-called by the actor loop,
  // interpreted and as bodies from the same machine.
  void frame() {
    m.set(wram::Sprite_CurrentSlot, kKeg);
    // "The main therefore starts with X = type x 4"; the rest is the actor
    // loop's, which the harness varies.
    const uint16_t x = static_cast<uint16_t>(m.keg(wram::Sprite_Type) * 4);
    qel_test::run_from(h, m, kTypeMain, [x](CpuState& c) { c.x = x; }, {.call_kind = kCallKindJsl});
    log = m.rows<qel_test::AxyCall>();
  }
  bool logged(uint16_t tag) const { return count(tag) != 0; }
  uint16_t logged_a(uint16_t tag) const {
    const std::vector<qel_test::AxyCall> calls = qel_test::with_tag(log, tag);
    return calls.empty() ? 0xDEAD : calls.front().a;
  }
  int count(uint16_t tag) const { return static_cast<int>(qel_test::with_tag(log, tag).size()); }

  // The pick-up: the lead character's input step posts $10 and becomes the
  // holder; the keg then sits 8 ahead of it and $0C higher.
  void pick_up() {
    m.set_keg(wram::Sprite_HitEvent, 0x0010);
    m.set_keg(wram::Sprite_Var1375, kLead);
    m.set_keg(wram::Sprite_Var13E9, 0);
    m.set_keg(wram::Sprite_Var145D, 0);
    m.set_field(wram::Player_HeldActorSlot, 0, kKeg);
    frame();
    ASSERT_EQ(m.keg(wram::Sprite_State), 1);
    EXPECT_EQ(m.keg(wram::Sprite_Var11A1), 0x0000);  // pick-up-able, then bits 4 and 6 cleared
    EXPECT_EQ(m.keg(wram::Sprite_HitEvent), 0);
    EXPECT_EQ(m.keg(wram::Sprite_Var1491), 0xFFFF);
    EXPECT_EQ(logged_a(kAnimStart), 0x00D7);
    m.set_keg(wram::Sprite_Var13E9, 0x0008);
    m.set_keg(wram::Sprite_Var145D, 0x000C);
  }

  // Carried over four frames while the carrier walks right 4 a frame, one
  // of them facing left. The side of the offset is the keg's facing before
  // it takes its carrier's: a turn shows one frame late.
  void carry() {
    bool was_left = false;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(::testing::Message() << "carried frame " << i);
      const bool left = i == 2;
      const uint16_t x = static_cast<uint16_t>(m.field(wram::Sprite_XPos, kLead) + 4);
      m.set_field(wram::Sprite_XPos, kLead, x);
      m.set_field(wram::Sprite_OamAttr, kLead, left ? 0x7000 : 0x3000);
      frame();
      EXPECT_EQ(m.keg(wram::Sprite_State), 1);
      EXPECT_EQ(m.keg(wram::Sprite_XPos), was_left ? x - 8 : x + 8);
      was_left = left;
      EXPECT_EQ(m.keg(wram::Sprite_YPos), kFloorY + 0x0C);
      EXPECT_EQ(m.keg(wram::Sprite_OamAttr) & 0xC000, left ? 0x4000 : 0x0000);
      EXPECT_EQ(count(kScan), 1);  // the barrel-hit step ran with record 3
      EXPECT_EQ(logged_a(kBox), 0x0003);
    }
  }

  // The throw: the carrier's callback gives the launch speeds and posts 8.
  void throw_keg(uint16_t x_speed, uint16_t y_speed, uint16_t height = 0x000C) {
    m.set_keg(wram::Sprite_Var145D, height);
    m.set_keg(wram::Sprite_XSpeed, x_speed);
    m.set_keg(wram::Sprite_TargetXSpeed, x_speed);
    m.set_keg(wram::Sprite_YSpeed, y_speed);
    m.set_keg(wram::Sprite_HitEvent, 0x0008);
    m.set_field(wram::Player_HeldActorSlot, 0, 0);
    frame();
    ASSERT_EQ(m.keg(wram::Sprite_State), 2);
    EXPECT_EQ(m.keg(wram::Sprite_Var11A1), 0x0020);
    EXPECT_EQ(m.keg(wram::Sprite_Var14C5), 0x0010);  // thrown by a player character
    EXPECT_EQ(m.keg(wram::Sprite_Var13E9), 0);       // released from the carrier's own position
    EXPECT_EQ(m.keg(wram::Sprite_XPos), m.field(wram::Sprite_XPos, kLead));
  }
};

// The steel keg: thrown right, it bounces on landing with half its fall,
// counts its collision class down to $0030, knocks the enemy away, turns at
// the right wall and at the left one with the rolling speed, and, with the
// right wall taken away, rolls out of the window and is despawned.
TEST_F(KegJourney, SteelKegPickedUpCarriedThrownHitsEnemyAndTurnsAtWalls) {
  level(0x22, 0x0420);
  frame();
  ASSERT_EQ(m.keg(wram::Sprite_State), 0);
  EXPECT_EQ(m.keg(wram::Sprite_Var11A1), 0x0010);
  EXPECT_EQ(m.keg(wram::Sprite_YPos), kFloorY);
  pick_up();
  carry();
  throw_keg(0x0300, 0x0800);

  bool hit = false;
  int walls = 0, bounces = 0, frames = 0;
  int16_t fall = 0;
  for (; frames < 400 && walls < 2; ++frames) {
    SCOPED_TRACE(::testing::Message() << "rolling frame " << frames);
    const uint16_t count_before = m.keg(wram::Sprite_Var14C5);
    const int16_t y_speed = static_cast<int16_t>(m.keg(wram::Sprite_YSpeed));
    const uint16_t attr = m.keg(wram::Sprite_OamAttr);
    frame();
    ASSERT_EQ(m.keg(wram::Sprite_Type), 0x22);
    ASSERT_EQ(m.keg(wram::Sprite_State), 2);
    // The countdown: the frame it reaches 0 stores $0030; negative stays.
    if (count_before < 0x8000) {
      EXPECT_EQ(m.keg(wram::Sprite_Var14C5), static_cast<uint16_t>(count_before - 1));
    } else {
      EXPECT_EQ(m.keg(wram::Sprite_Var14C5), count_before);
    }
    if (count_before == 1) {
      EXPECT_EQ(m.keg(wram::Sprite_Var11A1), 0x0030);
    }
    // The hit step's record follows the countdown after this frame's count.
    if (logged(kScan)) {
      EXPECT_EQ(logged_a(kBox), m.keg(wram::Sprite_Var14C5) < 0x8000 ? 0x000D : 0x0003);
    }
    // A landing from a fall of $0100 or faster (the speed before this
    // frame's gravity) bounces back up with half of it, and sound 2 plays.
    // (Only the bounce turns a fall into a rise.)
    if (y_speed < 0 && static_cast<int16_t>(m.keg(wram::Sprite_YSpeed)) > 0) {
      ++bounces;
      fall = y_speed;
      EXPECT_EQ(m.keg(wram::Sprite_YPos), kFloorY);
      EXPECT_GE(-y_speed, 0x0100);
      EXPECT_EQ(m.keg(wram::Sprite_YSpeed), static_cast<uint16_t>(-y_speed) >> 1);
      EXPECT_EQ(logged_a(kSound), 0x0002);
    }
    if (m.field(wram::Sprite_HitEvent, kEnemy) == 0x0020 && !hit) {
      hit = true;
      // Knocked away to the left by a keg rolling right, at half speed aimed.
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kEnemy), 0xFC00);
      EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kEnemy), 0xFE00);
      EXPECT_EQ(m.field(wram::Sprite_Var15C9, kEnemy), kKeg);
      EXPECT_EQ(logged(kSpawnEffect), true);
      // The steel keg rolls on; the enemy's own code takes it away.
      m.set_field(wram::Sprite_Type, kEnemy, 0);
    }
    if (((attr ^ m.keg(wram::Sprite_OamAttr)) & 0x4000) != 0) {
      ++walls;
      const bool left = (m.keg(wram::Sprite_OamAttr) & 0x4000) != 0;
      EXPECT_EQ(m.keg(wram::Sprite_XPos), left ? 0x0480 : 0x0300);
      EXPECT_EQ(m.keg(wram::Sprite_XSpeed), left ? 0xFC80 : 0x0380);
      EXPECT_EQ(m.keg(wram::Sprite_TargetXSpeed), left ? 0xFC80 : 0x0380);
      EXPECT_EQ(logged_a(kSound), 0x0002);
    }
  }
  EXPECT_TRUE(hit);
  EXPECT_EQ(walls, 2);
  EXPECT_GE(bounces, 2);
  EXPECT_NE(fall, 0);
  EXPECT_LT(frames, 400);
  // With the right wall gone it rolls out of the window and is despawned.
  m.set(kWallRight, 0x7FFF);
  m.set(kWindowRight, 0x04C0);
  for (int i = 0; i < 200 && m.keg(wram::Sprite_Type) != 0; ++i) frame();
  EXPECT_EQ(m.keg(wram::Sprite_Type), 0);
  EXPECT_GE(m.keg(wram::Sprite_XPos), 0x04C0);
}

// Barrels break where the steel keg goes on: at the enemy (a hit breaks a
// type-$24 barrel at once, without a further hit step) and at a wall. The
// break frees the slot, throws the five debris pieces and plays sound $14.
TEST_F(KegJourney, BarrelsBreakAtTheEnemyOrAtTheWall) {
  for (const uint16_t enemy_x : {uint16_t{0x0420}, uint16_t{0}}) {
    SCOPED_TRACE(::testing::Message() << "enemy at " << std::hex << enemy_x);
    level(0x24, enemy_x);
    frame();
    pick_up();
    carry();
    throw_keg(0x0300, 0x0000, 0);  // from the floor: a fall would break it
    int frames = 0;
    while (frames < 200 && m.keg(wram::Sprite_Type) != 0) {
      const uint16_t x = m.keg(wram::Sprite_XPos);
      frame();
      ++frames;
      if (m.keg(wram::Sprite_Type) == 0) {
        EXPECT_EQ(count(kSpawnEffect), enemy_x != 0 ? 1 + 5 : 5);
        EXPECT_EQ(logged_a(kSound), 0x0014);
        if (enemy_x != 0) {
          EXPECT_EQ(m.field(wram::Sprite_HitEvent, kEnemy), 0x0020);
          EXPECT_LT(x, 0x0420);
        } else {
          EXPECT_GE(x + 3, 0x0480);
        }
      }
    }
    EXPECT_EQ(m.keg(wram::Sprite_Type), 0);
    EXPECT_LT(frames, 200);
  }
}

// Thrown at the wall at any speed, the steel keg turns with the rolling
// speed $0380 the other way; a barrel of type $24 breaks there instead.
TEST_F(KegJourney, ThrownAtTheWallAtATableOfSpeeds) {
  for (const uint16_t speed : {uint16_t{0x0100}, uint16_t{0x0200}, uint16_t{0x0380}, uint16_t{0x0500},
                               uint16_t{0x0700}}) {
    SCOPED_TRACE(::testing::Message() << "speed " << std::hex << speed);
    level(0x22, 0);
    m.set(kWallRight, 0x03C0);
    frame();
    pick_up();
    carry();
    throw_keg(speed, 0x0000);
    int frames = 0;
    while (frames < 100 && (m.keg(wram::Sprite_OamAttr) & 0x4000) == 0) {
      frame();
      ++frames;
    }
    ASSERT_LT(frames, 100);
    EXPECT_EQ(m.keg(wram::Sprite_XPos), 0x03C0);
    EXPECT_EQ(m.keg(wram::Sprite_XSpeed), 0xFC80);
    EXPECT_EQ(m.keg(wram::Sprite_TargetXSpeed), 0xFC80);
    EXPECT_EQ(m.keg(wram::Sprite_State), 2);
    // The next frame it rolls back 3 pixels and meets no new wall.
    frame();
    EXPECT_EQ(m.keg(wram::Sprite_XPos), 0x03C0 - 4);
    EXPECT_EQ(m.keg(wram::Sprite_OamAttr) & 0x4000, 0x4000);
  }
}

// A keg dropped from a height lands at the speed it has gathered: from
// $0100 down it bounces with half of it, slower it stays down.
TEST_F(KegJourney, LandingBounceByFallingSpeed) {
  struct Case {
    uint16_t y_speed;  // before the landing frame's gravity: the speed the bounce reads
    uint16_t bounce;   // Sprite_YSpeed after it; 0 = no bounce
  };
  for (const Case c : {Case{0xFF00, 0x0080}, Case{0xF800, 0x0400}, Case{0xFF01, 0}, Case{0xFA00, 0x0300},
                       Case{0x0000, 0}}) {
    SCOPED_TRACE(::testing::Message() << "speed " << std::hex << c.y_speed);
    level(0x22, 0);
    m.set_keg(wram::Sprite_State, 2);
    m.set_keg(wram::Sprite_Var14C5, 0xFFFF);
    m.set_keg(wram::Sprite_XSpeed, 0);
    m.set_keg(wram::Sprite_YPos, kFloorY + 1);
    m.set_keg(wram::Sprite_YSpeed, c.y_speed);
    frame();
    EXPECT_EQ(m.keg(wram::Sprite_YPos), kFloorY);
    EXPECT_EQ(m.keg(wram::Sprite_YSpeed), c.bounce);
    EXPECT_EQ(logged(kSound), c.bounce != 0);
  }
}

}  // namespace
