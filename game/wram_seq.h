// Work-RAM cells of the game's step sequencer, NMI entry, joypads, screen
// helpers, palette queue, boot initialisation, level vertical-blank parts,
// fade upload and sound driver interface. Addresses are offsets in bank $7E
// as the routines reach them through the low-RAM mirror (direct-page cells
// are offsets with the direct page register at 0, as the game keeps it).
#pragma once

#include <cstdint>

namespace wram {

// ---- Step sequencer and mode installation -----------------------------------
inline constexpr uint16_t Game_NmiVector = 0x001C;    // DP: bank-$80 offset of the mode's frame routine
inline constexpr uint16_t Game_StepRoutine = 0x0508;  // bank-$80 offset of the current stage
inline constexpr uint16_t Game_StepList = 0x050A;     // offset of the active step list
inline constexpr uint16_t Game_StepIndex = 0x050C;    // index of the current stage

// ---- Frame counter, level and play mode -------------------------------------
inline constexpr uint16_t FrameCounter = 0x0028;   // DP $28
inline constexpr uint16_t Level_Type = 0x0032;     // DP $32
inline constexpr uint16_t Level_Number = 0x003E;   // DP $3E
inline constexpr uint16_t PlayMode = 0x0042;       // DP $42: chooses the controlling pad
inline constexpr uint16_t PlayerSelector = 0x0044; // DP $44: current-player selector of play mode 2

// ---- Joypads (JoypadWords) ---------------------------------------------------
inline constexpr uint16_t Joypad1Held = 0x0500;
inline constexpr uint16_t Joypad2Held = 0x0502;
inline constexpr uint16_t Joypad1New = 0x0504;
inline constexpr uint16_t Joypad2New = 0x0506;
inline constexpr uint16_t JoypadControlHeld = 0x050E;
inline constexpr uint16_t JoypadControlNew = 0x0510;
inline constexpr uint16_t Game_CurrentPlayer = 0x056F;
inline constexpr uint16_t Level_PauseFlags = 0x0579;  // bit 6: the level logic skips its frame

// ---- Screen helpers, boot ------------------------------------------------------
inline constexpr uint16_t Screen_Brightness = 0x051A;
inline constexpr uint16_t Sound_SetSent = 0x0525;  // 0 until the first mode switch sends the sound data
inline constexpr uint16_t Sprite_DrawOrder = 0x0AB1;
inline constexpr uint16_t Sprite_Type = 0x0D45;
inline constexpr uint16_t BootCounter = 0x1DFD;  // incremented once by the boot initialisation

// ---- Palette upload queue -----------------------------------------------------
inline constexpr uint16_t Palette_UploadQueue = 0x1A8F;  // 16 requests of 4 bytes
inline constexpr uint16_t Palette_QueueRead = 0x1ACF;
inline constexpr uint16_t Palette_QueueWrite = 0x1AD1;
inline constexpr uint16_t Palette_SentCount = 0x1E43;

// ---- Level vertical-blank parts and fade upload -------------------------------
inline constexpr uint16_t Camera_X = 0x088B;
inline constexpr uint16_t Camera_Y = 0x0895;
inline constexpr uint16_t Player_LeftBoundOn = 0x05EB;  // bit 0
inline constexpr uint16_t Sprite_XPos = 0x0B19;
inline constexpr uint16_t Sprite_XSub = 0x0DB9;
inline constexpr uint16_t Level_DmaStart = 0x1B03;  // low byte: $420B, high byte: $420C
inline constexpr uint16_t Screen_EffectState = 0x1DF1;  // $1DF1 state, $1DF3 request, $1DF5 counter, ...
inline constexpr uint16_t Screen_PalettePending = 0x1E01;  // bit 15: a palette block waits
inline constexpr uint16_t Level_EffectFlags = 0x1E15;
inline constexpr uint16_t Level_FlashCountdown = 0x1E1D;
inline constexpr uint16_t Scratch4C = 0x004C;  // DP $4C

// ---- Sound driver interface ------------------------------------------------------
inline constexpr uint16_t Sound_CommandToken = 0x0000;  // DP $00
inline constexpr uint16_t Sound_MoverSource = 0x004C;   // DP $4C-$4E: 24-bit source
inline constexpr uint16_t Sound_MoverCount = 0x004F;    // DP $4F-$50
inline constexpr uint16_t Sound_WalkerSaved = 0x0016;   // DP $16, $18, $1A
inline constexpr uint32_t Sound_SampleMap = 0x7E7000;   // byte per sample number
inline constexpr uint16_t Sound_EffectNumber = 0x00F5;  // DP $F5
inline constexpr uint16_t Sound_PendingEffect = 0x00FC; // DP $FC
inline constexpr uint16_t Sound_ContactCounter = 0x1E17;
inline constexpr uint16_t Sprite_CurrentSlot = 0x0082;  // DP $82

}  // namespace wram
