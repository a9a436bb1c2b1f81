// The rope requests (the vertical rope's first, the swinging rope's in a
// frame without one, repeated requests dropped, the vertical rope let go by
// its type), the in-air collision-class switch, and the first player state's
// per-frame chain with its two early exits. Every run is the body against
// the interpreter on the same image; the effects are checked against models
// written from the stated values.
#include "game/player_main/tests/contact_fixture.h"

namespace {

using namespace contact_fixture;

constexpr uint32_t kFirstState = 0xBF874A, kRopeRequests = 0xBF881C, kClassSwitch = 0xBF8948;
constexpr uint16_t kRope = 0x0012, kSwing = 0x0016, kOldRope = 0x001A;

// ---- rope requests ----

struct Requests {
  uint16_t slot = 2, vertical = 0, swinging = 0, taken = 0, taken_type = 0x0030, slot0_type = 0;
};

void apply(const Requests& r) {
  set16(wram::Sprite_CurrentSlot, r.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(r.slot - 2));
  set16(wram::Rope_VerticalCandidate, r.vertical);
  set16(wram::Rope_SwingingCandidate, r.swinging);
  set16(wram::Player_AttachedSlot, r.taken);
  set16(wram::Sprite_Type + 0, r.slot0_type);
  set16(wram::Sprite_Type + kRope, 0x0030);
  set16(wram::Sprite_Type + kSwing, 0x0031);
  if (r.taken != 0) set16(wram::Sprite_Type + r.taken, r.taken_type);
  set16(wram::Sprite_State + r.slot, 0x0001);
  for (const uint16_t base : {wram::Sprite_YSpeed, wram::Sprite_Var0F8D, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed}) {
    set16(base + r.slot, 0x0345);
  }
}

struct RequestsAfter {
  uint16_t vertical, swinging, taken, state = 0x0001, speeds = 0x0345;
  std::vector<Call> calls;
};

RequestsAfter requests_model(const Requests& r) {
  RequestsAfter a{r.vertical, r.swinging, r.taken};
  if (r.vertical != 0) {
    a.vertical = 0;
    if (r.vertical == r.taken) return a;
    a.taken = r.vertical;
    a.state = 0x25;
    a.speeds = 0;
    a.calls = {{static_cast<uint16_t>(kSetAnimation), 0x005E, r.slot, static_cast<uint16_t>(r.slot - 2)}};
    return a;
  }
  const uint16_t type = r.taken == 0 ? r.slot0_type : r.taken_type;
  if (type == 0x30) a.taken = 0;
  if (r.swinging == 0) return a;
  a.swinging = 0;
  if (r.swinging == a.taken) return a;
  a.taken = r.swinging;
  a.state = 0x26;
  a.speeds = 0;
  return a;
}

class SharedStatesTest : public ContactTest {
 protected:
  MachineOutcome requests(const Requests& r) {
    return run(kRopeRequests, [r](CpuState& st) {
      apply(r);
      st.x = 0x6666;
    });
  }
  void expect_requests(const MachineOutcome& o, const Requests& r) {
    const RequestsAfter a = requests_model(r);
    EXPECT_EQ(at(o, wram::Rope_VerticalCandidate), a.vertical);
    EXPECT_EQ(at(o, wram::Rope_SwingingCandidate), a.swinging);
    EXPECT_EQ(at(o, wram::Player_AttachedSlot), a.taken);
    EXPECT_EQ(at(o, wram::Sprite_State, r.slot), a.state);
    for (const uint16_t base : {wram::Sprite_YSpeed, wram::Sprite_Var0F8D, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed}) {
      EXPECT_EQ(at(o, base, r.slot), a.speeds) << std::hex << base;
    }
    EXPECT_EQ(calls(o), a.calls);
  }
};

TEST_F(SharedStatesTest, RopeRequestsFollowTheStatedSteps) {
  struct Row {
    const char* name;
    Requests r;
  };
  const Row rows[] = {
      {"no request, nothing taken", {}},
      {"no request, slot 0 reads as a rope", {.slot0_type = 0x0030}},
      {"no request, the taken rope let go", {.taken = kOldRope}},
      {"no request, a taken swing kept", {.taken = kOldRope, .taken_type = 0x0031}},
      {"vertical rope taken", {.vertical = kRope}},
      {"vertical rope taken by the second character", {.slot = 4, .vertical = kRope, .taken = kOldRope}},
      {"vertical request of the taken actor dropped, swing stays pending",
       {.vertical = kRope, .swinging = kSwing, .taken = kRope}},
      {"both pending: the vertical rope first", {.vertical = kRope, .swinging = kSwing}},
      {"swinging rope taken", {.swinging = kSwing}},
      {"swinging rope taken after the vertical rope is let go", {.swinging = kSwing, .taken = kRope}},
      {"swinging request of the taken actor dropped", {.swinging = kSwing, .taken = kSwing, .taken_type = 0x0031}},
      {"swinging request equal to a let-go rope is taken", {.swinging = kOldRope, .taken = kOldRope}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expect_requests(requests(row.r), row.r);
    // From the pattern: the three request words, and the state and the
    // four speed words it clears.
    const Requests r = row.r;
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Rope_VerticalCandidate),
                                            qel_test::wram_cells(wram::Rope_SwingingCandidate),
                                            qel_test::wram_cells(wram::Player_AttachedSlot)};
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_YSpeed, wram::Sprite_Var0F8D, wram::Sprite_XSpeed,
                                wram::Sprite_TargetXSpeed}) {
      results.push_back(qel_test::field_cells(base, r.slot));
    }
    run_declared(kRopeRequests, [r](CpuState&) { apply(r); }, {.results = results});
  }
}

// Two frames with both requests pending: the vertical rope's state this
// frame, the swing's state the next (the rope's slot still holds a rope, so
// it is let go first).
TEST_F(SharedStatesTest, PendingSwingIsTakenInTheNextFrame) {
  const Requests first{.vertical = kRope, .swinging = kSwing};
  const MachineOutcome o1 = requests(first);
  expect_requests(o1, first);
  ASSERT_EQ(at(o1, wram::Sprite_State, 2), 0x25);
  const Requests second{.vertical = at(o1, wram::Rope_VerticalCandidate),
                        .swinging = at(o1, wram::Rope_SwingingCandidate),
                        .taken = at(o1, wram::Player_AttachedSlot)};
  const MachineOutcome o2 = requests(second);
  expect_requests(o2, second);
  EXPECT_EQ(at(o2, wram::Sprite_State, 2), 0x26);
  EXPECT_EQ(at(o2, wram::Player_AttachedSlot), kSwing);
  EXPECT_EQ(at(o2, wram::Rope_SwingingCandidate), 0);
}

// ---- the in-air class switch ----

struct Air {
  uint16_t slot = 2, flags = 0x0010, anim = 0x0003, contact = 0, y_speed = 0x0000;
};

void apply(const Air& a) {
  set16(wram::Sprite_CurrentSlot, a.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(a.slot - 2));
  set16(static_cast<uint16_t>(wram::Player_CharFlags + a.slot - 2), a.flags);
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + a.slot - 2), a.anim);
  set16(wram::Sprite_ContactFlags + a.slot, a.contact);
  set16(wram::Sprite_YSpeed + a.slot, a.y_speed);
  set16(wram::Sprite_Var11A1 + a.slot, 0x0001);
}

TEST_F(SharedStatesTest, ClassSwitchInTheAir) {
  struct Row {
    Air a;
    bool switches;
  };
  const Row rows[] = {
      {{}, true},
      {{.slot = 4, .y_speed = 0xF000}, true},
      {{.y_speed = 0x02FF}, true},
      {{.y_speed = 0x0300}, false},
      {{.y_speed = 0x7FFF}, false},
      {{.y_speed = 0x8000}, false},  // $8000 - $0300 has bit 15 clear
      {{.flags = 0x00EF}, false},
      {{.anim = 0x0008}, false},
      {{.anim = 0x0017}, false},
      {{.slot = 4, .anim = 0x0016}, false},
      {{.anim = 0x0009}, true},
      {{.contact = 0x0001, .y_speed = 0xF000}, false},
      {{.contact = 0x0002}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "slot " << row.a.slot << " flags " << row.a.flags << " anim "
                                    << row.a.anim << " contact " << row.a.contact << " Y speed " << row.a.y_speed);
    const Air air = row.a;
    const MachineOutcome o = run(kClassSwitch, [air](CpuState&) { apply(air); });
    EXPECT_EQ(at(o, wram::Sprite_Var11A1, air.slot), row.switches ? 0x00C1 : 0x0001);
    const std::vector<Call> want =
        row.switches ? std::vector<Call>{{static_cast<uint16_t>(kSetAnimation), 0x0016, air.slot,
                                          static_cast<uint16_t>(air.slot - 2)}}
                     : std::vector<Call>{};
    EXPECT_EQ(calls(o), want);
    // From the pattern: "May write `Sprite_CollisionClass` ($C1)", nothing else.
    run_declared(kClassSwitch, [air](CpuState&) { apply(air); },
                 {.results = {qel_test::field_cells(wram::Sprite_Var11A1, air.slot)}});
  }
}

// ---- the first player state ----

// The whole chain with every other family a stub and the contact test and
// class switch as bodies: a hit event ends the frame at once, an input that
// ends with carry set ends it after the input, otherwise every step runs
// once in the stated order and the handler returns by RTL.
TEST_F(SharedStatesTest, FirstStateRunsItsWholeChain) {
  struct Row {
    uint16_t hit_carry, input_carry, flags;
  };
  const uint16_t ci = 0;
  const auto c = [&](uint32_t id, uint16_t a) { return Call{static_cast<uint16_t>(id), a, 2, ci}; };
  for (const Row row : {Row{1, 0, 0x0010}, Row{0, 1, 0x0010}, Row{0, 0, 0x0000}, Row{0, 0, 0x0010}}) {
    SCOPED_TRACE(testing::Message() << "hit " << row.hit_carry << " input " << row.input_carry << " flags " << row.flags);
    const auto start = [row](CpuState& st) {
      apply(Air{.flags = row.flags, .y_speed = 0xFF00});
      set16(wram::Sprite_Var1271 + 2, 0);
      set16(wram::Sprite_State + 2, 0x0001);
      set16(kHitCarry, row.hit_carry);
      set16(kInputCarry, row.input_carry);
      set16(kScanHit, 0);
      states_fixture::enter_as_dispatched(st, 2);
    };
    const MachineOutcome o = run(kFirstState, start, kCallKindJsl);
    std::vector<Call> got = calls(o);
    // The A that reaches the steps after the input is not stated.
    for (Call& call : got) {
      if (call.id != static_cast<uint16_t>(kProcessInput) && call.id != static_cast<uint16_t>(kSetAnimation) &&
          call.id != static_cast<uint16_t>(kNumberedHitbox) && call.id != static_cast<uint16_t>(kOverlapScan)) {
        call.a = 0;
      }
    }
    std::vector<Call> want = {c(kHitEvents, 0)};
    if (!row.hit_carry) want.push_back(c(kProcessInput, 0x0000));
    if (!row.hit_carry && !row.input_carry) {
      if (row.flags & 0x0010) want.push_back(c(kSetAnimation, 0x0016));
      for (const Call& rest : {c(kPhysicsChain, 0), c(kNumberedHitbox, 0x0009), c(kOverlapScan, 0x0003),
                               c(kGroundPush, 0), c(kEmbedded, 0), c(kStateRequests, 0)}) {
        want.push_back(rest);
      }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(at(o, wram::Sprite_Var11A1, 2), want.size() > 2 && (row.flags & 0x0010) ? 0x00C1 : 0x0001);
    // From the pattern: the class switch's class, the contact test's
    // approach flag (the flag word $1271 of slot 0), and the box bottom, the
    // scan's slot and candidate top that the stubs hand back.
    run_declared(kFirstState, start,
                 {.results = {qel_test::field_cells(wram::Sprite_Var11A1, 2), qel_test::wram_cells(wram::Sprite_Var1271),
                              qel_test::dp_cells(0x88), qel_test::dp_cells(0xAC), qel_test::dp_cells(0xB0)}},
                 kCallKindJsl);
    h.on_start(start);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, kFirstState, {0, 1, 30, 90, 200, 400, 700}, {.call_kind = kCallKindJsl});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kFirstState);
  }
}

TEST_F(SharedStatesTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Requests& r : {Requests{.vertical = kRope}, Requests{.swinging = kSwing, .taken = kRope},
                            Requests{.vertical = kRope, .taken = kRope}}) {
    expect_cuts(kRopeRequests, [r](CpuState&) { apply(r); });
  }
  for (const Air& a : {Air{}, Air{.anim = 0x0017}}) {
    expect_cuts(kClassSwitch, [a](CpuState&) { apply(a); });
  }
}

}  // namespace
