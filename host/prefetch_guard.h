// Placed-actor prefetch guard. With the widened culling the placed-object
// scanner spawns a level's placed objects while they are still in the
// margins, earlier than on the console. The guard tracks, per actor slot,
// whether a placed actor was already inside the native (stock) window when it
// appeared; with QEL1_PREFETCH_PHASE_GUARD=1 the others run their per-frame
// routine inside a WRAM transaction that is rolled back afterwards, so that
// they are drawn in the margins but keep their initial state until they reach
// the native window. It also lets the kind-5 placement handler retry the
// children of a group once the widened window reaches them.
//
// The state lives in g_qel1_placed_actors (host/video_host_state.h) and is
// saved in the video snapshot.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

// Per-frame bookkeeping at the start of every frame, on the WRAM as the
// previous frame left it: scene context, baseline, freed slots.
void Qel1VideoObserveActorPool(const uint8_t* wram);
// 1 when the actor in Sprite_CurrentSlot (DP $82) may run normally, 0 when it
// should not yet.
int Qel1VideoShouldRunPlacedActor(CpuState* cpu);
// The actor loop's bracket around a slot's type routine: the begin returns 1
// when it took a WRAM snapshot (the actor runs inside a transaction); the end
// rolls the transaction back (reporting it with
// QEL1_PREFETCH_TRANSACTION_DEBUG=1).
int Qel1VideoBeginPlacedActorDispatch(CpuState* cpu);
void Qel1VideoEndPlacedActorDispatch(CpuState* cpu);
// At the entry of the kind-5 handler (Y = the group record, DP $A4 its index,
// DB its bank): 1 when it re-pointed the scanner at the group's children.
int Qel1VideoPrepareType5ChildRetry(CpuState* cpu);

// Most offsets the transaction report lists per slot.
constexpr int kQel1PrefetchReportOffsets = 128;
// Most children a kind-5 group may have for the retry.
constexpr int kQel1Type5MaxChildren = 256;

void prefetch_guard_reset_process_state_for_tests();
