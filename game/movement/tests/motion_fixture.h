// Shared helpers of the tests of the orbit, swing, hop, falling, travel,
// glide, walk, drift and patrol movement routines and the random
// generators: their listings with the physics services they call (with
// bodies), a sine table made from the sine function, stand-ins for the
// terrain collision and the vertical patrol step, a frame driver that calls
// a movement routine for many frames and logs the actor after each, and a
// model of the physics services for the stated-effect checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>

#include "game/movement/movement_bobbing.bodies.h"
#include "game/movement/movement_glide.bodies.h"
#include "game/movement/movement_hop_patrol.bodies.h"
#include "game/movement/movement_orbit.bodies.h"
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_travel_phases.bodies.h"
#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/sprites/sprites_sine_cosine.bodies.h"
#include "game/movement/movement_bobbing.image.h"
#include "game/movement/movement_glide.image.h"
#include "game/movement/movement_hop_patrol.image.h"
#include "game/movement/movement_orbit.image.h"
#include "game/movement/movement_random.image.h"
#include "game/movement/movement_travel_phases.image.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/physics/physics_terrain_collision_a.image.h"
#include "game/physics/physics_velocity.image.h"
#include "game/sprites/sprites_sine_cosine.image.h"
#include "game/physics/tests/physics_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/tests/real_physics.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace motion_test {

using namespace qel_test::fixture_names;
using physics_test::set_reset_addends;  // what the reset code leaves in the velocity addends ($20-$27)
using qel_test::add_velocity;          // a 16.16 position plus an 8.8 speed: the speed times 256, sign-extended

inline const qel_test::RoutineRow kMotionRoutines[] = {
#include "game/movement/movement_bobbing.routine_rows.inc"
#include "game/movement/movement_glide.routine_rows.inc"
#include "game/movement/movement_hop_patrol.routine_rows.inc"
#include "game/movement/movement_orbit.routine_rows.inc"
#include "game/movement/movement_random.routine_rows.inc"
#include "game/movement/movement_travel_phases.routine_rows.inc"
};
inline const qel_test::RoutineRow kServiceRoutines[] = {
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/physics/physics_terrain_collision_a.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
#include "game/sprites/sprites_sine_cosine.routine_rows.inc"
};

constexpr uint16_t kSlot = 12;  // the actor the tests move

// Field addresses of the actor table, by the addresses the routines use.
constexpr uint16_t kXPos = wram::Sprite_XPos, kYPos = wram::Sprite_YPos, kXSub = wram::Sprite_XSub,
                   kYSub = wram::Sprite_YSub, kXSpeed = wram::Sprite_XSpeed, kYSpeed = wram::Sprite_YSpeed,
                   kTarget = wram::Sprite_TargetXSpeed, kPhase = wram::Sprite_Var1561,
                   kTargetY = wram::Sprite_Var0F8D, kRate = wram::Sprite_Var11D5, kExtra = wram::Sprite_Var123D,
                   kFlags = wram::Sprite_StateFlags, kContact = wram::Sprite_ContactFlags,
                   kW1375 = wram::Sprite_Var1375, kW13E9 = wram::Sprite_Var13E9, kW145D = wram::Sprite_Var145D,
                   kW1491 = wram::Sprite_Var1491, kW14C5 = wram::Sprite_Var14C5, kW14F9 = wram::Sprite_Var14F9;
constexpr uint16_t kEventBits = wram::Level_StatusFlags;  // $0579, bit 12: the one-frame take-off signal
constexpr uint16_t kTakeOff = 0x1000;

// The fields the frame driver logs after each call, in log order, then A,
// X and Y as the routine left them.
inline constexpr uint16_t kLogged[] = {kXPos,  kYPos,  kXSub,  kYSub,  kXSpeed, kYSpeed, kTarget,
                                       kPhase, kContact, kW1375, kW13E9, kW145D, kW1491, kW14F9, kTargetY};
constexpr int kLogWords = static_cast<int>(std::size(kLogged)) + 3;
constexpr uint32_t kLog = 0x7F0000;

// The stand-in terrain: a floor at the height in $7E:F000 and walls at the
// X in $7E:F002 (left) and $7E:F004 (right). The actor moves by its speeds;
// below the floor while falling it is put on it (Y speed 0, contact bit 0);
// beyond a wall it is put back inside (both X speeds 0, contact bit 1); it
// returns with X = the slot and Y spoiled, as the real one does. The
// vertical patrol step's stand-in counts its calls in $7E:F010 and moves
// the actor by its Y speed; it returns with Y = the slot and X = 4, as the
// real one does. The tests keep the actor within $7000 of them,
// so that the signed compares see the side it is on.
constexpr uint32_t kFloor = 0x7EF000, kWallLeft = 0x7EF002, kWallRight = 0x7EF004, kPatrolCalls = 0x7EF010;
inline const char* const kStubs = R"(
org $BF:FB7F
  LDX $82; JSR $B075
  LDA $0EF1,X; BPL walls
  LDA $0BC1,X; SEC; SBC $7E:F000; BPL walls
  LDA $7E:F000; STA $0BC1,X; LDA #$0000; STA $0EF1,X
  LDA $12A5,X; ORA #$0001; STA $12A5,X
walls:
  LDA $0B19,X; SEC; SBC $7E:F002; BPL right
  LDA $7E:F002; BRA stop
right:
  LDA $7E:F004; SEC; SBC $0B19,X; BPL done
  LDA $7E:F004
stop:
  STA $0B19,X; LDA #$0000; STA $0E89,X; STA $0F25,X
  LDA $12A5,X; ORA #$0002; STA $12A5,X
done:
  LDY #$3C3C
  RTS
org $BF:F577
  LDA $7E:F010; INC A; STA $7E:F010
  LDX $82; JSR $B0FE
  LDY $82; LDX #$0004
  RTS
)";

// The sine table: 256 signed words, 255 x sin(2 pi a / 256) rounded.
inline int16_t sine(int angle) {
  return static_cast<int16_t>(std::lround(255.0 * std::sin(2.0 * M_PI * (angle & 0xFF) / 256.0)));
}
inline std::string sine_table_source() {
  std::vector<uint16_t> words;
  for (int a = 0; a < 256; ++a) words.push_back(static_cast<uint16_t>(sine(a)));
  return qel_test::words_source(0xBCBCF0, words);
}

// The frame driver at $BF:E000: for the count in $7E:F020 frames it raises
// the frame counter, clears the take-off signal as the actor loop does and
// raises it again on frames whose counter AND $7E:F024 equals $7E:F026,
// calls the routine with Y = the slot and X = its number x 2, and logs the
// actor and A, X, Y at $7F:0000 + 36 x frame.
inline std::string driver_source(uint32_t entry, uint16_t number) {
  std::ostringstream s;
  s << std::hex << "org $BF:E000\n"
    << "loop: LDA $28; INC A; STA $28\n"
    << "  LDA $0579; AND #$EFFF; STA $0579\n"
    << "  LDA $28; AND $7E:F024; CMP $7E:F026; BNE call\n"
    << "  LDA $0579; ORA #$1000; STA $0579\n"
    << "call: LDY $82; LDX #$" << std::setw(4) << std::setfill('0') << (number * 2) << "; JSR $"
    << std::setw(4) << (entry & 0xFFFF) << "\n"
    << "  STA $7E:F02C; TXA; STA $7E:F02E; TYA; STA $7E:F030\n"
    << "  LDA $7E:F022; TAX; LDY $82\n";
  int offset = 0;
  for (uint16_t field : kLogged) {
    s << "  LDA $" << std::setw(4) << field << ",Y; STA $7F:" << std::setw(4) << offset << ",X\n";
    offset += 2;
  }
  for (int r = 0; r < 3; ++r) {
    s << "  LDA $7E:F0" << std::setw(2) << (0x2C + 2 * r) << "; STA $7F:" << std::setw(4) << offset << ",X\n";
    offset += 2;
  }
  s << "  TXA; CLC; ADC #$" << std::setw(4) << offset << "; STA $7E:F022\n"
    << "  LDA $7E:F020; DEC A; STA $7E:F020; BEQ end\n"
    << "  JMP loop\n"
    << "end: RTS\n";
  return s.str();
}
constexpr uint32_t kDriver = 0xBFE000;

using physics_test::get16;  // bank $7E words
using physics_test::set16;
inline void set_long16(uint32_t address, uint16_t value) { qel_test::set_wram16(address, value); }
inline void set_field(uint16_t base, uint16_t value) { set16(static_cast<uint16_t>(base + kSlot), value); }
inline uint16_t field(const MachineOutcome& o, uint16_t base) { return word(o, static_cast<uint16_t>(base + kSlot)); }
inline uint16_t long16(const MachineOutcome& o, uint32_t address) { return word(o, address - 0x7E0000u); }
// The logged word `index` (of kLogged, then A, X, Y) of frame `frame`.
inline uint16_t logged(const MachineOutcome& o, int frame, int index) {
  return long16(o, kLog + static_cast<uint32_t>(frame * kLogWords * 2 + index * 2));
}

// Every movement and service listing, the stand-ins and the sine table.
inline void place_code(DiffHarness& h) {
  h.place(qel_listing::movement_random);
  h.place(qel_listing::movement_orbit);
  h.place(qel_listing::movement_hop_patrol);
  h.place(qel_listing::movement_travel_phases);
  h.place(qel_listing::movement_glide);
  h.place(qel_listing::movement_bobbing);
  h.place(qel_listing::physics_velocity);
  h.place(qel_listing::physics_speed_ramps);
  h.place(qel_listing::physics_player_gravity);
  h.place(qel_listing::physics_terrain_collision_a);
  h.place(qel_listing::sprites_sine_cosine);
  h.place(kStubs);
  h.place(sine_table_source());
}

// The actor's state before a run; fields not named stay 0.
using Fields = std::function<void()>;

struct Actor;

class MotionTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::string extra_;  // more code or data a test places in every image
  void use_extra(const std::string& source) {
    extra_ = source;
    h.place(source);
  }
  void place_all(DiffHarness& d) const {
    place_code(d);
    if (!extra_.empty()) d.place(extra_);
  }
  void SetUp() override {
    qel_test::reset_runtime();
    place_code(h);
    qel_test::add_routines(h, kMotionRoutines);
    qel_test::add_routines(h, kServiceRoutines);
  }

  // The start state: addends, the current slot, a floor far below and walls
  // far out, then the test's fields; Y = the slot, X = number x 2.
  static std::function<void(CpuState&)> start(const Fields& fields, uint16_t number = 0) {
    return [fields, number](CpuState& c) {
      set_reset_addends();
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_long16(kFloor, 0x9000);
      set_long16(kWallLeft, 0x9000);
      set_long16(kWallRight, 0x7000);
      fields();
      // What the dispatch hands the routine: Y = the slot, X = number x 2.
      c.y = kSlot;
      c.x = static_cast<uint16_t>(number * 2);
    };
  }

  // One call of the routine through its body, against the same image wholly
  // interpreted; the two machines must agree. `patterned` starts both from
  // work RAM filled with the pattern.
  MachineOutcome run(uint32_t entry, const Fields& fields, uint16_t number = 0, uint8_t kind = kCallKindJsr,
                     bool patterned = false) {
    return qel_test::run_against_plain_image(h, [this](DiffHarness& d) { place_all(d); }, start(fields, number),
                                             entry, {.call_kind = kind, .patterned = patterned});
  }

  // The call again from work RAM filled with the pattern, the actor's words
  // and the stand-ins' cells set from `a` (and what `also` sets): the
  // actor's words end as `want`, and nothing changes but the words of the
  // actor that `want` changes, `scratch` (the direct-page words the text
  // names as the routine's or its services' scratch) and the registers in
  // `io`. Returns the outcome.
  MachineOutcome expect_from_pattern(uint32_t entry, const Actor& a, const Actor& want,
                                     std::vector<qel_test::Cells> scratch = {}, std::vector<uint16_t> io = {},
                                     uint16_t number = 0, const Fields& also = {});

  // Frame deadlines from the entry on, every `step` master cycles up to
  // `span`: each cut run ends as the whole one. Returns the addresses the
  // cut runs first yielded at (0 for a run that did not yield), in order.
  std::vector<uint32_t> cuts(uint32_t entry, const Fields& fields, uint64_t span, uint64_t step = 24) {
    h.on_start(start(fields));
    std::vector<uint32_t> yields = expect_same_when_cut(h, entry, qel_test::offsets_every(step, span + 1));
    EXPECT_TRUE(qel_test::has(yields, entry)) << "no cut yielded at the entry";
    return yields;
  }

  // `frames` calls of the routine at `entry` by the frame driver, through
  // the bodies and wholly interpreted; the logs and machines must agree.
  MachineOutcome drive(uint32_t entry, uint16_t number, int frames, const Fields& fields, uint16_t takeoff_mask = 0,
                       uint16_t takeoff_match = 1) {
    const std::string driver = driver_source(entry, number);
    const auto place_driven = [this, &driver](DiffHarness& d) {
      place_all(d);
      d.place(driver);
    };
    h.place(driver);
    const auto prepare = [fields, frames, takeoff_mask, takeoff_match](CpuState& c) {
      start(fields)(c);
      set_long16(0x7EF020, static_cast<uint16_t>(frames));
      set_long16(0x7EF022, 0);
      set_long16(0x7EF024, takeoff_mask);
      set_long16(0x7EF026, takeoff_match);
    };
    return qel_test::run_against_plain_image(h, place_driven, prepare, kDriver);
  }
};

// ---- a model of the physics services, as they are stated ----------------

struct Actor {
  uint16_t x = 0, y = 0, xsub = 0, ysub = 0, xspeed = 0, yspeed = 0, target = 0, phase = 0, contact = 0;
  uint16_t w1375 = 0, w13e9 = 0, w145d = 0, w1491 = 0, w14f9 = 0, targety = 0, w14c5 = 0, rate = 0, extra = 0,
           flags = 0;
  // The stand-in terrain, far from the actor unless a test moves it.
  int16_t floor = -0x7000, wall_left = -0x7000, wall_right = 0x7000;
};

inline bool neg(uint16_t v) { return (v & 0x8000) != 0; }
inline uint16_t u16(int v) { return static_cast<uint16_t>(v); }

inline void move(Actor& a) {
  add_velocity(a.x, a.xsub, a.xspeed);
  add_velocity(a.y, a.ysub, a.yspeed);
}
// Gravity: the sum, held at $F800 when its sign is set and it lies below.
inline void gravity(Actor& a, uint16_t pull) {
  const uint16_t sum = u16(a.yspeed + pull);
  a.yspeed = neg(sum) && sum < 0xF800 ? 0xF800 : sum;
}
// The easing of a speed toward a goal by the stated shift of each rate.
using qel_test::ramped;
inline void ease_x(Actor& a) { a.xspeed = ramped(a.xspeed, u16(a.target + a.extra), a.rate); }
inline void age_contacts(Actor& a) {
  a.contact = u16(((a.contact & 0xFF) << 8) | ((a.contact >> 4) & 0x0F));
}
// The stand-in terrain collision, as its comment states.
inline void terrain(Actor& a) {
  move(a);
  if (neg(a.yspeed) && static_cast<int16_t>(a.y - a.floor) < 0) {
    a.y = static_cast<uint16_t>(a.floor);
    a.yspeed = 0;
    a.contact |= 1;
  }
  const auto stop = [&a](int16_t at) {
    a.x = static_cast<uint16_t>(at);
    a.xspeed = 0;
    a.target = 0;
    a.contact |= 2;
  };
  if (static_cast<int16_t>(a.x - a.wall_left) < 0) {
    stop(a.wall_left);
  } else if (static_cast<int16_t>(a.wall_right - a.x) < 0) {
    stop(a.wall_right);
  }
}

// The actor's word fields and the model actor's member for each.
struct ActorField {
  uint16_t base;
  uint16_t Actor::*member;
};
inline constexpr ActorField kActorFields[] = {
    {kXPos, &Actor::x},          {kYPos, &Actor::y},         {kXSub, &Actor::xsub},     {kYSub, &Actor::ysub},
    {kXSpeed, &Actor::xspeed},   {kYSpeed, &Actor::yspeed},  {kTarget, &Actor::target}, {kPhase, &Actor::phase},
    {kContact, &Actor::contact}, {kW1375, &Actor::w1375},    {kW13E9, &Actor::w13e9},   {kW145D, &Actor::w145d},
    {kW1491, &Actor::w1491},     {kW14F9, &Actor::w14f9},    {kTargetY, &Actor::targety}, {kW14C5, &Actor::w14c5},
    {kRate, &Actor::rate},       {kExtra, &Actor::extra},    {kFlags, &Actor::flags}};

// The actor's fields set from a model actor (the start of a run).
inline void put(const Actor& a) {
  for (const ActorField& f : kActorFields) set_field(f.base, a.*f.member);
  set_long16(kFloor, static_cast<uint16_t>(a.floor));
  set_long16(kWallLeft, static_cast<uint16_t>(a.wall_left));
  set_long16(kWallRight, static_cast<uint16_t>(a.wall_right));
}

// The named fields of the actor after a run against the model actor.
inline void expect_fields(const MachineOutcome& o, const Actor& a, std::initializer_list<uint16_t> bases) {
  for (const uint16_t base : bases) {
    const auto f = std::find_if(std::begin(kActorFields), std::end(kActorFields),
                                [base](const ActorField& e) { return e.base == base; });
    ASSERT_NE(f, std::end(kActorFields)) << std::hex << base;
    EXPECT_EQ(field(o, base), a.*f->member) << "field $" << std::hex << base;
  }
}

// The logged fields of one frame against the model actor.
inline void expect_logged(const MachineOutcome& o, int frame, const Actor& a) {
  SCOPED_TRACE(testing::Message() << "frame " << frame);
  const uint16_t want[] = {a.x,     a.y,     a.xsub,  a.ysub,  a.xspeed, a.yspeed, a.target, a.phase,
                           a.contact, a.w1375, a.w13e9, a.w145d, a.w1491, a.w14f9, a.targety};
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(logged(o, frame, static_cast<int>(i)), want[i]) << "logged word " << i;
  }
}

inline MachineOutcome MotionTest::expect_from_pattern(uint32_t entry, const Actor& a, const Actor& want,
                                                     std::vector<qel_test::Cells> scratch, std::vector<uint16_t> io,
                                                     uint16_t number, const Fields& also) {
  const MachineOutcome o = run(
      entry,
      [a, also] {
        put(a);
        if (also) also();
      },
      number, kCallKindJsr, true);
  qel_test::DeclaredChanges declared{.scratch = std::move(scratch), .io = std::move(io)};
  for (const ActorField& f : kActorFields) {
    EXPECT_EQ(field(o, f.base), want.*f.member) << "field $" << std::hex << f.base << " from the pattern";
    if (a.*f.member != want.*f.member) declared.results.push_back(qel_test::field_cells(f.base, kSlot));
  }
  qel_test::expect_declared_changes(h, o, declared);
  return o;
}

// What the services the routines call name as their scratch: the velocity
// step's addends ("direct-page bytes $20-$23 (negative speeds) or $24-$27
// (others) carry the shifted, sign-extended speed"), the speed step's
// ("direct-page word $4C as scratch"), the contact ageing's ("direct-page
// word $76 := (F AND $00FF) x 256") and the moves' ("direct-page word $2C
// := the position before the move; direct-page word $6C := the high byte
// of the speed sign-extended").
inline const qel_test::Cells kVelocityScratch = qel_test::dp_cells(0x20, 8);
inline const qel_test::Cells kEasingScratch = qel_test::dp_cells(0x4C);
inline const qel_test::Cells kAgeingScratch = qel_test::dp_cells(0x76);
inline const std::vector<qel_test::Cells> kMoveScratch = {qel_test::dp_cells(0x2C), qel_test::dp_cells(0x6C)};

}  // namespace motion_test
