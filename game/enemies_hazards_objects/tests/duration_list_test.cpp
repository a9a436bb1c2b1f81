// The timed duration list step: one count per call, a new duration loaded
// from the bank-$B6 list when the count runs out (carry set), a jump entry
// followed once, $0000 stopping the list, the data bank kept. Every run is
// the body against the interpreter on the same image; the expected counts
// and positions come from a model of the stated list format.
#include "game/enemies_hazards_objects/tests/timed_objects_fixture.h"

namespace timed_objects_test {
namespace {

constexpr uint32_t kListStep = 0xB6C395;
constexpr uint16_t kActor = 0x000C;

// A list at $B6:A000: durations 5, 1, 3, then a jump to $A010, where
// durations 2, then a jump back to $A002 (the 1), and at $A020 a jump to a
// $0000, and at $A030 a jump onto a jump marker $8003.
const char* kList =
    "org $B6:A000\n"
    "  dw $0005, $0001, $0003, $8000, $A010\n"
    "org $B6:A010\n"
    "  dw $0002, $FFFF, $A002\n"
    "org $B6:A020\n"
    "  dw $8123, $A028, $1111, $1111, $0000, $0007\n"
    "org $B6:A030\n"
    "  dw $C000, $A038, $2222, $2222, $8003, $0004\n";

// The stated step on a copy of the list words.
struct Model {
  uint16_t count, pos;
  bool step(const std::function<uint16_t(uint16_t)>& word) {
    if (count == 0) return false;
    if (--count != 0) return false;
    uint16_t y = pos;
    uint16_t a = word(y);
    if (a & 0x8000) {
      y = word(static_cast<uint16_t>(y + 2));
      a = word(y);
    }
    count = a;
    pos = static_cast<uint16_t>(y + 2);
    return true;
  }
};

uint16_t list_word(uint16_t address) {
  struct W {
    uint16_t at, value;
  };
  static const W words[] = {{0xA000, 0x0005}, {0xA002, 0x0001}, {0xA004, 0x0003}, {0xA006, 0x8000},
                            {0xA008, 0xA010}, {0xA010, 0x0002}, {0xA012, 0xFFFF}, {0xA014, 0xA002},
                            {0xA020, 0x8123}, {0xA022, 0xA028}, {0xA028, 0x0000}, {0xA02A, 0x0007},
                            {0xA030, 0xC000}, {0xA032, 0xA038}, {0xA038, 0x8003}, {0xA03A, 0x0004}};
  for (const W& w : words)
    if (w.at == address) return w.value;
  ADD_FAILURE() << "list read outside the list at " << hex_word(address);
  return 0;
}

TEST_F(TimedObjectsTest, DurationListStepCountsDownLoadsAndFollowsJumps) {
  add_image(kList);
  struct Case {
    const char* what;
    uint16_t count, pos;
    bool carry;
    uint16_t count_after, pos_after;
  };
  const Case cases[] = {
      {"counting", 5, 0xA000, false, 4, 0xA000},
      {"stopped", 0, 0xA000, false, 0, 0xA000},
      {"runs out: first entry", 1, 0xA000, true, 5, 0xA002},
      {"runs out: jump entry", 1, 0xA006, true, 2, 0xA012},
      {"jump back", 1, 0xA012, true, 1, 0xA004},
      {"jump onto $0000", 1, 0xA020, true, 0, 0xA02A},
      {"jump onto a marker", 1, 0xA030, true, 0x8003, 0xA03A},
      {"large count", 0x8000, 0xA000, false, 0x7FFF, 0xA000},
  };
  for (const uint8_t db : {0xB5, 0x80, 0xBE}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << " DB " << hex_byte(db));
      Model m{k.count, k.pos};
      ASSERT_EQ(m.step(list_word), k.carry);
      ASSERT_EQ(m.count, k.count_after);
      ASSERT_EQ(m.pos, k.pos_after);
      const auto prepare = start(kActor, [&] {
        set_field(wram::Sprite_Var145D, kActor, k.count);
        set_field(wram::Sprite_Var13E9, kActor, k.pos);
      });
      h.on_start([&](CpuState& c) {
        prepare(c);
        c.db = db;
      });
      qel_test::RunOptions o;
      o.call_kind = kCallKindJsl;
      const MachineOutcome r = qel_test::run_both(h, kListStep, o);
      EXPECT_EQ(r.flag_c, k.carry ? 1 : 0);
      EXPECT_EQ(r.db, db);
      EXPECT_EQ(r.x, kActor);
      EXPECT_EQ(field(r, wram::Sprite_Var145D, kActor), k.count_after);
      EXPECT_EQ(field(r, wram::Sprite_Var13E9, kActor), k.pos_after);
      // From the pattern nothing changes but the count and the position.
      qel_test::expect_declared_changes(
          h, kListStep,
          {.results = {word_of(wram::Sprite_Var145D, kActor), word_of(wram::Sprite_Var13E9, kActor)}}, o);
    }
  }
}

// An actor's phase callback in the manner of the enemy animation callbacks:
// each frame the list step, and on a new duration a phase counter bumped.
// The carries over many frames follow the model: 5 calls, 1, 3, then the
// repeating 2, 1, 3 of the jumps.
TEST_F(TimedObjectsTest, ActorsAndAnimationCallbacksCanStepThroughDurationLists) {
  add_image(std::string(kList) +
            "org $C0:2000\n"
            "frame: JSL $B6:C395\n"
            "  LDA #$0000; ROL A; LDX $1F00; STA $7E:1F02,X; INX; STX $1F00\n"
            "  CPX #$0030; BNE frame\n"
            "  RTL\n");
  const MachineOutcome o = run_driver(0xC02000, kActor, [] {
    set16(0x1F00, 0);
    set_field(wram::Sprite_Var145D, kActor, 1);  // as a starter leaves it
    set_field(wram::Sprite_Var13E9, kActor, 0xA000);
  });
  Model m{1, 0xA000};
  for (uint16_t i = 0; i < 0x30; ++i) {
    SCOPED_TRACE(i);
    const bool carry = m.step(list_word);
    EXPECT_EQ(o.wram[0x1F02 + i], carry ? 1 : 0);
  }
  EXPECT_EQ(field(o, wram::Sprite_Var145D, kActor), m.count);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kActor), m.pos);
  // The first call loads the first duration at once, the sixth the next.
  EXPECT_EQ(o.wram[0x1F02], 1);
  EXPECT_EQ(o.wram[0x1F02 + 5], 1);
  EXPECT_EQ(o.wram[0x1F02 + 6], 1);
}

TEST_F(TimedObjectsTest, DurationListStepEndsAsTheWholeRunWhenCut) {
  add_image(kList);
  struct Case {
    uint16_t count, pos;
    std::vector<uint32_t> points;
  };
  const Case cases[] = {{3, 0xA000, {0xB6C395, 0xB6C39C, 0xB6C3A1}},
                        {0, 0xA000, {0xB6C395, 0xB6C3A1}},
                        {1, 0xA000, {0xB6C395, 0xB6C39C, 0xB6C3A3, 0xB6C3B5}},
                        {1, 0xA006, {0xB6C395, 0xB6C39C, 0xB6C3A3, 0xB6C3AE, 0xB6C3B5}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.count << " at " << hex_word(k.pos));
    expect_cuts(
        kListStep, kActor,
        [&] {
          set_field(wram::Sprite_Var145D, kActor, k.count);
          set_field(wram::Sprite_Var13E9, kActor, k.pos);
        },
        k.points);
  }
}

}  // namespace
}  // namespace timed_objects_test
