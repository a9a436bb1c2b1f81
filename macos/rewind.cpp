/*
 * Keeps a bounded ring of in-memory save states with their pictures for stepping the game back,
 * and writes and reads save states in numbered slot files. A capture builds one record in
 * g_rewind.scratch and pushes it into the ring; a step pops the newest record into that same
 * scratch, loads its state and then copies its picture out. A successful slot load drops the ring,
 * and slot saves and loads both raise the pacing reset request.
 */
#include "macos/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "macos/frame_pacer.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "runtime/savestate.h"

// The functions here leave state_capacity nonzero only while history.records and scratch both
// exist, sized for the same record. Drop all three together, or a capture would write through a
// stale buffer.
Qel1RewindState g_rewind = {};

namespace {

constexpr const char* kStateSlotNames[kQel1StateSlotCount] = {"quicksave.state", "slot2.state", "slot3.state",
                                                              "slot4.state", "slot5.state"};

uint8_t* record_at(const Qel1RewindHistory* history, uint64_t index) {
  return history->records + index * history->record_size;
}

void set_status(char* status, size_t status_size, const char* format, const char* text) {
  if (status != nullptr && status_size > 0) snprintf(status, status_size, format, text);
}

std::string s_slot_directory;  // set by start-up

// The variant's slot folder lies inside the user directory and may not exist
// yet; a failure shows as the failed save.
void make_slot_directory() {
  if (s_slot_directory.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(s_slot_directory, ignored);
}

}  // namespace

bool Qel1RewindHistoryInit(Qel1RewindHistory* history, uint64_t record_size, uint64_t capacity) {
  if (history == nullptr || record_size == 0 || capacity == 0) return false;
  uint64_t bytes = 0;
  // The product is checked before the old storage goes, so a refused size leaves an existing
  // history as it was.
  if (__builtin_mul_overflow(record_size, capacity, &bytes) || bytes > SIZE_MAX) return false;
  Qel1RewindHistoryDestroy(history);
  history->records = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes)));
  if (history->records == nullptr) return false;
  history->record_size = record_size;
  history->capacity = capacity;
  return true;
}

void Qel1RewindHistoryDestroy(Qel1RewindHistory* history) {
  if (history == nullptr) return;
  free(history->records);
  *history = Qel1RewindHistory{};
}

bool Qel1RewindHistoryPush(Qel1RewindHistory* history, const uint8_t* record) {
  if (history == nullptr || record == nullptr || history->records == nullptr) return false;
  memcpy(record_at(history, history->write_index), record, history->record_size);
  // In a full ring the next write position is also the oldest record. With a capacity of 3, the
  // fourth push writes slot 0, moves the index to 1 and leaves the count at 3.
  history->write_index = (history->write_index + 1) % history->capacity;
  if (history->count < history->capacity) ++history->count;
  return true;
}

bool Qel1RewindHistoryPop(Qel1RewindHistory* history, uint8_t* out) {
  if (history == nullptr || out == nullptr || history->records == nullptr || history->count == 0) return false;
  // Capacity is added before 1 is taken off because the index is unsigned: from 0 in a ring of 99
  // this gives 98, the slot written last. The next push reuses that slot.
  history->write_index = (history->write_index + history->capacity - 1) % history->capacity;
  memcpy(out, record_at(history, history->write_index), history->record_size);
  --history->count;
  return true;
}

bool Qel1RewindPlanFor(uint64_t state_size, Qel1RewindPlan* plan) {
  if (plan == nullptr || state_size == 0) return false;
  // A state of 600,000 bytes takes k from 524,288 to 1,048,576; the record is then 1,355,016 bytes
  // and 99 of them fit. The budget test also ends the doubling before k could overflow for a huge
  // state.
  uint64_t k = kQel1RewindMinStateCapacity;
  while (k < state_size && k < kQel1RewindBudgetBytes) k *= 2;
  if (k < state_size || k + kQel1RewindRecordOverhead > kQel1RewindBudgetBytes) return false;
  plan->state_capacity = k;
  plan->record_size = k + kQel1RewindRecordOverhead;
  const uint64_t fit = kQel1RewindBudgetBytes / plan->record_size;
  plan->capacity = fit < kQel1RewindMaxRecords ? fit : kQel1RewindMaxRecords;
  return true;
}

// Leaves rewinding and pops alone. The zero capacity makes the next capture size the ring afresh.
void ClearRewind() {
  Qel1RewindHistoryDestroy(&g_rewind.history);
  free(g_rewind.scratch);
  g_rewind.scratch = nullptr;
  g_rewind.state_capacity = 0;
}

bool Qel1RewindCapture(const uint32_t* pixels) {
  if (pixels == nullptr) return false;
  const size_t state_size = RtlSaveSnapshotToMemory(nullptr, 0);
  if (state_size == 0) return false;
  // Also true at the first capture, when the capacity is 0. A larger state changes the record size
  // and the picture's offset, so the old records cannot be kept; a smaller one reuses the ring.
  if (state_size > g_rewind.state_capacity) {
    ClearRewind();
    Qel1RewindPlan plan;
    if (!Qel1RewindPlanFor(state_size, &plan)) return false;
    if (!Qel1RewindHistoryInit(&g_rewind.history, plan.record_size, plan.capacity)) return false;
    g_rewind.scratch = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(plan.record_size)));
    if (g_rewind.scratch == nullptr) {
      ClearRewind();
      return false;
    }
    g_rewind.state_capacity = plan.state_capacity;
    fprintf(stderr, "[rewind] state=%zu record=%zu capacity=%zu seconds=%.2f\n", state_size,
            static_cast<size_t>(plan.record_size), static_cast<size_t>(plan.capacity),
            static_cast<double>(plan.capacity) / 20.0);
  }
  const uint64_t stored_size = state_size;
  memcpy(g_rewind.scratch, &stored_size, sizeof(stored_size));
  // A size other than the one just asked for would not match the length stored in the record, so
  // nothing is pushed and the history goes.
  if (RtlSaveSnapshotToMemory(g_rewind.scratch + 8, static_cast<size_t>(g_rewind.state_capacity)) != state_size) {
    ClearRewind();
    return false;
  }
  // The picture's offset depends on the capacity, not on this state's size, so a step finds it at
  // the same place in every record of the ring.
  memcpy(g_rewind.scratch + 8 + g_rewind.state_capacity, pixels, kQel1RewindPictureBytes);
  return Qel1RewindHistoryPush(&g_rewind.history, g_rewind.scratch);
}

Qel1RewindStepResult RewindOneStep(uint32_t* pixels, char* status, size_t status_size) {
  if (pixels == nullptr || g_rewind.scratch == nullptr) return kQel1RewindNothing;
  if (!Qel1RewindHistoryPop(&g_rewind.history, g_rewind.scratch)) return kQel1RewindNothing;
  uint64_t state_size = 0;
  memcpy(&state_size, g_rewind.scratch, sizeof(state_size));
  if (state_size > g_rewind.state_capacity ||
      !RtlLoadSnapshotFromMemory(g_rewind.scratch + 8, static_cast<size_t>(state_size))) {
    ClearRewind();
    set_status(status, status_size, "%s", "rewind load failed; paused");
    return kQel1RewindFailed;
  }
  // Copied only after the state has loaded, so a failed step leaves the caller's picture as it
  // was.
  memcpy(pixels, g_rewind.scratch + 8 + g_rewind.state_capacity, kQel1RewindPictureBytes);
  ++g_rewind.pops;
  return kQel1RewindRestored;
}

uint64_t Qel1RewindRecordCount() { return g_rewind.history.count; }

const char* StateSlotPath(int slot) {
  if (slot < 0) slot = 0;
  if (slot >= kQel1StateSlotCount) slot = kQel1StateSlotCount - 1;
  return kStateSlotNames[slot];
}

void Qel1SetStateSlotDirectory(const char* directory) { s_slot_directory = directory != nullptr ? directory : ""; }

bool Qel1StateSlotUserPath(int slot, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const std::string directory = !s_slot_directory.empty()
                                    ? s_slot_directory
                                    : platform_user_data_dir(kPlatformPrefsOrganisation, kPlatformPrefsApplication);
  const char* separator = directory.empty() || directory.back() == '/' ? "" : "/";
  const int n = snprintf(buffer, size, "%s%s%s", directory.c_str(), separator, StateSlotPath(slot));
  // snprintf returns the length the whole path needs without its terminator, so n equal to size
  // already means a cut path.
  return n >= 0 && static_cast<size_t>(n) < size;
}

bool QuickSave(int slot, char* status, size_t status_size) {
  char path[1024];
  make_slot_directory();
  if (!Qel1StateSlotUserPath(slot, path, sizeof(path))) {
    set_status(status, status_size, "%s", "quick save FAILED: the slot's path is too long");
  } else if (char why[256]; RtlSaveSnapshotWithReason(path, why, sizeof(why)) == 0) {
    // As the game's own saves tell their failures: the path and the reason.
    if (status != nullptr && status_size > 0) {
      snprintf(status, status_size, "quick save FAILED: could not write %s: %s", path, why);
    }
  } else {
    set_status(status, status_size, "saved %s", path);
    g_host_pacing.pacing_reset_request = 1;
    return true;
  }
  g_host_pacing.pacing_reset_request = 1;
  return false;
}

bool QuickLoad(int slot, char* status, size_t status_size) {
  char path[1024];
  char reason[1024] = "";
  bool loaded = false;
  if (!Qel1StateSlotUserPath(slot, path, sizeof(path))) {
    snprintf(reason, sizeof(reason), "%s", "the slot's path is too long");
  } else {
    loaded = RtlLoadSnapshotWithReason(path, reason, sizeof(reason)) != 0;
  }
  if (loaded) {
    // Only after a successful load: when it fails, the game stays on the timeline the records
    // belong to.
    ClearRewind();
    const char* warning = RtlLastLoadWarning();
    if (warning[0] != '\0') {
      // An older state names no image: the player is told that it was not checked.
      fprintf(stderr, "warning: %s\n", warning);
      if (status != nullptr && status_size > 0) {
        snprintf(status, status_size, "loaded %s (warning: an older state that names no game image; not checked)",
                 path);
      }
    } else {
      set_status(status, status_size, "loaded %s", path);
    }
  } else {
    set_status(status, status_size, "quick load FAILED: %s", reason);
  }
  g_host_pacing.pacing_reset_request = 1;
  return loaded;
}

void rewind_reset_process_state_for_tests() {
  s_slot_directory.clear();
  // Frees the buffers through the pointers in g_rewind, so it must come before the struct is
  // overwritten, or they would leak.
  ClearRewind();
  g_rewind = Qel1RewindState{};
}
