// The game's registration record and its frame runner.
//
// The game never returns to a main loop of its own: after its reset path it
// enables the NMI and idles, and does all per-frame work in the NMI handler.
// One frame therefore means: give the guest CPU a master-clock budget of one
// video frame, start it at the NMI handler when the NMI is enabled (else where
// it stopped), let the scheduler run it until it is quiescent or the budget is
// spent, and remember where it stopped.
#include "host/qel1_game.h"

#include "game/routines.h"
#include "host/env_switch.h"
#include "host/frame_composer.h"
#include "host/margin_proxy.h"
#include "host/prefetch_guard.h"
#include "host/save_extra.h"
#include "host/video_host_state.h"
#include "host/ws_hooks.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/cpu_memory.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/cart.h"
#include "runtime/vexa.h"
#include "host/tassa.h"

const RtlGameInfo kQel1GameInfo = {
    "qel1", Qel1Initialize, Qel1RunOneFrame, Qel1DrawPpuFrame, "qel1s", Qel1SaveExtra, Qel1LoadExtra, Qel1OnStateLoaded,
};

namespace {

// Render flags of the host target: widened drawing, sprite limits that grow
// with the margins.
constexpr uint32_t kHostRenderFlags = kPpuRenderWidened | kPpuRenderSpriteLimitsGrow;

// Hook sites in the camera initialisation routines $80:9E32 and $80:C501.
constexpr uint32_t kBackstepSite1 = 0x809EC4;
constexpr uint32_t kColumnCountSite1 = 0x809ED6;
constexpr uint32_t kBackstepSite2 = 0x80C56E;
constexpr uint32_t kColumnCountSite2 = 0x80C57D;

constexpr Qel1FrameRunnerState kRunnerStart = {0, 0, kQel1ResetEntry, 1};
Qel1FrameRunnerState s_runner = kRunnerStart;

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Pushes one byte the way the CPU does during an interrupt: at S, then S - 1.
void push8(uint8_t value) {
  cpu_write8(&g_cpu, 0, g_cpu.s, value);
  g_cpu.s = static_cast<uint16_t>(g_cpu.s - 1);
}

// Enters the NMI: flag it for $4210, push the interrupt frame (bank only in
// native mode, then PC high, PC low, P). No flag changes.
void inject_nmi(uint32_t resume_pc) {
  g_vexa->timing.nmi_flag = 1;
  cpu_mirrors_to_p(&g_cpu);
  if (!g_cpu.flag_e) push8(static_cast<uint8_t>(resume_pc >> 16));
  push8(static_cast<uint8_t>(resume_pc >> 8));
  push8(static_cast<uint8_t>(resume_pc));
  push8(g_cpu.p);
}

}  // namespace

const RtlGameInfo* Qel1GameInfo() { return &kQel1GameInfo; }

// Besides the four interpreter hooks: the variant's extended-bank mapping
// (below), and the program's dispatch table when none is installed yet, so that
// a console started through the game's record alone (tools, tests) runs the
// recompiled bodies the program runs; a table installed before is kept.
void Qel1Initialize(VexaSystem* system) {
  // The variant's mod image is 6 MiB (8 MiB once mirrored): its extension
  // lies at banks $40-$5F, which then read the image itself instead of
  // mirroring banks $C0-$FD. The main program keeps the flag cartridge loads
  // clear.
  if (Qel1TassaIsVariant() && system != nullptr && system->cart != nullptr) {
    Cart* cart = system->cart;
    cart->extended_bank = cart->type == kCartHiRom && cart->rom_size > kQel1CleanRomSize ? 1 : 0;
  }
  const RecompDispatchView view = recomp_dispatch_view();
  if (view.entries == nullptr || view.count == 0) Qel1TassaInstallGameCode();
  interp_bridge_set_pre_opcode_hook(kBackstepSite1, Qel1InterpreterInitialBackstep);
  interp_bridge_set_pre_opcode_hook(kColumnCountSite1, Qel1InterpreterInitialColumnCount);
  interp_bridge_set_pre_opcode_hook(kBackstepSite2, Qel1InterpreterInitialBackstep);
  interp_bridge_set_pre_opcode_hook(kColumnCountSite2, Qel1InterpreterInitialColumnCount);
}

uint64_t Qel1SettleFrameDeadline(uint64_t deadline, uint64_t clock) {
  if (deadline == 0) deadline = add_saturating(clock, kMasterCyclesPerFrame);
  if (deadline <= clock) {
    // Skip the whole frames the guest overran in one step: a corrupt or
    // imported state may put the clock very far past the deadline.
    const uint64_t frames = (clock - deadline) / kMasterCyclesPerFrame + 1;
    const uint64_t room = UINT64_MAX - deadline;
    deadline = frames <= room / kMasterCyclesPerFrame ? deadline + frames * kMasterCyclesPerFrame : UINT64_MAX;
  }
  return deadline;
}

void Qel1RunOneFrame() {
  // What a frame abandoned by the watchdog's non-local return left open: a
  // proxy bracket or speculative run, and a wide row build that shifted the
  // camera. Closing them here, before anything else, keeps the next frame
  // from running on that half state.
  Qel1MarginProxyRecoverAbandoned();
  Qel1VideoFinishFrameRowBuild();
  Qel1VideoObserveActorPool(g_ram);

  s_runner.deadline = Qel1SettleFrameDeadline(s_runner.deadline, g_cpu.master_clock);
  interp_bridge_set_master_deadline(s_runner.deadline);

  uint32_t start = s_runner.resume_pc;
  if (!s_runner.started) {
    cpu_state_init(&g_cpu, g_ram);
    s_runner.started = 1;
  } else if (g_vexa != nullptr && g_vexa->timing.nmi_enable == 1 && !interp_bridge_cpu_stopped()) {
    // A CPU stopped by STP takes no NMI: nothing is pushed, nothing runs.
    inject_nmi(s_runner.resume_pc);
    start = kQel1NmiEntry;
  }

  s_runner.last_result = static_cast<int32_t>(interp_bridge_run_until_quiescent(&g_cpu, start));
  // No frame ends with the camera shifted by an unfinished wide row build.
  Qel1VideoFinishFrameRowBuild();
  interp_bridge_set_master_deadline(0);
  s_runner.resume_pc = interp_bridge_lle_resume_pc();

  // A guest that went idle early: the beam catches up to the frame's end.
  if (g_cpu.master_clock < s_runner.deadline) {
    g_cpu.master_clock = s_runner.deadline;
    if (g_vexa != nullptr) vexa_sync_master_clock(g_vexa, s_runner.deadline);
  }
  s_runner.deadline = add_saturating(s_runner.deadline, kMasterCyclesPerFrame);
}

void RunOneFrameOfGame_Internal() { Qel1RunOneFrame(); }

void ResetSpritesFunc() {}

uint32_t Qel1ResumePc() { return s_runner.resume_pc; }
int32_t Qel1LastLleResult() { return s_runner.last_result; }

Qel1FrameRunnerState Qel1GetFrameRunnerState() { return s_runner; }
void Qel1SetFrameRunnerState(const Qel1FrameRunnerState& state) { s_runner = state; }

void Qel1BeginDrawing(void* pixels, uint32_t pitch) {
  if (g_ppu != nullptr) PpuBeginDrawing(g_ppu, pixels, pitch, kHostRenderFlags);
  WsShadowDebugSetProvenanceEnabled(qel1_env_on("QEL1_WS_PROVENANCE"));
}

void Qel1DebugSetLayerMask(uint32_t mask) { g_vexa_ppu_dbg_layer_mask = static_cast<uint8_t>(mask); }
uint8_t Qel1DebugLayerMask() { return g_vexa_ppu_dbg_layer_mask; }

void Qel1DebugSetProvenanceOverlay(int on) { WsShadowDebugSetProvenanceEnabled(on != 0); }
bool Qel1DebugProvenanceOverlay() { return WsShadowDebugProvenanceEnabled(); }

uint32_t Qel1InterpreterInitialBackstep(CpuState* cpu, uint32_t pc) {
  const uint16_t native = (pc & 0xFFFF) == (kBackstepSite1 & 0xFFFF) ? 256 : 264;
  const uint16_t wide = Qel1VideoInitialBackstep(cpu, native);
  if (wide != native) {
    // The hooked subtraction of the native value then leaves A reduced by wide.
    const uint16_t delta = static_cast<uint16_t>(native - wide);
    if (cpu->flag_m) {
      cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | ((cpu->a + delta) & 0x00FF));
    } else {
      cpu->a = static_cast<uint16_t>(cpu->a + delta);
    }
  }
  return 0;
}

uint32_t Qel1InterpreterInitialColumnCount(CpuState* cpu, uint32_t pc) {
  const uint16_t native = (pc & 0xFFFF) == (kColumnCountSite1 & 0xFFFF) ? 32 : 33;
  const uint16_t count = Qel1VideoInitialColumnCount(cpu, native);
  if (count == native) return 0;
  // Do what the 3-byte immediate load would have done with the new count,
  // then continue after it.
  if (cpu->flag_m) {
    cpu->a = static_cast<uint16_t>((cpu->a & 0xFF00) | (count & 0x00FF));
  } else {
    cpu->a = count;
  }
  cpu->flag_z = count == 0 ? 1 : 0;
  cpu->flag_n = (count >> 15) & 1;
  cpu->p = static_cast<uint8_t>((cpu->p & ~0x82) | (cpu->flag_n ? 0x80 : 0) | (cpu->flag_z ? 0x02 : 0));
  interp_bridge_pre_opcode_redirect((pc + 3) & 0xFFFFFF);
  return 0;
}

void qel1_host_reset_process_state_for_tests() {
  s_runner = kRunnerStart;
  ws_view_reset_process_state_for_tests();
  frame_composer_reset_process_state_for_tests();
  save_extra_reset_process_state_for_tests();
  g_qel1_placed_actors = Qel1PlacedActorState{};
  g_qel1_wide_row_build = Qel1WideRowBuildState{};
  ws_hooks_reset_process_state_for_tests();
  prefetch_guard_reset_process_state_for_tests();
  margin_proxy_reset_process_state_for_tests();
}
