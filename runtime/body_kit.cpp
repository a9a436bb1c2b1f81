// Out-of-line steps of the body kit: call targets, tail transfers, computed
// jumps and the return-resolution cascade.
#include "runtime/body_kit.h"

#include "runtime/interp_tier.h"

namespace kit {

namespace {

RecompBody cached_body(CpuState* st, uint32_t target, SiteCache* cache) {
  const uint8_t bank = static_cast<uint8_t>(target >> 16);
  // Routines in work RAM are re-checked by the look-up's guard every time.
  if (cache == nullptr || bank == 0x7E || bank == 0x7F) return recomp_dispatch_find_body(st, target);
  if (cache->generation != g_dispatch_generation || cache->target != target) {
    cache->generation = g_dispatch_generation;
    cache->target = target;
    cache->entry = recomp_dispatch_search(target & 0xFFFFFF);
    cache->mirror = (target & 0x400000) == 0 ? recomp_dispatch_search((target ^ 0x800000) & 0xFFFFFF) : nullptr;
  }
  const int index = recomp_body_index(st);
  if (cache->entry && cache->entry->body[index]) return cache->entry->body[index];
  if (cache->mirror && cache->mirror->body[index]) return cache->mirror->body[index];
  return nullptr;
}

}  // namespace

TailChain g_tail_chain{};

uint32_t run_tail_chain(CpuState* st, RecompBody next, uint32_t levels) {
  uint32_t r;
  for (;;) {
    g_tail_chain.armed = true;
    r = next(st);
    // Cleared here too, so that a callee made without BODY (which never
    // takes the mark) leaves it to no body entered later.
    g_tail_chain.armed = false;
    if (r != kTailTransfer) break;
    next = g_tail_chain.next;
    levels += g_tail_chain.levels;
  }
  for (; levels > 0; --levels) RecompStackPop();
  return r;
}

uint32_t call_target(CpuState* st, uint32_t target, uint32_t site, uint8_t kind, SiteCache* cache) {
  if (RecompBody body = cached_body(st, target, cache)) return body(st);
  return interp_tier_run_call_frame(st, target, site, kind, nullptr);
}

uint32_t Body::jsr_computed(uint32_t site, uint32_t target, const uint32_t* known, int known_count) {
  push16(static_cast<uint16_t>(site + 2));
  st->call_kind = kCallKindJsr;
  target &= 0xFFFFFF;
  RecompBody body = nullptr;
  for (int i = 0; i < known_count; ++i) {
    if (known[i] == target) {
      body = recomp_dispatch_find_body(st, target);
      break;
    }
  }
  const uint32_t r = body != nullptr ? body(st) : interp_tier_run_call_frame(st, target, site, kCallKindJsr, nullptr);
  return WatchdogCheck(r);
}

uint32_t Body::call_pushed_long(uint32_t site, uint32_t target, const uint32_t* known, int known_count) {
  target &= 0xFFFFFF;
  const uint8_t saved_pb = st->pb;
  st->pb = static_cast<uint8_t>(target >> 16);
  st->call_kind = kCallKindJsl;
  RecompBody body = nullptr;
  for (int i = 0; i < known_count; ++i) {
    if (known[i] == target && target != 0) {
      body = recomp_dispatch_find_body(st, target);
      break;
    }
  }
  const uint32_t r = body != nullptr ? body(st) : interp_tier_run_call_frame(st, target, site, kCallKindJsl, nullptr);
  st->pb = saved_pb;
  return WatchdogCheck(r);
}

uint32_t Body::tail(uint32_t target, SiteCache* cache) {
  st->pb = static_cast<uint8_t>(target >> 16);
  if (RecompBody body = cached_body(st, target, cache)) {
    st->call_kind = k0;
    cpu_tailcall_inherit_return_context(s0, k0);
    return transfer_to(body, 1);
  }
  RecompStackPop();
  return interp_tier_dispatch_balanced(st, target, target, s0, k0);
}

uint32_t Body::computed_jump(uint32_t site, uint32_t target, const uint32_t* known, int known_count) {
  target &= 0xFFFFFF;
  for (int i = 0; i < known_count; ++i) {
    if (known[i] != target) continue;
    if (RecompBody body = recomp_dispatch_find_body(st, target)) {
      st->pb = static_cast<uint8_t>(target >> 16);
      st->call_kind = k0;
      cpu_tailcall_inherit_return_context(s0, k0);
      return transfer_to(body, 1);
    }
    break;
  }
  RecompStackPop();
  return interp_tier_dispatch_tail(st, target, site, s0, k0);
}

// RTS/RTL: pull the return address, then decide where control really goes.
// The ordinary case (the address the caller pushed, at the entry S) returns 0;
// the others cover code that dropped, added or rewrote stack bytes.
uint32_t Body::return_from(uint8_t kind, uint32_t pc) {
  const uint16_t u = st->s;
  const uint8_t lo = pull8();
  const uint8_t hi = pull8();
  const uint32_t bank = kind == kCallKindJsl ? pull8() : st->pb;
  const uint32_t e = bank << 16 | ((static_cast<uint32_t>(hi << 8 | lo) + 1) & 0xFFFF);
  const uint16_t frame_end = static_cast<uint16_t>(s0 + (kind == kCallKindJsl ? 3 : 2));

  if (k0 == kind && u == s0) {
    if (e == e0) return leave(0);
    if (!cpu_dispatch_has_entry(st, e)) {
      RecompStackPop();
      return interp_tier_dispatch_rewritten_return(st, e, pc);
    }
  } else if (u != s0) {
    const int n = cpu_resolve_ancestor_skip(u);
    if (n >= 0) return leave(static_cast<uint32_t>(n));
    if (interp_bridge_return_targets_owner(u, st->s)) {
      RecompStackPop();
      return interp_bridge_lle_yield_unwind(st, e);
    }
    const int16_t u_vs_s0 = static_cast<int16_t>(u - s0);
    if ((u_vs_s0 >= 0 || s0 == st->s) && interp_bridge_has_direct_paired_bounce()) {
      RecompStackPop();
      return interp_tier_dispatch_rewritten_return(st, e, pc);
    }
    if (u_vs_s0 < 0) {
      if (static_cast<int16_t>(st->s - s0) > 0) {
        RecompStackPop();
        return interp_tier_dispatch_rewritten_return(st, e, pc);
      }
      if (!cpu_dispatch_has_entry(st, e)) {
        RecompStackPop();
        return interp_tier_dispatch_popped_return(st, e, pc, frame_end);
      }
    }
  }
  RecompStackPop();
  // A return to an address with a body goes on there in this body's place.
  uint32_t r;
  if (RecompBody body = cpu_dispatch_pc_from_body(st, e, frame_end, pc, &r)) return transfer_to(body, 0);
  return r;
}

}  // namespace kit
