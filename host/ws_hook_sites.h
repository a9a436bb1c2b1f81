// Hook sites: the one form in which the recompiled game's routines call the
// widescreen hooks. A body passes its CpuState and the native value (the
// guest instruction's immediate operand or the register value it would use)
// and uses the result in its place:
//
//   b.adc_imm(qel1_site::ExpandCullSpan(st, 0x0100));     // ADC #$0100
//   st->a = qel1_site::SelectStreamX(st, st->a);          // the value in A (16-bit A)
//   qel1_site::BeginWideRowBuild(st, 0);                  // a procedure: nothing natively
//   if (qel1_site::AdvanceWideRowBuild(st) == 1) goto build;  // 0 natively
//
// Built with the compile definition QEL1_NO_WS_HOOKS (the variant program),
// every site is the plain native value: value sites return their native
// argument, procedure sites do nothing, and the hook functions are not
// referenced at all. The two forms live in differently named inline
// namespaces, so translation units built either way can share one program.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

#if !defined(QEL1_NO_WS_HOOKS)
#include "host/margin_proxy.h"
#include "host/prefetch_guard.h"
#include "host/ws_hooks.h"
#endif

namespace qel1_site {

#if defined(QEL1_NO_WS_HOOKS)
inline namespace native_values {

inline constexpr bool kWidescreenHooks = false;

// Culling and sprite table.
inline uint16_t ExpandCullLeft(CpuState*, uint16_t a) { return a; }
inline uint16_t ExpandCullSpan(CpuState*, uint16_t a) { return a; }
inline uint16_t ObjectScannerCullLeft(CpuState*, uint16_t a) { return a; }
inline uint16_t ObjectScannerCullSpan(CpuState*, uint16_t a) { return a; }
inline uint16_t BiasCullX(CpuState*, uint16_t a) { return a; }
inline uint16_t PromoteOamXHigh(CpuState*, uint16_t a) { return a; }
inline uint16_t PromoteOamSizeMask(CpuState*, uint16_t m, uint16_t) { return m; }
inline uint16_t MergeOamSizeAndXHigh(CpuState*, uint16_t w, uint16_t m, uint16_t) {
  return static_cast<uint16_t>(w | m);
}
// Streaming.
inline uint16_t InitialBackstep(CpuState*, uint16_t native) { return native; }
inline uint16_t InitialColumnCount(CpuState*, uint16_t native) { return native; }
inline uint16_t SelectStreamX(CpuState*, uint16_t selected) { return selected; }
inline void BeginWideRowBuild(CpuState*, uint16_t) {}
inline uint16_t AdvanceWideRowBuild(CpuState*) { return 0; }
// Placed actors.
inline int BeginPlacedActorDispatch(CpuState*) { return 0; }
inline void EndPlacedActorDispatch(CpuState*) {}
inline int PrepareType5ChildRetry(CpuState*) { return 0; }
// Margin proxies around the sprite-layer drawer.
inline void MarginProxyBeginRender(CpuState*) {}
inline uint32_t MarginProxyEndRender(CpuState*, uint32_t value) { return value; }

}  // namespace native_values
#else
inline namespace widescreen_hooks {

inline constexpr bool kWidescreenHooks = true;

inline uint16_t ExpandCullLeft(CpuState*, uint16_t a) { return Qel1VideoExpandCullLeft(a); }
inline uint16_t ExpandCullSpan(CpuState*, uint16_t a) { return Qel1VideoExpandCullSpan(a); }
inline uint16_t ObjectScannerCullLeft(CpuState*, uint16_t a) { return Qel1VideoObjectScannerCullLeft(a); }
inline uint16_t ObjectScannerCullSpan(CpuState*, uint16_t a) { return Qel1VideoObjectScannerCullSpan(a); }
inline uint16_t BiasCullX(CpuState*, uint16_t a) { return Qel1VideoBiasCullX(a); }
inline uint16_t PromoteOamXHigh(CpuState*, uint16_t a) { return Qel1VideoPromoteOamXHigh(a); }
inline uint16_t PromoteOamSizeMask(CpuState*, uint16_t m, uint16_t x) { return Qel1VideoPromoteOamSizeMask(m, x); }
inline uint16_t MergeOamSizeAndXHigh(CpuState*, uint16_t w, uint16_t m, uint16_t x) {
  return Qel1VideoMergeOamSizeAndXHigh(w, m, x);
}
inline uint16_t InitialBackstep(CpuState* st, uint16_t native) { return Qel1VideoInitialBackstep(st, native); }
inline uint16_t InitialColumnCount(CpuState* st, uint16_t native) { return Qel1VideoInitialColumnCount(st, native); }
inline uint16_t SelectStreamX(CpuState* st, uint16_t selected) { return Qel1VideoSelectStreamX(st, selected); }
inline void BeginWideRowBuild(CpuState* st, uint16_t flag) { Qel1VideoBeginWideRowBuild(st, flag); }
inline uint16_t AdvanceWideRowBuild(CpuState* st) { return Qel1VideoAdvanceWideRowBuild(st); }
inline int BeginPlacedActorDispatch(CpuState* st) { return Qel1VideoBeginPlacedActorDispatch(st); }
inline void EndPlacedActorDispatch(CpuState* st) { Qel1VideoEndPlacedActorDispatch(st); }
inline int PrepareType5ChildRetry(CpuState* st) { return Qel1VideoPrepareType5ChildRetry(st); }
inline void MarginProxyBeginRender(CpuState* st) { Qel1MarginProxyBeginRender(st); }
inline uint32_t MarginProxyEndRender(CpuState*, uint32_t value) { return Qel1MarginProxyEndRender(value); }

}  // namespace widescreen_hooks
#endif

}  // namespace qel1_site
