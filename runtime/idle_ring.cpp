#include "runtime/idle_ring.h"

namespace {

constexpr uint64_t kSlotMask = kIdleRingSlots - 1;

inline bool same_state(const uint64_t* a, const uint64_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

inline uint64_t lockstep_records(const IdleRing* ring, uint64_t run_steps) {
  const uint64_t n = run_steps - ring->gen_start;
  return n < kIdleRingSlots ? n : kIdleRingSlots;
}

// The record set aside by a late restart is still in its slot at a check
// with this idle-step counter.
inline bool aside_in_ring(const IdleRing* ring, uint64_t idle_steps) {
  return ring->aside_valid && idle_steps <= ring->aside_until;
}

}  // namespace

// Every step once records are kept with their key and idle step: the rule
// as it stands.
bool idle_ring_explicit_step(IdleRing* ring, const Interp816State& is, uint64_t key, uint64_t idle_steps) {
  uint64_t state[3];
  idle_ring_read_state(is, state);
  uint64_t repeat = 0;
  for (int slot = 0; slot < kIdleRingSlots; ++slot) {
    const uint64_t meta = ring->record_meta[slot];
    if ((meta >> 1) == 0 || ring->record_key[slot] != key) continue;
    if (static_cast<int64_t>(idle_steps - (meta >> 1)) > kIdleRingSlots) continue;
    if (!same_state(ring->state[slot], state)) continue;
    repeat = (meta & 1) + 1;
    break;
  }
  if (repeat >= 2) return true;
  const uint64_t slot = idle_steps & kSlotMask;
  memcpy(ring->state[slot], state, sizeof(state));
  ring->record_key[slot] = key;
  ring->record_meta[slot] = idle_steps * 2 + repeat;
  return false;
}

void idle_ring_clear(IdleRing* ring, uint64_t key) {
  memset(ring->state, 0, sizeof(ring->state));
  memset(ring->repeat_at, 0xFF, sizeof(ring->repeat_at));
  // Every hash reads as seen about 32,000 steps ago.
  memset(ring->hash_seen, 0x80, sizeof(ring->hash_seen));
  memset(ring->address_seen, 0, sizeof(ring->address_seen));
  ring->key = key;
  ring->hashed_key = 0;
  ring->key_start = 0;
  ring->gen_start = 0;
  ring->gen = 1;
  ring->hashed = 0;
  ring->explicit_records = 0;
  ring->aside_valid = 0;
  ring->aside_slot = 0;
  ring->aside_idle = ring->aside_run = ring->aside_until = 0;
}

void idle_ring_hash_generation(IdleRing* ring, uint64_t idle_steps, uint64_t run_steps) {
  if (aside_in_ring(ring, idle_steps)) {
    ring->hash_seen[idle_ring_hash(ring->state[ring->aside_slot][0], ring->state[ring->aside_slot][1])] = static_cast<uint16_t>(ring->aside_run);
  }
  for (uint64_t d = lockstep_records(ring, run_steps); d >= 1; --d) {
    const uint64_t* rec = ring->state[(idle_steps - d) & kSlotMask];
    ring->hash_seen[idle_ring_hash(rec[0], rec[1])] = static_cast<uint16_t>(run_steps - d);
  }
  ring->hashed = 1;
  ring->hashed_key = ring->key;
  ring->key = kIdleNoKey;
}

uint32_t idle_ring_match(const IdleRing* ring, uint64_t w0, uint64_t w1, uint64_t w2, uint64_t idle_steps,
                         uint64_t run_steps) {
  const uint64_t state[3] = {w0, w1, w2};
  uint64_t best_slot = kIdleRingSlots;
  uint64_t best_run = 0;
  const uint64_t n = lockstep_records(ring, run_steps);
  for (uint64_t d = 1; d <= n; ++d) {
    const uint64_t idle = idle_steps - d;
    const uint64_t slot = idle & kSlotMask;
    if (idle == 0 || slot >= best_slot || !same_state(ring->state[slot], state)) continue;
    best_slot = slot;
    best_run = run_steps - d;
  }
  if (aside_in_ring(ring, idle_steps) && ring->aside_slot < best_slot &&
      static_cast<int64_t>(idle_steps - ring->aside_idle) <= kIdleRingSlots &&
      same_state(ring->state[ring->aside_slot], state)) {
    best_slot = ring->aside_slot;
    best_run = ring->aside_run;
  }
  if (best_slot == kIdleRingSlots) return 0;
  return ring->repeat_at[best_slot] == best_run ? 2 : 1;
}

namespace {

// From a restart after a bounce on, every record keeps its key and idle
// step. `check_idle` is the counter at the check of the step under way; when
// a late restart came earlier in that step, its record is the one set aside.
void keep_records_explicitly(IdleRing* ring, uint64_t check_idle, uint64_t run_steps, bool late_this_step) {
  const uint64_t key = idle_ring_key(ring);
  memset(ring->record_meta, 0, sizeof(ring->record_meta));
  const uint64_t q = ring->aside_slot;
  const auto repeat_of = [ring](uint64_t slot, uint64_t run) { return ring->repeat_at[slot] == run ? 1u : 0u; };
  if (late_this_step) {
    if (ring->aside_valid) {
      ring->record_key[q] = key;
      ring->record_meta[q] = ring->aside_idle * 2 + repeat_of(q, ring->aside_run);
    }
  } else {
    if (aside_in_ring(ring, check_idle) && check_idle < ring->aside_until) {
      ring->record_key[q] = key;
      ring->record_meta[q] = ring->aside_idle * 2 + repeat_of(q, ring->aside_run);
    }
    // The step's own record was taken at its check, so it is among these.
    const uint64_t back = run_steps - ring->gen_start;
    const uint64_t n = back < kIdleRingSlots - 1 ? back : kIdleRingSlots - 1;
    for (uint64_t d = 0; d <= n; ++d) {
      const uint64_t idle = check_idle - d;
      const uint64_t slot = idle & kSlotMask;
      ring->record_key[slot] = key;
      ring->record_meta[slot] = idle * 2 + repeat_of(slot, run_steps - d);
    }
  }
  ring->explicit_records = 1;
  ring->hashed = 0;
  ring->key = kIdleNoKey;
}

}  // namespace

void idle_ring_late_restart(IdleRing* ring, uint64_t idle_steps, uint64_t run_steps) {
  if (ring->explicit_records) return;
  // The generation then began with this step and holds only its record;
  // anything else is left to explicit records.
  if (ring->key_start != run_steps || ring->gen_start != run_steps) {
    keep_records_explicitly(ring, idle_steps, run_steps, false);
    return;
  }
  const uint64_t slot = idle_steps & kSlotMask;
  ring->aside_valid = idle_steps != 0;
  ring->aside_slot = static_cast<uint8_t>(slot);
  ring->aside_idle = idle_steps;
  ring->aside_run = run_steps;
  // The counter counts this step after the restart, so the next check sees 1;
  // the slot is taken by the first record at an idle step of the same slot.
  ring->aside_until = 1 + ((slot - 1) & kSlotMask);
  ring->gen_start = run_steps + 1;
  ring->key = idle_ring_key(ring);
  ring->hashed = 0;
  ++ring->gen;
  ring->address_seen[ring->state[slot][1] & ((1u << kIdleAddressBits) - 1)] = ring->gen;
}

void idle_ring_idle_restarted_after_bounce(IdleRing* ring, uint64_t idle_steps, uint64_t run_steps) {
  if (ring->explicit_records) return;
  keep_records_explicitly(ring, idle_steps, run_steps, ring->gen_start == run_steps + 1);
}

void idle_ring_reference_clear(IdleRingReference* ring) { memset(ring, 0, sizeof(*ring)); }

bool idle_ring_reference_step(IdleRingReference* ring, const Interp816State& is, uint64_t epoch, uint64_t io_reads,
                              uint64_t idle_steps) {
  IdleReferenceRecord cur{};
  memcpy(cur.regs, idle_ring_registers(is), sizeof(cur.regs));
  cur.epoch = epoch;
  cur.io_reads = io_reads;
  uint32_t repeat = 0;
  for (const IdleReferenceRecord& rec : ring->records) {
    if (rec.step_index == 0) continue;
    if (static_cast<int64_t>(idle_steps - rec.step_index) > kIdleRingSlots) continue;
    if (memcmp(rec.regs, cur.regs, sizeof(cur.regs)) != 0 || rec.epoch != epoch || rec.io_reads != io_reads) continue;
    repeat = rec.repeat + 1;
    break;
  }
  if (repeat >= 2) return true;
  cur.step_index = idle_steps;
  cur.repeat = repeat;
  ring->records[idle_steps % kIdleRingSlots] = cur;
  return false;
}
