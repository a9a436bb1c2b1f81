// Sound-program upload shortcut: takes the upload stream a game would send to
// the audio processor's boot loader through the four ports, byte by byte, and
// copies it straight into audio RAM, leaving the audio processor, the ports
// and (for RtlHandleSpcUpload) the main CPU's registers as the game's upload
// routine would.
//
// The stream, in the ROM image, is a sequence of blocks: 16-bit length L,
// 16-bit destination, L bytes. A block with L = 0 ends it; its address is the
// program's start (0: none). At most 512 data blocks precede the end block.
// A 24-bit pointer to it sits in work RAM at the main CPU's direct page.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

struct Apu;

constexpr uint32_t kSpcUploadDrainClocks = 4194304;
constexpr uint32_t kSpcUploadHandshakeClocks = 1048576;
constexpr uint32_t kSpcUploadMaxBlocks = 512;

// Copy only, no handshakes. 1 on success, 0 on failure.
int RtlUploadSpcImageFromDp(CpuState* cpu);
// Copy with the handshakes of a running loader: waits for its ready signature
// when the boot ROM is not mapped and sends the end handshake through the ports.
int RtlUploadSpcImageFromDpLive(CpuState* cpu);
// Like RtlUploadSpcImageFromDp, then sets A's low byte, X and Y to 0, Z set and
// N clear, as the game's upload routine returns.
int RtlHandleSpcUpload(CpuState* cpu);

// Runs the audio processor until output ports 0 and 1 read $AA and $BB, keeping
// input port (port & 3) at `value`; false when max_clocks ran out.
bool apu_waitForTransferReady(Apu* apu, int port, uint8_t value, uint32_t max_clocks);
// Sends the loader's end command (start address on ports 2-3, 0 on port 1, $CC
// on port 0) and runs until output port 0 reads $CC; then clears input ports
// 0-3. False when max_clocks ran out.
bool apu_finishHleTransfer(Apu* apu, uint16_t start, uint32_t max_clocks);
