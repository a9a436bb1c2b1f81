// The Shellor (type 0x61) and its command script: the four states with the
// touch test of every frame, the wait countdown that runs the next step on
// the frame it goes negative, the animation commands with the Shellor's own
// speed, the pearl command with its two speeds and its sound, the jump and
// speed commands that go on within the step, and the script pointer stored
// when a step ends. Every frame runs through the bodies and the interpreter
// on the same machine, which must agree; the effects are checked against
// values worked out here from the script bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_shellor.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_shellor.image.h"
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/anim_callbacks/anim_callbacks_single_step.bodies.h"
#include "game/anim_callbacks/anim_callbacks_single_step.image.h"
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_script_poses.h"
#include "game/tests/real_spawns.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace shellor_test {
namespace {

using namespace qel_test::fixture_names;
using qel_test::has;

const qel_test::RoutineRow kRoutines[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_shellor.routine_rows.inc"
#include "game/actors/actors_main_trampolines.routine_rows.inc"
};

constexpr uint32_t kBody = 0xB6BD26, kMain = 0xBF83C3;
constexpr uint16_t kShellor = 0x0A, kPlayer = 0x02;
constexpr uint16_t kScript = 0xC800;  // where the tests put the script in bank $B6
constexpr uint16_t kPearlTemplate = 0x8FAB, kPearlSound = 0x0018;

// The command numbers, as the command table the tests place orders them.
enum Cmd : uint8_t { kAnim17F = 0, kWait = 1, kPearl = 2, kAnim181 = 3, kJump = 4, kSpeed = 5, kAnim180 = 6 };
// The state numbers the handlers' writes imply, in the state table placed.
constexpr uint16_t kStart = 0, kWaiting = 1, kStepping = 2, kAnimating = 3;

// Log tags: the low word of the callee's address. Each entry: the tag, A (Y
// for the spawn: the template) and DP $82.
constexpr uint16_t kTagTouch = 0xC6EE, kTagAdvance = 0x80E1, kTagAnimStart = 0x80AF, kTagSpawn = 0x804C,
                   kTagSfx = 0xFB09, kTagKeepAlive = 0xF4DF;

// Test cells (bank $7F): the spawn finds no slot while kNoSlot is not 0;
// kAnimFrames is the number of animation steps after which a started
// animation's own callback puts the Shellor back to stepping its script.
constexpr uint32_t kNoSlot = 0x7F7FF2, kAnimFrames = 0x7F7FF4;
// What the spawn stub's template leaves in the new actor's speeds.
constexpr uint16_t kTemplateSpeed = 0x7777;

struct Call {
  uint16_t tag, value, slot;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

// The stubs, as the Shellor sees its callees: each logs (tag, A or Y,
// DP $82), and leaves A, X and Y spoiled and the carry set unless the text
// says otherwise;
// - the animation start: Sprite_Animation := A, speed := $0100, the
//   step count $1105 := kAnimFrames, DB := $BE;
// - the animation step: the step count goes down by one, and when it
//   reaches 0 the animation's callback sets Sprite_State := 2;
// - the spawn (slots 2-28): while kNoSlot is 0 the first free slot gets
//   type $62 and the template's speeds kTemplateSpeed, DP $86 := the slot,
//   carry clear; else DP $86 := 0 and carry set; DB := $B5 either way; the
//   carry is its answer, so it is not spoiled;
// - the animation start and step return with X = the slot ("returns with
//   X = the actor's slot offset again", "returns with X still the actor's
//   slot offset");
// - the sound keeps Y: the pearl command reads the script at Y after it
//   ("Y := Y + 4" once the sound has started), so a stub spoiling Y would
//   make the step read junk; A, X and the carry are left changed;
// - the touch test and the keep-alive check: all spoiled.
std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
  const unsigned all = qel_test::kSpoilAll, keep_x = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  return {
      Stub{.at = 0xBFC6EE, .logs = logs, .spoils = all},
      Stub{.at = 0xBE80AF,
           .logs = logs,
           .work = " LDX $82; STA $10D1,X; LDA #$0100; STA $1139,X\n"
                   " LDA $7F:7FF4; STA $1105,X\n"
                   " PEA $BEBE; PLB; PLB",
           .spoils = keep_x},
      Stub{.at = 0xBE80E1,
           .logs = logs,
           .work = " LDX $82; LDA $1105,X; BEQ done; DEC $1105,X; BNE done\n"
                   " LDA #$0002; STA $1029,X",
           .spoils = keep_x},
      Stub{.at = 0xB5804C,
           .logs = {qel_test::kLogY, qel_test::log_dp(0x82)},
           .work = " PEA $B5B5; PLB; PLB\n"
                   " LDA $7F:7FF2; BNE sp_none\n"
                   " LDX #$0002\n"
                   "sp_loop: LDA $0D45,X; BEQ sp_found; INX; INX; CPX #$001E; BCC sp_loop\n"
                   "sp_none: STZ $86; SEC; BRA done\n"
                   "sp_found: LDA #$0062; STA $0D45,X; STX $86\n"
                   " LDA #$" + qel_test::hex_word(kTemplateSpeed) + "; STA $0E89,X; STA $0EF1,X\n"
                   " CLC",
           .spoils = qel_test::kSpoilAXY},
      Stub{.at = 0xBFFB09, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry},
      qel_test::keep_alive_stub(0xBDF4DF, logs),
  };
}

class ShellorTest : public ::testing::Test {
 protected:
  DiffHarness h;
  qel_test::GameMachine m;
  uint8_t db = 0x80;  // the data bank the frame is entered with; varied per frame
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::enemies_hazards_objects_shellor, &qel_listing::actors_main_trampolines},
                             kRoutines);
    qel_test::place_stubs(h, stubs());
    // Game data: the state table and the command table behind their jumps.
    h.place(qel_test::words_source(0xB6BD30, {0xBD38, 0xBD42, 0xBD55, 0xBD60}));
    h.place(qel_test::words_source(0xB6BD7F, {0xBD94, 0xBDA4, 0xBDB8, 0xBDE2, 0xBDF2, 0xBDF9, 0xBE06}));
    m.set(kAnimFrames, 2);
    m.set_field(wram::Sprite_Type, kPlayer, 0x0001);
    m.set_field(wram::Sprite_Type, kShellor, 0x0061);
    m.set_field(wram::Sprite_Var13E9, kShellor, kScript);
  }
  // The script bytes at $B6:kScript. Bank $B5 at the same place holds
  // other bytes, so a read in the spawn's data bank would show.
  void script(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> other = bytes;
    for (uint8_t& b : other) b ^= 0x5A;
    h.place(qel_test::bytes_source(0xB60000u | kScript, bytes));
    h.place(qel_test::bytes_source(0xB50000u | kScript, other));
  }
  // Registers at a body's entry from the actor loop: DP $82 = the slot,
  // the data bank and flags some earlier code left, A = X = type x 4, Y =
  // junk.
  static std::function<void(CpuState&)> entry(uint8_t db) {
    return [db](CpuState& c) {
      c.a = c.x = 0x61 * 4;
      c.y = 0x5A5A;
      c.db = db;
      // The carry and overflow some earlier code left: set with one bank,
      // clear with the other.
      c.flag_c = c.flag_v = db == 0xBE;
      qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, kShellor);
    };
  }
  // One frame of the Shellor through `entry`, with a fresh log,
  // interpreted and as bodies, which must agree.
  MachineOutcome frame(uint32_t at = kBody) {
    const uint8_t now = db;
    db = static_cast<uint8_t>(db == 0x80 ? 0xBE : 0x80);
    return qel_test::run_from(h, m, at, entry(now), {.call_kind = kCallKindJsl});
  }
  uint16_t state() const { return m.field(wram::Sprite_State, kShellor); }
  uint16_t pointer() const { return m.field(wram::Sprite_Var13E9, kShellor); }
  // Deadline cuts all through one frame, denser over its start; returns the
  // distinct addresses the body first yielded at.
  std::vector<uint32_t> cut_frame() {
    m.clear_log();
    qel_test::start_from(h, m, entry(0x80));
    return qel_test::cut_all_through(h, kBody, {.cuts = 160, .dense = 48, .dense_step = 12}, {.call_kind = kCallKindJsl});
  }
};

const Call touch{kTagTouch, 0, kShellor};  // A of the touch test is not compared (see calls())
// The log without the A of the calls whose A means nothing (touch test,
// animation step, keep-alive check).
std::vector<Call> calls(const qel_test::GameMachine& m) {
  std::vector<Call> out = m.rows<Call>();
  for (Call& c : out) {
    if (c.tag == kTagTouch || c.tag == kTagAdvance || c.tag == kTagKeepAlive) c.value = 0;
  }
  return out;
}
const Call advance{kTagAdvance, 0, kShellor}, keep{kTagKeepAlive, 0, kShellor};
Call anim_start(uint16_t n) { return {kTagAnimStart, n, kShellor}; }
const Call spawn{kTagSpawn, kPearlTemplate, kShellor}, sfx{kTagSfx, kPearlSound, kShellor};

// Done when: Shellors run their command scripts: they animate, wait and spit
// pearls at the speeds that their scripts give.
TEST_F(ShellorTest, ShellorsRunTheirScriptsAnimateWaitAndSpitPearlsAtTheScriptsSpeeds) {
  constexpr uint16_t s4 = kScript + 4, s6 = kScript + 6, s20 = kScript + 20, s22 = kScript + 22, s23 = kScript + 23;
  script({kSpeed, 0x80, 0x00,                  // +0  speed $0080
          kAnim17F,                            // +3  animation $017F
          kWait, 0x02,                         // +4  wait 2
          kPearl, 0x00, 0x02, 0x00, 0x03,      // +6  pearl X $0200, Y $0300
          kPearl, 0x00, 0xFE, 0x80, 0xFF,      // +11 pearl X $FE00, Y $FF80
          kSpeed, 0x00, 0x02,                  // +16 speed $0200
          kAnim180,                            // +19 animation $0180
          kWait, 0x00,                         // +20 wait 0
          kAnim181,                            // +22 animation $0181
          kJump, static_cast<uint8_t>(s4), static_cast<uint8_t>(s4 >> 8)});  // +23 on at +4
  struct Frame {
    const char* what;
    std::vector<Call> log;
    uint16_t state, pointer, anim_speed;
  };
  const std::vector<Frame> frames = {
      {"start: speed $0080, animation $017F", {touch, anim_start(0x017F), keep}, kAnimating, s4, 0x0080},
      {"animating", {touch, advance, keep}, kAnimating, s4, 0x0080},
      {"the animation's end puts it back to stepping", {touch, advance, keep}, kStepping, s4, 0x0080},
      {"wait 2", {touch, keep}, kWaiting, s6, 0x0080},
      {"waiting 2 -> 1", {touch, advance, keep}, kWaiting, s6, 0x0080},
      {"waiting 1 -> 0", {touch, advance, keep}, kWaiting, s6, 0x0080},
      {"wait over: two pearls, speed $0200, animation $0180",
       {touch, touch, spawn, sfx, spawn, sfx, anim_start(0x0180), keep}, kAnimating, s20, 0x0200},
      {"animating", {touch, advance, keep}, kAnimating, s20, 0x0200},
      {"back to stepping", {touch, advance, keep}, kStepping, s20, 0x0200},
      {"wait 0", {touch, keep}, kWaiting, s22, 0x0200},
      {"wait 0 over: animation $0181", {touch, touch, anim_start(0x0181), keep}, kAnimating, s23, 0x0200},
      {"animating", {touch, advance, keep}, kAnimating, s23, 0x0200},
      {"back to stepping", {touch, advance, keep}, kStepping, s23, 0x0200},
      {"jump back: wait 2", {touch, keep}, kWaiting, s6, 0x0200},
      {"waiting", {touch, advance, keep}, kWaiting, s6, 0x0200},
      {"waiting", {touch, advance, keep}, kWaiting, s6, 0x0200},
      {"two more pearls", {touch, touch, spawn, sfx, spawn, sfx, anim_start(0x0180), keep}, kAnimating, s20, 0x0200},
  };
  {
    // The start frame once more from work RAM filled with the pattern:
    // nothing changes but the speed word, the state, the script pointer and
    // the animation words the start stand-in writes.
    const qel_test::GameMachine plain = m;
    const uint8_t plain_db = db;
    m.fill_with_pattern();
    m.set(kAnimFrames, 2);
    m.set_field(wram::Sprite_Type, kPlayer, 0x0001);
    m.set_field(wram::Sprite_Type, kShellor, 0x0061);
    m.set_field(wram::Sprite_State, kShellor, kStart);
    m.set_field(wram::Sprite_Var13E9, kShellor, kScript);
    const MachineOutcome o = frame(kMain);
    std::vector<qel_test::Cells> changes;
    for (const uint16_t base : {wram::Sprite_Var145D, wram::Sprite_State, wram::Sprite_Var13E9, wram::Sprite_Animation,
                                wram::Sprite_AnimSpeed, wram::Sprite_AnimTimer}) {
      changes.push_back(qel_test::field_cells(base, kShellor));
    }
    qel_test::expect_declared_changes(h, o, {.results = changes});
    m = plain;
    db = plain_db;
  }
  int i = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << ++i << ": " << f.what);
    frame(i == 1 ? kMain : kBody);  // the first through the type main
    EXPECT_EQ(calls(m), f.log);
    EXPECT_EQ(state(), f.state);
    EXPECT_EQ(pointer(), f.pointer);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kShellor), f.anim_speed);
    if (HasFailure()) return;
  }
  // The pearls in the first free slots (the player holds slot 2, the
  // Shellor 10), with the script's speeds in place of the template's.
  struct Pearl {
    uint16_t slot, xs, ys;
  };
  for (const Pearl& p : {Pearl{0x04, 0x0200, 0x0300}, Pearl{0x06, 0xFE00, 0xFF80}, Pearl{0x08, 0x0200, 0x0300},
                         Pearl{0x0C, 0xFE00, 0xFF80}}) {
    EXPECT_EQ(m.field(wram::Sprite_Type, p.slot), 0x0062) << p.slot;
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, p.slot), p.xs) << p.slot;
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, p.slot), p.ys) << p.slot;
  }
  EXPECT_EQ(m.field(wram::Sprite_Animation, kShellor), 0x0180);
  EXPECT_EQ(m.field(wram::Sprite_Var145D, kShellor), 0x0200);
}

// A wait of n keeps the Shellor waiting, its animation stepping, for n
// frames; on the (n+1)-th the touch test runs twice and the next step runs
// without an animation step. The countdown is the operand byte alone.
TEST_F(ShellorTest, WaitOfNEndsOnTheFrameNPlusOneWithTheTouchTestTwice) {
  for (const uint8_t n : {0, 1, 4, 255}) {
    SCOPED_TRACE(testing::Message() << "wait " << int{n});
    m.set_field(wram::Sprite_State, kShellor, kStart);
    m.set_field(wram::Sprite_Var13E9, kShellor, kScript);
    m.set(kAnimFrames, 0);  // no animation ends by itself here
    m.set_field(wram::Sprite_AnimTimer, kShellor, 0);
    script({kWait, n, kAnim181});  // the next command is the high byte of the operand's word read
    frame();
    EXPECT_EQ(calls(m), (std::vector<Call>{touch, keep}));
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kShellor), n);
    EXPECT_EQ(state(), kWaiting);
    EXPECT_EQ(pointer(), kScript + 2);
    for (int k = 1; k <= n; ++k) {
      frame();
      EXPECT_EQ(calls(m), (std::vector<Call>{touch, advance, keep})) << k;
      EXPECT_EQ(m.field(wram::Sprite_Var1375, kShellor), n - k) << k;
      EXPECT_EQ(state(), kWaiting);
      if (HasFailure()) return;
    }
    frame();
    EXPECT_EQ(calls(m), (std::vector<Call>{touch, touch, anim_start(0x0181), keep}));
    EXPECT_EQ(state(), kAnimating);
    EXPECT_EQ(pointer(), kScript + 3);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kShellor), 0xFFFF);
  }
}

// A speed command changes only animations started after it: the running
// animation keeps the speed it started with until the next animation
// command, which copies the new speed over the $0100 of the start.
TEST_F(ShellorTest, SpeedCommandChangesOnlyAnimationsStartedAfterIt) {
  m.set(kAnimFrames, 1);
  script({kAnim17F, kSpeed, 0x40, 0x03, kWait, 0x01, kAnim181});
  frame();
  EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kShellor), 0x0100);
  frame();  // the animation ends: stepping again
  EXPECT_EQ(state(), kStepping);
  frame();  // speed $0340, wait 1
  EXPECT_EQ(m.field(wram::Sprite_Var145D, kShellor), 0x0340);
  EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kShellor), 0x0100);
  EXPECT_EQ(state(), kWaiting);
  EXPECT_EQ(pointer(), kScript + 6);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kShellor), 0x0100);
  frame();  // the wait is over: animation $0181 at the new speed
  EXPECT_EQ(calls(m), (std::vector<Call>{touch, touch, anim_start(0x0181), keep}));
  EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kShellor), 0x0340);
  EXPECT_EQ(m.field(wram::Sprite_Animation, kShellor), 0x0181);
}

// Pearls: each takes the two speed words as the script gives them, whatever
// the Shellor's facing; with no free slot there is no pearl and no sound,
// and the four bytes are skipped all the same within the step.
TEST_F(ShellorTest, PearlsTakeTheScriptsSpeedsUnmirroredAndNoSlotSkipsTheirOperands) {
  struct Row {
    const char* what;
    uint16_t attr, no_slot;
  };
  for (const Row& r : {Row{"facing left", 0x0000, 0}, Row{"facing right", 0x4000, 0}, Row{"no free slot", 0x0000, 1}}) {
    SCOPED_TRACE(r.what);
    // From work RAM filled with the pattern (checked below): the slots the
    // spawn scans free, the Shellor's speed word set.
    m = qel_test::GameMachine{};
    m.fill_with_pattern();
    for (uint16_t slot = 0x04; slot < 0x1E; slot = static_cast<uint16_t>(slot + 2)) m.set_field(wram::Sprite_Type, slot, 0);
    m.set_field(wram::Sprite_Var145D, kShellor, 0x0100);
    SetUp();
    m.set(kNoSlot, r.no_slot);
    m.set_field(wram::Sprite_OamAttr, kShellor, r.attr);
    m.set_field(wram::Sprite_State, kShellor, kStepping);
    script({kPearl, 0x34, 0x12, 0xCD, 0xAB, kJump, static_cast<uint8_t>(kScript + 8), kScript >> 8, kPearl, 0x80,
            0xFF, 0x00, 0x01, kAnim180});
    const MachineOutcome o = frame();
    // Nothing changes but the state, the script pointer, what the spawn and
    // animation start stand-ins write (DP $86, the pearls' types and the
    // animation words) and the pearls' speeds.
    std::vector<qel_test::Cells> changes = {qel_test::dp_cells(0x86)};
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_Var13E9, wram::Sprite_Animation, wram::Sprite_AnimSpeed,
                                wram::Sprite_AnimTimer}) {
      changes.push_back(qel_test::field_cells(base, kShellor));
    }
    if (!r.no_slot) {
      for (const uint16_t slot : {0x04, 0x06}) {
        for (const uint16_t base : {wram::Sprite_Type, wram::Sprite_XSpeed, wram::Sprite_YSpeed}) {
          changes.push_back(qel_test::field_cells(base, slot));
        }
      }
    }
    qel_test::expect_declared_changes(h, o, {.results = changes});
    if (r.no_slot) {
      EXPECT_EQ(calls(m), (std::vector<Call>{touch, spawn, spawn, anim_start(0x0180), keep}));
      EXPECT_EQ(m.field(wram::Sprite_Type, 0x04), 0);
      EXPECT_EQ(m(wram::Sprite_NewSlot), 0);
    } else {
      EXPECT_EQ(calls(m), (std::vector<Call>{touch, spawn, sfx, spawn, sfx, anim_start(0x0180), keep}));
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, 0x04), 0x1234);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, 0x04), 0xABCD);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, 0x06), 0xFF80);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, 0x06), 0x0100);
    }
    EXPECT_EQ(state(), kAnimating);
    EXPECT_EQ(pointer(), kScript + 14);
  }
}

// The script pointer is stored only when a step ends: during a spawn inside
// the step it still holds the position the previous step ended at.
TEST_F(ShellorTest, ScriptPointerIsStoredOnlyWhenAStepEnds) {
  // The spawn stub logs Y; a second look at $13E9 during it comes from a
  // stub placed over it that logs the field in place of the template and
  // finds no slot.
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xB5804C,
                                           .logs = {qel_test::log_field(wram::Sprite_Var13E9), qel_test::log_dp(0x82)},
                                           .spoils = qel_test::kSpoilAll}});
  m.set_field(wram::Sprite_State, kShellor, kStepping);
  m.set_field(wram::Sprite_Var13E9, kShellor, kScript + 2);
  script({kAnim17F, kAnim17F, kSpeed, 0x00, 0x01, kPearl, 1, 2, 3, 4, kAnim180});
  frame();
  EXPECT_EQ(calls(m), (std::vector<Call>{touch, {kTagSpawn, kScript + 2, kShellor}, anim_start(0x0180), keep}));
  EXPECT_EQ(pointer(), kScript + 11);
}

TEST_F(ShellorTest, DeadlineCutsEndAsTheWholeRun) {
  // The start frame: dispatch, start handler, script step, fetch, speed,
  // animation start and the step's end.
  script({kSpeed, 0x80, 0x00, kAnim17F, kWait, 0x00, kPearl, 1, 2, 3, 4, kJump, static_cast<uint8_t>(kScript + 14),
          kScript >> 8, kAnim181});
  std::vector<uint32_t> y = cut_frame();
  for (const uint32_t a : {0xB6BD26u, 0xB6BD38u, 0xB6BD55u, 0xB6BD6Cu, 0xB6BD73u, 0xB6BDF9u, 0xB6BD94u, 0xB6BE17u,
                           0xB6BD8Du}) {
    EXPECT_TRUE(has(y, a)) << std::hex << a;
  }
  frame();
  m.set_field(wram::Sprite_State, kShellor, kStepping);
  y = cut_frame();  // the wait
  EXPECT_TRUE(has(y, 0xB6BDA4));
  frame();
  y = cut_frame();  // the wait ends: pearl, jump, animation $0181
  for (const uint32_t a : {0xB6BD42u, 0xB6BD55u, 0xB6BDB8u, 0xB6BDF2u, 0xB6BDE2u}) EXPECT_TRUE(has(y, a)) << std::hex << a;
  frame();
  y = cut_frame();  // animating
  EXPECT_TRUE(has(y, 0xB6BD60));
  // Animation $0180 comes from another script.
  m.set_field(wram::Sprite_State, kShellor, kStepping);
  m.set_field(wram::Sprite_Var13E9, kShellor, kScript + 14);
  script({kSpeed, 0x80, 0x00, kAnim17F, kWait, 0x00, kPearl, 1, 2, 3, 4, kJump, 0, 0, kAnim180});
  y = cut_frame();
  EXPECT_TRUE(has(y, 0xB6BE06));
}

const qel_test::RoutineRow kRealCalleeRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/anim_callbacks/anim_callbacks_single_step.routine_rows.inc"
#include "game/enemies/enemies_contact.routine_rows.inc"
};

// The script with every callee as listed: the touch test on the real box
// from the pose and the real player overlap (a hit puts the hurt event on
// the player and the contact effect from the template $B5:884B in a high
// slot), the real animation engine stepping animation $017F (two frames of
// 2 units, then the real callback $BE:E2A1 that puts the Shellor back to
// stepping, then a long frame) at the script's speed $0180, the real spawn
// of the pearl (template $B5:8FAB, the lowest free slot of 2-28 and the
// highest free graphics block), the real sound start (Level_Type 0:
// channel 5) and the real keep-alive check inside the camera window. The
// player stands on the edge of the long frame's wide box only, and the
// touch test runs before the animation step, so it sees the pose the last
// frame left: the hurt frames follow from that order.
TEST_F(ShellorTest, ScriptRunsThroughTheRealCallees) {
  qel_test::place_listings(h, {&qel_listing::actors_keep_alive, &qel_listing::anim_callbacks_single_step,
                               &qel_listing::enemies_contact},
                           kRealCalleeRows);
  qel_test::place_real_script_engine(h);
  qel_test::place_touch_boxes(h);
  qel_test::place_real_sound_starts(h);
  qel_test::place_real_spawns(h);
  constexpr uint16_t kPearlType = 0x0062, kEffectType = 0x00E5;
  qel_test::put_spawn_template(h.rom(), kPearlTemplate, {{wram::Sprite_Type, kPearlType}});
  qel_test::put_spawn_template(h.rom(), 0x884B, {{wram::Sprite_Type, kEffectType}});
  // Two narrow frames (told apart by their pose ids, the same box), then
  // the wide one.
  constexpr uint16_t kP1 = qel_test::kNarrowPose, kP2 = qel_test::kNarrowPose + 1, kWide = qel_test::kWidePose;
  anim_test::Script anim(0xF800);
  anim.frame(2, kP1).frame(2, kP2).op(anim_test::kCall).l(0xBEE2A1).frame(0x7F, kWide);
  qel_test::put_animation_script(h, anim, 0x017F);
  constexpr uint16_t s4 = kScript + 4, s6 = kScript + 6;
  script({kSpeed, 0x80, 0x01,                  // +0  speed $0180
          kAnim17F,                            // +3  animation $017F
          kWait, 0x01,                         // +4  wait 1
          kPearl, 0x00, 0x02, 0x00, 0x03,      // +6  pearl X $0200, Y $0300
          kJump, static_cast<uint8_t>(kScript + 3), static_cast<uint8_t>((kScript + 3) >> 8)});
  m.set_field(wram::Sprite_XPos, kShellor, 0x0180);
  m.set_field(wram::Sprite_YPos, kShellor, 0x0180);
  m.set_field(wram::Sprite_XPos, kPlayer, qel_test::wide_edge_player_x(0x0180));
  m.set_field(wram::Sprite_YPos, kPlayer, qel_test::wide_edge_player_y(0x0180));
  m.set_field(wram::Sprite_Pose, kPlayer, qel_test::kTouchPlayerPose);
  m.set_field(wram::Sprite_Var11A1, kPlayer, 0x0001);
  m.set(wram::Camera_X, 0x0100);
  m.set(wram::Camera_Y, 0x0000);
  m.set(wram::Level_YBase, 0x0200);
  struct Frame {
    const char* what;
    uint16_t state, pointer, pose, timer, hurts;
  };
  const Frame frames[] = {
      {"start: speed, animation $017F at $0180", kAnimating, s4, kP1, 0x0200, 0},
      {"2 - 1.5", kAnimating, s4, kP1, 0x0080, 0},
      {"the second frame", kAnimating, s4, kP2, 0x0100, 0},
      {"the callback, the long frame", kStepping, s4, kWide, 0x7E80, 0},
      {"wait 1, touched on the wide box", kWaiting, s6, kWide, 0x7E80, 1},
      {"waiting", kWaiting, s6, kWide, 0x7D00, 1},
      {"the pearl, animation $017F again; two touch tests", kAnimating, s4, kP1, 0x0200, 2},
      {"2 - 1.5", kAnimating, s4, kP1, 0x0080, 0},
  };
  int i = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << ++i << ": " << f.what);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    for (uint16_t slot = 0x1E; slot < 0x34; slot += 2) m.set_field(wram::Sprite_Type, slot, 0);
    for (uint16_t b = 0; b < 16; ++b) {
      const uint16_t at = static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b);
      if (m(at) >= 0x1E) m.set(at, 0);
    }
    frame(i == 1 ? kMain : kBody);
    EXPECT_EQ(state(), f.state);
    EXPECT_EQ(pointer(), f.pointer);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kShellor), f.pose);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kShellor), f.timer);
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kShellor), 0x0180);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kPlayer), f.hurts ? 1 : 0);
    uint16_t effects = 0;
    for (uint16_t slot = 0x1E; slot < 0x34; slot += 2) effects += m.field(wram::Sprite_Type, slot) == kEffectType;
    EXPECT_EQ(effects, f.hurts);
    std::vector<uint16_t> sounds;
    for (const qel_test::Call& c : m.calls()) {
      if (c.tag == qel_test::kTagSoundCommand) sounds.push_back(c.words.at(1));
    }
    const bool pearl = i == 7;
    EXPECT_EQ(sounds, pearl ? std::vector<uint16_t>{0x0500 | kPearlSound} : std::vector<uint16_t>{});
    EXPECT_EQ(m.field(wram::Sprite_Type, 0x0004), pearl || i > 7 ? kPearlType : 0);
    if (pearl) {
      EXPECT_EQ(m(wram::Sprite_NewSlot), 0x0004);  // the pearl, spawned after both touch tests' effects
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, 0x0004), 0x0200);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, 0x0004), 0x0300);
      // Blocks 14 and 13 went to the two effects first.
      EXPECT_EQ((m.field(wram::Sprite_OamAttr, 0x0004) >> 5) & 0x0F, 12);
      EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * 12)), 0x0004);
    }
    EXPECT_EQ(m.field(wram::Sprite_Type, kShellor), 0x0061);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace shellor_test
