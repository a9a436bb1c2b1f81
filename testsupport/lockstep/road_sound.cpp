// The sound data of the road: a receiver program for the boot's stage 1, a
// sound driver for stage 2 and the song and sample tables the song starts
// read. The sound processor's side is the smallest that keeps the game's
// handshakes going: every token on port 0 is echoed; a token with bit 0 set
// stores port 1 at the audio-RAM address on ports 2-3 (a byte of an upload;
// a command word lands in the scratch page $05xx), a token with bit 0 clear
// jumps to that address. The driver answers $FF on port 1 when it starts.
#include <algorithm>
#include <vector>

#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

// Stage 1: the 40 bytes the boot program receives to $04B8.
const std::vector<uint8_t> kReceiver = {
    0xE4, 0xF4,        // 04B8 MOV A,$F4          the token the boot program left
    0x64, 0xF4,        // 04BA wait: CMP A,$F4
    0xF0, 0xFC,        // 04BC BEQ wait
    0xE4, 0xF4,        // 04BE MOV A,$F4
    0xC4, 0x00,        // 04C0 MOV $00,A
    0xBA, 0xF6,        // 04C2 MOVW YA,$F6        the address on ports 2-3
    0xDA, 0x02,        // 04C4 MOVW $02,YA
    0x13, 0x00, 0x0C,  // 04C6 BBC $00.0,jump
    0xE4, 0xF5,        // 04C9 MOV A,$F5          the byte on port 1
    0x8D, 0x00,        // 04CB MOV Y,#0
    0xD7, 0x02,        // 04CD MOV [$02]+Y,A
    0xE4, 0x00,        // 04CF MOV A,$00
    0xC4, 0xF4,        // 04D1 MOV $F4,A          echo
    0x2F, 0xE5,        // 04D3 BRA wait
    0xE4, 0x00,        // 04D5 jump: MOV A,$00
    0xC4, 0xF4,        // 04D7 MOV $F4,A          echo, then run the address
    0xCD, 0x00,        // 04D9 MOV X,#0
    0x1F, 0x02, 0x00,  // 04DB JMP [!$0002+X]
    0x00, 0x00,        // 04DE
};

// The driver's code at $05E0 (offset $100 of the stage-2 block at $04E0):
// the receiver's loop, keeping stores off the zero and stack pages and off
// its own code ($05E0-$06FF), so that command words cannot hurt it.
const std::vector<uint8_t> kDriver = {
    0xE8, 0xFF,        // 05E0 MOV A,#$FF
    0xC4, 0xF5,        // 05E2 MOV $F5,A          started
    0xE4, 0x00,        // 05E4 MOV A,$00          the jump token
    0x64, 0xF4,        // 05E6 wait: CMP A,$F4
    0xF0, 0xFC,        // 05E8 BEQ wait
    0xE4, 0xF4,        // 05EA MOV A,$F4
    0xC4, 0x00,        // 05EC MOV $00,A
    0xBA, 0xF6,        // 05EE MOVW YA,$F6
    0xDA, 0x02,        // 05F0 MOVW $02,YA
    0x13, 0x00, 0x1C,  // 05F2 BBC $00.0,jump
    0xAD, 0x02,        // 05F5 CMP Y,#$02
    0x90, 0x12,        // 05F7 BCC skip
    0xAD, 0x05,        // 05F9 CMP Y,#$05
    0xD0, 0x04,        // 05FB BNE not5
    0x68, 0xE0,        // 05FD CMP A,#$E0
    0xB0, 0x0A,        // 05FF BCS skip
    0xAD, 0x06,        // 0601 not5: CMP Y,#$06
    0xF0, 0x06,        // 0603 BEQ skip
    0xE4, 0xF5,        // 0605 MOV A,$F5
    0x8D, 0x00,        // 0607 MOV Y,#0
    0xD7, 0x02,        // 0609 MOV [$02]+Y,A
    0xE4, 0x00,        // 060B skip: MOV A,$00
    0xC4, 0xF4,        // 060D MOV $F4,A
    0x2F, 0xD5,        // 060F BRA wait
    0xE4, 0x00,        // 0611 jump: MOV A,$00
    0xC4, 0xF4,        // 0613 MOV $F4,A
    0xCD, 0x00,        // 0615 MOV X,#0
    0x1F, 0x02, 0x00,  // 0617 JMP [!$0002+X]
};

constexpr uint32_t kReceiverRom = 0x8AA342;  // 40 bytes to $04B8
constexpr uint32_t kDriverRom = 0x8AA36A;    // 3,454 bytes to $04E0 (after a 4-byte header the mover skips)
constexpr uint32_t kDriverSize = 0x0D7E;
constexpr uint32_t kStage2Block = 0xC92D95;  // 4-byte header, then the bytes
constexpr uint32_t kSongBlocks = 0x8AB159;   // 3 bytes per song: a block's address and bank
constexpr uint32_t kSongLists = 0x8AB20D;    // 2 bytes per song: its sample list in bank $8A
constexpr uint32_t kCommonList = 0x8AB245;   // the common sample list
constexpr int kSongs = 27;
constexpr uint32_t kSongBlock = 0x8AB250;    // one block every song shares
constexpr uint32_t kSampleRecords = 0x89FF00;

// A block of the mover: byte count, audio-RAM destination, then the bytes.
std::vector<uint8_t> block(uint16_t destination, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> b(4 + bytes.size());
  b[0] = static_cast<uint8_t>(bytes.size());
  b[1] = static_cast<uint8_t>(bytes.size() >> 8);
  b[2] = static_cast<uint8_t>(destination);
  b[3] = static_cast<uint8_t>(destination >> 8);
  std::copy(bytes.begin(), bytes.end(), b.begin() + 4);
  return b;
}

}  // namespace

void place_sound_data(Cartridge& cart) {
  std::vector<uint8_t> receiver = kReceiver;
  receiver.resize(40, 0x00);
  cart.put(kReceiverRom, receiver, "sound receiver");
  std::vector<uint8_t> driver(kDriverSize, 0x00);
  for (size_t i = 0; i < kDriver.size(); ++i) driver[0x100 + i] = kDriver[i];
  cart.put(kDriverRom, driver, "sound driver");
  cart.put(kStage2Block, block(0x2000, {0x5A}), "sound block of stage 2");
  cart.put(kSongBlock, block(0x2100, {0xA5, 0x5A}), "song block");
  for (int s = 0; s < kSongs; ++s) {
    cart.put24(kSongBlocks + 3 * s, kSongBlock, "song block table");
  }
  // Every song's sample list is the common one: a single sample, then the end.
  for (int s = 0; s < kSongs + 1; ++s) cart.put16(kSongLists + 2 * s, kCommonList & 0xFFFF, "song sample lists");
  cart.put(kCommonList, {0x01, 0x00, 0xFF, 0xFF}, "common sample list");
  // Sample 1's record: loop offset, length, then its bytes.
  cart.put24(kSampleRecords + 3, 0x89FF80, "sample records");
  cart.put(0x89FF80, {0x00, 0x00, 0x09, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}, "sample 1");
}

}  // namespace qel_lockstep
