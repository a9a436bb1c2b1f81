// Rewind history and quick-save slots.
//
// While assist is on, the host loop captures a rewind record every third
// emulated frame: a whole in-memory save state plus the drawn picture. A
// rewind step restores the newest record (state and picture) without running
// the game. The ring is sized from the save-state size at the first capture
// and holds at most 300 records within 128 MiB.
//
// Quick save and quick load write and read a save state in one of five slot
// files in the per-user data directory. The runtime writes a state file under
// a temporary name and renames it over the slot only once complete, and a
// load that fails leaves the running console as it was.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The ring of rewind records: one block of capacity x record size bytes.
// Cleared (all zero), it holds no storage and pushes and pops fail.
struct Qel1RewindHistory {
  uint8_t* records;
  uint64_t record_size;
  uint64_t capacity;     // records
  uint64_t count;        // records held
  uint64_t write_index;  // slot of the next push
};
static_assert(sizeof(Qel1RewindHistory) == 40);

// Frees any storage the record held, then allocates size x capacity bytes.
// False for a null history, a zero size or capacity, a product that overflows
// 64 bits or a failed allocation (the record is then left cleared).
bool Qel1RewindHistoryInit(Qel1RewindHistory* history, uint64_t record_size, uint64_t capacity);
// Frees the storage and clears the record (null: nothing).
void Qel1RewindHistoryDestroy(Qel1RewindHistory* history);
// Copies record_size bytes into the next slot, overwriting the oldest record
// once the ring is full. False for null arguments or no storage.
bool Qel1RewindHistoryPush(Qel1RewindHistory* history, const uint8_t* record);
// Moves the newest record out into out. False for null arguments, no storage
// or an empty ring.
bool Qel1RewindHistoryPop(Qel1RewindHistory* history, uint8_t* out);

// A record: the state size (u64), the state in a slot of state-capacity
// bytes, then the whole 342 x 224 ARGB picture.
constexpr uint64_t kQel1RewindPictureBytes = 342u * 224u * 4u;                 // 306,432
constexpr uint64_t kQel1RewindRecordOverhead = 8 + kQel1RewindPictureBytes;  // 306,440
constexpr uint64_t kQel1RewindMinStateCapacity = 512u << 10;
constexpr uint64_t kQel1RewindBudgetBytes = 128u << 20;
constexpr uint64_t kQel1RewindMaxRecords = 300;
constexpr int kQel1RewindCaptureInterval = 3;  // host frames between captures (20 a second)

// The ring's sizing for a save state of state_size bytes: the state capacity
// (a power of two from 512 KiB, the first not below the state size), the
// record size and the record count (the budget over the record size, at most
// 300). False when the state does not fit a record within the budget.
struct Qel1RewindPlan {
  uint64_t state_capacity;
  uint64_t record_size;
  uint64_t capacity;
};
bool Qel1RewindPlanFor(uint64_t state_size, Qel1RewindPlan* plan);

// The front-end's rewind state.
struct Qel1RewindState {
  Qel1RewindHistory history;
  uint8_t* scratch;         // one record, or null
  uint64_t state_capacity;  // 0 while no history exists
  bool rewinding;           // the host loop's rewinding flag
  uint64_t pops;            // successful rewind steps
};
extern Qel1RewindState g_rewind;

// Drops the rewind history and its scratch record.
void ClearRewind();

// The capture before an emulated frame (the host loop calls it when assist is
// on and the host frame counter is divisible by 3): sizes the ring when the
// state outgrew it (printing "[rewind] state=... record=... capacity=...
// seconds=..."), then pushes the console's state and the picture (342 x 224
// ARGB). False when no record was taken.
bool Qel1RewindCapture(const uint32_t* pixels);

enum Qel1RewindStepResult : int {
  kQel1RewindNothing = 0,   // the history is empty: the picture stays
  kQel1RewindRestored = 1,  // state and picture restored: the host loop reconciles its timeline
  kQel1RewindFailed = 2,    // the record did not load: history dropped, status "rewind load failed; paused"
};
// One rewind step: restores the newest record into the console and pixels.
// On failure writes the status text (when given); the host loop then pauses.
Qel1RewindStepResult RewindOneStep(uint32_t* pixels, char* status, size_t status_size);

// Records held by the history (for the assist test log).
uint64_t Qel1RewindRecordCount();

constexpr int kQel1StateSlotCount = 5;
// The slot file names: "quicksave.state", "slot2.state" ... "slot5.state",
// by the graphics settings' state_slot 0..4 (held to that range).
const char* StateSlotPath(int slot);
// The slot file's path in the directory set below, else in the per-user data
// directory (the bare name when no such directory is known). False when it
// does not fit the buffer.
bool Qel1StateSlotUserPath(int slot, char* buffer, size_t size);
// The folder the slots are in: start-up sets the user directory it moved into,
// or the folder it stayed in (absolute). Null or empty forgets it.
void Qel1SetStateSlotDirectory(const char* directory);

// Writes the slot's save state. Status (when given): "saved %s" with the
// path, or "quick save FAILED: could not write <path>: <reason>"; raises the
// pacing reset request. A failed save leaves the previous slot file as it was.
bool QuickSave(int slot, char* status, size_t status_size);

// Loads the slot's save state. On success the rewind history is dropped (it
// belongs to the abandoned timeline) and the status is "loaded %s"; on
// failure "quick load FAILED: " and the loader's reason, and the running game
// is untouched. Raises the pacing reset request either way.
bool QuickLoad(int slot, char* status, size_t status_size);

// Drops the history and clears the rewind state (tests).
void rewind_reset_process_state_for_tests();
