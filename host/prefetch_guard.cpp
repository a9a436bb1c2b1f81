// Placed-actor prefetch guard.
#include "host/prefetch_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/debug_trace.h"
#include "host/env_switch.h"
#include "host/margin_proxy.h"
#include "host/video_host_state.h"
#include "host/ws_cells.h"
#include "host/ws_view.h"
#include "runtime/cpu_memory.h"

using namespace qel1_cells;

namespace {

// WRAM as it was before a held actor's dispatch. It means something only while pending_snapshot is
// set.
uint8_t s_prefetch_wram[kWramSize];
int8_t s_phase_guard = -1;
int8_t s_transaction_debug = -1;

// The 25 slots' records are indexed by (slot - 2) / 2.
bool is_slot(uint16_t x) { return (x & 1) == 0 && x >= kFirstSlot && x <= kLastSlot; }
int record_of(uint16_t x) { return (x - kFirstSlot) / 2; }

uint8_t* wram_of(const CpuState* cpu) { return cpu->ram != nullptr ? cpu->ram : g_ram; }

// The cast lets an address sum wrap within the bank instead of running into the next one.
uint16_t guest16(CpuState* cpu, uint8_t bank, uint32_t address) {
  return cpu_read16(cpu, bank, static_cast<uint16_t>(address));
}

// A change of scene forgets every phase: actors already present when the
// next baseline is taken count as stock.
void check_context(const uint8_t* wram) {
  Qel1PlacedActorState& pa = g_qel1_placed_actors;
  const Scene scene = scene_of(wram);
  // As long as mode, level and entrance stay the same, all phases are kept.
  if (pa.context_valid && Scene{pa.context_mode, pa.context_level, pa.context_entrance} == scene) return;
  memset(pa.phases, 0, sizeof(pa.phases));
  pa.baseline_taken = 0;
  pa.pending_snapshot = 0;
  pa.pending_slot = 0;
  memset(pa.reported_once, 0, sizeof(pa.reported_once));
  pa.context_mode = scene.mode;
  pa.context_level = scene.level;
  pa.context_entrance = scene.entrance;
  pa.context_valid = 1;
  Qel1DebugTracePlacedActorContext(scene.mode, scene.level, scene.entrance);
}

// X inside [left, right], 16-bit unsigned; a window with left > right wraps
// past $FFFF.
bool in_window(uint16_t x, uint16_t left, uint16_t right) {
  // Example of a wrapped window: left 0xFFE0 and right 0x0100 accept 0xFFF0 and 0x0050 but not
  // 0x8000. Both ends belong to the window.
  return left <= right ? (x >= left && x <= right) : (x >= left || x <= right);
}

// Word of a WRAM image at a direct-page offset (0 outside low WRAM).
uint16_t dp_word_of(const uint8_t* image, const CpuState* cpu, uint16_t offset) {
  const uint16_t at = static_cast<uint16_t>(cpu->d + offset);
  // The limit leaves 0x1FFE as the last offset, so both bytes of the word lie within the first 8
  // KB.
  return at < 0x1FFF ? wram16(image, at) : 0;
}

// Needs both images at once, so it has to run before the snapshot is copied back. The summary line
// appears for every transaction, the list of offsets once per slot until the scene changes.
void report_transaction(const CpuState* cpu, const uint8_t* before, const uint8_t* after) {
  Qel1PlacedActorState& pa = g_qel1_placed_actors;
  const uint16_t slot = pa.pending_slot;
  uint32_t changed = 0;
  for (size_t i = 0; i < kWramSize; ++i) changed += before[i] != after[i];
  const uint16_t id = wram16(before, wram::Sprite_Type + slot);
  const uint16_t source = wram16(before, wram::Sprite_Source + slot);
  auto pair = [&](uint16_t base) {
    return std::pair<unsigned, unsigned>{wram16(before, base + slot), wram16(after, base + slot)};
  };
  const auto pose = pair(wram::Sprite_DisplayedPose), current = pair(wram::Sprite_Pose), state = pair(wram::Sprite_State),
             anim = pair(wram::Sprite_Animation), gfx = pair(wram::Sprite_OamAttr);
  fprintf(stderr,
          "QEL1 prefetch transaction: actor=$%04X id=$%04X source=$%04X changed=%u pose=$%04X->$%04X "
          "current=$%04X->$%04X state=$%04X->$%04X anim=$%04X->$%04X gfx=$%04X->$%04X oam=$%04X->$%04X\n",
          slot, id, source, changed, pose.first, pose.second, current.first, current.second, state.first,
          state.second, anim.first, anim.second, gfx.first, gfx.second, dp_word_of(before, cpu, wram::OAM_WritePointer),
          dp_word_of(after, cpu, wram::OAM_WritePointer));
  if (!is_slot(slot) || pa.reported_once[record_of(slot)]) return;
  Qel1DebugTracePrefetchTransaction(slot, id, source, before, after, kWramSize);
  fputs("QEL1 prefetch changed offsets:", stderr);
  int listed = 0;
  // The loop goes on past the limit to look for one more change, so " ..." is printed only when
  // something was really left out.
  for (size_t i = 0; i < kWramSize && listed <= kQel1PrefetchReportOffsets; ++i) {
    if (before[i] == after[i]) continue;
    if (listed == kQel1PrefetchReportOffsets) {
      fputs(" ...", stderr);
      break;
    }
    fprintf(stderr, " %05X:%02X>%02X", static_cast<unsigned>(i), before[i], after[i]);
    ++listed;
  }
  fputc('\n', stderr);
  pa.reported_once[record_of(slot)] = 1;
}

}  // namespace

// The first pass in a scene records the actors present as released. Later passes only clear the
// records of emptied slots, so that a new actor with the same type and source in that slot is
// judged afresh.
void Qel1VideoObserveActorPool(const uint8_t* wram) {
  if (wram == nullptr) return;
  check_context(wram);
  Qel1PlacedActorState& pa = g_qel1_placed_actors;
  for (uint16_t x = kFirstSlot; x <= kLastSlot; x += 2) {
    Qel1PlacedActorPhase& ph = pa.phases[record_of(x)];
    const uint16_t id = wram16(wram, wram::Sprite_Type + x);
    if (!pa.baseline_taken) {
      ph.id = id;
      ph.source = wram16(wram, wram::Sprite_Source + x);
      ph.may_run = id != 0;
    } else if (id == 0) {
      const uint8_t spare = ph.spare;
      ph = Qel1PlacedActorPhase{};
      ph.spare = spare;
    }
  }
  pa.baseline_taken = 1;
}

// Returns 1 when the actor may run and 0 while it has to wait. A held actor is released when the
// stock window reaches its placement, and may_run then keeps it released however the camera moves.
int Qel1VideoShouldRunPlacedActor(CpuState* cpu) {
  if (cpu == nullptr || g_ws_active == 0) return 1;
  Qel1PlacedActorState& pa = g_qel1_placed_actors;
  if (cpu->ram != nullptr) check_context(cpu->ram);
  // From the first judgement on, an unknown actor counts as newly spawned, so a later observation
  // must not take it into the baseline.
  pa.baseline_taken = 1;

  const uint16_t x = dp16(cpu, wram::Sprite_CurrentSlot);
  if (!is_slot(x)) return 1;
  Qel1PlacedActorPhase& ph = pa.phases[record_of(x)];
  const uint16_t id = guest16(cpu, 0x7E, wram::Sprite_Type + x);
  const uint16_t source = guest16(cpu, 0x7E, wram::Sprite_Source + x);
  const bool view_ready = Qel1VideoTerrainReady() != 0;
  // Type and placement source together identify an actor; a change of either means that the slot
  // was reused.
  const bool is_new = ph.id != id || ph.source != source;
  if (is_new) {
    ph.id = id;
    ph.source = source;
    // Without a ready widened view there is no prefetching to hold back, so the new actor is
    // released at once.
    ph.may_run = view_ready ? 0 : 1;
    ph.suppression_reported = 0;
    ph.fallback_reported = 0;
  }

  // Actors that did not come from a kind-1 placement record are not judged.
  const uint16_t entrance = guest16(cpu, 0x7E, wram::Level_Number);
  if (id == 0 || source >= 0x100 || entrance > kMaxPlacementEntrance) {
    ph.may_run = 1;
    return 1;
  }
  PlacementRecord rec;
  if (!placement_record(entrance, source, &rec) || rec.kind != 1) {
    ph.may_run = 1;
    return 1;
  }

  // The stock window: the scanner's widened window narrowed back by the
  // margins and the presentation bias.
  const uint16_t left = dp16(cpu, wram::Scanner_WindowLeft);
  const uint16_t right = dp16(cpu, wram::Scanner_WindowRight);
  uint16_t stock_left = left, stock_right = right;
  if (g_ws_active == 1 && view_ready) {
    const int32_t extra = g_ws_extra;
    const int32_t bias = Qel1VideoPresentationBias();
    // With a margin below 1 or a bias larger than the margin the stock window cannot be worked
    // out, and the actor is released rather than held.
    if (extra < 1 || bias < -extra || bias > extra) {
      ph.may_run = 1;
      return 1;
    }
    // With extra 40 and bias 10, a scanner window of 900 to 1300 narrows to 930 on the left and
    // 1250 on the right.
    stock_left = static_cast<uint16_t>(left + extra - bias);
    stock_right = static_cast<uint16_t>(right - bias - extra);
  }

  // The X of the placement record is tested, not the actor's current position, so movement of the
  // actor cannot change the verdict.
  const uint16_t sx = rec.x;
  const bool was_released = ph.may_run != 0;
  const bool released = was_released || in_window(sx, stock_left, stock_right);
  if (released) ph.may_run = 1;
  auto trace = [&](const char* event) {
    // Bit 16 of the last argument carries the view-ready flag above the 16-bit edge: a ready view
    // with edge 0x04E2 gives 0x104E2.
    Qel1DebugTracePlacedActorPhase(event, x, id, source, sx, left, right, stock_left,
                                   (view_ready ? 0x10000u : 0u) | stock_right);
  };
  if (is_new) trace(released ? "stock_identity" : "prefetch_candidate");
  if (was_released) return 1;
  if (released) {
    if (!is_new) trace("prefetch_released");
    return 1;
  }
  // Each of the two events is traced at most once per identity, or a waiting actor would fill the
  // trace in every frame.
  if (!view_ready && ph.fallback_reported == 0) {
    trace("soft_fallback_held");
    ph.fallback_reported = 1;
  } else if (ph.suppression_reported == 0) {
    trace("prefetch_suppressed");
    ph.suppression_reported = 1;
  }
  return 0;
}

int Qel1VideoBeginPlacedActorDispatch(CpuState* cpu) {
  Qel1PlacedActorState& pa = g_qel1_placed_actors;
  // A transaction left open by an actor that unwound is dropped unrestored.
  pa.pending_snapshot = 0;
  // The switch is tested first, so with the guard off no phase is judged or changed here.
  if (!qel1_env_is_one_cached("QEL1_PREFETCH_PHASE_GUARD", &s_phase_guard) || cpu == nullptr ||
      Qel1VideoShouldRunPlacedActor(cpu) != 0) {
    return 0;
  }
  memcpy(s_prefetch_wram, wram_of(cpu), kWramSize);
  pa.pending_snapshot = 1;
  // Kept for the report, since the dispatch may leave another number in the current-slot word.
  pa.pending_slot = dp16(cpu, wram::Sprite_CurrentSlot);
  return 1;
}

// Undoes every WRAM change made since the begin, including those outside the actor's slot.
// Registers and hardware state are not part of the snapshot.
void Qel1VideoEndPlacedActorDispatch(CpuState* cpu) {
  Qel1PlacedActorState& pa = g_qel1_placed_actors;
  if (cpu == nullptr || !pa.pending_snapshot) return;
  uint8_t* wram = wram_of(cpu);
  if (qel1_env_is_one_cached("QEL1_PREFETCH_TRANSACTION_DEBUG", &s_transaction_debug)) {
    report_transaction(cpu, s_prefetch_wram, wram);
  }
  memcpy(wram, s_prefetch_wram, kWramSize);
  pa.pending_snapshot = 0;
}

// Returns 1 after redirecting the scanner into the group's children, or 0 with the guest left
// unchanged: all tests come before the first write.
int Qel1VideoPrepareType5ChildRetry(CpuState* cpu) {
  if (Qel1MarginProxyEnabled() || cpu == nullptr || g_ws_active != 1 || !Qel1VideoTerrainReady()) return 0;
  const uint8_t bank = cpu->db;
  const uint16_t b = dp16(cpu, wram::Scanner_RecordIndex);
  if (cpu_read8(cpu, bank, static_cast<uint16_t>(wram::Level_PlacementLink + b)) == 0) return 0;

  // The group record's fourth word: its child list, an 8-byte header and
  // 8-byte child records ended by a record of kind 0.
  const uint16_t list = guest16(cpu, bank, cpu->y + 6u);
  const uint16_t first = static_cast<uint16_t>(list + 8);
  const uint16_t camera = guest16(cpu, bank, wram::Camera_X);
  // With extra 40 and bias 0, camera 1000 gives a window from 928 to 1328. The lower bounds on
  // widen keep the right edge from falling left of the camera and the left edge from passing to
  // its right.
  const int32_t widen = g_ws_extra - Qel1VideoPresentationBias();
  const uint16_t right = static_cast<uint16_t>(camera + 288 + std::max(widen, -288));
  // The first and last child's X serve as the two ends of the group; the retry goes ahead only if
  // that span meets the window.
  if (guest16(cpu, bank, first + 2u) > right) return 0;

  uint16_t last = first;
  for (int n = 0;; ++n) {
    // Gives up on a list without an end marker within the limit instead of walking on through
    // memory.
    if (n >= kQel1Type5MaxChildren) return 0;
    if (guest16(cpu, bank, last + 8u) == 0) break;
    last = static_cast<uint16_t>(last + 8);
  }
  const uint16_t left = static_cast<uint16_t>(camera - 32 - std::max(widen, -32));
  const uint16_t u = guest16(cpu, bank, last + 2u);
  // A left edge of 0xFC00 or more has wrapped below 0. Camera 0 with widen 40 gives 0xFFB8, and
  // then only an X above that, itself left of 0, is turned away.
  if (left >= 0xFC00 ? u > left : u <= left) return 0;

  // Into the handler's member loop: the scanner walks the children, and the
  // loop pulls the group's index at its end.
  set_dp16(cpu, wram::Scanner_ListPointer, cpu->y);
  set_dp16(cpu, wram::Scanner_ListNext, first);
  // A 16-bit push by hand: the low byte goes to S - 1, the high byte to S, and S drops by 2.
  cpu_write16(cpu, 0, static_cast<uint16_t>(cpu->s - 1), b);
  cpu->s = static_cast<uint16_t>(cpu->s - 2);
  // Moves the index on by the number of 8-byte records between the group and its first child. With
  // Y 0x9000 and the first child at 0x9108 that is 0x108 / 8 = 33, so index 4 becomes 37. Y may
  // change only afterwards, because the distance is measured from it.
  set_dp16(cpu, wram::Scanner_RecordIndex, static_cast<uint16_t>(b + ((first - cpu->y) & 0xFFF8) / 8));
  cpu->y = first;
  return 1;
}

// Makes both switches be read from the environment again; the actor phases are left alone.
void prefetch_guard_reset_process_state_for_tests() {
  s_phase_guard = -1;
  s_transaction_debug = -1;
}
