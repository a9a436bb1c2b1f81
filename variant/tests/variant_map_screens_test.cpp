// The title-type screen's frame routine and the world-map loader as the mod
// changed them. Each runs in the main program (the game's listing and
// bodies) and in the variant (its listing and bodies) from the same
// synthetic machine, each way against the interpreter and cut by frame
// deadlines; the two differ in exactly the stated words: the screen's
// counter jumps from 776 to 1567 instead of starting slot 2, and the map
// characters and the level icons of kind 1 take sprite palette 1. Then the
// variant's shortened sequence frame by frame: the wash from the second
// frame after the jump, the fade-out request on the 17th.
#include <cstring>

#include "game/bodies.h"
#include "game/world_map/world_map_intro_screen.image.h"
#include "game/world_map/world_map_map_loader.image.h"
#include "variant/tests/variant_fixture.h"
#include "variant/tests/variant_mod_fixture.h"
#include "variant/variant_map_screens.image.h"

namespace {

using namespace mod_test;
using VariantMapScreens = ModChangeTest;

const RoutineRow kGameRows[] = {
#include "game/world_map/world_map_intro_screen.routine_rows.inc"
#include "game/world_map/world_map_map_loader.routine_rows.inc"
};

constexpr uint32_t kFrame = 0x80CCB6, kWait = 0x80CF2B, kLoader = 0x80E225, kSecond = 0x80E2E4, kThird = 0x80E37B;
constexpr uint16_t kCounter = 0x0028, kBrightness = 0x051A, kFadeRequest = 0x051B, kPressed = 0x0504;
constexpr uint16_t kSlotType = 0x0D45, kSlotAttr = 0x0C69;

Program main_program(std::initializer_list<uint32_t> entries) {
  return {"main program", nullptr, rows_of(kGameRows, entries)};
}
Program variant_program(std::initializer_list<uint32_t> entries) {
  return {"variant", &qel_listing::variant_map_screens, rows_of(variant_test::kVariantRows, entries)};
}

// The variant's listing is the game's with the mod's patch records in
// place, each record's bytes where the record puts them.
TEST_F(VariantMapScreens, ListingIsTheGamesWithTheModsBytes) {
  expect_game_code_with(qel_listing::variant_map_screens, qel_listing::world_map_intro_screen, 0x80CCB6, 0x80CF2D,
                        {{0x00CE51, {0x06, 0x00, 0x8D, 0x49, 0x0D}, {0x1F, 0x06, 0x8D, 0x28, 0x00}},
                         {0x00CE60, {0x8D, 0x4B, 0x0D}, {0xEA, 0xEA, 0xEA}}});
  expect_game_code_with(qel_listing::variant_map_screens, qel_listing::world_map_map_loader, 0x80E225, 0x80E6B1,
                        {{0x00E2C4, {0x2C}, {0x22}}, {0x00E2F4, {0x2C}, {0x22}}, {0x00E5A4, {0x2C}, {0x22}}});
  // The main program's instructions the text states at these addresses:
  // the timed sprites' stores, the fade step's call, the map characters'
  // and the kind-1 icons' attribute loads.
  expect_stated({
      {qel_listing::world_map_intro_screen, 0x80CE50, {0xA9, 0x06, 0x00, 0x8D, 0x49, 0x0D}},
      {qel_listing::world_map_intro_screen, 0x80CE60, {0x8D, 0x4B, 0x0D}},
      {qel_listing::world_map_intro_screen, 0x80CE66, {0x20, 0x77, 0xAF}},
      {qel_listing::world_map_map_loader, 0x80E2C2, {0xA9, 0x00, 0x2C}},
      {qel_listing::world_map_map_loader, 0x80E2F2, {0xA9, 0x20, 0x2C}},
      {qel_listing::world_map_map_loader, 0x80E5A2, {0xA9, 0x40, 0x2C}},
  });
}

// ---- the title-type screen ---------------------------------------------------------------

// Every callee of the frame returns at once; the pads leave no press.
const std::string kFrameStubs = R"(
  org $81:8CB0
  RTL
  org $80:C157
  RTS
  org $80:AF77
  RTS
  org $80:CF2D
  RTS
  org $80:C96F
  RTS
  org $80:CC94
  RTS
  org $BF:FAF6
  RTL
  org $BF:FB3A
  RTL
)";

RunSetup frame_setup(std::function<void(CpuState&)> start) {
  RunSetup s;
  s.stubs = kFrameStubs;
  s.start = std::move(start);
  s.options.stop_at = kWait;
  s.options.max_frames = 8;
  return s;
}

// A machine on the frame that takes the counter to 776: full brightness,
// no press, the nine slots prepared with type 0.
void before_776(CpuState&) {
  put(kCounter, 775);
  put(kBrightness, 0x000F);
  put(kPressed, 0);
  for (uint16_t slot = 0; slot < 18; slot += 2) put(static_cast<uint16_t>(kSlotType + slot), slot < 4 ? 4 : 0);
}

TEST_F(VariantMapScreens, TitleScreenJumpsFrom776To1567WithoutStartingSlot2) {
  Program main = main_program({kFrame});
  main.listing = &qel_listing::world_map_intro_screen;
  const RunSetup s = frame_setup(before_776);
  const MachineOutcome m = run_program(main, kFrame, s, cuts_every(800, 8000));
  const MachineOutcome v = run_program(variant_program({kFrame}), kFrame, s, cuts_every(800, 8000));
  expect_differ_exactly(m, v, {{kCounter, 776, 1567}, {kSlotType + 4, 0x0006, 0x0000}});
}

// If the counter stood at 816 at the second timed block, the variant would
// load $000A and store nothing; the block costs one cycle more (two NOPs
// and a third where the store was).
TEST_F(VariantMapScreens, TitleScreenNeverStartsSlot3) {
  Program main = main_program({kFrame});
  main.listing = &qel_listing::world_map_intro_screen;
  const RunSetup s = frame_setup([](CpuState& c) {
    before_776(c);
    put(kCounter, 815);
  });
  const MachineOutcome m = run_program(main, kFrame, s);
  const MachineOutcome v = run_program(variant_program({kFrame}), kFrame, s);
  expect_differ_exactly(m, v, {{kCounter, 816, 816}, {kSlotType + 6, 0x000A, 0x0000}}, [&](MachineOutcome& mm) {
    EXPECT_EQ(v.cycles, m.cycles + 1);
    mm.cycles = v.cycles;
  });
}

// The variant's sequence from the jump: the counter goes 1567, 1568, ...;
// the wash to white (the sub screen alone, colour maths on) begins on the
// second frame after the jump; the fade-out is requested on the 17th; slots
// 2 and 3 stay free throughout.
TEST_F(VariantMapScreens, TitleScreenTakesTheModsShortenedSequence) {
  DiffHarness h;
  const Program variant = variant_program({kFrame});
  const RunSetup s = frame_setup(before_776);
  build(h, variant, s, true);
  std::vector<uint8_t> carried;
  for (int n = 0; n <= 17; ++n) {
    SCOPED_TRACE(n);
    if (n > 0) {
      h.on_start([&carried](CpuState&) { std::memcpy(g_ram, carried.data(), carried.size()); });
    }
    const MachineOutcome o = h.run(kFrame, s.options);
    ASSERT_TRUE(o.finished);
    carried = o.wram;
    EXPECT_EQ(word(o, kCounter), 1567 + n);
    EXPECT_EQ(word(o, kSlotType + 4), 0);
    EXPECT_EQ(word(o, kSlotType + 6), 0);
    EXPECT_EQ(!qel_test::writes_to(o, 0x2130).empty(), n >= 2) << "the wash";
    EXPECT_EQ(word(o, kFadeRequest) == 0x0082, n == 17) << "the fade-out request";
  }
}

// ---- the world-map loader ----------------------------------------------------------------

constexpr uint16_t kIconKinds = 6;

// The loader's callees (song, RAM reset, the other player's block, the
// registers, the draw order, the VRAM and colour uploads, the sprite-table
// DMA, the hand-over that returns to the test's caller) and a map: screen 3
// lists locations 10-15, all open, whose icon kinds are 0-5; location 10
// lies on screen 3.
std::string loader_stubs() {
  std::string s = R"(
    org $B9:9049
    RTL
    org $B8:8261
    RTL
    org $B8:9256
    RTL
    org $80:A8AD
    RTS
    org $80:A1F4
    RTS
    org $B9:99AD
    RTL
    org $B9:99F1
    RTL
    org $80:CC94
    RTS
    org $80:C1C9
    RTS
    org $BC:F3E8
    dw $9000
    org $BC:9000
    db 10, 11, 12, 13, 14, 15, 0
    org $BC:F455
    db 3
  )";
  return s;
}

void map_state(uint16_t flags, uint16_t play_mode, uint16_t selector) {
  put(0x057D, flags);
  put(0x0579, 0x0001);
  put(0x0042, play_mode);
  put(0x0044, selector);
  put(0x003E, 10);
  put(0x0002, 3);
  put(kSlotAttr, 0x1111);
  put(kSlotAttr + 2, 0x1313);
  for (uint16_t i = 0; i < kIconKinds; ++i) {
    const uint16_t location = static_cast<uint16_t>(10 + i);
    qel_test::set_wram8(0x7EFC00 + 4u * location, 1);
    qel_test::set_wram8(0x7EFAFC + location, static_cast<uint8_t>(i));
  }
  qel_test::set_wram16(0x7EFFB1, 0);
}

// The attribute word of the icon of kind k (slots 4 on, in list order).
uint16_t icon_attr(uint16_t kind) { return static_cast<uint16_t>(kSlotAttr + 8 + 2 * kind); }

TEST_F(VariantMapScreens, WorldMapDrawsCharactersAndIconsWithTheModsPalettes) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t flags, play_mode, selector;
    std::vector<Word> words;
  };
  // The icons of the kinds other than 1 keep the game's words.
  const std::vector<Word> other_icons = {{icon_attr(0), 0x2E46, 0x2E46},
                                         {icon_attr(2), 0x2C42, 0x2C42},
                                         {icon_attr(3), 0x2C44, 0x2C44},
                                         {icon_attr(4), 0x2A48, 0x2A48},
                                         {icon_attr(5), 0x264A, 0x264A}};
  auto with = [&](std::vector<Word> w) {
    w.insert(w.end(), other_icons.begin(), other_icons.end());
    return w;
  };
  const Word icon1 = {icon_attr(1), 0x2C40, 0x2240};
  const Case cases[] = {
      {"a new map", kLoader, 0x0000, 0, 0, with({{kSlotAttr, 0x2C00, 0x2200}, {kSlotAttr + 2, 0x2C20, 0x2220}, icon1})},
      {"play mode 2, the other player's block current", kLoader, 0x0000, 2, 1,
       with({{kSlotAttr, 0x2200, 0x2200},
             {kSlotAttr + 2, 0x2220, 0x2220},
             {kSlotAttr + 4, 0x2C08, 0x2C08},
             {kSlotAttr + 6, 0x2C28, 0x2C28},
             icon1})},
      {"only the lead character (bit 1)", kLoader, 0x0002, 0, 0,
       with({{kSlotAttr, 0x6800, 0x6800}, {kSlotAttr + 2, 0x1313, 0x1313}, icon1})},
      {"a page change (bit 2)", kLoader, 0x0004, 0, 0,
       with({{kSlotAttr, 0x1111, 0x1111}, {kSlotAttr + 2, 0x1313, 0x1313}, icon1})},
      {"the first continuation", kSecond, 0x0000, 0, 0,
       with({{kSlotAttr, 0x1111, 0x1111}, {kSlotAttr + 2, 0x2C20, 0x2220}, icon1})},
      {"the second continuation", kThird, 0x0000, 0, 0,
       with({{kSlotAttr, 0x1111, 0x1111}, {kSlotAttr + 2, 0x1313, 0x1313}, icon1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program main = main_program({kLoader, kSecond, kThird});
    main.listing = &qel_listing::world_map_map_loader;
    RunSetup s;
    s.stubs = loader_stubs();
    s.start = [&c](CpuState& cpu) {
      cpu.a = 3;
      map_state(c.flags, c.play_mode, c.selector);
    };
    const MachineOutcome m = run_program(main, c.entry, s, cuts_every(2000, 20000));
    const MachineOutcome v = run_program(variant_program({kLoader, kSecond, kThird}), c.entry, s, cuts_every(2000, 20000));
    for (uint16_t i = 0; i < kIconKinds; ++i) EXPECT_EQ(word(v, static_cast<uint16_t>(kSlotType + 8 + 2 * i)), 2);
    std::vector<Word> words = c.words;
    MachineOutcome mm = m;
    for (const Word& w : words) {
      EXPECT_EQ(word(m, w.offset), w.main) << std::hex << "main program at $" << w.offset;
      EXPECT_EQ(word(v, w.offset), w.variant) << std::hex << "variant at $" << w.offset;
      mm.wram[w.offset] = v.wram[w.offset];
      mm.wram[w.offset + 1] = v.wram[w.offset + 1];
    }
    EXPECT_EQ(qel_test::outcome_diff(mm, v), "");
  }
}

}  // namespace
