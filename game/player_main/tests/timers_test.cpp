// The immunity and blink countdowns and the draw depth: the start, one step
// in every situation the countdowns can meet, and a hit character's whole
// untouchable and blinking time, checked against the stated effects and the
// interpreter on the same code.
#include "game/player_main/tests/mains_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace mains_fixture;

// The character's words and slot words the timers touch.
struct Timers {
  uint16_t immunity, blink, saved, pose, counter, collision_class;
  bool operator==(const Timers&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Timers& t) {
  return os << "{imm " << hex4(t.immunity) << " blink " << hex4(t.blink) << " saved " << hex4(t.saved) << " pose "
            << hex4(t.pose) << " $28 " << hex4(t.counter) << " class " << hex4(t.collision_class) << "}";
}

// Words of the other character, which no routine here may touch.
constexpr Timers kPartner{0x0033, 0x0044, 0x0055, 0x0066, 0, 0x0077};
constexpr uint16_t kPartnerDepth = 0x0088, kDepthBefore = 0x0010;

class PlayerTimersTest : public ::testing::Test {
 protected:
  // The timers' words of `ch`: immunity, blink and saved pose, the slot's
  // pose and collision class.
  static qel_test::DeclaredChanges timer_changes(const Character& ch) {
    return {.results = {qel_test::wram_cells(wram::PlayerChar_ImmunityTimer + ch.index),
                        qel_test::wram_cells(wram::PlayerChar_BlinkTimer + ch.index),
                        qel_test::wram_cells(wram::PlayerChar_SavedPose + ch.index),
                        qel_test::field_cells(wram::Sprite_Pose, ch.slot),
                        qel_test::field_cells(wram::Sprite_Var11A1, ch.slot)}};
  }
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::player_main_timers}, kTimerRoutines);
  }
  static void put(const Character& ch, const Timers& t) {
    set16(static_cast<uint16_t>(wram::PlayerChar_ImmunityTimer + ch.index), t.immunity);
    set16(static_cast<uint16_t>(wram::PlayerChar_BlinkTimer + ch.index), t.blink);
    set16(static_cast<uint16_t>(wram::PlayerChar_SavedPose + ch.index), t.saved);
    set16(static_cast<uint16_t>(wram::Sprite_Pose + ch.slot), t.pose);
    set16(static_cast<uint16_t>(wram::Sprite_Var11A1 + ch.slot), t.collision_class);
    set16(static_cast<uint16_t>(wram::Sprite_CurrentOamZ + ch.slot), ch.index == 0 ? kDepthBefore : kPartnerDepth);
  }
  void start(const Character& ch, const Timers& t) { start_on(h, ch, t); }
  static void start_on(DiffHarness& on, const Character& ch, const Timers& t) {
    on.on_start([ch, t](CpuState& c) {
      const Character partner = ch.index == 0 ? kSecond : kLead;
      set16(wram::Sprite_CurrentSlot, ch.slot);
      set16(wram::Player_CharIndex, ch.index);
      set16(wram::FrameCounter, t.counter);
      put(partner, kPartner);
      put(ch, t);
      set16(static_cast<uint16_t>(wram::Sprite_CurrentOamZ + ch.slot), kDepthBefore);
      set16(static_cast<uint16_t>(wram::Sprite_CurrentOamZ + partner.slot), kPartnerDepth);
      c.x = 0x1111;
      c.y = 0x2222;
    });
  }
  static Timers read(const MachineOutcome& o, const Character& ch) {
    return {word(o, wram::PlayerChar_ImmunityTimer + ch.index), word(o, wram::PlayerChar_BlinkTimer + ch.index),
            word(o, wram::PlayerChar_SavedPose + ch.index),     word(o, wram::Sprite_Pose + ch.slot),
            word(o, wram::FrameCounter),                        word(o, wram::Sprite_Var11A1 + ch.slot)};
  }
  static void expect_partner_untouched(const MachineOutcome& o, const Character& ch) {
    const Character partner = ch.index == 0 ? kSecond : kLead;
    Timers p = read(o, partner);
    p.counter = 0;
    EXPECT_EQ(p, kPartner);
    EXPECT_EQ(word(o, wram::Sprite_CurrentOamZ + partner.slot), kPartnerDepth);
  }
};

// One step of both countdowns, immunity first, then the blink.
TEST_F(PlayerTimersTest, StepCountsDownAndSetsClassAndPoseAsStated) {
  struct Case {
    const char* what;
    Timers in, out;
  };
  const Case cases[] = {
      {"both idle: the class (0 from a hurt) is not written",
       {0, 0, 0x22, 0x15, 0, 0x0000}, {0, 0, 0x22, 0x15, 0, 0x0000}},
      {"both end: touchable, the saved pose at once (no blank frame)",
       {1, 1, 0x22, 0x00, 0, 0x00C0}, {0, 0, 0x22, 0x22, 0, 0x00C1}},
      {"immunity runs: the class is stored again as $C0",
       {5, 0, 0x22, 0x15, 0, 0x00C1}, {4, 0, 0x22, 0x15, 0, 0x00C0}},
      {"immunity raised by other code: $C0, the pose does not blink",
       {0x10, 0, 0x22, 0x15, 2, 0x00C1}, {0x0F, 0, 0x22, 0x15, 2, 0x00C0}},
      {"a new pose of the animation is saved and shown (counter bit 1 set)",
       {0x30, 0x20, 0x22, 0x15, 2, 0x00C0}, {0x2F, 0x1F, 0x15, 0x15, 2, 0x00C0}},
      {"a new pose is saved and blanked (counter bit 1 clear)",
       {0x30, 0x20, 0x22, 0x15, 0, 0x00C0}, {0x2F, 0x1F, 0x15, 0x00, 0, 0x00C0}},
      {"a blank pose is never saved: the saved one is shown",
       {0, 0x20, 0x22, 0x00, 2, 0x00C1}, {0, 0x1F, 0x22, 0x22, 2, 0x00C1}},
      {"the saved pose itself is blanked on a counter with bit 1 clear",
       {0, 0x20, 0x22, 0x22, 0xFFFD, 0x0000}, {0, 0x1F, 0x22, 0x00, 0xFFFD, 0x0000}},
      {"the last blink step restores the saved pose over a new one",
       {0, 1, 0x22, 0x15, 2, 0x0000}, {0, 0, 0x22, 0x22, 2, 0x0000}},
  };
  for (const Character ch : {kLead, kSecond}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "slot " << ch.slot << ": " << k.what);
      start(ch, k.in);
      const MachineOutcome o = qel_test::run_both(h, kTimerStep);
      EXPECT_EQ(read(o, ch), k.out);
      EXPECT_EQ(o.x, ch.slot);
      EXPECT_EQ(o.y, ch.index);
      EXPECT_EQ(word(o, wram::Sprite_CurrentOamZ + ch.slot), kDepthBefore);
      expect_partner_untouched(o, ch);
      qel_test::expect_declared_changes(h, kTimerStep, timer_changes(ch));
    }
  }
}

// The start: class $C0, the live pose saved (even the blank 0), blink $60,
// immunity $70, also over countdowns that are running.
TEST_F(PlayerTimersTest, StartSetsBothCountdownsAndSavesTheLivePose) {
  const Timers cases[] = {{0, 0, 0x22, 0x15, 0, 0x00C1}, {0x10, 0x30, 0x22, 0x00, 0, 0x00C0}};
  for (const Character ch : {kLead, kSecond}) {
    for (const Timers& in : cases) {
      SCOPED_TRACE(testing::Message() << "slot " << ch.slot << " " << in);
      start(ch, in);
      const MachineOutcome o = qel_test::run_both(h, kTimerStart, {.call_kind = kCallKindJsl});
      EXPECT_EQ(read(o, ch), (Timers{0x70, 0x60, in.pose, in.pose, 0, 0x00C0}));
      EXPECT_EQ(o.a, 0x0070);
      EXPECT_EQ(o.x, ch.slot);
      EXPECT_EQ(o.y, ch.index);
      expect_partner_untouched(o, ch);
      qel_test::expect_declared_changes(h, kTimerStart, timer_changes(ch), {.call_kind = kCallKindJsl});
    }
  }
}

TEST_F(PlayerTimersTest, DrawDepthIsSetForTheCharacterBeingRun) {
  for (const Character ch : {kLead, kSecond}) {
    SCOPED_TRACE(ch.slot);
    const Timers t{0x10, 0x20, 0x22, 0x15, 0, 0x00C0};
    start(ch, t);
    const MachineOutcome o = qel_test::run_both(h, kDrawDepth);
    EXPECT_EQ(word(o, wram::Sprite_CurrentOamZ + ch.slot), 0x00E4);
    EXPECT_EQ(o.a, 0x00E4);
    EXPECT_EQ(o.x, ch.slot);
    EXPECT_EQ(read(o, ch), t);
    expect_partner_untouched(o, ch);
    qel_test::expect_declared_changes(h, kDrawDepth, {.results = {qel_test::field_cells(wram::Sprite_CurrentOamZ, ch.slot)}});
  }
}

// A hit character: the start, then one step per frame with the frame
// counter advancing. It is untouchable (class $C0, without the touch tests'
// bit 0) for 111 steps and touchable again at the 112th; its pose blinks two
// frames on, two off, for 95 steps and is back for good at the 96th. The
// run through the bodies leaves the same machine as one wholly interpreted.
TEST_F(PlayerTimersTest, HitCharacterIsUntouchableAndBlinksForAFixedTime) {
  constexpr int kSteps = 113;
  const std::string driver = R"(
    org $BF:F000
    JSL $BF:A49A
    loop: INC $28; JSR $A44A
    LDA $7E1F00; TAX; LDY $82
    LDA $0D11,Y; STA $7E2000,X
    LDA $11A1,Y; STA $7E2002,X
    TXA; CLC; ADC #$0004; STA $7E1F00
    CMP #$01C4; BNE loop
    RTS
  )";
  h.place(driver);
  DiffHarness plain;  // the same image, no bodies
  plain.place(qel_listing::player_main_timers);
  plain.place(driver);
  for (const Character ch : {kLead, kSecond}) {
    SCOPED_TRACE(ch.slot);
    start_on(h, ch, {0, 0, 0x22, 0x15, 0, 0x00C1});
    start_on(plain, ch, {0, 0, 0x22, 0x15, 0, 0x00C1});
    const qel_test::RunOptions run{.way = qel_test::RunWay::Interpreted};
    const MachineOutcome interpreted = plain.run(0xBFF000, run);
    const MachineOutcome bodies = h.run(0xBFF000, run);
    ASSERT_TRUE(bodies.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, bodies), "");
    EXPECT_LT(bodies.interpreted_instructions, interpreted.interpreted_instructions);
    const std::vector<uint16_t> log = logged(bodies);
    ASSERT_EQ(log.size(), 2u * kSteps);
    for (int k = 1; k <= kSteps; ++k) {
      SCOPED_TRACE(k);
      const uint16_t pose = log[2 * (k - 1)], cls = log[2 * (k - 1) + 1];
      const uint16_t shown = (k < 96 && (k & 2) == 0) ? 0 : 0x15;
      EXPECT_EQ(pose, shown);
      EXPECT_EQ(cls, k < 112 ? 0x00C0 : 0x00C1);
    }
    EXPECT_EQ(read(bodies, ch).immunity, 0);
    EXPECT_EQ(read(bodies, ch).blink, 0);
    expect_partner_untouched(bodies, ch);
  }
}

// A deadline at the entry yields there; later cuts end as the whole run.
TEST_F(PlayerTimersTest, DeadlineCutsYieldAtTheEntries) {
  struct Case {
    uint32_t entry;
    uint8_t kind;
  };
  const Case cases[] = {{kDrawDepth, kCallKindJsr}, {kTimerStep, kCallKindJsr}, {kTimerStart, kCallKindJsl}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.entry);
    start(kSecond, {0x10, 0x20, 0x22, 0x15, 2, 0x00C1});
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, k.entry, {0, 1, 40, 120, 400}, {.call_kind = k.kind});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields[0], k.entry);
  }
}

TEST(PlayerTimerRecords, EveryTimerRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kTimerRoutines);
}

}  // namespace
