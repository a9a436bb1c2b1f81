// Shared pieces of the tests of the exit walks, the arc move, the falls, the
// rope states, the ledge probes and the place beside the other character:
// the logging stubs and the body-against-interpreter runs of the player
// state tests, a terrain probe stub that answers from a small table and
// keeps X, and the set-up of the fields every state reads.
#pragma once

#include "game/player_main/tests/states_fixture.h"
#include "testsupport/log_rows.h"

namespace moves_fixture {

using states_fixture::at;
using states_fixture::Call;
using states_fixture::calls;
using states_fixture::carry_from;
using states_fixture::DiffHarness;
using states_fixture::hex4;
using states_fixture::ids;
using states_fixture::MachineOutcome;
using states_fixture::set16;
using states_fixture::set_field;
using states_fixture::state_from;
using states_fixture::StatesTest;
using states_fixture::stub;
using states_fixture::stub_spoiling;
// The animation, hitbox, slow-fall, immunity, trail and state entries'
// stubs, returning as their callees do.
using states_fixture::anim_advance_stub;
using states_fixture::anim_keep_state_stub;
using states_fixture::anim_start_stub;
using states_fixture::hitbox_rect_stub;
using states_fixture::hitbox_stub;
using states_fixture::immunity_start_stub;
using states_fixture::state_two_stub;
using states_fixture::trail_reset_scratch;
using states_fixture::trail_reset_stub;
using states_fixture::chain_scratch;
using states_fixture::chain_stub;
using states_fixture::kTerrainAChainScratch;
using states_fixture::terrain_a_chain_stub;
using states_fixture::short_chain_stub;
using states_fixture::camera_window_source;
using states_fixture::jump_to;
using states_fixture::slow_fall_stub;
using states_fixture::sound_stub;
using states_fixture::spot_of;
// The ids the stubs at these callees log, for comparison with a log's ids.
using qel_test::tags_of;

// The terrain probe's answers: the probe at X = kProbeXFirst answers
// kProbeFirst, any other X kProbeOther. Each call is logged (A = the probed
// X, and in the place of DP $84 the X the probe got); X is kept, Y spoiled and the data bank left at $81, as the probe
// leaves them.
constexpr uint16_t kProbeXFirst = 0x1E90, kProbeFirst = 0x1E92, kProbeOther = 0x1E94;
constexpr uint32_t kProbe = 0x818003;

inline std::string probe_stub() {
  return qel_test::stub_source(
      {.at = kProbe,
       .logs = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::kLogX},
       .work = "CMP $" + hex4(kProbeXFirst) + "; BEQ probe_first\nLDA $" + hex4(kProbeOther) +
               "; BRA probe_out\nprobe_first: LDA $" + hex4(kProbeFirst) + "\nprobe_out: LDY #$A5A5; PHK; PLB; RTL",
       .in_place = true},
      states_fixture::kPlaces);
}

using states_fixture::jump_stub;

// The exit after the fade as a model: an exit counted in `cell` when the
// low four bits of the brightness are 0.
inline std::string exit_model(uint16_t cell) {
  return "LDA $051A; AND #$000F; BNE dark_not; INC $" + hex4(cell) + "\ndark_not: RTS";
}

// A driver at $C0:2000 (entered by JSL) for the way to a level exit, frame
// after frame: the log emptied and the frame counted in `frames`, the
// fade-out a step on (a brightness with bit 15 set loses one, down to 0),
// then `handlers`, which go on at the label `next`; until the exit model
// has counted an exit in `exits` or `limit` frames have run. Then `after`.
inline std::string exit_frames(uint16_t frames, uint16_t exits, uint16_t limit, const std::string& handlers,
                               const std::string& after = "") {
  return "org $C0:2000\n"
         "frame: STZ $" + hex4(states_fixture::kLogIndex) + "; INC $" + hex4(frames) + "\n"
         "  LDA $051A; BPL no_fade; AND #$000F; BEQ no_fade; DEC $051A\n"
         "no_fade:\n" + handlers +
         "next: LDA $" + hex4(exits) + "; BNE left\n"
         "  LDA $" + hex4(frames) + "; CMP #$" + hex4(limit) + "; BNE frame\n"
         "left:\n" + after + "  RTL\n";
}

// The player slot and its character index (slot 2: 0, slot 4: 2).
inline void select_player(uint16_t slot) {
  set16(wram::Sprite_CurrentSlot, slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(slot - 2));
}

// A handler's entry as the state dispatch makes it: X = A = state x 2,
// Y = the slot.
inline void dispatch_registers(CpuState& st, uint16_t slot, uint16_t state) {
  st.a = st.x = static_cast<uint16_t>(state << 1);
  st.y = slot;
}

}  // namespace moves_fixture
