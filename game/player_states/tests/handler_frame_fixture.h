// Shared pieces of the player state handler tests: the call-logging stubs
// and runs of the player-state tests, and stubs for every callee of the
// handlers and helpers here. Each stub logs its call (its id, the A it got,
// DP $82 and $84; the speed step, which takes the slot in Y, Y in place of
// DP $82); some hand back a carry from a test cell or record what the
// caller left in the machine when the call came.
#pragma once

#include <string>

#include "game/player_main/tests/states_fixture.h"
#include "game/tests/callee_stubs.h"

namespace handler_frame_fixture {

using namespace states_fixture;

// The callees by guest address.
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kChain = 0xBF8584, kChainFromSpeed = 0xBF8587,
                   kPhysicsCore = 0xBF858B, kStateRequest = 0xBF876C, kGroundSpeed = 0xBFA575,
                   kPushOut = 0xBFA4DA, kActorContact = 0xBFA712, kLedgeProbe = 0xBFAC45, kRideFallCheck = 0xBF8948,
                   kGravity = 0xBFAF38, kSpeedStep = 0xBFB191, kSound = 0xBFFB2B, kAnimAdvance = 0xBE80E1,
                   kSetAnimation = 0xBE80A4, kRideAnimation = 0xBE8092, kNumberedHitbox = 0xBBA4C8,
                   kPoseHitbox = 0xBBA4D5, kOverlapScan = 0xBBA58D, kSpawn = 0xB5802F, kLevelExit = 0xB88383,
                   kActivePlayerSlot = 0x809B9C;

// Test cells: the carries the hit events and the ledge probe hand back, a
// speed the input step writes into all three speeds (0: none), the speeds
// the physics entry found, the overlap scan's answer (carry and slot) and
// the box bottom it found, the template Y the spawn got.
constexpr uint16_t kHitCarry = 0x1E80, kLedgeCarry = 0x1E82, kInputSpeed = 0x1E84, kSeenXSpeed = 0x1E86,
                   kSeenTargetSpeed = 0x1E88, kSeenYSpeed = 0x1E8A, kScanCarry = 0x1E8C, kScanSlot = 0x1E8E,
                   kSeenBottom = 0x1E90, kSeenExtraSpeed = 0x1E92, kSeenTemplate = 0x1E94;

// The speeds of the slot in DP $82 as a physics entry finds them.
inline std::string record_speeds() {
  return "PHA; LDX $82; LDA $0E89,X; STA $" + hex4(kSeenXSpeed) + "; LDA $0F25,X; STA $" + hex4(kSeenTargetSpeed) +
         "; LDA $0EF1,X; STA $" + hex4(kSeenYSpeed) + "; LDA $123D,X; STA $" + hex4(kSeenExtraSpeed) + "; PLA";
}

// The speed step `CODE_BFB191` (JSL) as a stub (qel_test::kSpeedStepReturn,
// the carry spoiled). It logs the Y it got in the slot's place of the log
// (A, Y, DP $84), so that a caller that hands it another slot than DP $82
// shows in the log.
inline const std::vector<qel_test::Logged> kLoggedWithY = {qel_test::kLogA, qel_test::kLogY,
                                                           qel_test::log_dp(0x84)};
inline std::string speed_step_stub(uint32_t address) {
  return qel_test::stub_source(
      {.at = address, .logs = kLoggedWithY, .work = qel_test::kSpeedStepReturn, .spoils = qel_test::kSetCarry},
      kPlaces);
}

// Every callee as a stub. The physics entries lie three and four bytes
// apart, so each is a jump to its logging stub elsewhere in the bank; they
// return as the chain's core does (states_fixture::chain_stub). The
// animation start writes the requested animation, as the real one does.
inline std::string handler_stubs() {
  std::string s = stub(kHitEvents, false, carry_from(kHitCarry)) +
                  stub(kProcessInput, false,
                       "PHA; LDA $" + hex4(kInputSpeed) +
                           "; BEQ input_kept; LDX $82; STA $0E89,X; STA $0F25,X; STA $0EF1,X\ninput_kept: PLA" + kInputStepEnd) +
                  "org $BF:8584\nJMP $E000\norg $BF:8587\nJMP $E100\norg $BF:858B\nJMP $E200\n" +
                  chain_stub(0xBFE000, record_speeds(), static_cast<uint16_t>(kChain)) +
                  chain_stub(0xBFE100, record_speeds(), static_cast<uint16_t>(kChainFromSpeed)) +
                  chain_stub(0xBFE200, record_speeds(), static_cast<uint16_t>(kPhysicsCore));
  for (const uint32_t near : {kStateRequest, kGroundSpeed, kPushOut, kActorContact, kRideFallCheck})
    s += stub(near, false);
  s += sound_stub(kSound, false);
  s += gravity_stub(kGravity);
  s += stub(kLedgeProbe, true, carry_from(kLedgeCarry));
  s += stub(kLevelExit, true);
  s += speed_step_stub(kSpeedStep);
  // The animation entries lie close together too.
  s += "org $BE:8092\nJMP $E000\norg $BE:80A4\nJMP $E100\norg $BE:80E1\nJMP $E200\n";
  s += anim_start_stub(0xBEE000, "", static_cast<uint16_t>(kRideAnimation));
  s += anim_advance_stub(0xBEE200, "", static_cast<uint16_t>(kAnimAdvance));
  s += "org $B5:802F\nSTY $" + hex4(kSeenTemplate) + "\nJMP $E000\n";
  s += stub(0xB5E000, true, "", static_cast<uint16_t>(kSpawn));
  // The two hitbox entries lie 13 bytes apart: jumps to their stubs.
  s += "org $BB:A4C8\nJMP $E000\norg $BB:A4D5\nJMP $E100\n";
  s += hitbox_stub(0xBBE000, "", static_cast<uint16_t>(kNumberedHitbox));
  s += anim_start_stub(0xBEE100, "PHA; LDY $84; STA $16AD,Y; PLA", static_cast<uint16_t>(kSetAnimation));
  s += hitbox_stub(0xBBE100, "PHA; LDA #$0140; STA $AC; PLA", static_cast<uint16_t>(kPoseHitbox));
  s += stub(kOverlapScan, true,
            "LDA $AC; STA $" + hex4(kSeenBottom) + "; LDA $" + hex4(kScanSlot) + "; STA $88; LDA $" + hex4(kScanCarry) +
                "; LSR A");
  s += stub(kActivePlayerSlot, true, qel_test::kActivePlayerSlotWork);
  return s;
}

// The player in `slot` (its character index slot - 2) as the actor loop
// leaves it, with a hit event posted or not and a probe answer.
struct Player {
  uint16_t slot = 2;
  bool hit = false, ledge = false;
  uint16_t input_speed = 0;
};

inline void enter(const Player& p) {
  set16(wram::Sprite_CurrentSlot, p.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(p.slot - 2));
  set16(kHitCarry, p.hit ? 1 : 0);
  set16(kLedgeCarry, p.ledge ? 1 : 0);
  set16(kInputSpeed, p.input_speed);
  for (const uint16_t cell : {kSeenXSpeed, kSeenTargetSpeed, kSeenYSpeed, kSeenExtraSpeed}) set16(cell, 0xEEEE);
}

// The registers of a state handler's entry (X = A = state x 2, Y = slot).
inline void handler_registers(CpuState& st, uint16_t slot, uint16_t state) {
  st.a = st.x = static_cast<uint16_t>(state << 1);
  st.y = slot;
}

// What the stubs' work writes (a stub's work is its callee's result): the
// input step's result word and speeds, the requested animation the animation start
// records, the pose hitbox's bottom DP $AC, the scan's DP $88, and the
// test cells the physics, scan and spawn stubs record in.
inline std::vector<qel_test::Cells> stub_results(uint16_t slot) {
  std::vector<qel_test::Cells> cells = {qel_test::wram_cells(wram::Player_InputResult),
                                        qel_test::wram_cells(wram::Player_RequestedAnimation + slot - 2),
                                        qel_test::dp_cells(0xAC), qel_test::dp_cells(0x88),
                                        qel_test::wram_cells(kSeenXSpeed, kSeenTemplate + 2 - kSeenXSpeed)};
  for (const uint16_t base : {wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed}) {
    cells.push_back(qel_test::field_cells(base, slot));
  }
  return cells;
}
// Declared changes: the stubs' writes for `slot`, then `more`.
inline qel_test::DeclaredChanges with_stub_results(uint16_t slot, std::vector<qel_test::Cells> more,
                                                   std::vector<qel_test::Cells> scratch = {}) {
  std::vector<qel_test::Cells> results = stub_results(slot);
  results.insert(results.end(), more.begin(), more.end());
  return {.results = results, .scratch = scratch};
}

// A test with every callee stubbed; each test names its listings and rows.
class FrameTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    stubs = handler_stubs();
    stub_scratch = chain_scratch();
  }
};

}  // namespace handler_frame_fixture
