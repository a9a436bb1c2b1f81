// The game's extra data at the end of every save state: the frame runner's
// state with the CPU record, the audio pacing anchors, and the widescreen
// host state (frame composer "QWS8" block, the tile shadow's "WSSH" snapshot
// and the video snapshot "QVS1"), so that a loaded state shows the widened
// picture at once.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;

// Fixed sizes of the pieces.
constexpr size_t kQel1ExtraRunnerSize = 120;
constexpr size_t kQel1ExtraWidescreenSize = 104;
constexpr size_t kQel1VideoSnapshotSize = 2344;    // version 2, written
constexpr size_t kQel1VideoSnapshotV1Size = 288;   // version 1, read only
constexpr size_t kQel1VideoSnapshotProxyMax = 2048;
constexpr uint64_t kQel1ShadowSnapshotMax = uint64_t{64} << 20;
constexpr uint64_t kQel1VideoSnapshotMax = uint64_t{1} << 20;

// The save-extra, load-extra and on-state-loaded slots of the game record.
// A runner block whose CPU flag bytes, call kind or resume address are out of
// range marks the stream as failed, so that the runtime refuses the state.
void Qel1SaveExtra(SaveLoadStream* stream);
void Qel1LoadExtra(SaveLoadStream* stream, int version);
void Qel1OnStateLoaded(int version);

// The video snapshot: placed-actor phases, their context, the stream coverage
// and the margin proxies. Save returns 1 after writing the 2,344-byte image;
// load returns 1 when it accepted and applied a snapshot, else 0.
size_t Qel1VideoSnapshotSize();
int Qel1VideoSnapshotSave(void* buffer, size_t capacity);
int Qel1VideoSnapshotLoad(const void* buffer, size_t size);

// Whether the last Qel1LoadExtra restored the widescreen block (consumed by
// Qel1OnStateLoaded).
bool Qel1ExtraWidescreenRestored();

void save_extra_reset_process_state_for_tests();
