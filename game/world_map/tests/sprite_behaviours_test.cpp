// The map-sprite mains other than the map characters: per type, the fields
// written, the slots touched, the helpers called in order and the fade and
// sound requests, from the stated behaviour; every case also runs the body
// against the interpreter on the listing, and deadlines cut the mains.
#include <algorithm>

#include "game/animation/animation_map_engine.bodies.h"
#include "game/animation/animation_map_engine.image.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/physics/physics_terrain_collision_a.image.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/tests/speed_ramp.h"
#include "testsupport/declared_changes.h"
#include "game/world_map/tests/intro_markers_fixture.h"
#include "game/world_map/world_map_map_sprites.bodies.h"
#include "game/world_map/world_map_map_sprites.image.h"

namespace {

using namespace intro_markers_fixture;

constexpr uint32_t k1C = 0x80CF6D, k1A = 0x80CFB6, k18 = 0x80CFBE, k14 = 0x80CFE7, k16 = 0x80D05E, k0C = 0x80D457,
                   k08 = 0x80D473, k0A = 0x80D48F, k06 = 0x80D4A1, k04 = 0x80D4B3, k00 = 0x80D4B8, k02 = 0x80D4B9,
                   k0E = 0x80D4BA;

// Field bases; the word of slot n lies at base + 2n.
constexpr uint16_t kType = wram::Sprite_Type, kX = wram::Sprite_XPos, kY = wram::Sprite_YPos,
                   kXSpeed = wram::Sprite_XSpeed, kYSpeed = wram::Sprite_YSpeed,
                   kTargetX = wram::Sprite_TargetXSpeed, kGravity = wram::Sprite_Var0F8D,
                   kAnimRequest = wram::Sprite_AnimTimer, kAnimTimer = wram::Sprite_Animation,
                   kAnimOffset = wram::Sprite_AnimScript;
constexpr uint16_t kFade = wram::Screen_BrightnessFade, kFadeTimer = wram::Screen_BrightnessFadeTimer;

constexpr uint16_t field(uint16_t base, int slot) { return static_cast<uint16_t>(base + 2 * slot); }

// Log ids of the helpers.
constexpr uint16_t kAnim = 0xEF9A, kMoveX = 0xD02F, kMoveY = 0xD0ED, kMoveXTo = 0xD121, kApproach = 0xB21B,
                   kAddSpeed = 0xAF97, kSound = 0xFB09;

void image(DiffHarness& h) {
  place_all(h);
  // The animation step keeps X (the slot); A, Y, the flags and DP $6C, $7A
  // and $7C come back changed.
  using qel_test::kSpoilA, qel_test::kSpoilY, qel_test::kSetCarry;
  qel_test::Stub anim = log_stub(0xBCEF9A, kAnim, "", false, {}, kSpoilA | kSpoilY | kSetCarry);
  anim.scratch = {0x6C, 0x7A, 0x7C};
  place_stub(h, anim);
  // The movement helpers keep X too; Y and DP $6C are overwritten, A holds
  // the new position.
  for (const auto& [at, id] : {std::pair{0x80D02Fu, kMoveX}, {0x80D0EDu, kMoveY}, {0x80D121u, kMoveXTo}}) {
    qel_test::Stub move = log_stub(at, id, "", true, {}, kSpoilA | kSpoilY | kSetCarry);
    move.scratch = {0x6C};
    place_stub(h, move);
  }
  place_stub(h, log_stub(0xBFB21B, kApproach, "", false, {qel_test::kLogA}));  // and the step selector in A
  // The level helper: X position += the 8.8 X speed's whole part, for the
  // slot in DP $82.
  place_stub(h, log_stub(0xBFAF97, kAddSpeed, R"(
    PHX
    LDX $82
    LDA $0E89,X
    XBA
    AND #$00FF
    CMP #$0080
    BCC positive
    ORA #$FF00
    positive: CLC
    ADC $0B19,X
    STA $0B19,X
    PLX)"));
  // The sound queue logs the effect number, and what a store put before or
  // after it would change: the caller's own type word (X is the caller's
  // slot) and slot 2's Y speed. It hands X and Y back unchanged and returns
  // nothing the callers use, so A and the carry are spoiled.
  place_stub(h, log_stub(0xBFFB09, kSound, "", false,
                         {qel_test::kLogA, {"LDA $7E:" + qel_test::hex_word(kType) + ",X"}, qel_test::log_word(0x7E0000 + field(kYSpeed, 2))},
                         kSpoilA | kSetCarry));
}

struct Case {
  const char* name;
  uint32_t entry;
  int slot;
  std::vector<std::pair<uint16_t, uint16_t>> before;  // work-RAM words
  std::vector<std::pair<uint16_t, uint16_t>> after;   // words expected after the main
  std::vector<uint16_t> calls;                        // the log
};

// What each main is stated to write (its slot, or the slots it names): the
// results a run from the pattern may change, with what the stubs' work
// writes for them (the level X move's position).
std::vector<qel_test::Cells> stated_writes(uint32_t entry, int slot) {
  using qel_test::wram_cells;
  const auto of = [slot](uint16_t base) { return wram_cells(field(base, slot)); };
  switch (entry) {
    case k1C:
      return {wram_cells(wram::Sprite_CurrentSlot), of(kX), of(kAnimTimer), of(kAnimOffset), wram_cells(kFade)};
    case k14:
      return {of(kYSpeed), of(kType), wram_cells(field(kYSpeed, 2)), wram_cells(field(kAnimRequest, 1)),
              wram_cells(kFade)};
    case k18: case k16: case k0C: case k0A: case k06: return {of(kYSpeed)};
    case k08: return {wram_cells(field(kYSpeed, 0))};
    case k0E: return {of(kY)};
    default: return {};
  }
}

// Each case runs with the carry and the overflow clear, then set: a step
// that adds or subtracts without its own CLC or SEC gives another answer.
// With `sent` the run goes against the scripted sound CPU, which must have
// received those (data, channel) pairs.
using sound_test::Sent;
void run_case(const Case& c, void (*place)(DiffHarness&) = image, const Sent* sent = nullptr) {
  for (const uint8_t flags : {0, 1}) {
    SCOPED_TRACE(testing::Message() << c.name << (flags ? ", carry and overflow set on entry" : ""));
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    const uint16_t type = static_cast<uint16_t>(c.entry);
    h.on_start([&c, type, flags, sent](CpuState& cpu) {
      cpu.x = static_cast<uint16_t>(2 * c.slot);
      cpu.y = type;
      cpu.flag_c = cpu.flag_v = flags;
      put(wram::Sprite_DrawListPos, static_cast<uint16_t>(2 * c.slot));
      for (const auto& [a, v] : c.before) put(a, v);
      if (sent) sound_test::PortResponder::install(g_ram[wram::Sound_CommandToken], 0xBB);
    });
    const MachineOutcome o = sent ? sound_test::run_both_with_ports(h, c.entry) : run_both(h, c.entry);
    for (const auto& [a, v] : c.after) EXPECT_EQ(word(o, a), v) << "word $" << std::hex << a;
    EXPECT_EQ(logged(o), c.calls);
    EXPECT_EQ(word(o, wram::Sprite_DrawListPos), 2 * c.slot);  // the running slot is left alone
    if (sent) {
      EXPECT_EQ(sound_test::sent_commands(), *sent);
    } else if (flags == 0 && place == image) {
      // From the pattern the main changes only what it is stated to write.
      qel_test::expect_declared_changes(h, c.entry, {.results = stated_writes(c.entry, c.slot)});
    }
  }
}

TEST(MapSpriteMains, SimpleTypes) {
  const Case cases[] = {
      {"type 0 does nothing", k00, 4, {{field(kX, 4), 0x0123}}, {{field(kX, 4), 0x0123}}, {}},
      {"a level icon keeps its pose and place",
       k02,
       5,
       {{field(kX, 5), 0x0040}, {field(wram::Sprite_Pose, 5), 0x0077}},
       {{field(kX, 5), 0x0040}, {field(wram::Sprite_Pose, 5), 0x0077}},
       {}},
      {"a display sprite only animates", k04, 1, {{field(kYSpeed, 1), 0x0100}}, {{field(kYSpeed, 1), 0x0100}}, {kAnim}},
      {"a blown kiss animates and moves in X", k1A, 6, {}, {}, {kAnim, kMoveX}},
      {"boom box: gravity taken from the speed",
       k06,
       2,
       {{field(kYSpeed, 2), 0x0100}, {field(kGravity, 2), 0x00C0}},
       {{field(kYSpeed, 2), 0x0040}},
       {kAnim, kMoveY}},
      {"intro lead: the same code",
       k0A,
       3,
       {{field(kYSpeed, 3), 0x0100}, {field(kGravity, 3), 0x00C0}},
       {{field(kYSpeed, 3), 0x0040}},
       {kAnim, kMoveY}},
      {"gravity 0 keeps the speed",
       k0A,
       3,
       {{field(kYSpeed, 3), 0x1234}},
       {{field(kYSpeed, 3), 0x1234}},
       {kAnim, kMoveY}},
      {"no limit on the boom box's falling speed",
       k06,
       2,
       {{field(kYSpeed, 2), 0xC080}, {field(kGravity, 2), 0x0100}},
       {{field(kYSpeed, 2), 0xBF80}},
       {kAnim, kMoveY}},
      {"barrel takes slot 0's Y + 36, X stays",
       k0E,
       8,
       {{field(kY, 0), 0x0100}, {field(kY, 8), 0x0001}, {field(kX, 8), 0x0055}},
       {{field(kY, 8), 0x0124}, {field(kX, 8), 0x0055}},
       {}},
      {"barrel Y wraps",
       k0E,
       8,
       {{field(kY, 0), 0xFFF0}},
       {{field(kY, 8), 0x0014}},
       {}},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(MapSpriteMains, GravityWithLimit) {
  struct Step {
    uint16_t speed, gravity, after;
  };
  const Step steps[] = {
      {0x0200, 0x0040, 0x01C0},  // rising
      {0x0010, 0x0080, 0xFF90},  // turns to falling: stored
      {0xC080, 0x0100, 0xC080},  // would pass -$4000: kept
      {0xC100, 0x0100, 0xC000},  // reaches -$4000 exactly: stored
      {0xC000, 0x0001, 0xC000},  // at the limit: kept
      {0x8000, 0xFFFF, 0x8000},  // negative gravity raises a speed below the limit, but not to $C000: kept
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << s.speed << " - " << s.gravity);
    run_case({"falling object", k0C, 5, {{field(kYSpeed, 5), s.speed}, {field(kGravity, 5), s.gravity}},
              {{field(kYSpeed, 5), s.after}}, {kAnim, kMoveXTo, kMoveY}});
    // The startled sprite works on slot 0's words, whichever slot it runs in.
    run_case({"startled sprite",
              k08,
              1,
              {{field(kYSpeed, 0), s.speed}, {field(kGravity, 0), s.gravity}, {field(kYSpeed, 1), 0x0777}},
              {{field(kYSpeed, 0), s.after}, {field(kYSpeed, 1), 0x0777}},
              {kAnim, kMoveY, kMoveXTo}});
  }
}

TEST(MapSpriteMains, BarrelsBobAroundTheirBands) {
  struct Band {
    uint32_t entry;
    uint16_t y;
    int change;
  };
  const Band bands[] = {
      {k18, 0x0177, +0x80}, {k18, 0x0178, 0}, {k18, 0x017B, 0}, {k18, 0x017C, -0x80}, {k18, 0x0000, +0x80},
      {k16, 0x018F, +0x80}, {k16, 0x0190, 0}, {k16, 0x0193, 0}, {k16, 0x0194, -0x80}, {k16, 0xFFFF, -0x80},
  };
  for (const Band& b : bands) {
    SCOPED_TRACE(testing::Message() << std::hex << b.entry << " y " << b.y);
    const std::vector<uint16_t> calls =
        b.entry == k18 ? std::vector<uint16_t>{kAnim, kMoveY} : std::vector<uint16_t>{kMoveY};
    run_case({"barrel", b.entry, 2, {{field(kY, 2), b.y}, {field(kYSpeed, 2), 0xF800}},
              {{field(kYSpeed, 2), static_cast<uint16_t>(0xF800 + b.change)}}, calls});
  }
}

// On landing the sound starts after slot 2's speed is set and before the
// sprite's own slot is freed: the sound queue finds the barrel's new speed
// and the sprite's type still $14.
TEST(MapSpriteMains, JumpIntoTheBarrel) {
  const std::vector<uint16_t> moved = {kAnim, kMoveY, kMoveX};
  const std::vector<uint16_t> landed = {kAnim, kMoveY, kMoveX, kSound, 0x0026, 0x0014, 0xF800};
  const Case cases[] = {
      {"rising: no landing even below the barrel",
       k14,
       0,
       {{field(kType, 0), 0x14}, {field(kYSpeed, 0), 0x2600}, {field(kY, 0), 0x0100}, {field(kY, 2), 0x0178}},
       {{field(kType, 0), 0x14}, {field(kYSpeed, 0), 0x2480}, {field(kYSpeed, 2), 0}},
       moved},
      {"falling but not above the barrel",
       k14,
       0,
       {{field(kType, 0), 0x14}, {field(kYSpeed, 0), 0x0100}, {field(kY, 0), 0x0178}, {field(kY, 2), 0x0178}},
       {{field(kType, 0), 0x14}, {field(kYSpeed, 0), 0xFF80}, {field(kYSpeed, 2), 0}},
       moved},
      {"lands, the other character reacts",
       k14,
       0,
       {{field(kType, 0), 0x14},
        {field(kYSpeed, 0), 0x0100},
        {field(kY, 0), 0x0177},
        {field(kY, 2), 0x0178},
        {field(kType, 1), 0x04},
        {field(kAnimRequest, 1), 0x0010},
        {kFade, 0x0500}},
       {{field(kType, 0), 0},
        {field(kY, 0), 0x0177},
        {field(kYSpeed, 2), 0xF800},
        {field(kAnimRequest, 1), 0x0014},
        {kFade, 0x0500}},
       landed},
      {"lands with no display sprite in slot 1: fade out",
       k14,
       0,
       {{field(kType, 0), 0x14},
        {field(kYSpeed, 0), 0x0100},
        {field(kY, 0), 0x0100},
        {field(kY, 2), 0x0178},
        {field(kType, 1), 0x12},
        {field(kAnimRequest, 1), 0x0010},
        {kFade, 0x0500}},
       {{field(kType, 0), 0}, {field(kYSpeed, 2), 0xF800}, {field(kAnimRequest, 1), 0x0010}, {kFade, 0x0082}},
       landed},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(MapSpriteMains, LeavingAcrossTheLeftEdge) {
  const std::vector<uint16_t> once = {kAnim, kApproach, 0x0000, kAddSpeed};
  const std::vector<uint16_t> twice = {kAnim, kApproach, 0x0000, kAddSpeed, kAddSpeed};
  const Case cases[] = {
      {"slot 0 still right of the edge: one move",
       k1C,
       0,
       {{field(kX, 0), 5}, {field(kXSpeed, 0), 0xFE00}, {field(kAnimTimer, 0), 0x1000}, {kFade, 0x0007}},
       {{field(kX, 0), 3}, {field(kAnimTimer, 0), 0x9000}, {field(kAnimOffset, 0), 0}, {kFade, 0x0007},
        {wram::Sprite_CurrentSlot, 0}},
       once},
      {"slot 0 crosses: fade request and a second move",
       k1C,
       0,
       {{field(kX, 0), 1}, {field(kXSpeed, 0), 0xFE00}, {field(kAnimTimer, 0), 0x9000}, {kFade, 0x0507}},
       {{field(kX, 0), 0xFFFD}, {field(kAnimTimer, 0), 0x1000}, {field(kAnimOffset, 0), 1}, {kFade, 0x0082}},
       twice},
      {"slot 0 already left: one move, no request",
       k1C,
       0,
       {{field(kX, 0), 0xFFFD}, {field(kXSpeed, 0), 0xFE00}, {kFade, 0x0000}},
       {{field(kX, 0), 0xFFFB}, {kFade, 0x0000}},
       once},
      {"another slot is never tested at the edge",
       k1C,
       1,
       {{field(kX, 1), 1}, {field(kXSpeed, 1), 0xFE00}, {kFade, 0x0000}},
       {{field(kX, 1), 0xFFFF}, {kFade, 0x0000}, {wram::Sprite_CurrentSlot, 2}},
       once},
      {"standing: nothing added to the timer",
       k1C,
       1,
       {{field(kX, 1), 1}, {field(kAnimTimer, 1), 0x1234}, {field(kAnimOffset, 1), 0x0008}},
       {{field(kX, 1), 1}, {field(kAnimTimer, 1), 0x1234}, {field(kAnimOffset, 1), 0x0008}},
       once},
      {"a right-moving speed: its negation shifted, bits lost",
       k1C,
       1,
       {{field(kX, 1), 0x0040}, {field(kXSpeed, 1), 0x0140}, {field(kTargetX, 1), 0x0140}},
       // -(0x0140) << 6 = 0xFEC0 << 6 = 0xB000 (16 bits)
       {{field(kX, 1), 0x0041}, {field(kAnimTimer, 1), 0xB000}, {field(kAnimOffset, 1), 0}},
       once},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(MapSpriteMains, FadeWordStoreClearsTheStepCounter) {
  // The word store of the request also clears the byte after it.
  for (const uint32_t entry : {k14, k1C}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const bool jump = entry == k14;
    std::vector<std::pair<uint16_t, uint16_t>> before = {{kFade, 0x0300}, {kFadeTimer, 0x0205}};
    if (jump) {
      before.insert(before.end(), {{field(kType, 0), 0x14}, {field(kYSpeed, 0), 0x0100}, {field(kY, 0), 0x0100},
                                   {field(kY, 2), 0x0178}});
    } else {
      before.insert(before.end(), {{field(kX, 0), 1}, {field(kXSpeed, 0), 0xFE00}});
    }
    run_case({"fade request", entry, 0, before, {{kFade, 0x0082}, {static_cast<uint16_t>(kFadeTimer + 1), 0x02}},
              jump ? std::vector<uint16_t>{kAnim, kMoveY, kMoveX, kSound, 0x0026, 0x0014, 0xF800}
                   : std::vector<uint16_t>{kAnim, kApproach, 0x0000, kAddSpeed, kAddSpeed}});
  }
}

TEST(MapSpriteMains, DeadlinesEndAsTheWholeRun) {
  qel_test::reset_runtime();
  DiffHarness h;
  image(h);
  h.on_start([](CpuState& cpu) {
    cpu.x = 0;
    put(field(kX, 0), 1);
    put(field(kXSpeed, 0), 0xFE00);
    put(field(kYSpeed, 0), 0x0100);
    put(field(kY, 0), 0x0100);
    put(field(kY, 2), 0x0178);
    put(field(kGravity, 0), 0x0080);
  });
  for (const uint32_t entry : {k1C, k1A, k18, k14, k16, k0C, k08, k0A, k06, k04, k0E}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const std::vector<uint32_t> yields = expect_same_when_cut(h, entry, {0, 20, 60, 150, 400, 900, 2000});
    EXPECT_EQ(yields.front(), entry);
  }
}


// The mains with their real callees in place of every stub: the map
// animation step ($BC:EF9A) on scripts in bank $BC, the map movement helpers
// (16.16: X += speed x 32, Y += speed x 64 with the fractions in $0DB9 and
// $0E21), the level X ramp ($BF:B21B, rate 0: an eighth of the difference,
// the target itself when that is 0) and the 8.8 X move ($BF:AF97, the
// fraction carried through $0DB9), and the sound start with the command
// handshake against the scripted sound CPU. Each callee keeps X or the
// main reloads it; a main that used X after a callee that changes it would
// move or free another slot.
constexpr uint32_t kTimedScript = 0xBC9000, kIndexedScript = 0xBC9100;
constexpr uint16_t kTimedAnim = 2, kIndexedAnim = 4;

void real_image(DiffHarness& h) {
  static const qel_test::RoutineRow kRealRoutines[] = {
#include "game/animation/animation_map_engine.routine_rows.inc"
#include "game/world_map/world_map_map_sprites.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/physics/physics_terrain_collision_a.routine_rows.inc"
  };
  place_all(h);
  qel_test::place_listings(h, {&qel_listing::animation_map_engine, &qel_listing::world_map_map_sprites,
                               &qel_listing::physics_speed_ramps, &qel_listing::physics_terrain_collision_a},
                           kRealRoutines);
  sound_test::place(h, {&qel_listing::sound_driver_actor_sounds, &qel_listing::sound_driver_sfx,
                        &qel_listing::sound_driver_command});
  sound_test::add_sound_routines(h);
  // Script table entries and two scripts of {routine, code mode, duration,
  // pose} entries with no code: a timed one (3 frames a pose, then the
  // loop) and an indexed one (the first duration 0; pose $0B00 + n).
  h.place(qel_test::words_source(0xBCC388 + kTimedAnim, {static_cast<uint16_t>(kTimedScript)}));
  h.place(qel_test::words_source(0xBCC388 + kIndexedAnim, {static_cast<uint16_t>(kIndexedScript)}));
  h.place(qel_test::words_source(kTimedScript, {0, 0, 3, 0x0A11, 0, 0, 3, 0x0A12, 0, 0, 0xFFFE, 0}));
  h.place(qel_test::words_source(kIndexedScript, {0, 0, 0, 0x0B00, 0, 0, 5, 0x0B01, 0, 0, 5, 0x0B02}));
}

// A 16.16 position after a helper's move: the sign-extended speed shifted
// left `shift` times added to position:fraction.
uint32_t moved(uint16_t pos, uint16_t fraction, uint16_t speed, int shift) {
  const uint32_t delta = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(speed)) * (1 << shift));
  return ((static_cast<uint32_t>(pos) << 16) | fraction) + delta;
}
uint16_t high(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint16_t low(uint32_t v) { return static_cast<uint16_t>(v); }

// The jump into the barrel of slot 2: the real moves decide where the
// sprite is when the landing is tested, the fraction words included (the
// Y fraction carrying into $0178 puts it level with the barrel: no
// landing); a landing frees the slot, sends effect $26 on the main
// channel and, with the display sprite in slot 1, raises its request by 4.
TEST(MapSpriteMains, JumpIntoTheBarrelThroughTheRealCallees) {
  struct Jump {
    const char* what;
    uint16_t y, y_fraction, y_speed, slot1_type;
    bool lands;
  };
  const Jump jumps[] = {
      {"falling from above the barrel", 0x0176, 0x0000, 0x0100, 0x04, true},
      {"the fraction stays below a pixel", 0x0177, 0xBFFF, 0x0100, 0x04, true},
      {"the fraction carries to the barrel's Y", 0x0177, 0xC000, 0x0100, 0x04, false},
      {"rising", 0x0100, 0x0000, 0x0200, 0x04, false},
      {"lands with no display sprite in slot 1", 0x0170, 0x8000, 0xFF00, 0x12, true},
  };
  for (const Jump& j : jumps) {
    const uint32_t y = moved(j.y, j.y_fraction, j.y_speed, 6);
    const uint32_t x = moved(0x0040, 0xF000, 0x0180, 5);
    const uint16_t y_speed = static_cast<uint16_t>(j.y_speed - 0x0180);
    std::vector<std::pair<uint16_t, uint16_t>> after = {
        {field(kType, 0), j.lands ? 0 : 0x14}, {field(kY, 0), high(y)},
        {field(wram::Sprite_YSub, 0), low(y)}, {field(kX, 0), high(x)},
        {field(wram::Sprite_XSub, 0), low(x)},   {field(kYSpeed, 0), y_speed},
        {field(kYSpeed, 2), j.lands ? 0xF800 : 0x1234},
        {field(wram::Sprite_Pose, 0), 0x0A11},   {field(kAnimTimer, 0), 3},
        {field(kAnimRequest, 1), j.lands && j.slot1_type == 4 ? 0x0014 : 0x0010},
        {kFade, j.lands && j.slot1_type != 4 ? 0x0082 : 0x0500}};
    const Sent sent = j.lands ? Sent{{0x26, 5}} : Sent{};
    run_case({j.what,
              k14,
              0,
              {{field(kType, 0), 0x14},
               {field(kY, 0), j.y},
               {field(wram::Sprite_YSub, 0), j.y_fraction},
               {field(kYSpeed, 0), j.y_speed},
               {field(kX, 0), 0x0040},
               {field(wram::Sprite_XSub, 0), 0xF000},
               {field(kXSpeed, 0), 0x0180},
               {field(kAnimRequest, 0), kTimedAnim},
               {field(kY, 2), 0x0178},
               {field(kYSpeed, 2), 0x1234},
               {field(kType, 1), j.slot1_type},
               {field(kAnimRequest, 1), 0x0010},
               {kFade, 0x0500}},
              after,
              {}},
             real_image, &sent);
  }
}

// The leaving sprite: the ramp moves the speed before the 8.8 move, whose
// fraction decides whether slot 0 crosses X = 0 (the fade request and the
// second move) or stops on 0; the animation runs at the ramped speed on the
// indexed script, whose pose is the entry of the position before the add.
TEST(MapSpriteMains, LeavingAcrossTheLeftEdgeThroughTheRealCallees) {
  struct Leave {
    const char* what;
    int slot;
    uint16_t x, x_fraction, speed, target, timer, offset;
  };
  const Leave leaves[] = {
      {"slot 0 still right of the edge", 0, 0x0005, 0x0000, 0xFE00, 0x0000, 0x1000, 1},
      {"slot 0 crosses", 0, 0x0001, 0x0000, 0xFE00, 0xFF00, 0x9000, 1},
      {"the fraction carries slot 0 onto 0: no crossing", 0, 0x0001, 0xE000, 0xFE00, 0xFF00, 0x9000, 2},
      {"the speed on its target", 0, 0x0003, 0x0000, 0xFF00, 0xFF00, 0x0000, 0},
      {"another slot crosses untested", 1, 0x0001, 0x0000, 0xFE00, 0xFE04, 0xF000, 2},
  };
  for (const Leave& l : leaves) {
    const uint16_t speed = qel_test::ramped(l.speed, l.target, 0);  // the rate-0 ramp of the X speed
    uint32_t x = moved(l.x, l.x_fraction, speed, 8);
    bool crossed = false;
    if (l.slot == 0 && (l.x & 0x8000) == 0 && (high(x) & 0x8000) != 0) {
      crossed = true;
      x = moved(high(x), low(x), speed, 8);
    }
    const uint32_t anim = ((static_cast<uint32_t>(l.offset) << 16) | l.timer) +
                          static_cast<uint16_t>(static_cast<uint16_t>(-speed) << 6);
    run_case({l.what,
              k1C,
              l.slot,
              {{field(kX, l.slot), l.x},
               {field(wram::Sprite_XSub, l.slot), l.x_fraction},
               {field(kXSpeed, l.slot), l.speed},
               {field(kTargetX, l.slot), l.target},
               {field(kAnimRequest, l.slot), kIndexedAnim},
               {field(wram::Sprite_AnimSpeed, l.slot), kIndexedAnim},
               {field(kAnimTimer, l.slot), l.timer},
               {field(kAnimOffset, l.slot), l.offset},
               {kFade, 0x0007}},
              {{field(kXSpeed, l.slot), speed},
               {field(kX, l.slot), high(x)},
               {field(wram::Sprite_XSub, l.slot), low(x)},
               {field(wram::Sprite_Pose, l.slot), static_cast<uint16_t>(0x0B00 + l.offset)},
               {field(kAnimTimer, l.slot), low(anim)},
               {field(kAnimOffset, l.slot), high(anim)},
               {kFade, crossed ? 0x0082 : 0x0007},
               {wram::Sprite_CurrentSlot, static_cast<uint16_t>(2 * l.slot)}},
              {}},
             real_image, nullptr);
  }
}

}  // namespace
