// The Shellor (type 0x61) and its command script: the four states with the
// touch test of every frame, the wait countdown that runs the next step on
// the frame it goes negative, the animation commands with the Shellor's own
// speed, the pearl command with its two speeds and its sound, the jump and
// speed commands that go on within the step, and the script pointer stored
// when a step ends. Every frame runs through the bodies and the interpreter
// on the same machine, which must agree; the effects are checked against
// values worked out here from the script bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_shellor.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_shellor.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace shellor_test {
namespace {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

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
constexpr uint32_t kNoSlot = 0x7F7FF2, kAnimFrames = 0x7F7FF4, kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;
// What the spawn stub's template leaves in the new actor's speeds.
constexpr uint16_t kTemplateSpeed = 0x7777;

struct Call {
  uint16_t tag, value, slot;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{" << c.tag << " " << c.value << " " << c.slot << "}" << std::dec;
}

std::string hex4(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += d[(v >> shift) & 15];
  return s;
}
std::string at(uint32_t address) { return "$" + hex4(address >> 16).substr(2) + ":" + hex4(address); }

// The stubs, as the Shellor sees its callees: each logs (tag, A or Y,
// DP $82) and keeps A, X and Y unless told otherwise;
// - the animation start: Sprite_Animation := A, speed := $0100, the
//   step count $1105 := kAnimFrames, X := DP $82, DB := $BE;
// - the animation step: X := DP $82; the step count goes down by one, and
//   when it reaches 0 the animation's callback sets Sprite_State := 2;
// - the spawn (slots 2-28): while kNoSlot is 0 the first free slot gets
//   type $62 and the template's speeds kTemplateSpeed, DP $86 := the slot,
//   carry clear; else DP $86 := 0 and carry set; DB := $B5 either way;
// - the touch test, the sound and the keep-alive check: carry clear.
std::string stub_source() {
  std::string s = R"(
    org $C3:F000                  // the logger: A appended, A, X and P kept
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
  int n = 1;
  const auto logging = [&](uint32_t address, const std::string& extra, const std::string& value = "") {
    const std::string body = "$C3:" + hex4(static_cast<uint32_t>(n++) << 8);
    s += "org " + at(address) + "\n JML " + body + "\n";
    s += "org " + body + "\n PHA; LDA #$" + hex4(address) + "; JSL $C3:F000; PLA\n";
    s += value.empty() ? " JSL $C3:F000\n" : " PHA; " + value + "; JSL $C3:F000; PLA\n";
    s += " PHA; LDA $82; JSL $C3:F000; PLA\n" + extra + "\n RTL\n";
  };
  logging(0xBFC6EE, " CLC");
  logging(0xBE80AF,
          " LDX $82; STA $10D1,X; LDA #$0100; STA $1139,X\n"
          " LDA $7F:7FF4; STA $1105,X; LDA $10D1,X\n"
          " PEA $BEBE; PLB; PLB");
  logging(0xBE80E1,
          " LDX $82; LDA $1105,X; BEQ ad_done; DEC $1105,X; BNE ad_done\n"
          " LDA #$0002; STA $1029,X\nad_done: LDX $82");
  logging(0xB5804C,
          " PEA $B5B5; PLB; PLB\n"
          " PHA; LDA $7F:7FF2; BEQ sp_find; STZ $86; PLA; SEC; RTL\n"
          "sp_find: PHX; LDX #$0002\n"
          "sp_loop: LDA $0D45,X; BEQ sp_found; INX; INX; CPX #$001E; BCC sp_loop\n"
          " STZ $86; PLX; PLA; SEC; RTL\n"
          "sp_found: LDA #$0062; STA $0D45,X; STX $86\n"
          " LDA #$" + hex4(kTemplateSpeed) + "; STA $0E89,X; STA $0EF1,X\n"
          " PLX; PLA; CLC",
          "TYA");
  logging(0xBFFB09, " CLC");
  logging(0xBDF4DF, " CLC");
  return s;
}

uint16_t get(const std::vector<uint8_t>& ram, uint32_t a) { return static_cast<uint16_t>(ram[a] | ram[a + 1] << 8); }
void put(std::vector<uint8_t>& ram, uint32_t a, uint16_t v) {
  ram[a] = static_cast<uint8_t>(v);
  ram[a + 1] = static_cast<uint8_t>(v >> 8);
}

// Work RAM as the frames leave it (offsets from $7E:0000).
struct Machine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kWramSize, 0);
  uint16_t operator()(uint32_t a) const { return get(ram, a & 0x1FFFF); }
  void set(uint32_t a, uint16_t v) { put(ram, a & 0x1FFFF, v); }
  uint16_t field(uint16_t base, uint16_t slot) const { return get(ram, base + slot); }
  void set_field(uint16_t base, uint16_t slot, uint16_t v) { put(ram, base + slot, v); }
  std::vector<Call> log() const {
    std::vector<Call> out;
    const uint16_t n = (*this)(kLogCount);
    for (uint16_t i = 0; i + 6 <= n; i += 6) {
      const uint32_t a = (kLogBase & 0x1FFFF) + i;
      out.push_back({get(ram, a), get(ram, a + 2), get(ram, a + 4)});
    }
    return out;
  }
  std::vector<uint16_t> tags() const {
    std::vector<uint16_t> out;
    for (const Call& c : log()) out.push_back(c.tag);
    return out;
  }
  void clear_log() { set(kLogCount, 0); }
};

// Registers at a body's entry from the actor loop: DP $82 = the slot, the
// data bank some earlier code left, A = X = type x 4, Y = junk.
void prepare(DiffHarness& h, const Machine& m, uint16_t slot, uint8_t db) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, slot, db](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.a = c.x = 0x61 * 4;
    c.y = 0x5A5A;
    c.db = db;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
}

class ShellorTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  uint8_t db = 0x80;  // the data bank the frame is entered with; varied per frame
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::enemies_hazards_objects_shellor);
    h.place(qel_listing::actors_main_trampolines);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
    // Game data: the state table and the command table behind their jumps.
    table(0xB6BD30, {0xBD38, 0xBD42, 0xBD55, 0xBD60});
    table(0xB6BD7F, {0xBD94, 0xBDA4, 0xBDB8, 0xBDE2, 0xBDF2, 0xBDF9, 0xBE06});
    m.set(kAnimFrames, 2);
    m.set_field(wram::Sprite_Type, kPlayer, 0x0001);
    m.set_field(wram::Sprite_Type, kShellor, 0x0061);
    m.set_field(wram::Sprite_Var13E9, kShellor, kScript);
  }
  void table(uint32_t address, const std::vector<uint16_t>& words) {
    std::string src = "org " + at(address) + "\n dw ";
    for (size_t i = 0; i < words.size(); ++i) src += (i ? ", $" : "$") + hex4(words[i]);
    h.place(src + "\n");
  }
  // The script bytes at $B6:kScript. Bank $B5 at the same place holds
  // other bytes, so a read in the spawn's data bank would show.
  void script(const std::vector<uint8_t>& bytes) {
    std::string src = "org $B6:" + hex4(kScript) + "\n db ";
    std::string other = "org $B5:" + hex4(kScript) + "\n db ";
    for (size_t i = 0; i < bytes.size(); ++i) {
      src += (i ? ", $" : "$") + hex4(bytes[i]).substr(2);
      other += (i ? ", $" : "$") + hex4(static_cast<uint8_t>(bytes[i] ^ 0x5A)).substr(2);
    }
    h.place(src + "\n");
    h.place(other + "\n");
  }
  // One frame of the Shellor through `entry`, with a fresh log,
  // interpreted and as bodies, which must agree.
  MachineOutcome frame(uint32_t entry = kBody) {
    m.clear_log();
    prepare(h, m, kShellor, db);
    db = static_cast<uint8_t>(db == 0x80 ? 0xBE : 0x80);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
    m.ram = o.wram;
    return o;
  }
  uint16_t state() const { return m.field(wram::Sprite_State, kShellor); }
  uint16_t pointer() const { return m.field(wram::Sprite_Var13E9, kShellor); }
  // Deadline cuts all through one frame; returns the distinct addresses the
  // body first yielded at.
  std::vector<uint32_t> cut_frame() {
    m.clear_log();
    prepare(h, m, kShellor, 0x80);
    const MachineOutcome whole = h.run(kBody, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
    const uint64_t span = whole.master_clock - h.entry_clock(kBody, kCallKindJsl);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o <= span + 16; o += 12) offsets.push_back(o);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kBody, offsets, {.call_kind = kCallKindJsl});
    std::vector<uint32_t> distinct;
    for (const uint32_t y : yields) {
      if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
        distinct.push_back(y & 0xFFFFFF);
      }
    }
    return distinct;
  }
};

bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

const Call touch{kTagTouch, 0, kShellor};  // A of the touch test is not compared (see calls())
// The log without the A of the calls whose A means nothing (touch test,
// animation step, keep-alive check).
std::vector<Call> calls(const Machine& m) {
  std::vector<Call> out = m.log();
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
    m = Machine{};
    SetUp();
    m.set(kNoSlot, r.no_slot);
    m.set_field(wram::Sprite_OamAttr, kShellor, r.attr);
    m.set_field(wram::Sprite_State, kShellor, kStepping);
    script({kPearl, 0x34, 0x12, 0xCD, 0xAB, kJump, static_cast<uint8_t>(kScript + 8), kScript >> 8, kPearl, 0x80,
            0xFF, 0x00, 0x01, kAnim180});
    frame();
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
  // patched stub that logs the field in place of the template.
  h.place("org $B5:804C\n JML $C3:0F00\n org $C3:0F00\n PHA; LDA #$804C; JSL $C3:F000; LDX $82; LDA $13E9,X;"
          " JSL $C3:F000; LDA $82; JSL $C3:F000; PLA; SEC; RTL\n");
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

}  // namespace
}  // namespace shellor_test
