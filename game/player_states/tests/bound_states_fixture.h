// Shared pieces of the tests of the fall and stationary states, the
// partner-bound states, the countdown back to the saved positions, the slow
// exit walk, the drift and run-off states and the terrain-A states: a
// logging stub for every callee of these handlers, each leaving the
// registers its callers rely on (and spoiling the rest), with answers from
// test cells, and the runs of the player-state tests.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "game/player_states/tests/moves_fixture.h"
#include "game/tests/callee_stubs.h"

namespace bound_states_fixture {

using namespace moves_fixture;

// The callees by guest address.
constexpr uint32_t kHitEvents = 0xBFA0F7, kHitEvents2 = 0xBFA38F, kProcessInput = 0xBFB27C, kHoldStep = 0xBF9799,
                   kSpeedStepBy = 0xBFB191, kSpeedStepRate = 0xBFB18C, kYSpeedStep = 0xBFB1E5,
                   kPhysicsCore = 0xBF858B, kChainA = 0xBF8658, kChainARate = 0xBF865B, kCoreA = 0xBF8667,
                   kChainAHalf = 0xBF8670, kBoxStep = 0xBF8711, kTimers = 0xBFA44A, kOutOfLevel = 0xBFA697,
                   kStateRequest = 0xBF876C, kGuard = 0xBFA9B3, kTrailStep = 0xBFC501, kTurn = 0xBF8CB0,
                   kVelocity = 0xBFB075, kStateTwo = 0xBFA02C, kPriorities = 0xBF92E5, kEmpty = 0xBF9276,
                   kExitWhenDark = 0xBF9288, kNumberedBox = 0xBBA4C8, kScan = 0xBBA58D, kNewTrail = 0xBCB872,
                   kAnimAdvance = 0xBE80E1, kSetAnimation = 0xBE80A4, kRideAnimation = 0xBE8092,
                   kAnimKeepState = 0xBE80D2, kWindow = 0xBDF7D0, kLivesShown = 0xB6A868, kLifeLost = 0x808131,
                   kSpawn = 0xB5802F, kSound = 0xBFFB09;

// Test cells: the carries of the two hit-event checks, the window test and
// the spawn; a speed the input step writes into the X and Y speeds (0:
// none) and a state it writes (0: none); the overlap scan's answer; what
// some callees found (the Y of the speed step by selector, the rate the
// rate step found, the X of the out-of-level test and of the state-2
// setter, the spawn's template, the speeds the input step found).
constexpr uint16_t kHitCarry = 0x1E80, kHitCarry2 = 0x1E82, kWindowCarry = 0x1E84, kSpawnCarry = 0x1E86,
                   kInputSpeed = 0x1E88, kInputState = 0x1E8A, kScanCarry = 0x1E8C, kScanSlot = 0x1E8E,
                   kSeenStepY = 0x1E90, kSeenRate = 0x1E92, kSeenOutX = 0x1E94, kSeenStateTwoX = 0x1E96,
                   kSeenTemplate = 0x1E98, kSeenInputXSpeed = 0x1E9A, kSeenInputYSpeed = 0x1E9C;

// The frame id the animation start stub leaves in the slot.
constexpr uint16_t kStartedPose = 0x0123;

// A stub that keeps a register in `cell` on entry, then logs as `address`
// from `spot` of the same bank.
inline std::string keep_stub(uint32_t address, uint16_t spot, bool far, const std::string& store,
                             const std::string& extra = "") {
  return "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\n" + store + "\nJMP $" + hex4(spot) +
         "\n" + states_fixture::stub((address & 0xFF0000) | spot, far, extra, static_cast<uint16_t>(address));
}

// A stub that keeps X (and Y with `keep_y`) for its caller: a wrapper
// around a near logging stub, after `store`.
inline std::string x_kept_stub(uint32_t address, uint16_t spot, bool far, bool keep_y = false,
                               const std::string& store = "") {
  const std::string push = keep_y ? "PHX; PHY" : "PHX", pull = keep_y ? "PLY; PLX" : "PLX";
  return "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\n" + (store.empty() ? "" : store + "\n") +
         push + "; JSR $" + hex4(spot) + "; " + pull + (far ? "; RTL\n" : "; RTS\n") +
         states_fixture::stub((address & 0xFF0000) | spot, false, "", static_cast<uint16_t>(address));
}

// The trail positioning step `CODE_BFC501` (JSR) as a stub: it runs
// `extra`, then "returns with X = dp $82"; A, Y and the carry spoiled, and
// DP $76, which the step writes ("dp $76 := $1815,Y − Sprite_XPos"), left
// spoiled (chain_scratch() holds it for the runs from the pattern).
inline std::string trail_step_stub(uint32_t address, const std::string& extra) {
  return qel_test::stub_source({.at = address,
                                .near = true,
                                .logs = states_fixture::kLogged,
                                .work = extra + "\n LDX $82",
                                .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
                                .scratch = {0x76}},
                               states_fixture::kPlaces);
}

// Every callee as a stub. Callees that lie closer together than a stub's
// length get jumps to their stubs elsewhere in the bank. `exit_model`, when
// given, is the code of the exit after the fade in place of its logging
// stub.
inline std::string callee_stubs(const std::string& exit_model = "") {
  using states_fixture::stub;
  std::string s = stub(kHitEvents, false, carry_from(kHitCarry)) + stub(kHitEvents2, false, carry_from(kHitCarry2));
  s += stub(kProcessInput, false,
            "PHA; LDX $82; LDA $0E89,X; STA $" + hex4(kSeenInputXSpeed) + "; LDA $0EF1,X; STA $" +
                hex4(kSeenInputYSpeed) + "; LDA $" + hex4(kInputSpeed) +
                "; BEQ input_kept; STA $0E89,X; STA $0EF1,X\ninput_kept: PLA\n" + state_from(kInputState) +
                states_fixture::kInputStepEnd);
  for (const uint32_t near : {kHoldStep, kYSpeedStep, kBoxStep, kTimers, kStateRequest, kGuard}) s += stub(near, false);
  s += trail_step_stub(kTrailStep, "LDA $1917; ORA #$0010; STA $1917");
  s += stub(kTurn, false, "LDA $1917; ORA #$0040; STA $1917");
  // The velocity step as a model of its pixel part: each speed's high byte,
  // sign-extended, added to the position word; X = DP $82 on return.
  s += stub(kVelocity, false, qel_test::kWholePixelsWork);
  s += keep_stub(kOutOfLevel, 0xF300, false, "STX $" + hex4(kSeenOutX));
  s += "org $BF:A02C\nSTX $" + hex4(kSeenStateTwoX) + "\nJMP $F340\n" +
       state_two_stub(spot_of(kStateTwo, 0xF340), static_cast<uint16_t>(kStateTwo));
  s += jump_stub(kPriorities, 0xF000, false, "LDX $82");
  s += jump_stub(kEmpty, 0xF040, false);
  s += exit_model.empty() ? jump_stub(kExitWhenDark, 0xF080, false)
                          : "org $BF:9288\nJMP $F080\norg $BF:F080\n" + exit_model + "\n";
  // The speed steps, the physics entries.
  s += keep_stub(kSpeedStepBy, 0xF100, true, "STY $" + hex4(kSeenStepY));
  s += jump_stub(kSpeedStepRate, 0xF140, true, "PHA; LDX $82; LDA $11D5,X; STA $" + hex4(kSeenRate) + "; PLA");
  s += chain_stub(kPhysicsCore);
  uint16_t spot = 0xF180;
  for (const uint32_t a : {kChainA, kChainARate, kCoreA, kChainAHalf}) {
    s += jump_to(a, spot) + terrain_a_chain_stub(spot_of(a, spot), "", static_cast<uint16_t>(a));
    spot = static_cast<uint16_t>(spot + 0x60);
  }
  // The hitboxes and the scan.
  s += hitbox_stub(kNumberedBox);
  s += stub(kScan, true, "LDA $" + hex4(kScanSlot) + "; STA $88; LDA $" + hex4(kScanCarry) + "; LSR A");
  s += trail_reset_stub(kNewTrail);
  // The animation entries: the start records the requested animation and
  // leaves a frame id; the starts and the step return as they do
  // (states_fixture::anim_start_stub, anim_keep_state_stub,
  // anim_advance_stub).
  s += jump_to(kRideAnimation, 0xE000) + anim_start_stub(spot_of(kRideAnimation, 0xE000), "", static_cast<uint16_t>(kRideAnimation));
  s += jump_to(kSetAnimation, 0xE100) +
       anim_start_stub(spot_of(kSetAnimation, 0xE100),
                       "PHA; LDY $84; STA $16AD,Y; LDX $82; LDA #$" + hex4(kStartedPose) + "; STA $0D11,X; PLA",
                       static_cast<uint16_t>(kSetAnimation));
  s += jump_to(kAnimKeepState, 0xE200) +
       anim_keep_state_stub(spot_of(kAnimKeepState, 0xE200), "", static_cast<uint16_t>(kAnimKeepState));
  s += jump_to(kAnimAdvance, 0xE300) + anim_advance_stub(spot_of(kAnimAdvance, 0xE300), "", static_cast<uint16_t>(kAnimAdvance));
  s += camera_window_source(carry_from(kWindowCarry));
  s += x_kept_stub(kLivesShown, 0xE000, true);
  s += stub(kLifeLost, true);
  s += keep_stub(kSpawn, 0xE000, true, "STY $" + hex4(kSeenTemplate), carry_from(kSpawnCarry));
  s += sound_stub(kSound, true);
  return s;
}

// The cells as a frame starts: no hit events, inside the window, no input
// writes, no overlap, nothing seen yet.
inline void clear_cells() {
  for (const uint16_t c : {kHitCarry, kHitCarry2, kWindowCarry, kSpawnCarry, kInputSpeed, kInputState, kScanCarry,
                           kScanSlot}) {
    set16(c, 0);
  }
  for (const uint16_t c : {kSeenStepY, kSeenRate, kSeenOutX, kSeenStateTwoX, kSeenTemplate, kSeenInputXSpeed,
                           kSeenInputYSpeed}) {
    set16(c, 0xEEEE);
  }
}

// What the stubs' work writes for the character in `slot` (a stub's work
// is its callee's result): the test cells, the input step's result word,
// speeds and state, the trail step's and turn's bits of $1917, the velocity model's
// position, the scan's DP $88, the animation start's requested animation
// and frame id; then `more`.
inline std::vector<qel_test::Cells> with_stub_results(uint16_t slot, std::vector<qel_test::Cells> more) {
  more.push_back(qel_test::wram_cells(kHitCarry, kSeenInputYSpeed + 2 - kHitCarry));
  more.push_back(qel_test::wram_cells(wram::Player_InputResult));
  more.push_back(qel_test::wram_cells(wram::Player_SelectLatchWord));
  more.push_back(qel_test::dp_cells(0x88));
  more.push_back(qel_test::wram_cells(wram::Player_RequestedAnimation + slot - 2));
  for (const uint16_t base : {wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_State, wram::Sprite_XPos,
                              wram::Sprite_YPos, wram::Sprite_Pose}) {
    more.push_back(qel_test::field_cells(base, slot));
  }
  return more;
}

// A test of these handlers with every callee stubbed.
class BoundTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    stubs = callee_stubs();
    // The physics core's and the trail reset's direct-page scratch.
    stub_scratch = chain_scratch();
    for (const qel_test::Cells& c : trail_reset_scratch()) stub_scratch.push_back(c);
  }

  // As a frame starts: the cells cleared (clear_cells), the character in
  // `slot` the current player.
  static void start_frame(uint16_t slot) {
    clear_cells();
    select_player(slot);
  }

  // Frame deadlines every `step` cycles up to `span` after the entry, each
  // ending as the whole interpreted run; the places the cuts yielded at.
  std::set<uint32_t> yields_when_cut_densely(uint32_t entry, const std::function<void(CpuState&)>& start,
                                             uint8_t kind, uint64_t span, uint64_t step = 4) {
    place_all(h);
    h.on_start(start);
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o <= span; o += step) offsets.push_back(o);
    std::set<uint32_t> places;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind})) {
      places.insert(y & 0xFFFFFF);
    }
    return places;
  }

  // Each row's frame, `frame(st, slot, row.f)` run from `row.entry`, for the
  // character in slot 2 and in slot 4: the calls `row.calls` in that order,
  // each made for that character; `check(row, slot, outcome, log)` then
  // checks what else the row states.
  template <typename Rows, typename Frame, typename Check>
  void expect_frames_for_both_characters(const Rows& rows, void (*frame)(CpuState&, uint16_t, const Frame&),
                                         const Check& check) {
    for (const uint16_t slot : {2, 4}) {
      for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
        const MachineOutcome o = run(r.entry, [slot, &r, frame](CpuState& st) { frame(st, slot, r.f); });
        const std::vector<Call> log = calls(o);
        ASSERT_EQ(ids(log), r.calls);
        for (const Call& c : log) {
          EXPECT_EQ(c.slot, slot);
          EXPECT_EQ(c.char_index, slot - 2);
        }
        check(r, slot, o, log);
      }
    }
  }
  // The same, and each row's frame once more from the pattern, where only
  // what `declared(row, slot)` names may change.
  template <typename Rows, typename Frame, typename Check, typename Declared>
  void expect_frames_for_both_characters(const Rows& rows, void (*frame)(CpuState&, uint16_t, const Frame&),
                                         const Check& check, const Declared& declared) {
    expect_frames_for_both_characters(rows, frame, check);
    for (const uint16_t slot : {2, 4}) {
      for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.what << " slot " << slot << " from the pattern");
        run_declared(r.entry, [slot, &r, frame](CpuState& st) { frame(st, slot, r.f); }, declared(r, slot));
      }
    }
  }
};

}  // namespace bound_states_fixture
