// Margin proxies: a few chosen placed actors shown in the widened margins,
// where the game does not spawn them, without changing the game. For each
// candidate standing in the margin, the actor's spawn initialiser and then,
// once per frame, its type routine run speculatively on the work slot 50
// inside a transaction that snapshots WRAM, the picture unit, DMA and the
// pacing estimates and restores them afterwards; the resulting actor fields
// stay in a host record, the proxy. Right before the game draws its sprite
// layer each proxy is copied into a free actor slot, and right after the
// drawing the slot gets its own fields back.
//
// Off unless QEL1_MARGIN_PROXIES is exactly "1"; acts only while widescreen
// is on and the widened terrain is ready. QEL1_MARGIN_PROXY_RENDER=0 keeps
// the bracket from injecting; QEL1_MARGIN_PROXY_LOG names a JSON-lines event
// log ("qel1.margin-proxy.v1").
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/wram.h"
#include "runtime/cpu_state.h"

constexpr int kQel1ProxyActorTableCount = 51;
constexpr int kQel1MarginProxyCandidateCount = 8;
constexpr int kQel1ProxyRestoreMax = 25;
constexpr uint16_t kQel1ProxyWorkSlot = 50;

// The actor field arrays a proxy carries, in record order.
inline constexpr const uint16_t (&kQel1ProxyActorTables)[kQel1ProxyActorTableCount] = wram::kSpriteSlotFieldBases;

struct Qel1MarginProxyCandidate {
  uint16_t mode, level, entrance;  // the scene: WRAM $0032, $0030, $003E
  uint16_t source;                 // placement number in the level's list
  uint16_t kind;                   // 1 (not compared)
  uint16_t x, y;
  uint16_t template_address;       // spawn template
  uint16_t id;                     // actor type the initialiser must produce
};
static_assert(sizeof(Qel1MarginProxyCandidate) == 18);
extern const Qel1MarginProxyCandidate kQel1MarginProxyCandidates[kQel1MarginProxyCandidateCount];

struct Qel1MarginProxyRecord {
  uint16_t fields[kQel1ProxyActorTableCount];
  uint8_t spare[2];
  int32_t last_update_frame;  // -1 right after initialisation
  uint8_t initialised;
  uint8_t rejected;
  uint8_t retired;
  uint8_t spare2;
};
static_assert(sizeof(Qel1MarginProxyRecord) == 112);
static_assert(offsetof(Qel1MarginProxyRecord, last_update_frame) == 104);

struct Qel1ProxyRestoreEntry {
  uint16_t slot;
  uint16_t candidate;
  uint16_t fields[kQel1ProxyActorTableCount];  // the slot's own fields before injection
};
static_assert(sizeof(Qel1ProxyRestoreEntry) == 106);

// The proxies' state, for tests and diagnostics.
struct Qel1MarginProxyView {
  uint8_t injected;
  uint8_t scene_valid;
  uint16_t mode, level, entrance;
  uint32_t entry_count;
  const Qel1MarginProxyRecord* records;       // kQel1MarginProxyCandidateCount
  const Qel1ProxyRestoreEntry* restore;       // entry_count
};
Qel1MarginProxyView Qel1MarginProxyState();

// True when QEL1_MARGIN_PROXIES is exactly "1" (read once) and widescreen is on.
bool Qel1MarginProxyEnabled();
// Forgets every proxy record, the restore entries and the scene they belong to.
void Qel1MarginProxyReset();
// The bracket around the game's sprite-layer drawer: the begin runs the
// candidates and injects the proxies into free slots; the end takes their
// fields back into the records and restores the slots. The end returns its
// argument (the callers ignore it).
void Qel1MarginProxyBeginRender(CpuState* cpu);
uint32_t Qel1MarginProxyEndRender(uint32_t value);

// At the start of a frame: a speculative run or a bracket that the previous
// frame left unfinished (the watchdog abandoned the frame by its jump) is
// closed: speculation ends, the guest state from before the run comes back,
// the candidate is rejected and borrowed slots are restored. True when there
// was one.
bool Qel1MarginProxyRecoverAbandoned();

// The "MPX1" blob of the proxy records: 920 bytes. Saving is refused while a
// bracket is open; loading refuses anything but the blob's own header and a
// scene-valid word of 0 or 1.
constexpr size_t kQel1MarginProxyBlobSize = 920;
size_t Qel1MarginProxySnapshotSize();
bool Qel1MarginProxySnapshotSave(void* buffer, size_t size);
bool Qel1MarginProxySnapshotLoad(const void* blob, size_t size);

void margin_proxy_reset_process_state_for_tests();
