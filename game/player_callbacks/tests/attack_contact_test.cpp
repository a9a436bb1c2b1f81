// The attack's contact hook: no touch, a touch of a player character, a
// defeat (event 1, action word 2, effect, freeze, chain step) and a
// throw-back (speeds by facing and heading, state $0F, mask 0, event 4 only
// for actors with mask bit 2, the countdown raised to $10 by the sign of the
// difference, the attack flag dropped, animation 8), also when the spawn
// finds no slot. Every run is the body against the interpreter on the same
// image; the expected words and calls are worked out from the stated steps.
#include "game/player_callbacks/tests/hooks_fixture.h"

namespace {

using namespace hooks_fixture;

constexpr uint32_t kHook = 0xBE94A7;
constexpr uint32_t kHitbox = 0xBBA4D5, kScan = 0xBBA58D, kSpawn = 0xB5802F, kChain = 0xBFFA68;
// What the programmable stubs hand back: the scan's carry (bit 0) and slot,
// the spawn's carry.
constexpr uint16_t kScanHit = 0x1E80, kScanSlot = 0x1E82, kSpawnFails = 0x1E84;

// The spawn logs its template (Y) and leaves X and Y changed, as a spawn of
// a new actor does.
std::string attack_stubs() {
  return qel_test::logger_source() + logging_stub(kHitbox, true) +
         logging_stub(kScan, true, "LDA $" + hex4(kScanSlot) + "; STA $88; " + carry_from(kScanHit), qel_test::kSpoilAXY) +
         logging_stub(kSpawn, true, "LDX #$0040; LDY #$0040; " + carry_from(kSpawnFails), qel_test::kSpoilA,
                      qel_test::kLogY) +
         logging_stub(kChain, true) + logging_stub(kSetAnimation, true);
}

struct Scene {
  uint16_t slot = 2;
  bool hit = true;
  uint16_t found = 0x0010;
  uint16_t resists = 0x0000, mask = 0x0002;  // the touched actor's $109D and contact mask
  uint16_t x_speed = 0x0300, other_x_speed = 0x0100, oam = 0x0000;
  uint16_t countdown = 0x0005, flags = 0x0085;
  bool spawn_fails = false;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

constexpr uint16_t kUntouched = 0x5A5A;

void apply(const Scene& s, CpuState& st) {
  const uint16_t ci = s.ci();
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, ci);
  set16(wram::Sprite_FreezeMode, 0x0000);
  set16(static_cast<uint16_t>(wram::Player_AttackWord + ci), 0x0001);
  set16(static_cast<uint16_t>(wram::PlayerChar_ImmunityTimer + ci), s.countdown);
  set16(static_cast<uint16_t>(wram::Player_CharFlags + ci), s.flags);
  set16(wram::Sprite_XSpeed + s.slot, s.x_speed);
  set16(wram::Sprite_TargetXSpeed + s.slot, kUntouched);
  set16(wram::Sprite_YSpeed + s.slot, 0xFD00);
  set16(wram::Sprite_OamAttr + s.slot, s.oam);
  set16(wram::Sprite_Var11A1 + s.slot, 0x00C1);
  set16(wram::Sprite_State + s.slot, 0x0011);
  set16(wram::Sprite_Var109D + s.found, s.resists);
  set16(wram::Sprite_Var11A1 + s.found, s.mask);
  set16(wram::Sprite_XSpeed + s.found, s.other_x_speed);
  set16(wram::Sprite_HitEvent + s.found, kUntouched);
  set16(wram::Sprite_Var15C9 + s.found, kUntouched);
  set16(kScanHit, s.hit ? 1 : 0);
  set16(kScanSlot, s.found);
  set16(kSpawnFails, s.spawn_fails ? 1 : 0);
  st.x = s.slot;
  st.a = 0x1111;
  st.y = 0x2222;
}

bool negative(uint16_t v) { return (v & 0x8000) != 0; }

struct After {
  uint16_t attack = 1, countdown, flags, freeze = 0;
  uint16_t x_speed, target = kUntouched, y_speed = 0xFD00, mask = 0x00C1, state = 0x0011;
  uint16_t event = kUntouched, source = kUntouched;
  std::vector<Call> calls;
};

After model(const Scene& s) {
  After a;
  a.countdown = s.countdown;
  a.flags = s.flags;
  a.x_speed = s.x_speed;
  const auto call = [&](uint32_t id, uint16_t acc) {
    a.calls.push_back({static_cast<uint16_t>(id), acc, s.slot, s.ci()});
  };
  call(kHitbox, 0);
  call(kScan, 0x0002);
  if (!s.hit || negative(static_cast<uint16_t>(s.found - 6))) return a;
  if (!(s.resists & 0x0002)) {
    a.event = 1;
    a.attack = 2;
    call(kSpawn, 0x884B);
    a.freeze = 0xFFFE;
    call(kChain, 0);
    return a;
  }
  a.y_speed = 0x0300;
  uint16_t speed = negative(static_cast<uint16_t>(s.x_speed ^ s.other_x_speed)) ? 0x0280 : 0x0200;
  if (!(s.oam & 0x4000)) speed = static_cast<uint16_t>(-speed);
  a.x_speed = a.target = speed;
  a.mask = 0;
  a.state = 0x000F;
  call(kSpawn, 0x884B);
  if (s.mask & 0x0004) {
    a.event = 4;
    a.source = s.slot;
  }
  a.attack = 0;
  if (negative(static_cast<uint16_t>(s.countdown - 0x10))) a.countdown = 0x10;
  a.flags &= 0xFF7F;
  call(kSetAnimation, 0x0008);
  return a;
}

struct Case {
  const char* name;
  std::function<void(Scene&)> change;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"no touch", [](Scene& s) { s.hit = false; }},
      {"the other player character in slot 4", [](Scene& s) { s.found = 4; }},
      {"the other player character in slot 2", [](Scene& s) {
         s.slot = 4;
         s.found = 2;
       }},
      {"defeat of the actor in slot 6", [](Scene& s) { s.found = 6; }},
      {"defeat by the second character", [](Scene& s) { s.slot = 4; }},
      {"defeat when the spawn finds no slot", [](Scene& s) { s.spawn_fails = true; }},
      {"defeat: only bit 1 of $109D resists", [](Scene& s) { s.resists = 0xFFFD; }},
      {"throw-back facing right, both moving right", [](Scene& s) { s.resists = 0x0002; }},
      {"throw-back facing left, head on", [](Scene& s) {
         s.resists = 0x0002;
         s.oam = 0x4000;
         s.x_speed = 0xFD00;
         s.other_x_speed = 0x0100;
       }},
      {"throw-back standing still against an actor moving left", [](Scene& s) {
         s.resists = 0x0002;
         s.x_speed = 0x0000;
         s.other_x_speed = 0xFF00;
       }},
      {"throw-back facing left and flipped, same heading", [](Scene& s) {
         s.resists = 0x0003;
         s.oam = 0xC000;
         s.x_speed = 0xFF00;
         s.other_x_speed = 0xFE00;
       }},
      {"throw-back off an actor with mask bit 2", [](Scene& s) {
         s.resists = 0x0002;
         s.mask = 0x0006;
       }},
      {"throw-back of the second character, mask bit 2, countdown $30", [](Scene& s) {
         s.slot = 4;
         s.resists = 0x0002;
         s.mask = 0x0004;
         s.countdown = 0x0030;
       }},
      {"throw-back with the countdown at $10 keeps it", [](Scene& s) {
         s.resists = 0x0002;
         s.countdown = 0x0010;
       }},
      {"throw-back with a negative countdown raises it", [](Scene& s) {
         s.resists = 0x0002;
         s.countdown = 0xFFF0;
       }},
      {"throw-back: $8005 less $10 is positive, so it stays", [](Scene& s) {
         s.resists = 0x0002;
         s.countdown = 0x8005;
       }},
      {"throw-back when the spawn finds no slot", [](Scene& s) {
         s.resists = 0x0002;
         s.mask = 0x0004;
         s.spawn_fails = true;
       }},
  };
  return table;
}

class AttackHookTest : public HooksTestWith<attack_stubs> {};

TEST_F(AttackHookTest, DefeatsOrThrowsBackAsStated) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.change(s);
    const MachineOutcome o = run(kHook, [s](CpuState& st) { apply(s, st); });
    const After a = model(s);
    const uint16_t ci = s.ci();
    EXPECT_EQ(at(o, wram::Player_AttackWord, ci), a.attack);
    EXPECT_EQ(at(o, wram::PlayerChar_ImmunityTimer, ci), a.countdown);
    EXPECT_EQ(at(o, wram::Player_CharFlags, ci), a.flags);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), a.freeze);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), a.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), a.target);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), a.y_speed);
    EXPECT_EQ(at(o, wram::Sprite_Var11A1, s.slot), a.mask);
    EXPECT_EQ(at(o, wram::Sprite_State, s.slot), a.state);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, s.found), a.event);
    EXPECT_EQ(at(o, wram::Sprite_Var15C9, s.found), a.source);
    // The hitbox and the chain step take nothing in A: only their place in
    // the order counts.
    std::vector<Call> got = calls(o);
    for (Call& call : got) {
      if (call.id == static_cast<uint16_t>(kHitbox) || call.id == static_cast<uint16_t>(kChain)) call.a = 0;
    }
    EXPECT_EQ(got, a.calls);
  }
}

TEST_F(AttackHookTest, DeadlineCutsEndAsTheWholeRun) {
  for (const char* name : {"no touch", "defeat of the actor in slot 6", "throw-back off an actor with mask bit 2",
                           "throw-back with a negative countdown raises it"}) {
    SCOPED_TRACE(name);
    Scene s;
    for (const Case& c : cases()) {
      if (std::string(c.name) == name) c.change(s);
    }
    expect_cuts(kHook, [s](CpuState& st) { apply(s, st); });
  }
}

}  // namespace
