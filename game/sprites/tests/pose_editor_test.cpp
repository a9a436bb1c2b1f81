// The debug hitbox and pose editor: the controller and its sub-routines
// against the interpreter on the listing's bytes, with the record look-up
// of the hitbox code running as its body, and the stated effects of each
// button checked case by case. The level stepper and the two sequencer
// entries are stand-ins: the stepper steps dp $40 within 0..$E5 by Up or
// Down in dp $7E and answers with the carry; the sequencer entries log
// their number, A and the words $1A6B | $1A6D at the call.
// The actor's pose $0100 names a hitbox record in WRAM (bank $BB's low
// mirror) so that the adjustments can be seen; pose $0104 names one in ROM.
#include <string>

#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_pose_editor.bodies.h"
#include "game/sprites/sprites_pose_editor.image.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kPoseEditorRoutines[] = {
#include "game/sprites/sprites_pose_editor.routine_rows.inc"
};
const qel_test::RoutineRow kWithLookups[] = {
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_pose_editor.routine_rows.inc"
};

constexpr uint32_t kEditor = 0xBCB4A6;
constexpr uint16_t kB = 0x8000, kY = 0x4000, kSelect = 0x2000, kStart = 0x1000, kUp = 0x0800, kDown = 0x0400,
                   kLeft = 0x0200, kRight = 0x0100, kA = 0x0080, kX = 0x0040, kL = 0x0020, kR = 0x0010;
constexpr uint16_t kSlot = 2;
constexpr uint16_t kRecord = 0x1C40;  // bank $BB, low-WRAM mirror
constexpr uint16_t kWramPose = 0x0100, kRomPose = 0x0104;

// The pose table word of pose $0104 and the record it names.
const char* kData = R"(org $BB:8080
dw $1C40, $9000
org $BB:9000
dw $0011, $0022, $0033, $0044
)";

constexpr uint16_t kAdvance = 0x81C1, kStartList = 0x81C5;

// What the sequencer stubs log: A (the step list), and $1A6B and $1A6D at
// the call.
struct SequencerCall {
  uint16_t tag, a, word_1a6b, word_1a6d;
  bool operator==(const SequencerCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(SequencerCall)

// The level-number adjuster answers in the carry (set when up or down
// changed DP $40, which wraps in 0..$E5); the sequencer's entries keep
// nothing for their caller, which returns at once.
std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_word(0x7E1A6B),
                                              qel_test::log_word(0x7E1A6D)};
  return {
      Stub{.at = 0xBFBF2E,
           .work = " LDA $7E; AND #$0800; BEQ no_up\n"
                   " LDA $40; INC A; CMP #$00E6; BNE up_ok; LDA #$0000\n"
                   "up_ok: STA $40; SEC; BRA done\n"
                   "no_up: LDA $7E; AND #$0400; BEQ neither\n"
                   " LDA $40; BNE down_ok; LDA #$00E6\n"
                   "down_ok: DEC A; STA $40; SEC; BRA done\n"
                   "neither: CLC",
           .spoils = qel_test::kSpoilAXY},
      Stub{.at = 0x8081C1, .logs = logs, .spoils = qel_test::kSpoilAll},
      Stub{.at = 0x8081C5, .logs = logs, .spoils = qel_test::kSpoilAll},
  };
}

// The sequencer's calls in a run, in order.
std::vector<SequencerCall> sequencer_calls(const MachineOutcome& o) {
  std::vector<SequencerCall> calls;
  for (const SequencerCall& c : qel_test::read_rows<SequencerCall>(o.wram)) {
    if (c.tag == kAdvance || c.tag == kStartList) calls.push_back(c);
  }
  return calls;
}

void place(DiffHarness& h) {
  h.place(qel_listing::sprites_pose_editor);
  h.place(qel_listing::sprites_hitboxes);
  h.place(kData);
  qel_test::place_stubs(h, stubs());
}

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

struct Actor {
  uint16_t x, y, pose, attr;
};
struct Record {
  uint16_t xo, yo, w, h;
};

constexpr Actor kActor = {0x0100, 0x0080, kWramPose, 0x0000};
constexpr Record kRec = {0x0010, 0x0020, 0x0030, 0x0040};

struct Case {
  const char* what;
  uint16_t held, pressed;
  Actor before;
  Actor after;
  Record record;        // after the call
  uint16_t move_step;   // $1E3F after the call
};

Actor with_x(uint16_t x) { return {x, kActor.y, kActor.pose, kActor.attr}; }
Actor with_y(uint16_t y) { return {kActor.x, y, kActor.pose, kActor.attr}; }
Actor with_pose(uint16_t p) { return {kActor.x, kActor.y, p, kActor.attr}; }
Actor with_attr(uint16_t a) { return {kActor.x, kActor.y, kActor.pose, a}; }

const Case kCases[] = {
    {"nothing", 0, 0, kActor, kActor, kRec, 1},
    {"up moves up by 1", kUp, 0, kActor, with_y(0x0081), kRec, 1},
    {"up with Y moves by 8", kUp | kY, 0, kActor, with_y(0x0088), kRec, 8},
    {"down", kDown, 0, kActor, with_y(0x007F), kRec, 1},
    {"up and down: only up", kUp | kDown, 0, kActor, with_y(0x0081), kRec, 1},
    {"left", kLeft, 0, kActor, with_x(0x00FF), kRec, 1},
    {"right with Y", kRight | kY, 0, kActor, with_x(0x0108), kRec, 8},
    {"left and right: only left", kLeft | kRight, 0, kActor, with_x(0x00FF), kRec, 1},
    {"up and left together", kUp | kLeft, 0, kActor, {0x00FF, 0x0081, kWramPose, 0}, kRec, 1},
    {"down with Y from 3 stops at 0", kDown | kY, 0, with_y(3), with_y(0), kRec, 8},
    {"down from $8004 stores 0", kDown, 0, with_y(0x8004), with_y(0), kRec, 1},
    {"left from $8004 stores 0", kLeft, 0, with_x(0x8004), with_x(0), kRec, 1},
    {"up with Y from $FFFF wraps to 7", kUp | kY, 0, with_y(0xFFFF), with_y(0x0007), kRec, 8},
    {"right from $FFFF wraps to 0", kRight, 0, with_x(0xFFFF), with_x(0), kRec, 1},
    {"B up: height - 1", kB | kUp, 0, kActor, kActor, {0x10, 0x20, 0x30, 0x3F}, 1},
    {"B down: height + 1", kB | kDown, 0, kActor, kActor, {0x10, 0x20, 0x30, 0x41}, 1},
    {"B left: width - 1", kB | kLeft, 0, kActor, kActor, {0x10, 0x20, 0x2F, 0x40}, 1},
    {"B right: width + 1", kB | kRight, 0, kActor, kActor, {0x10, 0x20, 0x31, 0x40}, 1},
    {"X up: Y offset - 1", kX | kUp, 0, kActor, kActor, {0x10, 0x1F, 0x30, 0x40}, 1},
    {"X down: Y offset + 1", kX | kDown, 0, kActor, kActor, {0x10, 0x21, 0x30, 0x40}, 1},
    {"X left: X offset - 1", kX | kLeft, 0, kActor, kActor, {0x0F, 0x20, 0x30, 0x40}, 1},
    {"X right with Y: X offset + 1, the step plays no part", kX | kRight | kY, 0, kActor, kActor,
     {0x11, 0x20, 0x30, 0x40}, 8},
    {"B and X: the sizes", kB | kX | kUp | kLeft, 0, kActor, kActor, {0x10, 0x20, 0x2F, 0x3F}, 1},
    {"B with all four: up and left only", kB | kUp | kDown | kLeft | kRight, 0, kActor, kActor,
     {0x10, 0x20, 0x2F, 0x3F}, 1},
    {"L newly pressed: previous pose", kL, kL, kActor, with_pose(0x00FC), kRec, 1},
    {"L only held: nothing", kL, 0, kActor, kActor, kRec, 1},
    {"L held with Y: a step every call", kL | kY, 0, kActor, with_pose(0x00FC), kRec, 8},
    {"L held with A: four poses every call", kL | kA, 0, kActor, with_pose(0x00F0), kRec, 1},
    {"R newly pressed: next pose", kR, kR, kActor, with_pose(0x0104), kRec, 1},
    {"R held with A", kR | kA, 0, kActor, with_pose(0x0110), kRec, 1},
    {"R newly pressed only counts for R", kR, kL, kActor, kActor, kRec, 1},
    {"L at pose 0 stays 0", kL, kL, with_pose(0), with_pose(0), kRec, 1},
    {"L with A from 8 stops at 0", kL | kA, 0, with_pose(8), with_pose(0), kRec, 1},
    {"R at $2AF0 stays", kR, kR, with_pose(0x2AF0), with_pose(0x2AF0), kRec, 1},
    {"R from $2AEC reaches $2AF0", kR, kR, with_pose(0x2AEC), with_pose(0x2AF0), kRec, 1},
    {"R with A from $2AE8 stops at $2AF0", kR | kA, 0, with_pose(0x2AE8), with_pose(0x2AF0), kRec, 1},
    {"L and R with A: down then up", kL | kR | kA, 0, kActor, kActor, kRec, 1},
    {"L and R with A from 8: cut at 0, then $10", kL | kR | kA, 0, with_pose(8), with_pose(0x0010), kRec, 1},
    {"select newly pressed flips", kSelect, kSelect, kActor, with_attr(0x4000), kRec, 1},
    {"select flips back, other bits kept", kSelect, kSelect, with_attr(0xC123), with_attr(0x8123), kRec, 1},
    {"select only held: no flip", kSelect, 0, kActor, kActor, kRec, 1},
    {"select pressed but not held: not called", 0, kSelect, kActor, kActor, kRec, 1},
    {"move, pose and flip in one call", kRight | kR | kSelect, kR | kSelect, kActor, {0x0101, 0x0080, 0x0104, 0x4000},
     kRec, 1},
};

struct Start {
  uint16_t held, pressed;
  Actor actor;
  uint16_t level = 0x0010, slot = 0x0010, db = 0x80;
};

void prepare(const Start& s, CpuState& c) {
  set16(wram::Joypad1Held, s.held);
  set16(wram::Joypad1New, s.pressed);
  set16(wram::Sprite_XPos + kSlot, s.actor.x);
  set16(wram::Sprite_YPos + kSlot, s.actor.y);
  set16(wram::Sprite_Pose + kSlot, s.actor.pose);
  set16(wram::Sprite_OamAttr + kSlot, s.actor.attr);
  set16(kRecord, kRec.xo);
  set16(kRecord + 2, kRec.yo);
  set16(kRecord + 4, kRec.w);
  set16(kRecord + 6, kRec.h);
  set16(wram::Level_Previous, s.level);
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Camera_MoveStep, 0x7777);
  set16(wram::ModeSwitch_Runs, 0x0300);
  set16(wram::ModeSwitch_Word1A6D, 0x0044);
  c.db = static_cast<uint8_t>(s.db);
}

MachineOutcome run(const Start& s) {
  return qel_test::run_fresh_against_plain_image(
      place, kWithLookups, [s](CpuState& c) { prepare(s, c); }, kEditor, {.call_kind = kCallKindJsl});
}

class PoseEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST(PoseEditorRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kPoseEditorRoutines);
}

TEST_F(PoseEditorTest, ButtonsActAsStated) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = run({c.held, c.pressed, c.before});
    EXPECT_EQ(word(o, wram::Sprite_XPos + kSlot), c.after.x);
    EXPECT_EQ(word(o, wram::Sprite_YPos + kSlot), c.after.y);
    EXPECT_EQ(word(o, wram::Sprite_Pose + kSlot), c.after.pose);
    EXPECT_EQ(word(o, wram::Sprite_OamAttr + kSlot), c.after.attr);
    EXPECT_EQ(word(o, kRecord), c.record.xo);
    EXPECT_EQ(word(o, kRecord + 2), c.record.yo);
    EXPECT_EQ(word(o, kRecord + 4), c.record.w);
    EXPECT_EQ(word(o, kRecord + 6), c.record.h);
    EXPECT_EQ(word(o, wram::Camera_MoveStep), c.move_step);
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), kSlot);
    EXPECT_EQ(word(o, 0x007E), c.held);
    EXPECT_EQ(word(o, 0x0080), c.pressed);
    EXPECT_EQ(o.db, 0x80);  // the adjusters give the caller's bank back
    EXPECT_EQ(sequencer_calls(o), std::vector<SequencerCall>{});
    EXPECT_EQ(word(o, wram::Level_Previous), 0x0010);
    EXPECT_EQ(word(o, wram::ModeSwitch_Runs), 0x0300);
    // From the pattern: `Debug_MoveStep`, "dp $7E and dp $80", dp $82, the
    // actor's position, pose and attribute words, the record's four words
    // and "dp $76: the pose step ..., scratch"; nothing else.
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kWithLookups);
    const Start st{c.held, c.pressed, c.before};
    h.on_start([st](CpuState& cpu) { prepare(st, cpu); });
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(wram::Camera_MoveStep), qel_test::dp_cells(0x7E), qel_test::dp_cells(0x80),
                    qel_test::dp_cells(0x82), qel_test::wram_cells(kRecord, 8)},
        .scratch = {qel_test::dp_cells(0x76)}};
    for (const uint16_t field : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_Pose, wram::Sprite_OamAttr}) {
      d.results.push_back(qel_test::field_cells(field, kSlot));
    }
    qel_test::expect_declared_changes(h, kEditor, d, {.call_kind = kCallKindJsl});
  }
}

// A new Start press hands over and does nothing else, whatever else is
// held or pressed; $1A6B and $1A6D are cleared before the sequencer runs.
TEST_F(PoseEditorTest, StartHandsOverAndTouchesNothingElse) {
  const struct {
    const char* what;
    uint16_t held, level, expect_level, entry, a;
  } kStarts[] = {
      {"up: level + 1, the list at $81E9 starts", kUp, 0x0010, 0x0011, kStartList, 0x81E9},
      {"up at $E5 wraps to 0", kUp | kB | kRight, 0x00E5, 0x0000, kStartList, 0x81E9},
      {"down at 0 wraps to $E5", kDown | kL | kSelect, 0x0000, 0x00E5, kStartList, 0x81E9},
      {"neither: the list advances", kLeft | kR | kA | kY, 0x0010, 0x0010, kAdvance, 0},
  };
  for (const auto& s : kStarts) {
    SCOPED_TRACE(s.what);
    const uint16_t pressed = kStart | kSelect | kL | kR;
    const MachineOutcome o = run({s.held, pressed, kActor, s.level});
    const std::vector<SequencerCall> calls = sequencer_calls(o);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tag, s.entry);
    if (s.entry == kStartList) {
      EXPECT_EQ(calls[0].a, s.a);
    }
    EXPECT_EQ(calls[0].word_1a6b | calls[0].word_1a6d, 0);  // both words were 0 at the call
    EXPECT_EQ(word(o, wram::ModeSwitch_Runs), 0);
    EXPECT_EQ(word(o, wram::ModeSwitch_Word1A6D), 0);
    EXPECT_EQ(word(o, wram::Level_Previous), s.expect_level);
    EXPECT_EQ(word(o, wram::Sprite_XPos + kSlot), kActor.x);
    EXPECT_EQ(word(o, wram::Sprite_YPos + kSlot), kActor.y);
    EXPECT_EQ(word(o, wram::Sprite_Pose + kSlot), kActor.pose);
    EXPECT_EQ(word(o, wram::Sprite_OamAttr + kSlot), kActor.attr);
    EXPECT_EQ(word(o, kRecord + 6), kRec.h);
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), 0x0010);  // not set on a hand-over
    EXPECT_EQ(word(o, wram::Camera_MoveStep), 1);
    EXPECT_EQ(word(o, 0x007E), s.held);
    EXPECT_EQ(word(o, 0x0080), pressed);
  }
}

// A record in ROM: the adjustment is formed and dropped, so the next call
// reads the same word again; the caller's data bank comes back.
TEST_F(PoseEditorTest, RomRecordsKeepTheirWords) {
  for (const uint16_t db : {0x00, 0x7E, 0x80, 0xBC}) {
    SCOPED_TRACE(db);
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kWithLookups);
    h.boot(kEditor, kCallKindJsl);
    for (int call = 0; call < 2; ++call) {
      prepare({kB | kUp, 0, with_pose(kRomPose), 0x10, kSlot, db}, g_cpu);
      ASSERT_EQ(qel_test::call_native(CODE_BCB5B8_M0X0, 0xBCB5B8), 0u);
      EXPECT_EQ(g_cpu.a, 0x0043);  // the ROM height $44 - 1, both times
      EXPECT_EQ(g_cpu.db, db);
    }
  }
}

// Select held over several frames toggles once, on the frame it was pressed.
TEST_F(PoseEditorTest, HeldSelectTogglesOnce) {
  uint16_t attr = 0;
  const uint16_t pressed[] = {kSelect, 0, 0, kSelect};
  const uint16_t expect[] = {0x4000, 0x4000, 0x4000, 0x0000};
  for (int frame = 0; frame < 4; ++frame) {
    attr = word(run({kSelect, pressed[frame], with_attr(attr)}), wram::Sprite_OamAttr + kSlot);
    EXPECT_EQ(attr, expect[frame]) << frame;
  }
}

TEST_F(PoseEditorTest, CutsEndAsTheWholeRun) {
  for (const uint16_t held : {uint16_t(kB | kUp | kLeft | kL | kA | kSelect), uint16_t(kDown | kRight | kR | kY)}) {
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kWithLookups);
    h.on_start([held](CpuState& c) { prepare({held, kSelect | kL | kR, kActor}, c); });
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(
        h, kEditor, {0, 1, 20, 60, 120, 200, 300, 450, 600, 800, 1000}, {.call_kind = kCallKindJsl});
    bool yielded = false;
    for (const uint32_t y : yields) yielded = yielded || y != 0;
    EXPECT_TRUE(yielded);
  }
}

}  // namespace
