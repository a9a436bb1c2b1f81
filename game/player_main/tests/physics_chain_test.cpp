// The common physics chain: which callees each entry runs and in what order,
// the level-edge stop, the landing bookkeeping and the peak height, the
// camera look-ahead and the hitbox rectangle, checked against the stated
// rules with every callee a logging stub; deadline cuts; and 300 frames of
// the chain with the physics, terrain and animation bodies on a synthetic
// level with recorded input, frame by frame against the interpreter.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "game/animation/tests/animation_fixture.h"
#include "game/physics/tests/terrain_collision_fixture.h"
#include "game/player_main/tests/physics_chain_fixture.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "testsupport/cut_every.h"

namespace physics_chain_fixture {
namespace {

constexpr uint32_t k8573 = 0xBF8573, k8576 = 0xBF8576, k8584 = 0xBF8584, k8587 = 0xBF8587, kCore = 0xBF858B,
                   kEdgeStop = 0xBF86DE, kHitbox = 0xBF870D, kRect = 0xBF8711;
constexpr uint16_t kSlot = 2;

// Ids of the stubbed callees (their addresses' low words).
constexpr uint16_t kGravity = 0xAF38, kSpeed = 0xB159, kAge = 0xA89A, kMoveX = 0xAF9B, kMoveY = 0xAFC9,
                   kVelocity = 0xB075, kTerrainB = 0xFB7F, kBox = 0xA4D5, kSpeedRule = 0xAA82, kAnim = 0x80E1,
                   kTimer = 0xA44A, kZone = 0xBB49;

// The hitbox stub copies four words from kBoxSource to DP $A6-$AC and
// notes there at kBoxBank when it is called with data bank $B6.
constexpr uint16_t kBoxSource = 0x1F20, kBoxBank = 0x1F28;

// `instead` replaces the plain logging stubs of the near callees it names.
inline std::string chain_stubs(const std::map<uint16_t, std::string>& instead = {}) {
  std::string s;
  s += logging_stub(0xBF0000u | kGravity, kGravity, false, kGravityReturn, kGravitySpoils);
  for (const uint16_t a : {kAge, kMoveX, kMoveY, kVelocity, kTerrainB, kSpeedRule, kTimer}) {
    const auto other = instead.find(a);
    s += other != instead.end() ? other->second : logging_stub(0xBF0000u | a, a, false);
  }
  s += logging_stub(0xBFB159, kSpeed, true);
  s += logging_stub(0xBE80E1, kAnim, true, qel_test::kAnimAdvanceReturn, states_fixture::kAnimStepSpoils);
  // The hitbox logs the actor's Y it is computed from.
  s += logging_stub(0xBBA4D5, kBox, true,
                    "LDA $1F20; STA $A6; LDA $1F22; STA $A8; LDA $1F24; STA $AA; LDA $1F26; STA $AC\n"
                    "PHB; PHB; PLA; AND #$00FF; CMP #$00B6; BNE box_bank; STA $7E:1F28\nbox_bank:\n" +
                        qel_test::kHitboxReturn,
                    states_fixture::kHitboxSpoils, {qel_test::log_field(wram::Sprite_YPos)});
  s += zones_stub() + take_life_stub();
  return s;
}

// ---- the stated rules ----

inline bool negative(uint16_t v) { return (v & 0x8000) != 0; }

inline uint16_t model_look_ahead(uint16_t speed, bool flipped) {
  const uint16_t v = negative(speed) ? static_cast<uint16_t>(-speed) : speed;
  const uint16_t near = static_cast<uint16_t>((v >> 7) + (v >> 6));
  return flipped ? static_cast<uint16_t>(-near) : static_cast<uint16_t>(near + 0x38);
}

inline bool model_edge_stops(uint16_t x, uint16_t speed, uint16_t min_x, uint16_t max_x) {
  if (speed == 0) return false;
  if (negative(speed)) return negative(static_cast<uint16_t>(x - 18 - min_x));
  return !negative(static_cast<uint16_t>(x - 238 - max_x));
}

struct Scene {
  const char* name;
  uint16_t level_type = 0, zone = 0;
  uint16_t x = 0x0100, xspeed = 0, min_x = 0x0080, max_x = 0x0100;
  bool flipped = false;
  uint16_t contact = 0, yspeed = 0, y = 0x0040, peak = 0x0050;
  uint16_t y_base = 0x0200;  // `Level_YBase`
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, kSlot);
  set16(wram::Player_CharIndex, 0);
  set16(wram::Level_Type, s.level_type);
  set16(wram::Level_YBase, s.y_base);
  set16(kZoneAnswer, s.zone);
  set_field(wram::Sprite_XPos, kSlot, s.x);
  set_field(wram::Sprite_XSpeed, kSlot, s.xspeed);
  set_field(wram::Sprite_TargetXSpeed, kSlot, s.xspeed);
  set_field(wram::Sprite_YSpeed, kSlot, s.yspeed);
  set_field(wram::Sprite_YPos, kSlot, s.y);
  set_field(wram::Sprite_OamAttr, kSlot, s.flipped ? 0x4200 : 0x0200);
  set_field(wram::Sprite_ContactFlags, kSlot, s.contact);
  set_field(wram::Sprite_SurfaceGap, kSlot, 0x0007);
  set16(wram::Camera_MinX, s.min_x);
  set16(wram::Camera_MaxX, s.max_x);
  set16(wram::Player_PeakY, s.peak);
  set16(wram::Level_StatusFlags, 0x00FF);
  set16(wram::Camera_OffsetX, 0x7777);
  for (const uint16_t a : {wram::Rope_VerticalCandidate, wram::Rope_SwingingCandidate, wram::Player_AttachedSlot}) {
    set16(a, 0x0101);
  }
  set16(static_cast<uint16_t>(kBoxSource + 0), 0x0110);
  set16(static_cast<uint16_t>(kBoxSource + 2), 0x0060);
  set16(static_cast<uint16_t>(kBoxSource + 4), 0x0128);
  set16(static_cast<uint16_t>(kBoxSource + 6), 0x0040);
  set16(kBoxBank, 0);
  // The same box in DP $A6-$AC for the rectangle's second entry, which
  // takes the box as it stands.
  set16(0x00A6, 0x0110);
  set16(0x00A8, 0x0060);
  set16(0x00AA, 0x0128);
  set16(0x00AC, 0x0040);
  set16(wram::Level_Flags, 0);
  set16(kLogCount, 0);
}

class PhysicsChainTest : public ChainTest {
 protected:
  static void place_with(DiffHarness& d, const std::string& stubs) {
    d.place(qel_listing::player_main_physics_chain);
    d.place(qel_listing::player_main_fall_out);
    d.place(logger() + stubs);
  }
  static void place(DiffHarness& d) { place_with(d, chain_stubs()); }
  static uint8_t kind(uint32_t entry) { return entry == kEdgeStop || entry == kHitbox ? kCallKindJsr : kCallKindJsl; }
  // `more` sets what the scene does not hold; `placing` places the image.
  MachineOutcome run_scene(const Scene& s, uint32_t entry, const std::function<void()>& more = {},
                           const std::function<void(DiffHarness&)>& placing = place) {
    placing(h);
    h.set_caller_bank(0xBF);
    return run(
        h, placing,
        [s, more](CpuState&) {
          apply(s);
          if (more) more();
        },
        entry, kind(entry));
  }
  // The same from the pattern: the chain's writes (its data model), the
  // box the hitbox stub leaves in DP $A6-$AC, and "scratch dp $4C, $4E,
  // $50, $76, $78".
  void run_declared_scene(const Scene& s, uint32_t entry) {
    place(h);
    h.set_caller_bank(0xBF);
    std::vector<qel_test::Cells> results = {
        qel_test::wram_cells(wram::Camera_OffsetX), qel_test::wram_cells(wram::Rope_VerticalCandidate),
        qel_test::wram_cells(wram::Rope_SwingingCandidate), qel_test::wram_cells(wram::Player_AttachedSlot),
        qel_test::wram_cells(wram::Level_StatusFlags), qel_test::wram_cells(wram::Player_PeakY),
        qel_test::wram_cells(wram::Player_HitboxRect, 8), qel_test::dp_cells(0xA6, 8), qel_test::wram_cells(kBoxBank)};
    for (const uint16_t base : {wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_SurfaceGap}) {
      results.push_back(qel_test::field_cells(base, kSlot));
    }
    run_declared(h, place, [s](CpuState&) { apply(s); }, entry, kind(entry),
                 {.results = results,
                  .scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x4E), qel_test::dp_cells(0x50),
                              qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)}});
  }
};

std::vector<uint16_t> core_calls(const Scene& s) {
  std::vector<uint16_t> c = {kAge};
  if (s.level_type == 5) {
    c.push_back(kZone);
    c.push_back(s.zone ? kVelocity : kTerrainB);
  } else {
    c.push_back(kTerrainB);
  }
  for (const uint16_t a : {kBox, kSpeedRule, kAnim, kTimer}) c.push_back(a);
  return c;
}

TEST_F(PhysicsChainTest, EachEntryRunsItsShareOfTheChainInOrder) {
  const Scene s{"plain"};
  const std::vector<uint16_t> short_chain = {kSpeed, kAge, kMoveX, kMoveY};
  std::vector<uint16_t> with_gravity = {kGravity};
  with_gravity.insert(with_gravity.end(), short_chain.begin(), short_chain.end());
  std::vector<uint16_t> core = core_calls(s);
  std::vector<uint16_t> speed_core = {kSpeed};
  speed_core.insert(speed_core.end(), core.begin(), core.end());
  std::vector<uint16_t> full = {kGravity};
  full.insert(full.end(), speed_core.begin(), speed_core.end());
  const struct {
    uint32_t entry;
    std::vector<uint16_t> calls;
    bool core;
  } rows[] = {{k8573, with_gravity, false}, {k8576, short_chain, false}, {k8584, full, true},
              {k8587, speed_core, true}, {kCore, core, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    const MachineOutcome o = run_scene(s, r.entry);
    EXPECT_EQ(calls(o), r.calls);
    // The short chain leaves the look-ahead and the peak height alone.
    EXPECT_EQ(w(o, wram::Camera_OffsetX), r.core ? 0x0038 : 0x7777);
    EXPECT_EQ(w(o, wram::Player_PeakY), 0x0050);
    if (r.core) {
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.a, 0x0038);
    }
    run_declared_scene(s, r.entry);
  }
}

TEST_F(PhysicsChainTest, CoreKeepsLandingPeakEdgeAndLookAhead) {
  const Scene scenes[] = {
      {"at rest", 0, 0, 0x0100, 0x0000},
      {"at rest flipped", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, true},
      {"speed $8000", 0, 0, 0x0100, 0x8000, 0x0000, 0x0100},
      {"speed $8000 flipped", 0, 0, 0x0100, 0x8000, 0x0000, 0x0100, true},
      {"left at min+18 keeps", 0, 0, 0x0092, 0xFE80, 0x0080, 0x0100, true},
      {"left at min+17 stops", 0, 0, 0x0091, 0xFE80, 0x0080, 0x0100, true},
      {"right at max+238 stops", 0, 0, 0x01EE, 0x0333, 0x0080, 0x0100},
      {"right at max+237 keeps", 0, 0, 0x01ED, 0x0333, 0x0080, 0x0100},
      {"landing downward", 0, 0, 0x0100, 0x0100, 0x0080, 0x0100, false, 0x0101, 0xFC00, 0x0030, 0x0090},
      {"landing with Y speed 0", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, false, 0x0101, 0x0000, 0x0030, 0x0090},
      {"landing with bit 4", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, false, 0x0111, 0xFC00, 0x0030, 0x0090},
      {"landing with bit 12", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, false, 0x1101, 0xFC00, 0x0030, 0x0090},
      {"ground without bit 8", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, false, 0x0001, 0xFC00, 0x0030, 0x0090},
      {"in the air rising above the peak", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, false, 0x0100, 0x0200, 0x0070, 0x0050},
      {"in the air at the peak", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, false, 0x0000, 0x0000, 0x0050, 0x0050},
      {"in the air below the peak", 0, 0, 0x0100, 0x0000, 0x0080, 0x0100, false, 0x0000, 0xFE00, 0x0040, 0x0050},
      {"level type 5 inside a zone", 5, 1, 0x0100, 0x0240},
      {"level type 5 outside the zones", 5, 0, 0x0100, 0xFDC0, 0x0080, 0x0100, true},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    const MachineOutcome o = run_scene(s, kCore);
    EXPECT_EQ(calls(o), core_calls(s));
    const bool stop = model_edge_stops(s.x, s.xspeed, s.min_x, s.max_x);
    const uint16_t speed = stop ? 0 : s.xspeed;
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, kSlot), speed);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kSlot), speed);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kSlot), s.x);
    EXPECT_EQ(w(o, wram::Camera_OffsetX), model_look_ahead(speed, s.flipped));
    const bool ground = (s.contact & 1) != 0;
    for (const uint16_t a : {wram::Rope_VerticalCandidate, wram::Rope_SwingingCandidate, wram::Player_AttachedSlot}) {
      EXPECT_EQ(w(o, a), ground ? 0 : 0x0101);
    }
    EXPECT_EQ(field(o, wram::Sprite_SurfaceGap, kSlot), ground ? 0 : 7);
    const bool landing =
        ground && negative(s.yspeed) && (s.contact & 0x1010) == 0 && (s.contact & 0x0101) == 0x0101;
    EXPECT_EQ(w(o, wram::Level_StatusFlags), landing ? 0x00F7 : 0x00FF);
    uint16_t peak = landing ? s.y : s.peak;
    if (!negative(static_cast<uint16_t>(s.y - peak))) peak = s.y;
    EXPECT_EQ(w(o, wram::Player_PeakY), peak);
    // In a zone the zone check leaves data bank $B6, and the chain goes on
    // with it: the hitbox step after it runs with $B6 (at the end the bank
    // is the animation step's, "$BE when the step read the script").
    if (s.level_type == 5 && s.zone) {
      EXPECT_EQ(w(o, kBoxBank), 0x00B6);
    }
    run_declared_scene(s, kCore);
  }
}

// The zone check's long call stands at $BF:8594: on both answers the return
// address it pushes is its last byte, $BF:8597 (the deadline sweep below
// resumes at the call and at its return point $BF:8598).
TEST_F(PhysicsChainTest, ZoneCheckIsCalledFromItsPlace) {
  for (const uint16_t zone : {0, 1}) {
    SCOPED_TRACE(zone);
    const MachineOutcome o = run_scene({"level type 5", 5, zone}, kCore);
    std::vector<qel_test::Call> zone_calls;
    for (const qel_test::Call& c : qel_test::read_calls(o.wram, states_fixture::kPlaces)) {
      if (c.tag == kZone) zone_calls.push_back(c);
    }
    EXPECT_EQ(zone_calls, (std::vector<qel_test::Call>{{kZone, {0x8597, 0x00BF}}}));
  }
}

// Each step works on what the calls before it left. The move (terrain
// collision B, or the velocity move in a zone) sees the speeds the edge stop
// left and leaves a new height, terrain collision B also this frame's
// landing; the hitbox is computed from the moved actor, the landing
// bookkeeping and the peak act on the move's results, the animation speed
// step comes after them, and the timers run before the look-ahead is
// written.
TEST_F(PhysicsChainTest, CoreStepsWorkOnWhatTheCallsBeforeThemLeft) {
  constexpr uint16_t kMovedY = 0x1F30;  // the Y the move stubs leave
  using qel_test::log_field;
  using qel_test::log_word;
  // Both moves "return with X = dp $82"; terrain collision B leaves A and Y
  // holding other values, and the carry is not stated.
  constexpr unsigned kMoveSpoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  const std::vector<qel_test::Logged> speed_seen = {log_field(wram::Sprite_XSpeed)};
  std::map<uint16_t, std::string> stubs;
  stubs[kTerrainB] = logging_stub(0xBF0000u | kTerrainB, kTerrainB, false,
                                  "LDX $82; LDA $7E:1F30; STA $7E:0BC1,X; LDA #$0101; STA $7E:12A5,X", kMoveSpoils,
                                  speed_seen);
  // The velocity move leaves the contact flags alone.
  stubs[kVelocity] =
      logging_stub(0xBF0000u | kVelocity, kVelocity, false, "LDX $82; LDA $7E:1F30; STA $7E:0BC1,X", kMoveSpoils,
                   speed_seen);
  stubs[kSpeedRule] = logging_stub(0xBF0000u | kSpeedRule, kSpeedRule, false, "", qel_test::kSpoilAll,
                                   {log_word(0x7E0000u + wram::Player_PeakY),
                                    log_word(0x7E0000u + wram::Rope_VerticalCandidate)});
  stubs[kTimer] = logging_stub(0xBF0000u | kTimer, kTimer, false, "", qel_test::kSpoilAll,
                               {log_word(0x7E0000u + wram::Camera_OffsetX)});
  const std::string text = chain_stubs(stubs);
  const auto placing = [text](DiffHarness& d) { place_with(d, text); };
  using qel_test::Call;
  const struct Row {
    Scene scene;
    uint16_t moved_y;
    uint16_t rope, status, peak;
    std::vector<Call> seen;  // the calls whose words the steps before them decide
  } rows[] = {
      // Moving left at Camera_MinX + 17 (stopped), in the air last frame,
      // landing in this frame's collision at $0040 with a downward speed.
      {{"terrain collision B lands", 0, 0, 0x0091, 0xFE80, 0x0080, 0x0100, false, 0x0100, 0xFC00, 0x0030, 0x0090},
       0x0040,
       0x0000,
       0x00F7,
       0x0040,
       {{kTerrainB, {0x0000}}, {kBox, {0x0040}}, {kSpeedRule, {0x0040, 0x0000}}, {kTimer, {0x7777}}}},
      // In a zone: moved up to $00A0 above the peak, no contact.
      {{"the velocity move rises", 5, 1, 0x0100, 0x0240, 0x0080, 0x0100, false, 0x0100, 0x0200, 0x0030, 0x0090},
       0x00A0,
       0x0101,
       0x00FF,
       0x00A0,
       {{kVelocity, {0x0240}}, {kBox, {0x00A0}}, {kSpeedRule, {0x00A0, 0x0101}}, {kTimer, {0x7777}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scene.name);
    const MachineOutcome o = run_scene(r.scene, kCore, [m = r.moved_y] { set16(kMovedY, m); }, placing);
    std::vector<Call> seen;
    for (const Call& c : qel_test::read_calls(o.wram, states_fixture::kPlaces)) {
      if (c.tag == kTerrainB || c.tag == kVelocity || c.tag == kBox || c.tag == kSpeedRule || c.tag == kTimer) {
        seen.push_back(c);
      }
    }
    EXPECT_EQ(seen, r.seen);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSlot), r.moved_y);
    EXPECT_EQ(w(o, wram::Rope_VerticalCandidate), r.rope);
    EXPECT_EQ(w(o, wram::Level_StatusFlags), r.status);
    EXPECT_EQ(w(o, wram::Player_PeakY), r.peak);
  }
}

// Two level bases and two left camera limits.
TEST_F(PhysicsChainTest, HitboxRectangleFromTheHitbox) {
  for (const uint32_t entry : {kHitbox, kRect}) {
    for (const auto& [min_x, y_base] : {std::pair<uint16_t, uint16_t>{0x0080, 0x0200}, {0x00F3, 0x0357}}) {
      Scene s{"box", 0, 0, 0x0100, 0, min_x};
      s.y_base = y_base;
      const MachineOutcome o = run_scene(s, entry);
      // The hitbox stub's box: left $0110, top $0060, right $0128, bottom $0040.
      EXPECT_EQ(w(o, wram::Player_HitboxRect + 0), static_cast<uint16_t>(0x0110 - min_x));
      EXPECT_EQ(w(o, wram::Player_HitboxRect + 2), y_base - 0x0060);
      EXPECT_EQ(w(o, wram::Player_HitboxRect + 4), 0x0128 - 0x0110);
      EXPECT_EQ(w(o, wram::Player_HitboxRect + 6), 0x0060 - 0x0040);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, 0);
      EXPECT_EQ(o.a, 0x0040);
      EXPECT_EQ(calls(o), entry == kHitbox ? std::vector<uint16_t>{kBox} : std::vector<uint16_t>{});
      run_declared_scene(s, entry);
    }
  }
}

// Deadlines swept over each entry's run: every cut ends as the whole run,
// and inside the chain the bodies yield only at the addresses the chain's
// given stretch pins down, the zone check's call at $BF:8594 and its return
// point $BF:8598 among them (in level type 5, with either answer).
TEST_F(PhysicsChainTest, DeadlineCutsYieldOnlyAtKnownAddresses) {
  const std::set<uint32_t> known = {k8573,    k8576,    0xBF857A, 0xBF857D,  0xBF8580, 0xBF8583, k8584,
                                    k8587,    kCore,    0xBF858E, 0xBF8591,  0xBF8594, 0xBF8598, kEdgeStop,
                                    kHitbox,  kRect,    0xBFA697};
  const Scene landing{"landing", 0, 0, 0x0091, 0xFE80, 0x0080, 0x0100, true, 0x0101, 0xFC00, 0x0030, 0x0090};
  Scene in_zone = landing, outside_zones = landing;
  in_zone.level_type = outside_zones.level_type = 5;
  in_zone.zone = 1;
  std::set<uint32_t> seen;
  const auto sweep = [&](const Scene& s, uint32_t entry) {
    SCOPED_TRACE(testing::Message() << s.name << " level type " << s.level_type << " zone " << s.zone << " entry "
                                    << std::hex << entry);
    place(h);
    h.set_caller_bank(0xBF);
    h.on_start([s](CpuState&) { apply(s); });
    RunOptions options;
    options.call_kind = entry == kEdgeStop || entry == kHitbox || entry == kRect ? kCallKindJsr : kCallKindJsl;
    std::vector<uint64_t> offsets = qel_test::offsets_every(16, 8 * 1200);
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, options)) {
      const uint32_t a = y & 0xFFFFFF;
      if (a >= 0xBF8573 && a < 0xBF8740) {
        EXPECT_TRUE(known.count(a)) << std::hex << "yield at $" << a;
        seen.insert(a);
      }
    }
  };
  for (const uint32_t entry : {k8573, k8576, k8584, k8587, kCore, kEdgeStop, kHitbox, kRect}) sweep(landing, entry);
  for (const Scene& s : {in_zone, outside_zones}) sweep(s, kCore);
  for (const uint32_t a : std::initializer_list<uint32_t>{k8573, k8576, 0xBF857A, 0xBF8587, kCore, 0xBF858E, 0xBF8591,
                                                          0xBF8594, 0xBF8598, kEdgeStop, kRect}) {
    EXPECT_TRUE(seen.count(a)) << std::hex << "no yield at $" << a;
  }
}

}  // namespace
}  // namespace physics_chain_fixture
