// The game's work-RAM map: every guest WRAM address that the game code, the
// host (widescreen hooks, frame composition, terrain, margin proxies) and the
// front-end (haptics, replacement music, presentation) name, written once.
//
// Addresses are bank-$7E offsets unless a full 24-bit address is given.
// Direct-page cells are bank-0 offsets as well: the game keeps its direct
// page at $0000. Where one cell serves two roles (a scratch word, a word of
// the sound transfer), each role has its name.
#pragma once

#include <cstdint>

namespace wram {

// ---- boot, game modes and the step sequencer ---------------------------------

constexpr uint16_t Sound_CommandToken = 0x0000;  // DP $00: the token of the sound command handshake
constexpr uint16_t Music_TransferArg0 = 0x0016;  // DP $16: $3200 after the boot while the music data waits
constexpr uint16_t Music_TransferArg1 = 0x0018;  // DP $18: $3300 likewise
constexpr uint16_t Music_TransferArg2 = 0x001A;  // DP $1A: 0 likewise
constexpr uint16_t Sound_WalkerSaved = 0x0016;   // DP $16, $18, $1A: the sample walker's saved words
constexpr uint16_t Game_NmiVector = 0x001C;      // bank-$80 address of the current mode's frame routine
constexpr uint16_t Boot_Word20 = 0x0020;         // zeroed by the boot
constexpr uint16_t Boot_Word22 = 0x0022;         // $FF00 after the boot
constexpr uint16_t Boot_Word24 = 0x0024;         // zeroed by the boot
constexpr uint16_t Boot_Word26 = 0x0026;         // zeroed by the boot
constexpr uint16_t Boot_Word34 = 0x0034;         // $1234 after the boot
constexpr uint16_t Boot_Word36 = 0x0036;         // $1234 after the boot
constexpr uint16_t Boot_Word38 = 0x0038;         // $AA55 after the boot
constexpr uint16_t Boot_Word3A = 0x003A;         // $3765 after the boot
constexpr uint16_t Boot_Word3C = 0x003C;         // $002C after the boot
constexpr uint16_t Mode7_WordE1 = 0x00E1;        // $0100 after the boot
constexpr uint16_t Mode7_WordE3 = 0x00E3;        // $0100 after the boot
constexpr uint16_t Game_StepRoutine = 0x0508;
constexpr uint16_t Game_StepList = 0x050A;
constexpr uint16_t Game_StepIndex = 0x050C;
constexpr uint16_t Music_Playing = 0x051D;     // 1 while the loaded song plays
constexpr uint16_t Music_LoadedSong = 0x0521;  // number of the song loaded, $FFFF for none
constexpr uint16_t Sound_SetSent = 0x0525;     // 0 until the first mode switch sends the sound data
constexpr uint16_t Debug_Mode = 0x0535;
constexpr uint16_t ModeSwitch_Runs = 0x1A6B;  // high byte counts the runs of the sequencer's blank frame
constexpr uint16_t ModeSwitch_Word1A6D = 0x1A6D;
constexpr uint16_t BootCounter = 0x1DFD;  // incremented once by the boot initialisation

// ---- frame, level, pads and pause -----------------------------------------------

constexpr uint16_t FrameCounter = 0x0028;          // DP $28: the level code's frame counter
constexpr uint16_t Level_SpriteLayerSet = 0x0030;  // DP $30; the host's scene identity calls it the level
constexpr uint16_t Level_Type = 0x0032;            // DP $32; the host's scene mode
constexpr uint16_t Level_Number = 0x003E;          // DP $3E; the host's scene entrance
constexpr uint16_t Level_Previous = 0x0040;        // DP $40: the previous level number
constexpr uint16_t PlayMode = 0x0042;              // DP $42: chooses the controlling pad
constexpr uint16_t PlayerSelector = 0x0044;        // DP $44: current-player selector of play mode 2
constexpr uint16_t Scratch4C = 0x004C;             // DP $4C: scratch word; first VRAM word of a byte map
constexpr uint16_t ByteMap_Pointer = 0x004E;       // DP $4E-$50: 24-bit pointer of the byte-map upload
constexpr uint16_t ByteMap_Shape = 0x0052;         // DP $52: bytes per row (low byte), rows (high byte)
constexpr uint16_t ByteMap_Rows = 0x0053;          // DP $53: 16-bit row counter
constexpr uint16_t Scratch6C = 0x006C;             // DP $6C
constexpr uint16_t Joypad1Held = 0x0500;
constexpr uint16_t Joypad2Held = 0x0502;
constexpr uint16_t Joypad1New = 0x0504;
constexpr uint16_t Joypad2New = 0x0506;
constexpr uint16_t JoypadControlHeld = 0x050E;  // held on the controlling pad
constexpr uint16_t JoypadControlNew = 0x0510;   // newly pressed on the controlling pad
constexpr uint16_t Buddy_Slot1 = 0x0512;        // ridden animal-buddy slot of the first character
constexpr uint16_t Buddy_Slot2 = 0x0514;
constexpr uint16_t LevelExit_Word0516 = 0x0516;
constexpr uint16_t LevelExit_Word0518 = 0x0518;
constexpr uint16_t Level_PersistLevel = 0x0537;  // level of the saved object-persistence bits
constexpr uint16_t PauseExit_Words = 0x0559;     // five words $0559-$0561 cleared on the way out
constexpr uint16_t Level_FlowNumber = 0x0563;    // level number kept by the level-flow code
constexpr uint16_t Game_CurrentPlayer = 0x056F;
constexpr uint16_t Level_StatusFlags = 0x0579;  // bit 6: the pause flag, bit 9: actors suspended
constexpr uint16_t kPauseFlagBit = 0x0040;
constexpr uint16_t Level_ProgressFlags = 0x0583;
constexpr uint16_t Player_LeftBoundOn = 0x05EB;  // bit 0
constexpr uint16_t Level_Mode = 0x1E15;          // bit 2 layer table, bit 5 camera kind, bit 10 no Select exit
constexpr uint16_t Sound_ContactCounter = 0x1E17;
constexpr uint16_t Level_FlashCountdown = 0x1E1D;
constexpr uint16_t Level_SpawnGate = 0x1E23;  // zero: spawn from template $8CCD every frame
constexpr uint16_t Pause_Countdown = 0x1E33;
constexpr uint16_t Pause_Word1E3D = 0x1E3D;  // cleared when the pause ends

constexpr uint16_t kButtonStart = 0x1000;
constexpr uint16_t kButtonSelect = 0x2000;

// ---- camera, scroll and raster tables ---------------------------------------------

constexpr uint16_t Camera_XFraction = 0x088A;  // bit 7: the half-pixel bit
constexpr uint16_t Camera_X = 0x088B;
constexpr uint16_t Camera_Y = 0x0895;
constexpr uint16_t Camera_Y2 = 0x0897;           // companion word of Camera_Y
constexpr uint16_t Camera_ScrollDirX = 0x0A75;   // bit 15 (byte $0A76 bit 7): moving left
constexpr uint16_t Camera_ScrollDirY = 0x1A5B;   // the row redraw flag
constexpr uint16_t Camera_TargetX = 0x1A5E;
constexpr uint16_t ScreenShake_Y = 0x1AF7;
constexpr uint16_t Camera_MinX = 0x1B23;
constexpr uint16_t Camera_MaxX = 0x1B25;
constexpr uint16_t LineTable_0687 = 0x0687;  // HDMA line table (channel 1 in levels, 2 at boot)
constexpr uint16_t LineTable_0697 = 0x0697;
constexpr uint16_t LineTable_06A7 = 0x06A7;
constexpr uint16_t BandScroll_Bytes = 0x0698;  // four bytes 3 apart: $0698, $069B, $069E, $06A1
constexpr uint32_t LineTable_7F0400 = 0x7F0400;
constexpr uint32_t RasterTable_7F0000 = 0x7F0000;
constexpr uint32_t CreditsTable_7F0201 = 0x7F0201;

// ---- level terrain ---------------------------------------------------------------

constexpr uint16_t Level_MapPointers = 0x00D3;        // DP $D3-$D4: the level map's offset (bank in $D5)
constexpr uint16_t Level_MapBank = 0x00D5;            // DP $D5: the level map's bank
constexpr uint16_t Level_AltDefinitionBank = 0x00D6;  // DP $D6: the alternative metatile-definition bank
constexpr uint16_t Level_MetatileDefinitions = 0x1B11;  // offset of the metatile definitions
constexpr uint16_t Level_TilemapBase = 0x1B13;          // VRAM word address of the level's tilemap

// ---- picture, palettes and DMA ----------------------------------------------------

constexpr uint16_t OAM_Buffer = 0x0200;
constexpr uint16_t OAM_WritePointer = 0x008E;   // DP $8E: next free entry of OAM_Buffer
constexpr uint16_t Screen_Brightness = 0x051A;  // low byte goes to $2100
constexpr uint16_t Palette_UploadQueue = 0x1A8F;  // 16 requests of 4 bytes
constexpr uint16_t Palette_QueueRead = 0x1ACF;
constexpr uint16_t Palette_QueueWrite = 0x1AD1;
constexpr uint16_t DMA_EnableMasks = 0x1B03;  // low byte general-DMA start mask ($420B), high byte HDMA ($420C)
constexpr uint16_t Screen_EffectState = 0x1DF1;
constexpr uint16_t Screen_EffectTable5 = 0x1DF5;  // HDMA channel 5 table address
constexpr uint16_t Screen_EffectBg3X = 0x1DF9;
constexpr uint16_t Screen_EffectBg3Y = 0x1DFB;
constexpr uint16_t Screen_PalettePending = 0x1E01;  // bit 15: a palette block waits
constexpr uint16_t Palette_SentCount = 0x1E43;
constexpr uint32_t TwoColour_Base = 0x7F36B5;   // the colours are bytes 10-13 from here
constexpr uint32_t TwoColour_Index = 0x7F36BD;  // CGRAM index of a two-colour update, 0 for none
constexpr uint32_t Minecart_LastEffect = 0x7F3769;

// ---- sound driver interface --------------------------------------------------------

constexpr uint16_t Sound_MoverSource = 0x004C;    // DP $4C-$4E: 24-bit source of the block mover
constexpr uint16_t Sound_MoverCount = 0x004F;     // DP $4F-$50
constexpr uint16_t Sound_EffectNumber = 0x00F5;   // DP $F5
constexpr uint16_t Sound_PendingEffect = 0x00FC;  // DP $FC: bit 15, a deferred sound effect waits
constexpr uint32_t Sound_SampleMap = 0x7E7000;    // a byte per sample number

// ---- actors (SpriteSlotArrays) and the placed-object scanner --------------------------

constexpr uint16_t Scanner_ListPointer = 0x0076;  // DP $76: the scanner's list pointers ($76 and $78)
constexpr uint16_t Scanner_ListNext = 0x0078;
constexpr uint16_t Sprite_CurrentSlot = 0x0082;  // DP $82: offset of the slot being run
constexpr uint16_t Sprite_NewSlot = 0x0086;      // DP $86: the slot a spawn template runs for
constexpr uint16_t Scanner_RecordIndex = 0x00A4;  // DP $A4: index of the current placement record
constexpr uint16_t Scanner_WindowLeft = 0x00EF;   // DP $EF: the scanner's window, already widened
constexpr uint16_t Scanner_WindowRight = 0x00F1;  // DP $F1
constexpr uint16_t Scanner_CursorA0 = 0x00A0;     // DP $A0, $A2: the scanner's cursor bytes (with $A4)
constexpr uint16_t Scanner_CursorA2 = 0x00A2;

// Word arrays indexed by the slot offset (2 to 50 for the full slots).
constexpr uint16_t Sprite_DrawOrder = 0x0AB1;
constexpr uint16_t Sprite_DisplayedPose = 0x0AE5;
constexpr uint16_t Sprite_XPos = 0x0B19;
constexpr uint16_t Sprite_YPos = 0x0BC1;
constexpr uint16_t Sprite_GroundY = 0x0C35;
constexpr uint16_t Sprite_OamAttr = 0x0C69;
constexpr uint16_t Sprite_Pose = 0x0D11;
constexpr uint16_t Sprite_Type = 0x0D45;  // 0 = free; 1 and 2 are the playable characters
constexpr uint16_t Sprite_XSub = 0x0DB9;
constexpr uint16_t Sprite_YSpeed = 0x0EF1;  // signed, positive is up
constexpr uint16_t Sprite_State = 0x1029;
constexpr uint16_t Sprite_Animation = 0x10D1;
// The index of the placement record the actor came from; $8000 for an actor
// not made from a placement, minus the member index for a member of a group.
constexpr uint16_t Sprite_Source = 0x15FD;

// The base address of every field array of an actor slot, in the table's
// order (the margin proxies copy and compare whole slots by it).
inline constexpr uint16_t kSpriteSlotFieldBases[51] = {
    0x0A7D, Sprite_DrawOrder, Sprite_DisplayedPose, Sprite_XPos, 0x0B8D, Sprite_YPos, Sprite_GroundY,
    Sprite_OamAttr, 0x0CDD, Sprite_Pose, Sprite_Type, Sprite_XSub, 0x0DED, 0x0E21, 0x0E55, 0x0E89, 0x0EBD,
    Sprite_YSpeed, 0x0F25, 0x0F59, 0x0F8D, 0x0FC1, 0x0FF5, Sprite_State, 0x109D, Sprite_Animation, 0x1105,
    0x1139, 0x116D, 0x11A1, 0x11D5, 0x1209, 0x123D, 0x1271, 0x12A5, 0x12D9, 0x130D, 0x1341, 0x1375, 0x13E9,
    0x145D, 0x1491, 0x14C5, 0x14F9, 0x152D, 0x1561, 0x1595, 0x15C9, Sprite_Source, 0x1631, 0x1665,
};

constexpr uint16_t Level_PlacementLink = 0x192B;  // a byte per placement number

// The level-section state that the lifecycle trace follows.
constexpr uint16_t Section_State = 0x1E03;
constexpr uint16_t Section_Pointer = 0x1E05;
constexpr uint16_t Section_Current = 0x1E07;
constexpr uint16_t Section_Pending = 0x1E09;
constexpr uint16_t Section_Limit = 0x1E0B;

// ---- level loading and level-theme set-up (game/level_load) ---------------------------

constexpr uint16_t Level_Flags = 0x1E15;        // Level_Mode: the level's flag word; bit 10 picks the alternative common graphics
constexpr uint16_t Screen_DmaEnables = 0x1B03;  // DMA_EnableMasks: stored to $420B/$420C every level frame
constexpr uint16_t Music_CurrentSong = 0x0523;  // the song last started; 0 after a stop
constexpr uint16_t Music_RestartSong = 0x1E37;  // the song that the song restart starts again (not song 10)
constexpr uint16_t PPU_LastPreset = 0x1B15;     // low byte of the register preset applied last
constexpr uint16_t Preset_Target = 0x00BC;      // DP $BC-$BD: the preset entry's target word
constexpr uint16_t Decomp_FillCount = 0x00F7;   // DP $F7: the count of the latest fill (high byte 0)
constexpr uint16_t Decomp_CopyCount = 0x00F9;   // DP $F9 (byte): the count of the latest copy
constexpr uint16_t Decomp_Block = 0x00FA;       // DP $FA: the packed block's address, the dictionary base
constexpr uint32_t GFX_DecompressBuffer = 0x7E79FC;  // output offset p at $7E:79FC + p (bank $7F from $8604)
constexpr uint32_t Tilemap_CopyBuffer = 0x7E2000;    // the screen builders' read-back, up to 4096 words

// ---- camera and level scrolling: the normal camera, its filters and regions ---------
// (Camera_X, Camera_Y, Camera_Y2, Camera_XFraction, Camera_ScrollDirX/Y,
// Camera_MinX/MaxX and Camera_TargetX's whole-pixel word are above;
// ScreenShake_Y is the second shake offset; Level_StatusFlags is the
// camera's Game_StateFlags.) The 24.8 values are 4 bytes: fraction, whole
// pixels (2 bytes), sign or high byte.

constexpr uint16_t Camera_PrevTargetX = 0x004C;  // DP $4C-$4F: Camera_TargetX as it was before the frame
constexpr uint16_t Camera_Work = 0x0076;         // DP $76-$79: the filters' and the region clamp's working value
constexpr uint16_t Camera_XFractionWord = 0x0889;  // high byte is Camera_XFraction; cleared by the X clamp
constexpr uint16_t Camera_FollowY = 0x1A4B;        // 24.8; its whole-pixel word $1A4C is Camera_Y
constexpr uint16_t Camera_TargetY = 0x1A4F;        // 24.8, fraction byte always $80
constexpr uint16_t Camera_ErrorY = 0x1A53;         // 24.8: target - position, 0..$1F taken as 0
constexpr uint16_t Camera_FollowVelY = 0x1A57;     // 24.8
constexpr uint16_t Camera_TargetXValue = 0x1A5D;   // Camera_TargetX as the 24.8 value $1A5D-$1A60
constexpr uint16_t Camera_FollowX = 0x1A61;        // 24.8; bytes 0-2 become Camera_X and its fraction
constexpr uint16_t Camera_FollowVelX = 0x1A65;     // 24.8
constexpr uint16_t Camera_OffsetX = 0x1A69;        // signed pixels added to the horizontal target
constexpr uint16_t Camera_ActorDownY = 0x1AF3;     // the followed actor's down-Y (or Camera_Y in the top band)
constexpr uint16_t Camera_ShakeOffsetY = 0x1AF5;   // consumed by the vertical follow
constexpr uint16_t Camera_RegionIndex = 0x1AF9;
constexpr uint16_t ScreenShake_Amplitude = 0x1B0B;
constexpr uint16_t ScreenShake_Phase = 0x1B0D;  // $0000 or $FFFF
constexpr uint16_t Camera_AccelShiftX = 0x1B17;  // shift counts: 0 means 65,536 shifts
constexpr uint16_t Camera_StepShiftX = 0x1B19;
constexpr uint16_t Camera_RampStep = 0x1B1B;  // 0-15
constexpr uint16_t Camera_AccelShiftY = 0x1B1D;
constexpr uint16_t Camera_StepShiftY = 0x1B1F;
constexpr uint16_t Camera_FollowSlotOverride = 0x1E29;  // a slot offset followed for one frame, or 0
constexpr uint16_t Camera_MoveStep = 0x1E3F;            // pixels a camera setter moves
constexpr uint16_t Sprite_FreezeMode = 0x1929;  // negative or bit 0 set: actors frozen, the camera holds
constexpr uint16_t kCameraRampRequest = 0x0080;  // Level_StatusFlags: step the camera speed ramp
constexpr uint16_t kCameraFollowActor = 0x0008;  // Level_StatusFlags: vertical camera on the actor, fastest rates
constexpr uint16_t kCameraCapOnly = 0x0010;      // Level_StatusFlags: no region, the vertical target capped at $011F

// ---- actors: the actor table, slot allocators, graphics blocks, palette slots, spawn templates ----

// The rest of the actor table's field arrays (Sprite_DrawOrder and the other
// names above are the same table). 51 word arrays lie end to end from $0A7D:
// 44 of 26 entries (X 0-50) and seven of 58 (X 0-114, the light slots too).
constexpr uint16_t Sprite_OamZ = 0x0A7D;         // draw depth in effect, the draw-order sort's key
constexpr uint16_t Sprite_CurrentOamZ = 0x0B8D;  // base draw depth
constexpr uint16_t Sprite_DrawnPose = 0x0CDD;
constexpr uint16_t Sprite_Var0DED = 0x0DED;
constexpr uint16_t Sprite_YSub = 0x0E21;
constexpr uint16_t Sprite_Var0E55 = 0x0E55;
constexpr uint16_t Sprite_XSpeed = 0x0E89;  // signed, positive is right
constexpr uint16_t Sprite_Var0EBD = 0x0EBD;
constexpr uint16_t Sprite_TargetXSpeed = 0x0F25;
constexpr uint16_t Sprite_Var0F59 = 0x0F59;
constexpr uint16_t Sprite_Var0F8D = 0x0F8D;
constexpr uint16_t Sprite_Var0FC1 = 0x0FC1;
constexpr uint16_t Sprite_Var0FF5 = 0x0FF5;
constexpr uint16_t Sprite_Var109D = 0x109D;
constexpr uint16_t Sprite_AnimTimer = 0x1105;
constexpr uint16_t Sprite_AnimSpeed = 0x1139;  // 8.8, $0100 is normal speed
constexpr uint16_t Sprite_AnimScript = 0x116D;
constexpr uint16_t Sprite_Var11A1 = 0x11A1;  // state timer of many types
constexpr uint16_t Sprite_Var11D5 = 0x11D5;
constexpr uint16_t Sprite_Var1209 = 0x1209;
constexpr uint16_t Sprite_Var123D = 0x123D;
constexpr uint16_t Sprite_Var1271 = 0x1271;
constexpr uint16_t Sprite_ContactFlags = 0x12A5;
constexpr uint16_t Sprite_Var12D9 = 0x12D9;
constexpr uint16_t Sprite_Var130D = 0x130D;  // animation hook flag
constexpr uint16_t Sprite_Var1341 = 0x1341;
constexpr uint16_t Sprite_Var1375 = 0x1375;  // a long array
constexpr uint16_t Sprite_Var13E9 = 0x13E9;  // a long array
constexpr uint16_t Sprite_Var145D = 0x145D;
constexpr uint16_t Sprite_Var1491 = 0x1491;
constexpr uint16_t Sprite_Var14C5 = 0x14C5;
constexpr uint16_t Sprite_Var14F9 = 0x14F9;
constexpr uint16_t Sprite_Var152D = 0x152D;
constexpr uint16_t Sprite_Var1561 = 0x1561;
constexpr uint16_t Sprite_HitEvent = 0x1595;
constexpr uint16_t Sprite_Var15C9 = 0x15C9;
constexpr uint16_t Sprite_SurfaceGap = 0x1631;
constexpr uint16_t Sprite_SavedType = 0x1665;

// Slot offsets (slot number x 2); offset 0 is no slot.
constexpr uint16_t kSpriteLowSlotFirst = 2;     // low full slots 2-28
constexpr uint16_t kSpriteHighSlotFirst = 30;   // high full slots 30-50
constexpr uint16_t kSpriteLightSlotFirst = 52;  // light slots 52-114: the seven long arrays only
constexpr uint16_t kSpriteLightSlotEnd = 116;
constexpr uint16_t kSpriteSourceNone = 0x8000;  // Sprite_Source of an actor not made from a placement

constexpr uint16_t Player_CharIndex = 0x0084;  // DP $84: 0 or 2, never a slot
constexpr uint16_t Level_YBase = 0x004A;       // DP $4A: a world Y is Level_YBase - the screen-down row; $7000 for level types 3 and 9, else $0200

// Sprite graphics blocks: a word per 32-tile block (0 free), Y = block x 2.
constexpr uint16_t Sprite_GfxSlots = 0x1A6F;
constexpr uint16_t GfxBlocks_RunLeft = 0x004C;    // DP $4C: blocks still to find by the run claim
constexpr uint16_t GfxBlocks_RunWanted = 0x004E;  // DP $4E: blocks the run claim wants

// Sprite palette slots, X = slot x 2: the palette id held (0 free) and the
// signed reference count.
constexpr uint16_t Sprite_PaletteIds = 0x1AD3;
constexpr uint16_t Sprite_PaletteCounts = 0x1AE3;
constexpr uint16_t Palette_WantedId = 0x008C;    // DP $8C: the id of the last acquire or re-colour
constexpr uint16_t Palette_SlotOffset = 0x0076;  // DP $76: the slot taken or re-coloured
constexpr uint16_t kPaletteBankBit = 0x0010;  // Level_Mode bit 4: palette colours come from bank $7F
constexpr uint16_t Debug_Value = 0x1E35;       // the value the debug overlay shows
constexpr uint16_t Debug_ValueTimer = 0x1E3D;  // frames the overlay still shows it (Pause_Word1E3D)

// The sprite-graphics upload queue: 8-byte entries {byte count, VRAM word
// address, source address, source bank | $8000}, fill index in bytes.
constexpr uint16_t NorSpr_GraphicsDMAFill = 0x170D;   // producers' byte offset of the next entry
constexpr uint16_t NorSpr_GraphicsDMAQueue = 0x170F;  // 32 entries of 8 bytes: count, VRAM, source, bank | $8000

constexpr uint16_t ContactPoint_X = 0x1B07;  // midpoint of the last hit-box overlap
constexpr uint16_t ContactPoint_Y = 0x1B09;

// ---- level loading: save records, progress, gameplay helpers, attack contact,
//      level substitution and player palettes (game/level_load) ------------------

constexpr uint16_t Save_ComputedXor = 0x0076;      // DP $76: XOR check computed over a record's words +4 .. +276
constexpr uint16_t Save_ComputedSum = 0x0078;      // DP $78: their sum modulo $10000
constexpr uint16_t Save_RecordPointer = 0x007A;    // DP $7A-$7C: 24-bit address of the current save record
constexpr uint16_t Save_EraseRecord = 0x14F9;      // the first record number of the save file being erased
constexpr uint16_t Progress_TotalWeight = 0x004C;  // DP $4C: the completion tally's sum of weights
constexpr uint16_t Progress_BitsSet = 0x004E;      // DP $4E: progress bits set at counted indices
constexpr uint16_t Progress_IndexBits = 0x0050;    // DP $50: bits set of the index being counted
constexpr uint32_t Level_ProgressMarks = 0x7EFAFC;  // a byte per progress index: 1 / 2 the character that finished it
constexpr uint32_t Level_ProgressLinks = 0x7EFBFC;  // four-byte link lists from here
constexpr uint16_t Level_ProgressFlags34 = Level_ProgressFlags + 2 * 0x34;  // $05EB: bit 0 turns level $47 into $4C
constexpr uint16_t Game_PlayMode = PlayMode;        // DP $42: 2 = two players with separate progress
constexpr uint16_t Game_TurnPlayer = PlayerSelector;  // DP $44: the player whose turn it is
constexpr uint16_t Player_RiddenBuddySlot = Buddy_Slot1;  // $0512 lead character, $0514 second: ridden buddy slot
constexpr uint16_t Player_PaletteSet = 0x004C;      // DP $4C: 0 or 60, the colour set of the palette refresh
constexpr uint16_t Hitbox_Current = 0x00A6;         // DP $A6 left, $A8 top, $AA right, $AC bottom (Y upward)
constexpr uint16_t Hitbox_Candidate = 0x00AE;       // DP $AE left, $B0 top, $B2 right, $B4 bottom
constexpr uint16_t Hitbox_ScanSlot = 0x0088;        // DP $88: the slot the overlap scan reports
constexpr uint16_t Hitbox_ContactScratch = 0x0076;  // DP $76: the inner lower edge of the contact point
constexpr uint16_t Hitbox_ContactPoint = ContactPoint_X;  // $1B07 X, $1B09 Y
constexpr uint16_t Player_BananaCount = 0x057B;
constexpr uint16_t HUD_BananaDigits = 0x052B;       // bytes: units, tens ($052C), hundreds ($052D)
constexpr uint16_t Level_CollectedLetters = 0x057F;  // a bit per letter collected in the level
constexpr uint16_t Item_OrdinaryCount = 0x0683;     // ordinary items handed out, 0 .. 7
constexpr uint16_t Player_AttackWord = 0x16E5;      // by Player_CharIndex: 2 after an attack hit
constexpr uint32_t Player_AttackSpawnCount = 0x7F3775;  // extra actors this attack has spawned

// ---- level-theme initialisers, theme effects and their HDMA tables (game/level_load) ----

constexpr uint16_t Level_RasterWorldX = 0x00DD;     // DP $DD: world X the per-frame raster helpers compare with Camera_X
constexpr uint16_t Screen_EffectRequested = 0x1DF3; // the requested effect state ($1DF1 the current one)
constexpr uint16_t Screen_EffectParam7 = 0x1DF7;
constexpr uint16_t Screen_EffectParamFD = 0x1DFD;   // fade step target of the screen-effect code
constexpr uint16_t Gradient_Table1B41 = 0x1B41;     // CGADD/CGDATA HDMA table, 5-byte entries, colour last
constexpr uint16_t Gradient_Table1D51 = 0x1D51;     // the second gradient table, laid out the same
constexpr uint32_t LineTable_7F0200 = 0x7F0200;     // per-line BG2HOFS table of one theme
constexpr uint32_t LineTable_7F1C28 = 0x7F1C28;     // per-line wave or window table

// ---- placed-object scanner: window, walks, sections, kind handlers (game/placed_objects) ----

// Scan windows 0 and 1: each pair is indexed by X = 0 or 2.
constexpr uint16_t Scanner_ListIndex = 0x00A0;        // DP $A0/$A2: record index of window 0/1; DP $A2 = 0: window 1 closed
constexpr uint16_t Scanner_Section = 0x1E03;          // low byte the current section n, high byte n + 1; 0 = no sections
constexpr uint16_t Scanner_PendingBoundary = 0x1E05;  // offset in bank $BD of the boundary holding window 1; 0 = none
constexpr uint16_t Scanner_LowerBound = 0x1E07;       // $1E07/$1E09: lowest index window 0/1 may step back to
constexpr uint16_t Scanner_UpperBound = 0x1E0B;       // $1E0B/$1E0D: highest index; $FFFF = unbounded
constexpr uint16_t Scanner_Countdown = 0x1E13;        // frames, lowered by 1 each scanner step while not 0
constexpr uint16_t Camera_Var0892 = 0x0892;           // a camera word only the unused vertical test reads

// ---- camera and level scrolling: tilemap streaming, the first screen and the sprite-graphics queue
// (Level_MapPointers, Level_MapBank, Level_MetatileDefinitions and
// Level_TilemapBase are the layout pointers above; Level_Mode is the word
// $1E15 whose bit 5 picks the camera kind.)

constexpr uint16_t Level_MapLongPointer = 0x00D7;   // DP $D7: address of the layout's long pointer
constexpr uint16_t Level_MapLongBank = 0x00D9;      // DP $D9: its bank, $80 in the high byte
constexpr uint16_t Level_MetatileBound = 0x00DB;    // DP $DB: the terrain fetch's metatile-number bound
constexpr uint16_t Level_TerrainScanRoutine = 0x1B0F;  // bank-$81 address of the terrain probe's column scan
constexpr uint16_t Tilemap_StreamSetOffset = 0x08A1;   // $0000 the first stream set, $00C0 the second
constexpr uint16_t Tilemap_LastColumnX = 0x08A3;       // Camera_X AND $FFF8 at the last column upload
constexpr uint16_t Tilemap_LastRowY = 0x08A7;          // Camera_Y AND $FFF8 at the last row upload
constexpr uint16_t Tilemap_RowBuffer = 0x08AD;         // 64 words: the left screen's 32, then the right's
constexpr uint16_t Tilemap_ColumnBuffer = 0x092D;      // 32 words in tilemap row order
constexpr uint16_t Tilemap_RowBuffer2 = 0x096D;        // the second stream set's
constexpr uint16_t Tilemap_ColumnBuffer2 = 0x09ED;
constexpr uint16_t Tilemap_BuildBuffer = 0x0A2D;       // 36 words: 9 metatiles of 4
constexpr uint16_t kTilemapSecondSet = 0x00C0;         // Tilemap_StreamSetOffset of the second set
constexpr uint16_t kTilemapSecondBase = 0x7800;        // VRAM word address of the second set's tilemap


// ---- animation engines (subsystem 13) -------------------------------------------
// The level engine's words of the actor table are Sprite_Animation,
// Sprite_AnimTimer, Sprite_AnimSpeed, Sprite_AnimScript (the next entry's
// offset in bank $BE), Sprite_Var130D (hook bank, 0 = none) and
// Sprite_Var1341 (hook address); the ridden buddies are Buddy_Slot1/2.
constexpr uint16_t Anim_ScratchPtr = 0x007A;    // DP $7A-$7C: jump target of the hook, code and call entries
constexpr uint16_t Anim_CallScriptPos = 0x008A;  // DP $8A: script position expected after a call entry
constexpr uint16_t Player_RequestedAnimation = 0x16AD;  // + Player_CharIndex: lead-character numbering
constexpr uint16_t Player_HeldActorSlot = 0x16F5;       // + Player_CharIndex

// ---- actor release, persistence marks, keep-alive checks (game/actors) ----

constexpr uint16_t ObjectPersistenceBits = 0x1A2B;        // 16 bytes, a mark per record 0-127, most significant bit first
constexpr uint16_t ObjectPersistence_SavedBits = 0x0539;  // 32 bytes kept across the level-start reset; the save fills 16

// ---- per-frame actor loop, type dispatch and sprite mains (game/actors) ----

constexpr uint16_t Sprite_PlatformSlots = 0x1AFB;  // low byte: stored this frame; high byte: the previous frame's
constexpr uint16_t Player_ActiveSlot = 0x1923;     // the active player's slot for the bit-4 and bit-3 passes (also scratch)
constexpr uint16_t kFreezeBit1 = 0x0002;           // Sprite_FreezeMode: the bit-1 pass
constexpr uint16_t kFreezeBit3 = 0x0008;           // Sprite_FreezeMode: the bit-3 pass
constexpr uint16_t kFreezeBit4 = 0x0010;           // Sprite_FreezeMode: the bit-4 pass (bit 3 clear)
constexpr uint16_t kStatusLoopClearedBit = 0x1000;  // Level_StatusFlags bit 12: cleared at every actor loop start

// ---- fades: colour tables, target loads, flash set-ups, flash sequencer and packing (game/fades) ----
// The fade pair is Screen_EffectParam7 ($1DF7, position) and
// Screen_EffectTable5 ($1DF5, its target); the flash pair Fade_FlashPosition
// and Screen_EffectParamFD ($1DFD, its target). Screen_PalettePending
// ($1E01) is the upload request the packing raises.
constexpr uint16_t Fade_PackCursor = 0x00CF;         // DP $CF: byte offset of the next record to pack
constexpr uint16_t Fade_FlashPosition = 0x1DFF;      // flash fade position, one unit per step toward $1DFD
constexpr uint16_t Level_HdmaColourWords2 = 0x1B44;  // colour word of channel-2 entry i at + 5i (table at $1B41)
constexpr uint16_t Level_HdmaColourWords1 = 0x1D54;  // colour word of channel-1 entry i at + 5i (table at $1D51)
constexpr uint32_t Fade_PackedColours = 0x7F0000;    // flash levels: word w = CGRAM colour $10 + w
constexpr uint32_t Fade_CurrentColours = 0x7F0200;   // (flash levels reuse the scratch of LineTable_7F0200) 372 records of 6 bytes: red x 256, green x 32, blue x 1024
constexpr uint32_t Fade_DeltaColours = 0x7F0AB8;     // the signed per-step deltas, same layout
constexpr uint32_t Fade_TargetColours = 0x7F1370;    // the goals, same layout

// ---- fades: brightness step, sprite palette holds, screen effects (game/fades) ----
// Screen_Brightness's high byte is the fade request: bit 7 fade out, bits 0-6
// frames per step, 0 = none. The screen-effect words are Screen_EffectState
// ($1DF1 current), Screen_EffectRequested, Screen_EffectTable5 (first effect
// word), Screen_EffectParam7, Screen_EffectBg3X, Screen_EffectParamFD and
// Screen_PalettePending (the colour-update word).
constexpr uint16_t Screen_BrightnessFade = 0x051B;       // bit 7 fade out; bits 0-6 frames per step
constexpr uint16_t Screen_BrightnessFadeTimer = 0x051C;  // frames counted in the current step
constexpr uint16_t Fade_SpritePaletteMask = 0x1E1F;      // bit 8 + k: sprite palette slot k held, its line re-uploaded

// ---- actor eviction and type hiding (game/actors); actor physics: velocity, gravity,
// speed ramps, player gravity and contact ageing (game/physics) ----

constexpr uint16_t Evict_LowestPriority = 0x004C;    // DP $4C: the lowest priority the scan found so far
constexpr uint16_t Evict_ChosenSlot = 0x004E;        // DP $4E: its slot, 0 = none
constexpr uint16_t Evict_ScanSlot = 0x0050;          // DP $50: the slot under test
constexpr uint16_t Hiding_HeldSlot = 0x004C;         // DP $4C: the held actor's slot, 0 = none
constexpr uint16_t Hiding_HeldType = 0x004E;         // DP $4E: its type, restored after the hiding
constexpr uint16_t Velocity_Addends = 0x0020;        // DP $20-$23: 00 lo hi FF (negative), $24-$27: 00 lo hi 00
constexpr uint16_t Sprite_TargetYSpeed = Sprite_Var0F8D;
constexpr uint16_t Sprite_XRampRate = Sprite_Var11D5;  // 0-8, the rate of the actor's own X ramp
constexpr uint16_t Sprite_ExtraXSpeed = Sprite_Var123D;  // added to Sprite_TargetXSpeed by the full X ramp
constexpr uint16_t Ramp_Scratch = 0x004C;            // DP $4C: d >> 5 of the rate-8 step
constexpr uint16_t Player_CharFlags = 0x1699;        // + Player_CharIndex: bit 1 own gravity, bit 2 ramp rate 8
constexpr uint16_t Player_HeldButtons = 0x16ED;      // + Player_CharIndex: bit 10 ($0400) is Down
constexpr uint16_t Player_Gravity = 0x16F9;          // + Player_CharIndex: 8.8, added while bit 1 of the flags is set
constexpr uint16_t SlowFall_Limit = 0x004C;          // DP $4C: the slow fall's limit, $FEC0 or $FE00
constexpr uint16_t Contact_AgeScratch = 0x0076;      // DP $76: the old low byte times 256

// ---- camera-limit script, window shape and parallax tables (game/camera) ----
// The limit step's direct-page words are rebuilt each frame; the start search
// uses $4C-$52 for the script, the probe point and a difference.
constexpr uint16_t Camera_TargetYWhole = 0x1A50;   // whole-pixel word of Camera_TargetY
constexpr uint16_t CamLimit_ZoneIndex = 0x1E0F;    // 2 x the current zone number
constexpr uint16_t CamLimit_Flags = 0x1E11;        // low byte: event bits the flag-gated commands test
constexpr uint16_t CamLimit_FlagZone = 0x1E12;     // byte: the zone number at the last passing flag test
constexpr uint16_t CamLimit_Distance = 0x004C;     // DP $4C
constexpr uint16_t CamLimit_Span = 0x004E;         // DP $4E
constexpr uint16_t CamLimit_Left = 0x0050;         // DP $50-$56: the frame's limits of the targets
constexpr uint16_t CamLimit_Right = 0x0052;
constexpr uint16_t CamLimit_Top = 0x0054;
constexpr uint16_t CamLimit_Bottom = 0x0056;
constexpr uint16_t CamLimit_ScriptPtr = 0x0058;    // DP $58: the script's address in bank $B8
constexpr uint16_t CamLimit_CmdPtr = 0x005A;       // DP $5A: script offset of the next command byte
constexpr uint16_t CamLimit_CmdEnd = 0x005C;       // DP $5C: where the zone's commands end
constexpr uint16_t CamLimit_TargetZone = 0x005E;   // DP $5E: the running command's zone index
constexpr uint16_t Window_CasterSlot = 0x00DD;     // DP $DD in the window-shape levels: the casting actor's slot
constexpr uint32_t Window_ShapeTable = 0x7F1C28;   // 224 records of count, left, right; $00 after them
constexpr uint32_t Parallax_Bg1BandTable = 0x7F0200;  // two buffers of 20 records of 5 bytes, $64 apart
constexpr uint32_t Parallax_Bg3BandTable = 0x7F02C8;
constexpr uint32_t Parallax_Bg2LineTable = 0x7F0390;  // 224 records of count and scroll word (bytes exchanged)

// ---- terrain probe and column scans (game/physics) ----
// The probe's direct-page work words; the map and attribute pointers are
// Level_MapPointers/Level_MapBank ($D3-$D5) and Level_MapLongPointer/Bank
// ($D7-$D9), the metatile bound Level_MetatileBound ($DB), the scan routine
// Level_TerrainScanRoutine ($1B0F); DP $4C (Scratch4C) holds the probe X.
constexpr uint16_t Collision_ShapeX = 0x0094;       // DP $94: x offset handed to the shape (flips applied)
constexpr uint16_t Collision_CellBaseY = 0x0096;    // DP $96: world Y of the examined cell's bottom row
constexpr uint16_t Collision_CellX = 0x0098;        // DP $98: probe X AND $1F
constexpr uint16_t Collision_CellWord = 0x009A;     // DP $9A: the cell word, then the shape routine's address
constexpr uint16_t Collision_SurfaceAttr = 0x009C;  // DP $9C: last fetch's attribute; the surface attribute
constexpr uint16_t Collision_PointAttr = 0x009E;    // DP $9E: attribute of the point's own cell
constexpr uint16_t Collision_ProbeSlot = 0x08AB;    // the probing actor's slot offset

// ---- off-screen despawn, level overlay objects (game/actors, game/placed_objects) ----
// (Level_SpawnGate, $1E23, is the overlay objects' tile base: the type-$40
// actor's Sprite_OamAttr, 0 while there is none. CamLimit_ZoneIndex, $1E0F,
// is the camera-limit script position at which the despawn keeps every actor.)

constexpr uint32_t Level_OverlayTile = 0x7F36B5;      // 18 words: OAM tile and attributes, 0 = free entry
constexpr uint32_t Level_OverlayX = 0x7F36FD;         // world X in quarter pixels
constexpr uint32_t Level_OverlayY = 0x7F3745;         // downward Y (as Camera_Y) in quarter pixels
constexpr uint32_t Level_OverlayMotion = 0x7F378D;    // 0 idle, bit 15 a push, else sway index and count
constexpr uint32_t Level_OverlaySpeed = 0x7F37D5;     // upward speed in quarter pixels, kind + 6

// ---- second and third camera types (game/camera) ----
// Their targets, follow motions and velocities are the 24.8 camera words of
// the normal camera above (Camera_TargetXValue, Camera_FollowX,
// Camera_FollowVelX, Camera_TargetY, Camera_FollowY, Camera_FollowVelY) and
// Camera_TargetYWhole of the camera-limit script's block.
constexpr uint16_t Camera_FollowXWhole = 0x1A62;     // whole pixels of Camera_FollowX
constexpr uint16_t Camera_FollowYWhole = 0x1A4C;     // whole pixels of Camera_FollowY
constexpr uint16_t Camera_StartWord08A5 = 0x08A5;    // Camera_X + 2 after their level start
constexpr uint16_t kCamera23MaxX = 0x0700;           // their right camera limit

// Level exit (the next level is Level_Previous, DP $40)
constexpr uint16_t Level_ReturnNumber = 0x0565;      // signed: the level a return exit goes to; negative: follow the destination
constexpr uint16_t Player_ExitDestination = 0x1705;  // per character ($1705 lead, $1707 second): the level its exit leads to

// ---- terrain collision A and B (game/physics) ----
constexpr uint16_t Collision_SavedPos = 0x002C;      // DP $2C: the position word before the last axis step
constexpr uint16_t Collision_StepSurfaceY = 0x0092;  // DP $92: collision B's surface Y after the horizontal move
constexpr uint16_t Level_StepClassLimit = 0x00F3;    // DP $F3: slope classes at or above it are walls (5 or 6)

// Sprite hitboxes, overlap tests and the OAM drawing (sprites). The boxes
// use Hitbox_Current, Hitbox_Candidate and Hitbox_ScanSlot above; a slot's
// overlap bits are Sprite_Var11A1.
constexpr uint16_t Hitbox_Owner = 0x00B6;     // DP $B6: slot offset the current box belongs to
constexpr uint16_t Hitbox_ScanMask = 0x00B8;  // DP $B8: overlap classes a scan looks for

// ---- sprite layer drawing, debug placement editor, sound-number selectors (game/sprites) ----
constexpr uint16_t Camera_YOrigin = 0x0887;        // added to the screen Y of every actor the layer draws
constexpr uint16_t Sprite_DrawListPos = 0x08AB;    // scratch: the layer walk's list position times two
constexpr uint16_t Debug_SelectedSlot = 0x1E45;    // slot offset of the debug object pad 2 moves
constexpr uint16_t Sound_SelectedEffect = 0x1B3D;  // 0..$76
constexpr uint16_t Sound_SelectedSong = 0x1B3F;    // 0..$1A
constexpr uint16_t Sound_SongWordTable = 0x0110;   // 27 words: dp $06 as each song's start left it

// ---- player input handling (game/player_input) ----
// The character's action flags, held-pad copy and action phase are
// Player_CharFlags, Player_HeldButtons and Player_AttackWord above; the
// frame count is FrameCounter, the controlling pad Game_TurnPlayer.
constexpr uint16_t Player_InputMode = 0x180F;        // 0-18, passed by the player state
constexpr uint16_t Player_InputResult = 0x1E19;      // set to 1 by the Select steps; returned shifted right
constexpr uint16_t Player_PadHeld = 0x007E;          // DP $7E: held word of the controlling pad this frame
constexpr uint16_t Player_PadPressed = 0x0080;       // DP $80: newly pressed word of the controlling pad
constexpr uint16_t Player_PressedButtons = 0x16E9;   // + Player_CharIndex: the character's copy of the pressed word
constexpr uint16_t Game_CodeFlags = 0x056B;          // nonzero: pad 2 shares Select (and A) in play mode 1
constexpr uint16_t Player_SelectLatchWord = 0x1917;  // bit 6: the Select handler's latch
constexpr uint16_t Player_AttachedSlot = 0x1B01;     // slot of the actor the character is attached to
constexpr uint16_t Player_FrameFlags = 0x00BA;       // DP $BA: the player main's per-frame copy of $16FD
constexpr uint16_t Player_RunStamp = 0x16DD;         // + Player_CharIndex: frame of the latest running-form choice
constexpr uint16_t Player_PrevRunStamp = 0x16E1;     // + Player_CharIndex: the stamp before it
constexpr uint16_t Player_DashSpeed = 0x16F1;        // + Player_CharIndex: the Y dash's speed; the momentum steps' start speed
constexpr uint16_t Level_SteepSlopeLimit = 0x00F3;   // DP $F3: the smallest slope class too steep to walk
constexpr uint16_t Sprite_SlopeFlags = Sprite_Var1209;  // bits 0-2 steepness class, bit 7 the side the slope faces
constexpr uint16_t Sprite_StateFlags = Sprite_Var1271;  // bit 0 cleared by the stop step

// ---- player input: A and B buttons, common steps (game/player_input) ----
// The action flags are Player_CharFlags, the action phase Player_AttackWord,
// the jump gravity Player_Gravity, the jump-start counter $1E17
// Sound_ContactCounter, the collision class Sprite_Var11A1, the minecart's
// rider link Sprite_Var1375 and the rider's thrower word Sprite_Var13E9.
constexpr uint16_t Player_BPressFrame = 0x16A5;       // + Player_CharIndex: frame of the last new press of B
constexpr uint16_t Player_YHeldFrame = 0x169D;        // + Player_CharIndex: frame Y was last held
constexpr uint16_t Player_YPressFrame = 0x16A1;       // + Player_CharIndex: frame of the last new press of Y
constexpr uint16_t Player_JumpMarks = 0x16CD;         // + Player_CharIndex: bit 0 set by every jump start
constexpr uint16_t PartnerTrail_ReadIndex = 0x1811;   // the partner trail's read index
constexpr uint16_t PartnerTrail_WriteIndex = 0x1813;  // the partner trail's write index

// ---- actor movement routines: dispatch, walking and bounded patrols, hops, hop lists (game/movement) ----
// A routine's number is Sprite_Var152D and its phase Sprite_Var1561 (0 on its
// first frame); the take-off signal is bit 12 of Level_StatusFlags, cleared by
// the actor loop at the start of every frame. The other words a routine uses
// are the Sprite_Var fields above, each routine giving them its own meaning.
constexpr uint16_t Patrol_LowerLimit = 0x0076;  // DP $76: a patrol step's lower (left) limit
constexpr uint16_t kTakeOffSignal = 0x1000;     // Level_StatusFlags: an actor touching terrain may hop

// ---- player input: Y dash, carrying, B stroke and X rise (game/player_input) ----
// The action flags, action phase and bounce-chain counter are
// Player_CharFlags, Player_AttackWord and Sound_ContactCounter above; the
// carried actor's link word is Sprite_Var1375, the Y press frame
// Player_YPressFrame.
constexpr uint16_t Player_DashStartFrame = 0x16A9;  // + Player_CharIndex: frame of the last dash set-up
constexpr uint16_t Debug_RiseEnable = 0x0533;       // nonzero: holding X lifts the character

// ---- player input handling: Select and the character switch (game/player_input) ----
// The collision class the gliding exchange clears is Sprite_Var11A1, the
// pause check's input delay Pause_Countdown and the level-number word that
// Start steps outside play Level_Previous, all above.
constexpr uint16_t Player_SwapTargetX = 0x16B9;  // + Player_CharIndex: X position an exchange moves the character to
constexpr uint16_t Player_SwapTargetY = 0x16BD;  // + Player_CharIndex: Y position an exchange moves the character to

// ---- minigame controller: template set-ups, playing state, match-and-order and
//      hidden-item shuffle games (game/minigame) ----
// The controller's other words keep their array names (Sprite_Var1375 ...);
// each game gives them its own roles.
constexpr uint16_t Minigame_Phase = Sprite_Var152D;         // the controller's game number
constexpr uint16_t Minigame_Step = Sprite_Var1561;          // the sub-state within the game
constexpr uint16_t Minigame_BarrelSignal = Sprite_Var1209;  // a picked child's slot, then the outcome (1 won, 2 lost)
constexpr uint16_t Minigame_BusyCount = Sprite_Var14F9;     // raised by the children every frame they report
constexpr uint16_t Minigame_ItemIndex = Sprite_Var14C5;     // a child's or an item's value

// ---- minigame controller: body, token watch, set-ups (game/minigame) ----
// The controller keeps its children in Sprite_Var1375, 13E9, 145D, 1491 and
// 14C5 (slot offsets, 0 = none), its game number in Minigame_Phase and the
// game's sub-state in Minigame_Step.
constexpr uint16_t Player_StateRequest = 0x1E2B;  // a player state asked for from outside; the player main takes it and clears it

// ---- player main state machine: mains, state dispatch and timers (game/player_main) ----
// The slot and character index being run, the frame's events (DP $BA,
// Player_FrameFlags), the state, the state flags, the pose, the draw depth
// (Sprite_CurrentOamZ) and the collision class (Sprite_Var11A1: $00C0
// immune, $00C1 touchable) are named above.
constexpr uint16_t PlayerChar_PendingEvents = 0x16FD;  // + Player_CharIndex: events posted for the next frame
constexpr uint16_t PlayerChar_BlinkTimer = 0x16D1;     // + Player_CharIndex: blink frames left, 0 idle
constexpr uint16_t PlayerChar_ImmunityTimer = 0x16D5;  // + Player_CharIndex: immune frames left, 0 idle
constexpr uint16_t PlayerChar_SavedPose = 0x16D9;      // + Player_CharIndex: pose the blink shows and restores

// ---- player main: the fall-out check and the common physics chain (game/player_main) ----
// The level flags (bits 9 and 5) are Level_Flags, the ridden-buddy words
// Buddy_Slot1/Buddy_Slot2 with LevelExit_Word0516/0518, the life-loss
// state's word Sprite_Var1375, the camera look-ahead Camera_OffsetX, the
// attached actor Player_AttachedSlot and the status word's landing bit 3
// Level_StatusFlags, all above.
constexpr uint16_t Rope_VerticalCandidate = 0x1AFD;  // slot of an actor asking for the vertical rope state; cleared while on the ground
constexpr uint16_t Rope_SwingingCandidate = 0x1AFF;  // slot of an actor asking for the swinging rope state; cleared while on the ground
constexpr uint16_t Player_PeakY = 0x1B21;            // highest Y position since the last landing
constexpr uint16_t Player_HitboxRect = 0x00C5;       // four words: left from the camera limit, top (downward), width, height

// ---- player main state machine: outside state requests (game/player_main) ----
// The ridden buddy, held actor, action phase, freeze, collision class, level
// flags, status flags and brightness words are Buddy_Slot1,
// Player_HeldActorSlot, Player_AttackWord, Sprite_FreezeMode, Sprite_Var11A1,
// Level_Flags, Level_StatusFlags and Screen_Brightness above.
// The request word itself, 1-4 or 0 for none, is Player_StateRequest above.

// ---- player main: hit events and the hurt routines (game/player_main) ----
// The event word is Sprite_HitEvent, the collision class Sprite_Var11A1, the
// partner's hurt mark Sprite_Var1375, the status bits Level_StatusFlags, the
// held actor Player_HeldActorSlot and the ridden buddy Player_RiddenBuddySlot,
// all above.
constexpr uint16_t PlayerChar_SavedXSpeed = 0x16C1;  // + Player_CharIndex: X speed kept by the take-out
constexpr uint16_t PlayerChar_SavedYSpeed = 0x16C5;  // + Player_CharIndex: Y speed kept by the take-out

// ---- player main state machine: contact with other actors and the rope
//      requests (game/player_main) ----
// The contact test's approach flag is Sprite_Var1271 of slot 0, the posted
// event's source Sprite_Var15C9, the taken request Player_AttachedSlot and
// the class the in-air switch writes Sprite_Var11A1, all above. The rope
// requests are Rope_VerticalCandidate (the slot of an actor asking for state
// $25) and Rope_SwingingCandidate (state $26), 0 when none.

// ---- enemy and object animation callbacks: speeds, facing, sounds and
//      spawning (game/anim_callbacks) ----
// The callbacks work on cells named above: the animation words
// Sprite_Animation, Sprite_AnimTimer, Sprite_AnimSpeed, Sprite_AnimScript,
// Sprite_Var130D and Sprite_Var1341, DP Anim_ScratchPtr and
// Anim_CallScriptPos; Sprite_OamAttr (bit 14 the facing), Sprite_TargetXSpeed,
// Sprite_State, Sprite_ContactFlags, Sprite_Type, Sprite_NewSlot and
// Level_StatusFlags (bit 0 set by the level exit). Per-type words: the kind
// word or the child's link to its parent Sprite_Var1375, the parent's link
// to its child or a speed word Sprite_Var1491, the list pointer
// Sprite_Var13E9 and the list count Sprite_Var145D.

// ---- player main: the partner trail, its reset, recording and playback,
//      and turning toward the partner (game/player_main) ----
// The read and write indices are PartnerTrail_ReadIndex and
// PartnerTrail_WriteIndex, the follower flag word $1917 is
// Player_SelectLatchWord (bit 0 oldest entry dropped, bits 1-2 advanced in
// the air / on the surface, bit 3 distance latch, bit 4 turn request, bit 5
// forced advance), a character's trail flag word $16CD is Player_JumpMarks,
// the leader's newest recorded position (the follower's position before a
// playback step) is Sprite_Var0FC1/Sprite_Var0FF5, and the skip-one-frame
// bit 1 of the recorder is in Level_StatusFlags, all above. $1923, inside
// the block, is Player_ActiveSlot and no trail routine touches it.
constexpr uint16_t PartnerTrail_X = 0x1815;      // ring of 32 words, indexed by the even entry offset
constexpr uint16_t PartnerTrail_Y = 0x1855;      // ring of 32 words
constexpr uint16_t PartnerTrail_Flags = 0x1895;  // ring of 32 words: the leader's flag word of each entry
constexpr uint16_t PartnerTrail_Anim = 0x18D5;   // ring of 32 words: the animation of each entry
constexpr uint16_t PartnerTrail_StepTimer = 0x1915;  // 3 on a dropped oldest entry or a surface advance
constexpr uint16_t PartnerTrail_LeaderTargetXSpeed = 0x1919;  // copies of the leader's words, every recorded frame
constexpr uint16_t PartnerTrail_LeaderXSpeed = 0x191B;
constexpr uint16_t PartnerTrail_LeaderSurfaceGap = 0x191D;
constexpr uint16_t PartnerTrail_LeaderAnim = 0x191F;
constexpr uint16_t Player_FollowAnim = 0x1921;        // the animation word of the entry the follower took last
constexpr uint16_t PartnerTrail_MarkIndex = 0x1925;   // an even entry offset, or $FFFF for none

// ---- player animation callbacks: entry, held actor, death and songs,
//      standing and landing, animation choice (game/player_callbacks) ----
// The callbacks' words are named above: the event bits are
// Level_StatusFlags, the action word Player_AttackWord, the held pad
// Player_HeldButtons, the partner mark Sprite_Var1271, the direction words
// Sprite_Var0F8D and Sprite_Var13E9, the script position the call command
// saves Anim_CallScriptPos.
constexpr uint16_t Player_LivesCount = 0x0575;  // lives left, changed only through the life service

// ---- enemy and object animation callbacks: motion (game/anim_callbacks) ----
// The tyre bounce, the leaping enemy, pursuit and halt, turns and facing,
// and the leaping boss use the actor words above (Sprite_Var1375,
// Sprite_Var109D, Sprite_Var145D, Sprite_Var14C5, Sprite_Var14F9,
// Sprite_Var1491, Sprite_Var0DED, Sprite_Var0FC1, Sprite_Var0FF5,
// Sprite_Var0EBD, Sprite_Var152D; Sprite_Var11A1 is the overlap bit set),
// Player_CharFlags, Hitbox_ScanSlot, Camera_X, Camera_MinX, Camera_MaxX and
// Sprite_FreezeMode; DP $76 and DP $4C serve as scratch words.
constexpr uint16_t PlayerChar_Var1701 = 0x1701;  // + Player_CharIndex: cleared by the tyre bounce

// ---- player animation callbacks: screen shake, return to standing, attack
//      contact, landing hooks and the level zone test (game/player_callbacks) ----
// The shake is ScreenShake_Amplitude and ScreenShake_Phase; the frame's event
// word Player_FrameFlags; the contact mask Sprite_Var11A1; the hit countdown
// PlayerChar_ImmunityTimer; the action word Player_AttackWord; the defeat
// chain counter Sound_ContactCounter; the partner-following marks
// Player_JumpMarks; the camera script index CamLimit_ZoneIndex; the ground
// word Sprite_SlopeFlags; the chosen zone list Scratch4C; the animation of
// the trail entry being replayed Player_FollowAnim, all above.

// ---- player main: walk-to-target, following, exchange and homing states
//      (game/player_main) ----
// The target point is Player_SwapTargetX/Player_SwapTargetY, the exchange
// counter Sprite_Var1375, the trail's indices PartnerTrail_ReadIndex and
// PartnerTrail_WriteIndex, the trail entry's animation Player_FollowAnim,
// the follow flags Player_SelectLatchWord, the trail
// flag word Player_JumpMarks, the words the exchange clears Player_AttackWord,
// the status flags Level_StatusFlags and the taken request
// Player_AttachedSlot, all above.
constexpr uint16_t PartnerTrail_SavedWriteIndex = 0x1927;  // the trail's write index when the walk to the target began

// ---- player main state machine: the buddy mount state, the terrain-A
//      chain, the stall watch and the short states (game/player_main) ----
// The ridden buddy is Player_RiddenBuddySlot with LevelExit_Word0516/0518;
// the mounted buddy's event Sprite_HitEvent, rider link Sprite_Var1375,
// palette copy Sprite_Var0E55 and flag word Sprite_Var1271; the target-speed
// bias Sprite_Var123D; the speed step's parameter Sprite_Var11D5; the
// animation speed Sprite_AnimSpeed chosen by Player_RequestedAnimation; the
// stall count and the countdown Sprite_Var1375; the status bit 1
// Level_StatusFlags, all above.

// ---- enemy and object animation callbacks: child hold and throw, flip
//      rotation, one-step, Stonegat and linked-boss callbacks
//      (game/anim_callbacks) ----
// The link words are Sprite_Var1375, Sprite_Var14F9 and Sprite_Var0DED, the
// overlap bits Sprite_Var11A1, the flag word with the Stonegat's bit 9
// Level_StatusFlags, the lives counter's depth Sprite_CurrentOamZ and the
// deferred effect Sound_PendingEffect, all above.
constexpr uint16_t HUD_LivesShown = 0x0577;  // the lives count the lives-counter display shows

// ---- HUD banana counter (game/hud_oam) ----
// The digit bytes are HUD_BananaDigits, the banana count Player_BananaCount,
// the flag word Level_Flags, the frame counter FrameCounter and the write
// pointer OAM_WritePointer, all above.
constexpr uint16_t HUD_BananaShown = 0x0529;       // the count the counter shows, 0 .. 999
constexpr uint16_t HUD_BananaTimer = 0x052F;       // frames left to show the counter; 60 after a change
constexpr uint16_t HUD_SpriteAttr = 0x0531;        // palette and priority bits of the HUD tile words; 0: none yet
constexpr uint16_t HUD_LivesCounterSlot = 0x1E25;  // 0 none, positive the lives-counter sprite's slot, negative a life pending

// ---- HUD letter icons (game/hud_oam) ----
// (The letters themselves are Level_CollectedLetters bits 0-3; bits 8-11 record
// the icons spawned during the current display.)
constexpr uint16_t HUD_LetterTimer = 0x1B05;  // 0 idle, negative a request, 1-120 frames of display left

// ---- HUD actor images and lives digits (game/hud_oam) ----
// The actors' image position words are Sprite_XPos, Sprite_CurrentOamZ
// ($0B8D), Sprite_XSpeed ($0E89), Sprite_Var0EBD, Sprite_TargetXSpeed
// ($0F25), Sprite_Var0F59 and Sprite_Var145D; the linked slots and the token
// count Sprite_Var14C5 and Sprite_Var14F9; the lives shown HUD_LivesShown;
// the lives counter's slot HUD_LivesCounterSlot and the HUD attribute word
// HUD_SpriteAttr, all above.
constexpr uint16_t HUD_AnimalTokenSlot = 0x1E27;   // slot offset of the animal token whose images are shown, 0 when none
constexpr uint16_t HUD_TimerSlot = 0x1E2D;         // slot offset of the bonus-timer actor, 0 when none

// ---- HUD and sprite-table building: the level OAM frame build (game/hud_oam) ----
// The sprite-graphics upload limit DP $3C is Boot_Word3C, the debug switch
// Debug_Mode, the marked actor Debug_SelectedSlot, the effect state
// Screen_EffectState, the write pointer OAM_WritePointer, all above.
constexpr uint16_t OAM_HighTablePointer = 0x006E;  // DP $6E: $0400 at a build's start; low byte the tile drawers' high-table index
constexpr uint16_t OAM_HighTable = 0x0400;         // 16 words after the low table: per entry X bit 8 and the large size

// ---- HUD and sprite table: the late sprite draw list (game/hud_oam) ----
// The drawn actors' fields are Sprite_XPos, Sprite_YPos and Sprite_OamAttr,
// the hold bits Sprite_FreezeMode, the camera Camera_X/Camera_Y, the base
// Level_YBase and the table OAM_Buffer/OAM_WritePointer, all above.
constexpr uint16_t Sprite_DrawList = 0x1B29;         // count word: 2 x the entries (0 to 14), 0 = empty
constexpr uint16_t Sprite_DrawListEntries = 0x1B2B;  // 8 words: slot offsets of the listed actors, 0 = skipped

// ---- World map: side screens, their text writer and the random step (game/world_map) ----
// The generator state Game_RandomState is the four bytes from Boot_Word38 (DP
// $38-$3B, DP $38 the output byte). Map_MessageList, the message screen's list
// of text addresses ending in 0, is the word list from Gradient_Table1B41, and
// its list offset ($1DF9) Screen_EffectBg3X. The BG3 line offsets that the
// text writer stores are words of LineTable_0687; the colour table of HDMA
// channel 2 is LineTable_06A7.
constexpr uint16_t Game_SignatureOffset = 0x0567;  // twice the save-RAM signature entry that matched, 0 none; picks the word in each text-directory record
constexpr uint16_t Progress_FileNumber = 0x0581;   // file number; the closing message list loads block 2 x it (+ DP $44 in play mode 2)
constexpr uint16_t SideScreen_LayerTable = 0x0757; // 8 words: HDMA channel 3's main/sub screen layer table
constexpr uint32_t Progress_Record = 0x7F2089;     // 278 bytes: the progress block copied by the block loader
constexpr uint32_t Progress_RecordWord2097 = 0x7F2097;  // compared with 101 by the closing message list

// ---- Ceiling-light HDMA pointers (game/hud_oam) ----
// The light's X is Level_RasterWorldX (DP $DD), the lights-off bit bit 9 of
// Level_StatusFlags, the camera Camera_X/Camera_Y, all above.
constexpr uint16_t Level_LightY = 0x00DF;  // DP $DF: the ceiling light's world Y (grows upward)

// ---- World map: markers, map-sprite behaviours and the intro screen (game/world_map) ----
// The map-sprite fields are the level slot arrays' words (Sprite_Type,
// Sprite_XPos, Sprite_YPos, Sprite_XSpeed, Sprite_YSpeed, Sprite_TargetXSpeed,
// Sprite_Pose, the gravity word Sprite_Var0F8D; the map animation's request
// is Sprite_AnimTimer $1105, its timer Sprite_Animation $10D1 and its offset
// Sprite_AnimScript $116D) and the running slot Sprite_DrawListPos; the
// frame counter FrameCounter, the play mode PlayMode, the fade word
// Screen_Brightness/Screen_BrightnessFade, the pad word Joypad1New and the
// camera words, the intro HDMA table LineTable_0687 and its working palette
// RasterTable_7F0000 (160 colours sent to CGRAM 0-159 each frame), all above.
constexpr uint16_t Game_FrontEndFlags = 0x0569;    // bit 0 read by the intro screen; bit 1 set when Start ends it
constexpr uint32_t Intro_ColourStaging = 0x7F0140;   // 15 colours for CGRAM 177-191

// ---- world map: the map-sprite engine, the entries and the loader (game/world_map) ----
// The map-engine screens use the actor table with map meanings: type
// Sprite_Type, positions Sprite_XPos/Sprite_XSub and Sprite_YPos/Sprite_YSub,
// speeds Sprite_XSpeed/Sprite_YSpeed, target X Sprite_TargetXSpeed, target Y
// Sprite_Var0F8D, attribute Sprite_OamAttr, depth base Sprite_CurrentOamZ,
// depth Sprite_OamZ, shown pose Sprite_DisplayedPose, requested animation
// Sprite_AnimTimer ($1105), running animation Sprite_AnimSpeed ($1139), pose
// Sprite_Pose; the slot whose main runs is Sprite_DrawListPos ($08AB), the
// draw order Sprite_DrawOrder. The location is Level_Number, the level a
// walk or an exit is bound for Level_Previous (DP $40); play mode PlayMode,
// live progress block PlayerSelector; the $0579 bit 0 shows the second map
// character; the location state bytes are Level_ProgressMarks ($7E:FAFC + n).
constexpr uint16_t Map_Screen = 0x0002;             // DP $02: the map screen shown
constexpr uint16_t Map_Flags = 0x057D;              // bit 1 lead only, 2 page change, 4 first completion, 6 unattended, 7 song restart
constexpr uint16_t Level_StartProgressCheck = 0x0527;  // 1 from the map entries: the level start reads the progress byte
constexpr uint32_t Map_OpenPaths = 0x7EFC00;        // four bytes per location: its open paths, 0 = empty
constexpr uint32_t Map_IndicatorSwitch = 0x7EFFB1;  // word; non-zero: map screen 0 shows the indicator sprite
constexpr uint32_t Map_EntryByteCopy = 0x7EFBE6;   // byte; the usual map entry copies Level_ProgressMarks + 1 here

// ---- World map: the map frame, the map characters and the path dots (game/world_map) ----
// The map's frame counter is FrameCounter (DP $28), the location
// Level_Number (DP $3E), the walk's destination Level_Previous (DP $40), the
// location last entered Level_FlowNumber ($0563), the pads
// JoypadControlHeld/JoypadControlNew, the brightness word Screen_Brightness
// with Screen_BrightnessFade as its high byte, the lead's press buffer and
// its countdown Screen_EffectTable5 ($1DF5) and Screen_EffectParam7
// ($1DF7), the new-path pairs Level_ProgressLinks ($7E:FBFC: from bytes,
// then the to bytes at $7E:FC00), the map sprites' words Sprite_XPos,
// Sprite_YPos, Sprite_XSpeed, Sprite_YSpeed, Sprite_OamAttr, Sprite_Type,
// Sprite_TargetXSpeed (target X), Sprite_Var0F8D (target Y),
// Sprite_AnimTimer ($1105, the requested map animation) and Sprite_Var11A1
// (slot 0: the second character's start delay), and the map's Map_Screen,
// Map_Flags and Map_OpenPaths, all above.

// ---- Mode-7 matrix helpers and level-start palette mixes (game/fades) ----
// The scales s2 and s1 of the matrix are Mode7_WordE1 and Mode7_WordE3, the
// mixes' scratch words DP $4C/$4E Scratch4C and ByteMap_Pointer, all above.
constexpr uint16_t Mode7_ResultD = 0x00E5;  // DP $E5: s2 cos t
constexpr uint16_t Mode7_ResultC = 0x00E7;  // DP $E7: -s2 sin t
constexpr uint16_t Mode7_ResultB = 0x00E9;  // DP $E9: s1 sin t
constexpr uint16_t Mode7_Angle = 0x00EB;    // DP $EB (byte): the angle in 256ths of a turn
constexpr uint16_t Mode7_ResultA = 0x00ED;  // DP $ED: s1 cos t
constexpr uint32_t Palette_WorkCopy = 0x7F2779;  // 1,784 colour words: the ROM colours as the level shows them

// ---- Raster effects: grey ramp, wave-band scroll, swinging-light slant (game/hud_oam) ----
// The effect words are Screen_EffectState ($1DF1, start-up countdown),
// Screen_EffectTable5 ($1DF5, target intensity) and Screen_EffectParam7
// ($1DF7, current intensity); the colour buffer RasterTable_7F0000, half A of
// the band tables and table A of the light's scroll tables LineTable_7F0200,
// the light's X Level_RasterWorldX, all above.
constexpr uint16_t Raster_PrevCameraY = 0x08A9;    // Camera_Y at the last camera-delta update
constexpr uint16_t Raster_CameraDeltaY = 0x0A79;   // Camera_Y - Raster_PrevCameraY at that update
constexpr uint16_t Raster_PrevParallaxX = 0x0A7B;  // Camera_X + Camera_X / 4 of the previous frame
constexpr uint32_t Raster_WaveBandHalfB = 0x7F0320;  // second half of the BG2 band scroll tables: 57 records of 5 bytes
constexpr uint32_t Light_BG3ScrollTableB = 0x7F0500;  // second BG3 slant scroll table: 224 records of 3 bytes, end byte

// ---- Level flow: level start, init finish and player spawn (game/level_flow) ----
// The level start chooses Level_Number from Level_Previous (DP $40, the level
// the next start enters) or, after a map entry (Level_StartProgressCheck),
// from Level_RestartLevels; its attribute word is Level_Mode ($1E15), $0565 is
// Level_ReturnNumber, the saved level of the persistence bits
// Level_PersistLevel, the ridden-buddy words Buddy_Slot1/Buddy_Slot2 and the
// buddy type LevelExit_Word0516, the sprite upload limit Boot_Word3C (DP $3C)
// and the slope limit Level_StepClassLimit (DP $F3), all above.
constexpr uint32_t Level_RestartLevels = 0x7EF9FC;  // a byte per map level: the level it starts again at
constexpr uint16_t Level_CheckpointLevel = 0x002E;  // DP $2E: the level a checkpoint stores as restart level
constexpr uint16_t Light_State = 0x1E21;            // the light controller's state; 5 at a start with the start palette
constexpr uint16_t Buddy_CarriedType = 0x055D;      // buddy type ridden out of the last level, 0 = none

// ---- Boss group 7 (game/boss) ----
// The group's actors keep their control actor in Sprite_Var0DED, the step
// word in Sprite_Var152D and the step timer in Sprite_Var1375; the field
// script writes the control actor's words by their array names; the value
// it publishes goes into CamLimit_ZoneIndex, above.
constexpr uint16_t Boss_LastMoveActor = 0x0100;  // the slot offset of the last group-7 actor that took a move record

// ---- Level flow: picture screen, screen loaders, play-mode choice (game/level_flow) ----
// The play mode is PlayMode (DP $42), the frame counter FrameCounter (DP $28),
// pad 1's new presses Joypad1New, the brightness word Screen_Brightness with
// its fade request Screen_BrightnessFade, all above.
constexpr uint16_t Menu_IdleTimer = 0x056D;  // frames without a new press of pad 1; 1,200 ends the screen

// ---- Items: tokens, revealed item, digits, giant banana, triggers, parrot (game/items) ----
// The token row is drawn from HUD_AnimalTokenSlot, the digits are
// HUD_BananaShown and HUD_BananaDigits with HUD_BananaTimer, the light
// carrier is Window_CasterSlot (DP $DD), the character's parameter word
// Player_ExitDestination and the next level Level_Previous, all above.
constexpr uint16_t Player_AnimalTokenCounts = 0x0571;  // bytes: tokens of kinds 0-3 collected, 1-3 once used
constexpr uint16_t Item_PayoutFlags = 0x0685;          // bit 7: a large token's pay-out is running (the bonus timer pauses)

// ---- Debug value overlays (game/end_credits) ----
// The status overlay's blink count is Debug_ValueTimer, the failed palette
// request Debug_Value, the scanner's countdown Scanner_Countdown, the picked
// actor Debug_SelectedSlot, all above.
constexpr uint16_t Debug_ProgressFrames = 0x1E3B;  // frames the progress overlay still draws; negative = off

// ---- End credits: the controller's cells (game/end_credits) ----
// The credit line shown is the word at TwoColour_Base ($7F:36B5: an address
// in bank $81, $F071 the closing roll, 0 none) and the colour number of the
// letters' colour 1 is TwoColour_Index ($7F:36BD), both above.
constexpr uint32_t Credits_FadeLevel = 0x7F36B7;    // brightness of the credit line, 0-31; 0 draws nothing
constexpr uint32_t Credits_FadeStep = 0x7F36B9;     // added to the level every frame: 1 in, $FFFF out, 0 holds
constexpr uint32_t Credits_TextAttr = 0x7F36BB;     // low byte: the OAM attribute byte of every letter
constexpr uint32_t Credits_TextColours = 0x7F36BF;  // two colours: the grey of the level, then the level / 2

// ---- Ridden objects: platforms and the elevator lift (game/ridden_objects) ----
constexpr uint16_t Platform_XDelta = 0x007A;      // DP $7A: the platform's X delta of the frame (new - old)
constexpr uint16_t Platform_OldX = 0x004C;        // DP $4C: the platform's X before its movement routine
constexpr uint16_t Lift_SurfaceY = 0x004C;        // DP $4C: terrain height under the lift's player, negative = none
constexpr uint16_t Lift_SavedPlayerX = 0x0FC1;    // the player's X before a lift landing (entry 0 of $0FC1)
constexpr uint16_t Lift_SavedPlayerY = 0x0FF5;    // the player's Y before a lift landing (entry 0 of $0FF5)
constexpr uint16_t Platform_RiderBox = 0xA534;    // the rider box record in bank $BB that the platform scans use
constexpr uint16_t kPlatformPlayerLanded = 0x0008;  // Level_StatusFlags: a player landed on a platform

// ---- Ridden objects: swinging and vertical ropes (game/ridden_objects) ----
// The rope candidates are Rope_VerticalCandidate and Rope_SwingingCandidate
// above, the active player's slot word Player_ActiveSlot and the late draw
// list Sprite_DrawList / Sprite_DrawListEntries.
constexpr uint16_t Rope_HeldSlot = 0x1B01;          // the rope the player hangs on (also Player_AttachedSlot)
constexpr uint16_t Rope_LastSwingingSlot = 0x1B3B;  // the last swinging rope whose main ran

// ---- Minigame: item placement, item display and the minigame barrel (game/minigame) ----
// An item display's words: its position number among the controller's
// prizes, its level word and the level's target, the sparkle timer, the
// blink counter and the pose kept while it is hidden; the controller's slot
// offset of a display the controller spawned.
constexpr uint16_t Minigame_ItemPosition = Sprite_Var1209;
constexpr uint16_t Minigame_ItemLevel = Sprite_Var1491;
constexpr uint16_t Minigame_ItemLevelTarget = Sprite_Var0F8D;
constexpr uint16_t Minigame_SparkleTimer = Sprite_Var0DED;
constexpr uint16_t Minigame_BlinkCounter = Sprite_Var0F59;
constexpr uint16_t Minigame_SavedPose = Sprite_Var0EBD;
constexpr uint16_t Minigame_ParentSlot = Sprite_Var11D5;

// ---- Minigame: the controller phases (game/minigame) ----
// The controller's words that change role from phase to phase keep their
// array names (Sprite_Var1375 ...); the pick phase's command and choice
// words, the barrel game's swap rule and the cue phase's shared words:
constexpr uint16_t Minigame_DisplayCommand = Sprite_Var14C5;  // $FF00 + command number to every item display, 0 none
constexpr uint16_t Minigame_ChosenItem = Sprite_Var13E9;      // bit 15 pending, bit 14 evaluated, bits 0-4 the display's slot
constexpr uint16_t Minigame_ItemSwap = Sprite_GroundY;        // $0C35: low byte the new item, high byte the item it applies to (0 any)
constexpr uint16_t Minigame_Cue = Sprite_GroundY;             // $0C35 in the cue phase: 0 none, else the cue steps run
constexpr uint16_t Minigame_CueStep = 0x1E0F;                 // the cue step 0-5 (CamLimit_ZoneIndex's word)
constexpr uint16_t Minigame_TintCounter = Camera_OffsetX;     // $1A69: the tint counter, also the camera target's offset
constexpr uint16_t Minigame_CueDoneFlags = Level_StatusFlags; // $0579: bit 14 the cue sequence has run
constexpr uint16_t kMinigameCueDone = 0x4000;
constexpr uint32_t Minigame_ScriptStart = 0x7F36B5;           // the scripted sequence: 1 starts it, 0 when it has ended

// ---- Lives and assorted: life balloon (game/lives_and_assorted) ----
// The balloon's own roles of the long arrays: the lives it gives, the
// delay countdown before the pickup and the flight's target column after
// it, the flight's target row, the drift's vertical acceleration.
constexpr uint16_t LifeBalloon_Lives = Sprite_Var145D;
constexpr uint16_t LifeBalloon_DelayOrTargetX = Sprite_Var1375;
constexpr uint16_t LifeBalloon_TargetY = Sprite_Var14C5;
constexpr uint16_t LifeBalloon_Acceleration = Sprite_Var13E9;

// ---- Lives and assorted: water enemies, fuel can, pearl, Octorak (game/lives_and_assorted) ----
constexpr uint16_t Platform_Fuel = 0x1E1B;  // the line-guide platform's fuel reserve, unsigned; fuel cans refill it up to $A000

// ---- Lives and assorted: line-guide platform fuel, gauge and rider helpers (game/lives_and_assorted) ----
// The fuel reserve is Platform_Fuel, above.
// The platform's slot fields: Sprite_Var14F9 fuel use per frame (0 = no
// fuel); on a fuelled platform Sprite_AnimScript the shown gauge level,
// Sprite_AnimTimer the rise cool-down and Sprite_AnimSpeed the drop blink
// timer; Sprite_Var1271 the rider history (bits 15-13), Sprite_Var14C5 the
// dip index, Sprite_Var11D5 the re-landing block, Sprite_Var0DED the
// snapshot of Level_StatusFlags and Sprite_Var0F59 the hold count-down. The
// camera words are Camera_FollowSlotOverride and Camera_OffsetX.

// ---- Lives and assorted: line-guide platform states (game/lives_and_assorted) ----
// The platform's state word is Sprite_State (0 resting, 1 waiting, 2
// riding, 3 shaking, 4 released); its path words are the path follower's
// Sprite_Var1375 (pointer), Sprite_Var13E9 (speed word), Sprite_Var145D and
// Sprite_Var1491 (leg targets). A removal in levels $30, $3A and $8B may
// write Player_StateRequest.
constexpr uint16_t LineGuide_ShakeAmplitude = Sprite_Var0FC1;  // 8.8 pixels, $0100 on entering the shake, +$0010 a frame
constexpr uint16_t LineGuide_FuelUse = Sprite_Var14F9;         // unsigned use per frame; 0 = a platform without fuel
constexpr uint16_t LineGuide_MoveRoutine = Sprite_Var152D;     // the platform step's movement routine; $0069 once released
constexpr uint16_t LineGuide_MoveParam = Sprite_Var1561;       // its parameter; $0008 once released

// ---- Lives and assorted: swinging-rope reach test (game/lives_and_assorted) ----
// The reach test writes Rope_SwingingCandidate (the rope's slot, only when
// the player is within reach); the player's grab step compares it with
// Rope_HeldSlot.
constexpr uint16_t Rope_HandHoldX = Sprite_Var14C5;  // a swinging rope's X at the player's height
constexpr uint16_t Rope_SlideStep = Sprite_Var1491;  // 0, or $FFFC while the player hangs high on the rope
constexpr uint32_t Rope_ShapeTable = 0xB680B5;       // ROM: per rope frame, its X offsets at 16-pixel height steps
constexpr uint32_t Rope_FractionTable = 0xB682BB;    // ROM: the sixteen fraction handlers' addresses

}  // namespace wram
