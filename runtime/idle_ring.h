// The scheduler's idle ring: before every interpreted step it compares the
// machine state (the 24-bit address, a, x, y, s, d, db, pb, the nine flags,
// the write epoch and the I/O read count) with the records of the last 64
// steps. The lowest-numbered slot whose record matches decides: its repeat
// count + 1 is the new one, and 2 or more is an idle spin. Otherwise the
// state is recorded in slot (idle-step counter mod 64) with that repeat count
// (0 when nothing matched); a record taken at idle step 0 never matches, and
// one taken more than 64 idle steps back no longer does.
//
// The ring is laid out so that the steps that find nothing, nearly all, cost
// little. The write epoch and the I/O read count only grow, so their sum (the
// key) changes whenever either does, and records of another key never match:
// the steps between two changes of the key form a generation, and only
// records of the current generation are looked at. Within a generation the
// idle-step counter and the run's step count advance together, so a
// record's idle step, and whether it is still in the ring, follow from its
// slot. A generation starts unhashed: as long as no address (by its low ten
// bits) has come round a second time, no record can match and a step only
// records itself. From the first return to an address on, every record of the
// generation is kept in `hash_seen` by a hash of its registers, and a step
// whose hash was not seen within the generation's last 64 steps has nothing
// to look for.
//
// Two things break the lockstep. When writes made during a bounce restart the
// idle-step counter one step late (the step after the bounce already saw the
// new key), that step's record stays behind at its old slot while the counter
// starts again: the ring keeps it aside until its slot is taken. And a run
// that restarts the counter after every bounce: from the first such restart
// on, the ring keeps every record's key and idle step and scans on every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/interp816.h"

constexpr int kIdleRingSlots = 64;
constexpr unsigned kIdleHashBits = 12;
constexpr unsigned kIdleAddressBits = 10;
constexpr uint64_t kIdleNoKey = UINT64_MAX;  // no real key reaches it

// The registers and flags compared lie together at the start of the
// interpreter's saved block; they are taken as three words: bytes 0-7 (a, x,
// y, s), 8-15 (pc, d, pb, db, flag_c, flag_z) and 15-22 (flag_z again, then
// flag_v to flag_e), so that nothing after flag_e is read.
constexpr size_t kIdleSecondWord = 8;
constexpr size_t kIdleThirdWord = 15;
static_assert(offsetof(Interp816State, pc) - offsetof(Interp816State, a) == kIdleSecondWord);
static_assert(offsetof(Interp816State, flag_e) - offsetof(Interp816State, a) == kIdleThirdWord + 7);

struct IdleRing {
  // What every step looks at first.
  uint64_t key;         // the current generation's key; kIdleNoKey while hashed or explicit
  uint16_t gen;         // generation number (low 16 bits), from 1
  uint8_t hashed;       // the current generation has come back to an address
  uint8_t explicit_records;
  uint16_t address_seen[1u << kIdleAddressBits];  // low 16 bits of the generation number of the last step there
  uint64_t state[kIdleRingSlots][4];              // the three words; the fourth pads a row to 32 bytes
  // The generation.
  uint64_t hashed_key;  // the current generation's key while hashed
  uint64_t key_start;   // run step at which the key took its value
  uint64_t gen_start;   // run step from which the idle-step counter keeps step with the run
  // The record left behind by a late restart of the idle-step counter.
  uint8_t aside_valid;
  uint8_t aside_slot;
  uint64_t aside_idle;   // its idle step
  uint64_t aside_run;    // its run step
  uint64_t aside_until;  // the idle step whose record takes its slot
  uint64_t repeat_at[kIdleRingSlots];      // run step of the slot's last record with repeat count 1
  uint16_t hash_seen[1u << kIdleHashBits];  // per hash of the registers: low 16 bits of a run step
  // Kept from the first restart of the idle-step counter after a bounce on.
  uint64_t record_key[kIdleRingSlots];
  uint64_t record_meta[kIdleRingSlots];  // idle step x 2 + repeat count
};

// Empties the ring at the start of a run.
void idle_ring_clear(IdleRing* ring, uint64_t key);
// The current generation's key (none once records are kept explicitly).
inline uint64_t idle_ring_key(const IdleRing* ring) { return ring->hashed ? ring->hashed_key : ring->key; }

// The step once records are kept explicitly; the same result as idle_ring_step.
bool idle_ring_explicit_step(IdleRing* ring, const Interp816State& is, uint64_t key, uint64_t idle_steps);
// The first return to an address in a generation: its records enter the hash.
void idle_ring_hash_generation(IdleRing* ring, uint64_t idle_steps, uint64_t run_steps);
// Looks for a record equal to the state among the generation's; the new
// record's repeat count.
uint32_t idle_ring_match(const IdleRing* ring, uint64_t w0, uint64_t w1, uint64_t w2, uint64_t idle_steps,
                         uint64_t run_steps);
// The idle-step counter restarts (from `idle_steps`) during the step numbered
// `run_steps`, after that step's check, because the write epoch or the read
// changes moved, and the key (as it stands now) is still the generation's:
// the writes came before the check.
void idle_ring_late_restart(IdleRing* ring, uint64_t idle_steps, uint64_t run_steps);
// The same for a restart after a bounce.
void idle_ring_idle_restarted_after_bounce(IdleRing* ring, uint64_t idle_steps, uint64_t run_steps);

inline unsigned idle_ring_hash(uint64_t w0, uint64_t w1) {
  const uint64_t mixed = w0 + ((w1 << 21) | (w1 >> 43));
  return static_cast<unsigned>((mixed * 0x9E3779B97F4A7C15ull) >> (64 - kIdleHashBits));
}

inline const uint8_t* idle_ring_registers(const Interp816State& is) { return reinterpret_cast<const uint8_t*>(&is.a); }

inline void idle_ring_read_state(const Interp816State& is, uint64_t* state) {
  memcpy(&state[0], idle_ring_registers(is), 8);
  memcpy(&state[1], idle_ring_registers(is) + kIdleSecondWord, 8);
  memcpy(&state[2], idle_ring_registers(is) + kIdleThirdWord, 8);
}

// The check before a step: true for an idle spin. `key` is the write epoch
// plus the I/O read count, `run_steps` the steps the run has made so far.
inline bool idle_ring_step(IdleRing* ring, const Interp816State& is, uint64_t key, uint64_t idle_steps,
                           uint64_t run_steps) {
  const unsigned slot = static_cast<unsigned>(idle_steps % kIdleRingSlots);
  // A hashed generation and explicit records keep the key elsewhere, so that
  // the one comparison below sends them on.
  if (__builtin_expect(key != ring->key, 0)) {
    if (ring->explicit_records) return idle_ring_explicit_step(ring, is, key, idle_steps);
    if (ring->hashed) {
      if (key == ring->hashed_key) goto hashed;
      ring->hashed = 0;
    }
    // A new generation (the generation number may wrap to 0: the addresses
    // never seen then read as seen, which only costs a hash).
    ring->key = key;
    ring->key_start = ring->gen_start = run_steps;
    ring->aside_valid = 0;
    ++ring->gen;
  }
  {
    uint16_t& seen = ring->address_seen[is.pc & ((1u << kIdleAddressBits) - 1)];
    if (__builtin_expect(seen != ring->gen, 1)) {
      seen = ring->gen;
      memcpy(ring->state[slot], idle_ring_registers(is), 16);
      memcpy(&ring->state[slot][2], idle_ring_registers(is) + kIdleThirdWord, 8);
      return false;
    }
    idle_ring_hash_generation(ring, idle_steps, run_steps);
  }
hashed:
  uint64_t w0, w1, w2;
  memcpy(&w0, idle_ring_registers(is), 8);
  memcpy(&w1, idle_ring_registers(is) + kIdleSecondWord, 8);
  memcpy(&w2, idle_ring_registers(is) + kIdleThirdWord, 8);
  const unsigned hash = idle_ring_hash(w0, w1);
  // (A hash last seen before the generation began only costs a look.)
  if (__builtin_expect(static_cast<uint16_t>(static_cast<uint16_t>(run_steps) - ring->hash_seen[hash]) <= kIdleRingSlots,
                       0)) {
    const uint32_t repeat = idle_ring_match(ring, w0, w1, w2, idle_steps, run_steps);
    if (repeat >= 2) return true;
    if (repeat == 1) ring->repeat_at[slot] = run_steps;
  }
  ring->hash_seen[hash] = static_cast<uint16_t>(run_steps);
  ring->state[slot][0] = w0;
  ring->state[slot][1] = w1;
  ring->state[slot][2] = w2;
  return false;
}

// The rule as written, record by record, with the write epoch and the I/O
// read count kept apart: what the ring is checked against.
struct IdleReferenceRecord {
  uint8_t regs[23];  // a to flag_e as the interpreter holds them
  uint64_t epoch;
  uint64_t io_reads;
  uint64_t step_index;  // 0 = unused
  uint32_t repeat;
};
struct IdleRingReference {
  IdleReferenceRecord records[kIdleRingSlots];
};
void idle_ring_reference_clear(IdleRingReference* ring);
bool idle_ring_reference_step(IdleRingReference* ring, const Interp816State& is, uint64_t epoch, uint64_t io_reads,
                              uint64_t idle_steps);
