// The game's work-RAM cells: guest addresses (bank $7E unless a full 24-bit
// address is given; direct-page cells are bank-0 offsets, the game keeps the
// direct page at $0000). A plain list, grouped by topic.
#pragma once

#include <cstdint>

namespace wram {

// ---- boot, game modes and the step sequencer ---------------------------------

constexpr uint16_t Game_NmiVector = 0x001C;      // bank-$80 address of the current mode's frame routine
constexpr uint16_t Music_TransferArg0 = 0x0016;  // set to $3200 by the boot when the music data was not sent yet
constexpr uint16_t Music_TransferArg1 = 0x0018;  // $3300 likewise
constexpr uint16_t Music_TransferArg2 = 0x001A;  // 0 likewise
constexpr uint16_t Boot_Word20 = 0x0020;         // zeroed by the boot
constexpr uint16_t Boot_Word22 = 0x0022;         // $FF00 after the boot
constexpr uint16_t Boot_Word24 = 0x0024;         // zeroed by the boot
constexpr uint16_t Boot_Word26 = 0x0026;         // zeroed by the boot
constexpr uint16_t Boot_Word34 = 0x0034;         // $1234 after the boot
constexpr uint16_t Boot_Word36 = 0x0036;         // $1234 after the boot
constexpr uint16_t Boot_Word38 = 0x0038;         // $AA55 after the boot
constexpr uint16_t Boot_Word3A = 0x003A;         // $3765 after the boot
constexpr uint16_t Boot_Word3C = 0x003C;         // $002C after the boot
constexpr uint16_t Player_Selector = 0x0044;     // current-player selector
constexpr uint16_t Mode7_WordE1 = 0x00E1;        // $0100 after the boot
constexpr uint16_t Mode7_WordE3 = 0x00E3;        // $0100 after the boot
constexpr uint16_t Game_StepRoutine = 0x0508;
constexpr uint16_t Game_StepList = 0x050A;
constexpr uint16_t Game_StepIndex = 0x050C;
constexpr uint16_t Song_Current = 0x0521;    // number of the song playing, $FFFF for none
constexpr uint16_t Debug_Mode = 0x0535;
constexpr uint16_t ModeSwitch_Runs = 0x1A6B;  // high byte counts the runs of the sequencer's blank frame
constexpr uint16_t ModeSwitch_Word1A6D = 0x1A6D;

// ---- frame, level and pause ---------------------------------------------------

constexpr uint16_t Frame_Counter = 0x0028;  // the level code's frame counter
constexpr uint16_t Level_Type = 0x0032;
constexpr uint16_t Level_Number = 0x003E;
constexpr uint16_t Level_Previous = 0x0040;   // the previous level number
constexpr uint16_t Scratch_4C = 0x004C;       // scratch word; first VRAM word address of a byte map
constexpr uint16_t ByteMap_Pointer = 0x004E;  // 24-bit pointer of the byte-map upload
constexpr uint16_t ByteMap_Shape = 0x0052;    // bytes per row (low byte), rows (high byte)
constexpr uint16_t ByteMap_Rows = 0x0053;     // 16-bit row counter
constexpr uint16_t Scratch_6C = 0x006C;
constexpr uint16_t Sprite_WritePointer = 0x008E;
constexpr uint16_t Level_LayerX = 0x00DD;  // moving layer's position; the end credits' drawn actor slot
constexpr uint16_t Level_LayerY = 0x00DF;
constexpr uint16_t Sound_PendingEffect = 0x00FC;  // bit 15: a deferred sound effect waits
constexpr uint16_t Pad_NewPressed = 0x0510;       // buttons newly pressed by the active player
constexpr uint16_t Buddy_Slot1 = 0x0512;          // ridden animal-buddy slot of the first character
constexpr uint16_t Buddy_Slot2 = 0x0514;
constexpr uint16_t LevelExit_Word0516 = 0x0516;
constexpr uint16_t LevelExit_Word0518 = 0x0518;
constexpr uint16_t PauseExit_Words = 0x0559;     // five words $0559-$0561 cleared on the way out
constexpr uint16_t Level_FlowNumber = 0x0563;    // level number kept by the level-flow code
constexpr uint16_t Level_PersistLevel = 0x0537;  // level of the saved object-persistence bits
constexpr uint16_t Level_StateFlags = 0x0579;    // bit 6: Level_PauseFlag, bit 9: actors suspended
constexpr uint16_t Level_PauseFlag = 0x0579;
constexpr uint16_t kPauseFlagBit = 0x0040;
constexpr uint16_t Level_ProgressFlags = 0x0583;
constexpr uint16_t Level_Mode = 0x1E15;       // bit 2 layer table, bit 5 camera kind, bit 10 no Select exit
constexpr uint16_t Level_SpawnGate = 0x1E23;  // zero: spawn from template $8CCD every frame
constexpr uint16_t Pause_Countdown = 0x1E33;
constexpr uint16_t Pause_Word1E3D = 0x1E3D;  // cleared when the pause ends

// ---- pads ----------------------------------------------------------------------

constexpr uint16_t kButtonStart = 0x1000;
constexpr uint16_t kButtonSelect = 0x2000;

// ---- camera, scroll and raster tables ----------------------------------------

constexpr uint16_t Camera_XFraction = 0x088A;  // bit 7: the half-pixel bit
constexpr uint16_t Camera_X = 0x088B;
constexpr uint16_t Camera_Y = 0x0895;
constexpr uint16_t Camera_Y2 = 0x0897;  // companion word of Camera_Y
constexpr uint16_t ScreenShake_Y = 0x1AF7;
constexpr uint16_t LineTable_0687 = 0x0687;  // HDMA line table (channel 1 in levels, 2 at boot)
constexpr uint16_t LineTable_0697 = 0x0697;
constexpr uint16_t LineTable_06A7 = 0x06A7;
constexpr uint16_t BandScroll_Bytes = 0x0698;  // four bytes 3 apart: $0698, $069B, $069E, $06A1
constexpr uint32_t LineTable_7F0400 = 0x7F0400;
constexpr uint32_t RasterTable_7F0000 = 0x7F0000;
constexpr uint32_t CreditsTable_7F0201 = 0x7F0201;

// ---- picture, palettes and DMA --------------------------------------------------

constexpr uint16_t OAM_Buffer = 0x0200;
constexpr uint16_t Screen_Brightness = 0x051A;  // low byte goes to $2100
constexpr uint16_t DMA_EnableMasks = 0x1B03;    // low byte general-DMA start mask, high byte HDMA mask
constexpr uint16_t Screen_EffectState = 0x1DF1;
constexpr uint16_t Screen_EffectTable5 = 0x1DF5;  // HDMA channel 5 table address
constexpr uint16_t Screen_EffectBg3X = 0x1DF9;
constexpr uint16_t Screen_EffectBg3Y = 0x1DFB;
constexpr uint32_t TwoColour_Index = 0x7F36BD;  // CGRAM index of a two-colour update, 0 for none
constexpr uint32_t TwoColour_Base = 0x7F36B5;   // the colours are bytes 10-13 from here
constexpr uint32_t Minecart_LastEffect = 0x7F3769;

// ---- cells named by the sequencer, NMI entry, joypad, screen-helper, palette,
//      vertical-blank, fade and sound-driver routines ------------------------

// ---- Step sequencer and mode installation -----------------------------------

// ---- Frame counter, level and play mode -------------------------------------
constexpr uint16_t FrameCounter = 0x0028;   // DP $28
constexpr uint16_t PlayMode = 0x0042;       // DP $42: chooses the controlling pad
constexpr uint16_t PlayerSelector = 0x0044; // DP $44: current-player selector of play mode 2

// ---- Joypads (JoypadWords) ---------------------------------------------------
constexpr uint16_t Joypad1Held = 0x0500;
constexpr uint16_t Joypad2Held = 0x0502;
constexpr uint16_t Joypad1New = 0x0504;
constexpr uint16_t Joypad2New = 0x0506;
constexpr uint16_t JoypadControlHeld = 0x050E;
constexpr uint16_t JoypadControlNew = 0x0510;
constexpr uint16_t Game_CurrentPlayer = 0x056F;
constexpr uint16_t Level_PauseFlags = 0x0579;  // bit 6: the level logic skips its frame

// ---- Screen helpers, boot ------------------------------------------------------
constexpr uint16_t Sound_SetSent = 0x0525;  // 0 until the first mode switch sends the sound data
constexpr uint16_t Sprite_DrawOrder = 0x0AB1;
constexpr uint16_t Sprite_Type = 0x0D45;
constexpr uint16_t BootCounter = 0x1DFD;  // incremented once by the boot initialisation

// ---- Palette upload queue -----------------------------------------------------
constexpr uint16_t Palette_UploadQueue = 0x1A8F;  // 16 requests of 4 bytes
constexpr uint16_t Palette_QueueRead = 0x1ACF;
constexpr uint16_t Palette_QueueWrite = 0x1AD1;
constexpr uint16_t Palette_SentCount = 0x1E43;

// ---- Level vertical-blank parts and fade upload -------------------------------
constexpr uint16_t Player_LeftBoundOn = 0x05EB;  // bit 0
constexpr uint16_t Sprite_XPos = 0x0B19;
constexpr uint16_t Sprite_XSub = 0x0DB9;
constexpr uint16_t Level_DmaStart = 0x1B03;  // low byte: $420B, high byte: $420C
constexpr uint16_t Screen_PalettePending = 0x1E01;  // bit 15: a palette block waits
constexpr uint16_t Level_EffectFlags = 0x1E15;
constexpr uint16_t Level_FlashCountdown = 0x1E1D;
constexpr uint16_t Scratch4C = 0x004C;  // DP $4C

// ---- Sound driver interface ------------------------------------------------------
constexpr uint16_t Sound_CommandToken = 0x0000;  // DP $00
constexpr uint16_t Sound_MoverSource = 0x004C;   // DP $4C-$4E: 24-bit source
constexpr uint16_t Sound_MoverCount = 0x004F;    // DP $4F-$50
constexpr uint16_t Sound_WalkerSaved = 0x0016;   // DP $16, $18, $1A
constexpr uint32_t Sound_SampleMap = 0x7E7000;   // byte per sample number
constexpr uint16_t Sound_EffectNumber = 0x00F5;  // DP $F5
constexpr uint16_t Sound_ContactCounter = 0x1E17;
constexpr uint16_t Sprite_CurrentSlot = 0x0082;  // DP $82

}  // namespace wram
