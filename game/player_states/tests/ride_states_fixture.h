// Shared pieces of the tests of the effect-spawning, ground-probe, hidden,
// terrain-A input, velocity-only, riding, minecart and target-point states:
// a logging stub for every callee (its id, the A it got, DP $82 and $84),
// the carries the checks and probes hand back from test cells, physics
// entries that record the speeds they find, write the camera offset and
// give X back as the slot, and a sweep of frame deadlines that collects
// where the bodies yielded.
#pragma once

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "game/player_states/tests/moves_fixture.h"

namespace ride_states_fixture {

using namespace states_fixture;
using moves_fixture::dispatch_registers;
using moves_fixture::jump_stub;
using moves_fixture::select_player;
using moves_fixture::tags_of;

// The callees by guest address.
constexpr uint32_t kHitEvents = 0xBFA0F7, kSecondHit = 0xBFA38F, kProcessInput = 0xBFB27C, kChain = 0xBF8584,
                   kCoreB = 0xBF858B, kChainA = 0xBF8658, kCoreA = 0xBF8667, kProbe = 0xBFA51B,
                   kHitboxWords = 0xBF8711, kStateRequest = 0xBF876C, kContactWords = 0xBF881C,
                   kFallAnim = 0xBF8948, kBuddyContact = 0xBF90B3, kActorContact = 0xBFA712, kGravity = 0xBFAF38,
                   kLightGravity = 0xBFAF69, kMove = 0xBFB075, kRateStep = 0xBFB18C, kVerticalStep = 0xBFB1E5,
                   kTargetStep = 0xBFB21F, kTerrainB = 0xBFFB7F, kSetAnimation = 0xBE80A4,
                   kRideAnimation = 0xBE8092, kAnimAdvance = 0xBE80E1, kNumberedHitbox = 0xBBA4C8,
                   kOverlapScan = 0xBBA58D, kSpawn = 0xB5801C, kTrailReset = 0xBCB872;

// Test cells: the carries of the two hit-event checks and of the terrain
// probe; a state the input step writes (0: none); the overlap scan's answer
// (carry, slot); what the physics entries found (Y and X speed, the
// ridden buddy's pose) and what the input step found (the pose, the contact
// flags); the template Y the spawn got and the carry it hands back (set: no
// free slot, nothing spawned).
constexpr uint16_t kHitCarry = 0x1E80, kSecondHitCarry = 0x1E82, kProbeCarry = 0x1E84, kInputState = 0x1E86,
                   kScanCarry = 0x1E88, kScanSlot = 0x1E8A, kSeenYSpeed = 0x1E8C, kSeenXSpeed = 0x1E8E,
                   kSeenPose = 0x1E90, kSeenContact = 0x1E92, kSeenTemplate = 0x1E94, kSpawnCarry = 0x1E96;

// What the entries of the common physics chain write into the camera
// offset (the terrain-A chain has "no camera look-ahead").
constexpr uint16_t kCoreCameraOffset = 0x1234;

inline std::string physics_extra(bool look_ahead) {
  return "PHA; LDX $82; LDA $0EF1,X; STA $" + hex4(kSeenYSpeed) + "; LDA $0E89,X; STA $" + hex4(kSeenXSpeed) +
         (look_ahead ? "; LDA #$" + hex4(kCoreCameraOffset) + "; STA $1A69" : std::string()) + "; PLA; LDX $82";
}

// Every callee as a stub. Entries closer together than a stub's length are
// jumps to their stubs elsewhere in the bank. The animation start writes
// the requested animation as the real one does; the input step records the
// pose and contact flags it finds and may change the state.
inline std::string ride_stubs() {
  std::string s = stub(kHitEvents, false, carry_from(kHitCarry)) + stub(kSecondHit, false, carry_from(kSecondHitCarry)) +
                  stub(kProcessInput, false,
                       "PHA; LDX $82; LDA $0D11,X; STA $" + hex4(kSeenPose) + "; LDA $12A5,X; STA $" +
                           hex4(kSeenContact) + "; PLA\n" + state_from(kInputState) + kInputStepEnd) +
                  stub(kProbe, false, carry_from(kProbeCarry));
  uint16_t spot = 0xE000;
  // The common chain's entries return as its core does (chain_stub); the
  // terrain-A chain's "returns no result".
  for (const uint32_t far : {kChain, kCoreB}) {
    s += jump_to(far, spot) + chain_stub(spot_of(far, spot), physics_extra(true), static_cast<uint16_t>(far));
    spot = static_cast<uint16_t>(spot + 0x100);
  }
  for (const uint32_t far : {kChainA, kCoreA}) {
    s += jump_to(far, spot) +
         terrain_a_chain_stub(spot_of(far, spot), physics_extra(false), static_cast<uint16_t>(far));
    spot = static_cast<uint16_t>(spot + 0x100);
  }
  s += hitbox_rect_stub(kHitboxWords);
  for (const uint32_t near : {kStateRequest, kContactWords, kFallAnim, kBuddyContact, kActorContact,
                              kMove, kVerticalStep, kTargetStep, kTerrainB}) {
    s += stub(near, false);
  }
  // The two gravity steps lie 49 bytes apart.
  s += "org $BF:AF38\nJMP $E400\n" + gravity_stub(0xBFE400, "", static_cast<uint16_t>(kGravity)) + jump_to(kLightGravity, 0xE440) +
       slow_fall_stub(spot_of(kLightGravity, 0xE440), "", static_cast<uint16_t>(kLightGravity));
  s += stub(kRateStep, true);
  s += jump_to(kRideAnimation, 0xE000) +
       anim_start_stub(spot_of(kRideAnimation, 0xE000), "", static_cast<uint16_t>(kRideAnimation)) +
       jump_to(kSetAnimation, 0xE100) +
       anim_start_stub(spot_of(kSetAnimation, 0xE100), "PHA; LDY $84; STA $16AD,Y; PLA",
                       static_cast<uint16_t>(kSetAnimation)) +
       jump_to(kAnimAdvance, 0xE200) + anim_advance_stub(spot_of(kAnimAdvance, 0xE200), "", static_cast<uint16_t>(kAnimAdvance));
  s += hitbox_stub(kNumberedHitbox) +
       stub(kOverlapScan, true,
            "LDA $" + hex4(kScanSlot) + "; STA $88; LDA $" + hex4(kScanCarry) + "; LSR A");
  s += "org $B5:801C\nSTY $" + hex4(kSeenTemplate) + "\nJMP $E000\n" +
       stub(0xB5E000, true, carry_from(kSpawnCarry), static_cast<uint16_t>(kSpawn));
  s += trail_reset_stub(kTrailReset);
  return s;
}

// What the stubs' work writes for the character in `slot` (a stub's work
// is its callee's result): the test cells, the physics entries' camera
// offset, the input step's result word and state, the animation start's requested
// animation, the scan's DP $88; then `more`.
inline std::vector<qel_test::Cells> with_stub_results(uint16_t slot, std::vector<qel_test::Cells> more) {
  more.push_back(qel_test::wram_cells(kHitCarry, kSpawnCarry + 2 - kHitCarry));
  more.push_back(qel_test::wram_cells(wram::Player_InputResult));
  more.push_back(qel_test::wram_cells(wram::Camera_OffsetX));
  more.push_back(qel_test::field_cells(wram::Sprite_State, slot));
  more.push_back(qel_test::wram_cells(wram::Player_RequestedAnimation + slot - 2));
  more.push_back(qel_test::dp_cells(0x88));
  return more;
}

// The stubs' answers as a frame starts: no hit events, no probe answer,
// no input state, no overlap, a free slot for the spawn (a run from the
// pattern finds them set otherwise).
inline void clear_answers() {
  for (const uint16_t c : {kHitCarry, kSecondHitCarry, kProbeCarry, kInputState, kScanCarry, kScanSlot, kSpawnCarry}) {
    set16(c, 0);
  }
}

// The ids of `log`'s calls to `id`.
inline size_t count_of(const std::vector<Call>& log, uint32_t id) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [id](const Call& c) {
    return c.id == static_cast<uint16_t>(id);
  }));
}

// Frame deadlines every 24 master cycles from the entry (shorter than any
// stretch from a call's return to the next deadline point) until the cuts
// have yielded at every address of `wanted` or the whole run is passed:
// every cut ends as the whole run, its CPU cycles the whole run's or (a run
// through code whose bodies are charged less than the interpreter counts)
// `spared_cycles` fewer. Returns the addresses the cuts yielded at.
inline std::set<uint32_t> yields_of_sweep(DiffHarness& h, uint32_t entry, const std::function<void(CpuState&)>& start,
                                          const std::set<uint32_t>& wanted, uint8_t kind = kCallKindJsl,
                                          uint64_t spared_cycles = 0) {
  h.on_start(start);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
  EXPECT_TRUE(whole.finished);
  const uint64_t at0 = h.entry_clock(entry, kind);
  std::set<uint32_t> seen;
  for (uint64_t offset = 0; at0 + offset <= whole.master_clock; offset += 24) {
    const MachineOutcome cut =
        h.run(entry, {.way = qel_test::RunWay::Body, .call_kind = kind, .deadline = at0 + offset});
    EXPECT_TRUE(cut.finished);
    EXPECT_TRUE(cut.cycles == whole.cycles || cut.cycles + spared_cycles == whole.cycles)
        << "deadline entry+" << offset;
    MachineOutcome expected = whole;
    expected.cycles = cut.cycles;
    EXPECT_EQ(qel_test::outcome_diff(expected, cut), "") << "deadline entry+" << offset;
    if (!cut.yields.empty()) seen.insert(cut.yields.front() & 0xFFFFFF);
    if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end())) break;
  }
  return seen;
}

// A test with every callee stubbed; each test names its listings and rows.
class RideTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    stubs = ride_stubs();
    // The physics core's and the trail reset's direct-page scratch.
    stub_scratch = chain_scratch();
    for (const qel_test::Cells& c : trail_reset_scratch()) stub_scratch.push_back(c);
    // The hitbox rectangle's and the slow fall's stubs leave their
    // direct-page words spoiled: scratch a run from the pattern allows.
    for (const uint8_t d : kHitboxRectScratch) h.note_stub_scratch(d);
    h.note_stub_scratch(kSlowFallScratch);
  }

  // The deadline sweep on this test's image: every address of `given` is
  // among the yields.
  void expect_yields_at(uint32_t entry, const std::function<void(CpuState&)>& start,
                        std::initializer_list<uint32_t> given, uint8_t kind = kCallKindJsl) {
    place_all(h);
    const std::set<uint32_t> seen = yields_of_sweep(h, entry, start, given, kind);
    for (const uint32_t a : given) EXPECT_TRUE(seen.count(a)) << std::hex << "no yield at " << a;
  }
};

}  // namespace ride_states_fixture
