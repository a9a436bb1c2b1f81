// Collecting in a synthetic level, as the actor loops run the collectibles
// each frame (full slots, then light slots, skipping free ones): a banana
// bunch's bananas fly to the corner and are counted there; the four letters
// are picked up, fly into the HUD and complete to their reward exactly
// once, then leave into the lives counter. Through the bodies and wholly in
// the interpreter alike.
#include "game/items/tests/collectibles_fixture.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kBunchMain = 0xBFD72A, kBananaMain = 0xBFD466, kLetterMain = 0xBFD656,
                   kDisplayMain = 0xBFD493;

// A frame: `full` for each full slot 2-50 of type `full_type`, `light` for
// each light slot 52-114 of type `light_type` (the type mains of the two
// kinds; other actors, such as sparkles, are left alone); `frames` frames.
std::string level_driver(uint32_t full, uint16_t full_type, uint32_t light, uint16_t light_type, uint16_t frames) {
  std::ostringstream s;
  s << std::hex << std::setfill('0') << "org $C1:8000\n"
    << "LDA #$" << std::setw(4) << frames << "; STA $1F8C\n"
    << "frame: LDX #$0002\n"
    << "full: LDA $0D45,X; CMP #$" << std::setw(4) << full_type << "; BNE nextf; STX $82; JSL $" << (full >> 16) << ":" << std::setw(4) << (full & 0xFFFF)
    << "; LDX $82\n"
    << "nextf: INX; INX; CPX #$0034; BCC full\n"
    << "light: LDA $0D45,X; CMP #$" << std::setw(4) << light_type << "; BNE nextl; STX $82; JSL $" << (light >> 16) << ":" << std::setw(4) << (light & 0xFFFF)
    << "; LDX $82\n"
    << "nextl: INX; INX; CPX #$0074; BCC light\n"
    << "INC $28; LDA $1F8C; DEC A; STA $1F8C; BNE frame\n"
    << "RTL\n";
  return s.str();
}

// The light spawn at $B5:8037 as a level needs it: the first free light slot
// (52-114) in X and `take` run there (assembler from the label `take:`);
// with none free DP $86 := 0 and the carry set.
std::string light_spawn_source(const std::string& take) {
  return "org $B5:8037\n JMP spawn\norg $B5:8400\nspawn: LDX #$0034\nlook: LDA $0D45,X; BEQ take\n"
         " INX; INX; CPX #$0074; BCC look\n STZ $86; SEC; RTL\ntake: " + take + "\n";
}

class CollectiblesLevelTest : public CollectiblesTest {};

// A placed bunch touched on the first frame pays ten bananas, one every 6
// frames; each flies from the bunch's screen place (moved first on the
// frame it is paid) and adds one at the corner 16 frames later; the count
// stops at 999. Every light slot is free once the last is counted.
TEST_F(CollectiblesLevelTest, BananaPaidOutFliesToTheCounterAndIsCounted) {
  place("org $BF:D734\ndw $D746, $D754, $D774, $D7C9, $D7CD, $D7E9, $D7FD, $D801, $D811\n");
  // The flying banana's template makes a type-0x42 light object.
  place(light_spawn_source("LDA #$0042; STA $0D45,X; STX $86; CLC; RTL"));
  start([](CpuState&) {
    set16(wram::Sprite_CurrentSlot, 0x0A);
    set_field(wram::Sprite_Type, 0x0A, 0x15);
    set_field(wram::Sprite_XPos, 0x0A, 0x0500);
    set_field(wram::Sprite_YPos, 0x0A, 0x0180);
    set16(wram::Camera_X, 0x0480);
    set16(wram::Level_YBase, 0x0200);
    set16(wram::Player_BananaCount, 992);
    set16(kTouching, 1);
  });
  for (const uint16_t n : {uint16_t{16}, uint16_t{17}, uint16_t{70}, uint16_t{71}}) {
    SCOPED_TRACE(n);
    const MachineOutcome o = run_driver(level_driver(kBunchMain, 0x15, kBananaMain, 0x42, n));
    // Bananas paid on frames 1, 7, ..., 55, each counted 17 frames later;
    // the count stops at 999.
    int counted = 0;
    for (int paid = 1; paid <= 55; paid += 6) counted += paid + 16 <= n ? 1 : 0;
    EXPECT_EQ(word(o, wram::Player_BananaCount), std::min(992 + counted, 999));
    int live = 0;
    for (uint16_t s = 0x34; s < 0x74; s += 2) live += field(o, wram::Sprite_Type, s) != 0 ? 1 : 0;
    int flying = 0;
    for (int paid = 1; paid <= 55; paid += 6) flying += (paid <= n && paid + 16 > n) ? 1 : 0;
    EXPECT_EQ(live, flying);
  }
}

// The four letters, touched together on the first frame: four display
// sprites fly to their HUD places; the letter arriving last gives the one
// life and sets bits 4 and 7; all four blink, leave one after another with
// their sounds and fly into the lives counter; the last clears bit 7.
TEST_F(CollectiblesLevelTest, LettersOfTheFamilyNameCompleteToTheirRewardExactlyOnce) {
  place("org $BF:D49D\ndw $D4AF, $D4D4, $D4F5, $D50E, $D526, $D551, $D57B, $D5C6, $D5D3\n");
  // The four display templates: type 0x41, state 0, at the letter's screen
  // place (row $60 from the template's swapped form, column $80), with
  // their HUD place, letter bit and tile.
  place(light_spawn_source(R"(STX $86
     LDA #$0041; STA $0D45,X; STZ $1029,X
     LDA #$8000; STA $0B19,X; LDA #$6000; STA $0BC1,X
     CPY #$872F; BNE t2; LDA #$0830; STA $1375,X; LDA #$0008; STA $13E9,X; LDA #$3028; BRA set
t2:  CPY #$8745; BNE t3; LDA #$0840; STA $1375,X; LDA #$0004; STA $13E9,X; LDA #$302A; BRA set
t3:  CPY #$875B; BNE t4; LDA #$0850; STA $1375,X; LDA #$0002; STA $13E9,X; LDA #$302C; BRA set
t4:  LDA #$0860; STA $1375,X; LDA #$0001; STA $13E9,X; LDA #$302E
set: STA $0C69,X; CLC; RTL
  )"));
  const uint16_t animations[4] = {0x0105, 0x0106, 0x0107, 0x0108};
  start([animations](CpuState&) {
    for (uint16_t i = 0; i < 4; ++i) {
      const uint16_t s = static_cast<uint16_t>(2 + 2 * i);
      set_field(wram::Sprite_Type, s, 0x16);
      set_field(wram::Sprite_Animation, s, animations[i]);
      set_field(wram::Sprite_Source, s, static_cast<uint16_t>(0x20 + i));
    }
    set16(wram::HUD_LivesCounterSlot, 0x10);
    set_field(wram::Sprite_Var145D, 0x10, 0x5555);
    set16(kTouching, 1);
  });
  const MachineOutcome o = run_driver(level_driver(kLetterMain, 0x16, kDisplayMain, 0x41, 250));
  const std::vector<uint16_t> log = logged(o);
  EXPECT_EQ(count_of(log, kLife), 1u);
  EXPECT_EQ(count_of(log, kMarkGone), 4u);
  EXPECT_EQ(count_of(log, kFreeLight), 4u);
  std::vector<uint16_t> sounds;
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == kSfxCh7 || log[i] == kSfxAlt2) sounds.push_back(log[i + 1]);
  }
  // Pickup sounds in slot order, send-off sounds in tile order, then $2F.
  EXPECT_EQ(sounds, (std::vector<uint16_t>{0x4F, 0x50, 0x51, 0x52, 0x4F, 0x50, 0x51, 0x52, 0x2F}));
  EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0x0010);
  EXPECT_EQ(field(o, wram::Sprite_Var145D, 0x10), 0);
  EXPECT_EQ(word(o, wram::HUD_LetterTimer), 0xFFFF);
  for (uint16_t s = 2; s < 0x74; s += 2) EXPECT_EQ(field(o, wram::Sprite_Type, s), 0) << s;
}

}  // namespace
