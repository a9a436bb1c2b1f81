// The attack contact step: what a hit does (hit event, attacker link, the
// character's word, impact effect, freeze, combo restart), the extra actor
// of the eleven enemy types and the count that blocks later calls, and every
// way out that does nothing; interpreted and as bodies, whole and cut.
#include "game/animation/animation_engine.bodies.h"
#include "game/animation/animation_engine.image.h"
#include "game/animation/animation_start_variants.bodies.h"
#include "game/animation/animation_start_variants.image.h"
#include "game/level_load/tests/helpers_fixture.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_spawns.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace helpers_test;

constexpr uint32_t kExit = 0xB88000, kContact = 0xB88001, kTypeTest = 0xB8808E;
constexpr uint32_t kSpawnCount = wram::Player_AttackSpawnCount;
// The stubs' controls: the scan's carry and slot, each spawner's slot and carry.
constexpr uint32_t kScanHit = 0x7F9000, kScanSlot = 0x7F9002, kExtraSlot = 0x7F9004, kExtraFails = 0x7F9006,
                   kEffectSlot = 0x7F9008, kEffectFails = 0x7F900A;
constexpr uint16_t kAttacker = 0x0008, kTouched = 0x0014, kNew = 0x0018, kEffect = 0x0040;
constexpr uint16_t kIdScan = 0xA58D, kIdExtra = 0x804C, kIdEffect = 0x802F, kIdAnim = 0xE02F, kIdCombo = 0xFA68;

const uint16_t kListedTypes[] = {0x05, 0x06, 0x0E, 0x1A, 0x29, 0x2F, 0x46, 0x4B, 0x4D, 0x4F, 0x50};
bool listed(uint16_t type) {
  for (const uint16_t t : kListedTypes) {
    if (t == type) return true;
  }
  return false;
}

class AttackContactTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
    // The overlap scan: notes the mask, reports the slot and carry it is told.
    // The spawners note Y (the template) and the current slot, and report
    // the slot and carry they are told. The animation step notes A and the
    // new actor's slot. The combo restart notes the impact freeze and the
    // combo count. Each spoils what the real one may: A, X, Y and the carry
    // where it does not answer in it.
    using qel_test::Stub;
    const std::vector<qel_test::Logged> template_and_slot = {qel_test::kLogY, qel_test::log_dp(0x82)};
    qel_test::place_stubs(
        h, {
               Stub{.at = 0xBBA58D,
                    .logs = {qel_test::kLogA},
                    // "dp $B8 := mask"; a hit: "dp $88 = X = first overlapping
                    // slot"; none: "dp $88 = 0, X = 2"
                    .work = " STA $B8; LDA $7F:9002; STA $88; LDX #$0002; LDA $7F:9000; LSR A; BCC done; LDX $88",
                    .spoils = qel_test::kSpoilA | qel_test::kSpoilY},
               // A spawn comes back with A = 0; on success (carry clear) "with the
               // data bank left at $B5", on failure "DB is unchanged".
               Stub{.at = 0xB5804C,
                    .logs = template_and_slot,
                    .work = " LDA $7F:9004; STA $86; LDA $7F:9006; LSR A; LDA #$0000; BCS done; PEA $B5B5; PLB; PLB",
                    .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
               Stub{.at = 0xB5802F,
                    .logs = template_and_slot,
                    .work = " LDA $7F:9008; STA $86; LDA $7F:900A; LSR A; LDA #$0000; BCS done; PEA $B5B5; PLB; PLB",
                    .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
               Stub{.at = 0xBE802F,
                    .logs = {qel_test::kLogA, qel_test::log_dp(0x86)},
                    .spoils = qel_test::kSpoilAll,
                    .tag = kIdAnim},
               Stub{.at = 0xBFFA68,
                    .logs = {qel_test::log_word(0x7E1E17), qel_test::log_word(0x7E1929)},
                    .spoils = qel_test::kSpoilAll},
           });
  }

  struct Setup {
    uint16_t type = 0x07, touched = kTouched, level = 0x10, count = 0;
    bool overlaps = true, extra_fails = false, effect_fails = false;
    uint16_t char_index = 2, mask = 2;
  };
  void prepare(const Setup& s) {
    h.on_start([s](CpuState& cpu) {
      qel_test::set_wram16(kScanHit, s.overlaps ? 1 : 0);
      qel_test::set_wram16(kScanSlot, s.touched);
      qel_test::set_wram16(kExtraSlot, kNew);
      qel_test::set_wram16(kExtraFails, s.extra_fails ? 1 : 0);
      qel_test::set_wram16(kEffectSlot, kEffect);
      qel_test::set_wram16(kEffectFails, s.effect_fails ? 1 : 0);
      qel_test::set_wram16(kSpawnCount, s.count);
      qel_test::set_wram16(0x7E0082, kAttacker);
      qel_test::set_wram16(0x7E0084, s.char_index);
      qel_test::set_wram16(0x7E003E, s.level);
      qel_test::set_wram16(0x7E0D45 + s.touched, s.type);
      qel_test::set_wram16(0x7E0B19 + kAttacker, 0x1234);
      qel_test::set_wram16(0x7E0BC1 + kAttacker, 0x0567);
      qel_test::set_wram16(0x7E1595 + s.touched, 0x0000);
      qel_test::set_wram16(0x7E15C9 + s.touched, 0x0000);
      qel_test::set_wram16(0x7E16E5, 0x0000);
      qel_test::set_wram16(0x7E16E7, 0x0000);
      qel_test::set_wram16(0x7E1929, 0x0000);
      qel_test::set_wram16(0x7E1E17, 0x0003);
      for (const uint16_t field : {0x0EF1, 0x1029, 0x0FC1, 0x0FF5}) qel_test::set_wram16(0x7E0000 + field + kNew, 0xDDDD);
      cpu.a = s.mask;
      cpu.db = 0x80;
    });
  }
  struct Case {
    const char* name;
    Setup s;
  };
  MachineOutcome run(const Setup& s) {
    prepare(s);
    return run_both(h, kContact, {.call_kind = kCallKindJsl});
  }
  // From the pattern, what a hit may change: the touched actor's hit event
  // and attacker link, the character's word, the freeze and the combo count
  // (and, with an extra actor, its four fields and the count); the scan's
  // and the spawners' answers in DP $88 and DP $86 and the mask the scan
  // keeps in DP $B8 are their stubs' work.
  void expect_hit_changes(const Setup& s, bool extra) {
    using qel_test::field_cells;
    qel_test::DeclaredChanges d{
        .results = {field_cells(0x1595, s.touched), field_cells(0x15C9, s.touched),
                    qel_test::wram_cells(0x16E5 + s.char_index), qel_test::wram_cells(0x1929),
                    qel_test::wram_cells(0x1E17), qel_test::dp_cells(0x88), qel_test::dp_cells(0x86),
                    qel_test::dp_cells(0xB8)}};
    if (extra) {
      for (const uint16_t field : {0x0EF1, 0x1029, 0x0FC1, 0x0FF5}) d.results.push_back(field_cells(field, kNew));
      d.results.push_back(qel_test::wram_cells(kSpawnCount));
    }
    prepare(s);
    qel_test::expect_declared_changes(h, kContact, d, {.call_kind = kCallKindJsl});
  }
};

// Nothing overlaps, a player character is touched, level $68 or $E0 and
// up, or the count is not 0: only the scan runs and nothing is written.
TEST_F(AttackContactTest, WaysOutThatDoNothing) {
  const std::vector<Case> cases = {
      {"nothing overlaps", {.overlaps = false}},
      {"lead character touched", {.touched = 2}},
      {"second character touched", {.touched = 4}},
      {"level $68", {.level = 0x68}},
      {"level $E0", {.level = 0xE0}},
      {"level $F3", {.level = 0xF3}},
      {"level $0100", {.level = 0x100}},
      {"count 1 (after an extra actor)", {.count = 1}},
      {"count 1, listed type", {.type = 0x2F, .count = 1}},
      {"count $8000", {.count = 0x8000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineOutcome o = run(c.s);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kIdScan, c.s.mask}));
    EXPECT_EQ(word(o, 0x1595 + c.s.touched), 0);
    EXPECT_EQ(word(o, 0x15C9 + c.s.touched), 0);
    EXPECT_EQ(word(o, 0x16E7), 0);
    EXPECT_EQ(word(o, 0x1929), 0);
    EXPECT_EQ(word(o, 0x1E17), 3);
    EXPECT_EQ(qel_test::wram_word(o, kSpawnCount), c.s.count);
    EXPECT_EQ(word(o, 0x82), kAttacker);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// A hit on a type outside the table: hit event 1 and the attacker's slot on
// the touched actor, 2 in the attacking character's word, the impact effect
// from template $884B with the attacker current, the freeze, the combo count
// at 0 for the combo call; no extra actor, the count stays 0. Levels next to
// the excluded ones act, and a failed effect spawn changes nothing else.
TEST_F(AttackContactTest, HitWithoutExtraActor) {
  const std::vector<Case> cases = {
      {"type 7", {}},
      {"type $0105 (only the word compares)", {.type = 0x0105}},
      {"level $67", {.level = 0x67}},
      {"level $69", {.level = 0x69}},
      {"level $DF", {.level = 0xDF}},
      {"slot 6", {.touched = 6}},
      {"lead character attacks", {.char_index = 0}},
      {"no slot for the effect", {.effect_fails = true}},
      {"mask 1", {.mask = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineOutcome o = run(c.s);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kIdScan, c.s.mask, kIdEffect, 0x884B, kAttacker, kIdCombo, 0x0000,
                                                0xFFFE}));
    EXPECT_EQ(word(o, 0x1595 + c.s.touched), 1);
    EXPECT_EQ(word(o, 0x15C9 + c.s.touched), kAttacker);
    EXPECT_EQ(word(o, 0x16E5 + c.s.char_index), 2);
    EXPECT_EQ(word(o, 0x16E5 + (2 - c.s.char_index)), 0);
    EXPECT_EQ(word(o, 0x1929), 0xFFFE);
    EXPECT_EQ(word(o, 0x1E17), 0);
    EXPECT_EQ(qel_test::wram_word(o, kSpawnCount), 0);
    EXPECT_EQ(word(o, 0x1029 + kNew), 0xDDDD);
    EXPECT_EQ(word(o, 0x82), kAttacker);
    expect_hit_changes(c.s, false);
  }
}

// Each of the eleven types: the extra actor first (template $F463 run with
// the touched actor current, animation $0190 on it, its speed, state and the
// attacker's position), counted, then the hit. A later call does nothing
// until the count is cleared again.
TEST_F(AttackContactTest, ListedTypesSpawnTheExtraActorFirst) {
  for (const uint16_t type : kListedTypes) {
    SCOPED_TRACE(type);
    const MachineOutcome o = run({.type = type});
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kIdScan, 2, kIdExtra, 0xF463, kTouched, kIdAnim, 0x0190, kNew,
                                                kIdEffect, 0x884B, kAttacker, kIdCombo, 0x0000, 0xFFFE}));
    EXPECT_EQ(qel_test::wram_word(o, kSpawnCount), 1);
    EXPECT_EQ(word(o, 0x0EF1 + kNew), 0x0900);
    EXPECT_EQ(word(o, 0x1029 + kNew), 12);
    EXPECT_EQ(word(o, 0x0FC1 + kNew), 0x1234);
    EXPECT_EQ(word(o, 0x0FF5 + kNew), 0x0567);
    EXPECT_EQ(word(o, 0x1595 + kTouched), 1);
    EXPECT_EQ(word(o, 0x15C9 + kTouched), kAttacker);
    EXPECT_EQ(word(o, 0x16E7), 2);
    EXPECT_EQ(word(o, 0x1929), 0xFFFE);
    EXPECT_EQ(word(o, 0x82), kAttacker);
    expect_hit_changes({.type = type}, true);
  }
  // No slot for the extra actor: the current slot restored and nothing else.
  const MachineOutcome o = run({.type = 0x2F, .extra_fails = true});
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kIdScan, 2, kIdExtra, 0xF463, kTouched}));
  EXPECT_EQ(word(o, 0x82), kAttacker);
  EXPECT_EQ(qel_test::wram_word(o, kSpawnCount), 0);
  EXPECT_EQ(word(o, 0x1595 + kTouched), 0);
  EXPECT_EQ(word(o, 0x1929), 0);
  EXPECT_EQ(word(o, 0x1E17), 3);
}

// The whole step cut by deadlines, on the longest way and on a plain hit.
TEST_F(AttackContactTest, Deadlines) {
  for (const uint16_t type : {uint16_t{0x4F}, uint16_t{0x07}}) {
    prepare({.type = type});
    EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kContact, 150, 3000, {.call_kind = kCallKindJsl}), kContact);
  }
  prepare({.overlaps = false});
  const MachineOutcome o = run_both(h, kExit, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(expect_same_when_cut(h, kExit, {0}, {.call_kind = kCallKindJsl}).front(), kExit);
}

// The type test alone: carry clear exactly for the eleven types, X = the
// slot and A = its type on return.
TEST_F(AttackContactTest, TypeTable) {
  std::vector<uint16_t> types;
  for (uint16_t t = 0; t <= 0x58; ++t) types.push_back(t);
  for (const uint16_t t : {0x00FF, 0x0105, 0x0F05, 0x8050}) types.push_back(t);
  for (const uint16_t type : types) {
    SCOPED_TRACE(type);
    h.on_start([type](CpuState&) {
      qel_test::set_wram16(0x7E0088, 0x0022);
      qel_test::set_wram16(0x7E0D45 + 0x22, type);
    });
    const MachineOutcome o = run_both(h, kTypeTest);
    EXPECT_EQ(o.flag_c, listed(type) ? 0 : 1);
    EXPECT_EQ(o.x, 0x0022);
    EXPECT_EQ(o.a, type);
  }
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kTypeTest, {0, 30, 100});
  EXPECT_EQ(yields.front(), kTypeTest);
}

// The contact step with every callee real: the overlap scan, the spawn
// entries (slot allocators, graphics block claim and template interpreter),
// the new-actor animation start (with the animation engine's start) and the
// combo step (with the sound-effect start and the command handshake, against
// the sound driver's scripted sound CPU). Each template is a field store of
// Sprite_Type and the end command; the command table at $B5:8080 is the
// image's, so the test gives command 0 the end at $B5:80B6.
//
// The scan goes from slot 28 down and takes the first candidate whose
// overlap bits share a bit with the mask, that is not free and not the
// box's owner, and whose pose box (a record from the pose table of bank
// $BB) overlaps the attacker's box in DP $A6-$AC. The extra actor takes the
// lowest free slot of 2-28 and the impact effect the lowest of 30-50, each
// the highest free graphics block of 4-14, its source word $8000 and its
// template's type; the spawns leave the data bank at $B5. The combo step
// counts the first contact in $1E17 (cleared by the step just before) and
// starts effect 8 on the second alternate channel: 6, or 5 for Level_Type 5.
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/animation/animation_engine.routine_rows.inc"
#include "game/animation/animation_start_variants.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};

class AttackContactWithRealCalleesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  static constexpr uint16_t kHit = 0x0006, kFree = 0x0018, kOtherMask = 0x001A, kFar = 0x0016;
  static constexpr uint16_t kExtra = 0x000A, kImpact = 0x001E;  // the lowest free slots of the two ranges

  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
    qel_test::place_real_spawns(h);
    qel_test::place_listings(
        h, {&qel_listing::animation_engine, &qel_listing::animation_start_variants, &qel_listing::sprites_overlap},
        kRealCalleeRoutines);
    sound_test::place(h, {&qel_listing::sound_driver_actor_sounds, &qel_listing::sound_driver_sfx,
                          &qel_listing::sound_driver_command});
    sound_test::add_sound_routines(h);
    qel_test::put_spawn_template(h.rom(), 0xF463, {{wram::Sprite_Type, 0x0077}});
    qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, 0x0078}});
    // Pose 8 names the record at $BB:9000: 0 and 0 from the position, 16
    // wide and 16 high.
    h.rom().put16(0xBB8004, 0x9000);
    h.rom().put(0xBB9000, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00});
    // Animation $0190: one frame of 3, pose $2211.
    h.rom().put16(0xBE8572 + 2 * 0x0190, 0xF020);
    h.rom().put(0xBEF020, {0x03, 0x11, 0x22});
  }

  void start(uint16_t type, uint16_t level_type) {
    h.on_start([type, level_type](CpuState& cpu) {
      sound_test::PortResponder::install(0x29, 0xBB);
      g_ram[wram::Sound_CommandToken] = 0x29;
      qel_test::free_actor_slots();
      for (uint16_t slot = 0; slot < 0x74; slot += 2) qel_test::set_wram16(0x7E0C69u + slot, 0xFE00);
      struct Actor {
        uint16_t slot, type, x, bits;
      };
      const Actor actors[] = {{2, 1, 0x0000, 0x0002},          {4, 1, 0x0000, 0x0002},
                              {kOtherMask, 7, 0x0150, 0x0004}, {kFree, 0, 0x0150, 0x0002},
                              {kFar, 7, 0x0400, 0x0002},       {kAttacker, 1, 0x0150, 0x0002},
                              {kHit, type, 0x0150, 0x0002}};
      for (const Actor& a : actors) {
        qel_test::set_wram16(0x7E0D45u + a.slot, a.type);
        qel_test::set_wram16(0x7E0B19u + a.slot, a.x);
        qel_test::set_wram16(0x7E0BC1u + a.slot, 0x0200);
        qel_test::set_wram16(0x7E11A1u + a.slot, a.bits);
        qel_test::set_wram16(0x7E0D11u + a.slot, 0x0008);
        qel_test::set_wram16(0x7E0C69u + a.slot, 0x0000);
        qel_test::set_wram16(0x7E1595u + a.slot, 0x0000);
      }
      // The attacker's box and owner.
      qel_test::set_wram16(0x7E00A6, 0x0100);
      qel_test::set_wram16(0x7E00A8, 0x0300);
      qel_test::set_wram16(0x7E00AA, 0x0200);
      qel_test::set_wram16(0x7E00AC, 0x0100);
      qel_test::set_wram16(0x7E00B6, kAttacker);
      qel_test::set_wram16(0x7E0032, level_type);
      qel_test::set_wram16(kSpawnCount, 0);
      qel_test::set_wram16(0x7E0082, kAttacker);
      qel_test::set_wram16(0x7E0084, 2);
      qel_test::set_wram16(0x7E003E, 0x10);
      qel_test::set_wram16(0x7E16E7, 0x0000);
      qel_test::set_wram16(0x7E1929, 0x0000);
      qel_test::set_wram16(0x7E1E17, 0x0003);
      cpu.a = 0x0002;
      cpu.x = cpu.y = 0x8181;
      cpu.flag_c = 1;
      cpu.db = 0x80;
    });
  }
};

TEST_F(AttackContactWithRealCalleesTest, TheScanFindsTheTouchedActorTheSpawnsTakeFreeSlotsAndTheComboSoundIsSent) {
  struct Case {
    const char* name;
    uint16_t type, level_type;
    uint8_t channel;
  };
  const Case cases[] = {
      {"a type outside the table", 0x07, 0, 6},
      {"a listed type, Level_Type 5", 0x2F, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.type, c.level_type);
    const MachineOutcome o = sound_test::run_both_with_ports(h, kContact, {.call_kind = kCallKindJsl});
    const bool extra = listed(c.type);
    EXPECT_EQ(word(o, 0x88), kHit);
    EXPECT_EQ(word(o, 0x1595 + kHit), 1);
    EXPECT_EQ(word(o, 0x15C9 + kHit), kAttacker);
    for (const uint16_t other : {kOtherMask, kFree, kFar, kAttacker}) EXPECT_EQ(word(o, 0x1595 + other), 0) << other;
    EXPECT_EQ(word(o, 0x16E7), 2);
    EXPECT_EQ(word(o, 0x1929), 0xFFFE);
    EXPECT_EQ(word(o, 0x1E17), 1) << "the first contact of a new combo";
    const std::vector<sound_test::PortResponder::Transfer> t = sound_test::PortResponder::transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].data, 0x08);
    EXPECT_EQ(t[0].address, c.channel);
    EXPECT_EQ(t[0].token, 0xA9);
    EXPECT_EQ(qel_test::wram_word(o, kSpawnCount), extra ? 1 : 0);
    // The impact effect: the highest free block, 14, or 13 after the extra actor's.
    const uint16_t impact_block = extra ? 0x1A : 0x1C;
    EXPECT_EQ(word(o, wram::Sprite_Type + kImpact), 0x0078);
    EXPECT_EQ(word(o, 0x15FD + kImpact), 0x8000);
    EXPECT_EQ(word(o, 0x1A6F + impact_block), kImpact);
    EXPECT_EQ(word(o, wram::Sprite_OamAttr + kImpact) & 0x01FF, impact_block << 4);
    if (extra) {
      EXPECT_EQ(word(o, wram::Sprite_Type + kExtra), 0x0077);
      EXPECT_EQ(word(o, 0x15FD + kExtra), 0x8000);
      EXPECT_EQ(word(o, 0x1A6F + 0x1C), kExtra);
      EXPECT_EQ(word(o, wram::Sprite_OamAttr + kExtra), 0xFE00 | 0x1C << 4);
      EXPECT_EQ(word(o, wram::Sprite_Animation + kExtra), 0x0190);
      EXPECT_EQ(word(o, wram::Sprite_Pose + kExtra), 0x2211);
      EXPECT_EQ(word(o, 0x0EF1 + kExtra), 0x0900);
      EXPECT_EQ(word(o, 0x1029 + kExtra), 12);
      EXPECT_EQ(word(o, 0x0FC1 + kExtra), 0x0150);
      EXPECT_EQ(word(o, 0x0FF5 + kExtra), 0x0200);
      EXPECT_EQ(word(o, wram::Sprite_Animation + kAttacker), 0) << "the attacker is not started";
    } else {
      EXPECT_EQ(word(o, wram::Sprite_Type + kExtra), 0) << "no extra actor";
    }
    EXPECT_EQ(word(o, 0x82), kAttacker);
    EXPECT_EQ(o.db, 0xB5);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

}  // namespace
