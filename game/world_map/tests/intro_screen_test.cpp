// The intro screen: the loader's set-up, the whole opening scene frame by
// frame through the bodies and through the interpreter (the same machine
// after every frame) with its timeline checked against the stated one, the
// Start press and the exits by $0569, the five-press button code, and frame
// deadlines cutting the loader and the frame routine.
//
// Each frame is one run of the frame routine from the machine the previous
// frame left (work RAM and DMA registers carried over), ending at the wait's
// resume point $80:CF2B; the stubs of the screens it leaves to end there too.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "game/fades/fades_brightness.bodies.h"
#include "game/boot/boot_screen_helpers.bodies.h"
#include "game/boot/boot_screen_helpers.image.h"
#include "game/fades/fades_brightness.image.h"
#include "game/world_map/tests/intro_markers_fixture.h"
#include "game/tests/screen_callees.h"
#include "testsupport/carried_screen.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace intro_markers_fixture;

constexpr uint32_t kLoader = 0x80C9B4, kFrame = 0x80CCB6, kResume = 0x80CF2B;
constexpr uint32_t kCallerWait = 0x80FF03;  // the WAI after the test caller's JSR
constexpr uint16_t kCounter = wram::FrameCounter, kBrightness = wram::Screen_Brightness,
                   kFadeRequest = wram::Screen_BrightnessFade, kCodeProgress = 0x057D;
constexpr uint32_t kInputs = 0xC10000;  // per frame n: pad 1's and pad 2's new presses at + 4n

// The button code words at $80:F86E.
constexpr uint16_t kCode[5] = {0x0800, 0x0400, 0x0200, 0x0100, 0x8080};
constexpr uint16_t kStart = 0x1000;

// Log ids.
constexpr uint16_t kOff = 0xC955, kReset = 0x8261, kOrder = 0xA1F4, kVram = 0x99AD, kFill = 0xC1E4,
                   kPalette = 0x99F1, kPrime = 0xCC94, kInstall = 0xC1C9, kGfxQueue = 0x8CB0, kPads = 0xC157,
                   kEngine = 0xCF2D, kOam = 0xC96F, kSfx = 0xFAF6, kSfx7 = 0xFB3A, kModeSwitch = 0x806F,
                   kOther = 0xF351, kPicture = 0xD4C5, kMenu = 0xF70E;

// Source bytes: the palette triples (bits 5-7 set at random, to be masked),
// the 15 swapped colours and the channel-3 band table.
uint8_t palette_byte(int i) { return static_cast<uint8_t>((i * 37 + 11) % 256); }
uint16_t swap_colour(int i) { return static_cast<uint16_t>(0x1111 * (i + 1) & 0x7FFF); }

// A screen the frame leaves to: logs its id and returns to the test's
// caller of the frame routine (its return address, which the frame's own
// calls overwrote, written back), where a run that expects the exit stops.
qel_test::Stub exit_stub(uint32_t at, uint16_t id) {
  return {.at = at, .near = true, .work = " LDA #$FF02; STA $01FE; LDX #$01FD; TXS; RTS", .tag = id, .in_place = true};
}

const qel_test::RoutineRow kScreenHelperRoutines[] = {
#include "game/boot/boot_screen_helpers.routine_rows.inc"
};

// `real_helpers`: the screen off, the work-RAM reset, the draw-order reset,
// the video-memory fill and the sprite-channel set-up are the real routines
// (their listing over the stubs' entries), not stubs.
void image(DiffHarness& h, bool bodies, const std::vector<std::pair<uint16_t, uint16_t>>& inputs,
           bool real_helpers = false) {
  place_all(h, bodies);
  h.place(qel_listing::fades_brightness);
  if (bodies) h.add_routine(0x80AF77, CODE_80AF77_M0X0);
  // The display off leaves the data bank at its own bank, $80.
  place_stub(h, log_stub(0x80C955, kOff, "PEA $8080\nPLB\nPLB\nSEP #$20\nLDA #$8F\nSTA $2100\nREP #$20", true));
  // The work-RAM reset: DP $4A-$FF and $0687-$1FFF cleared.
  place_stub(h, log_stub(0xB88261, kReset, qel_test::kWorkRamResetWork));
  place_stub(h, log_stub(0x80A1F4, kOrder, "", true));
  const std::vector<qel_test::Logged> args = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY};
  place_stub(h, log_stub(0xB999AD, kVram, "", false, args));
  place_stub(h, log_stub(0x80C1E4, kFill, "", true, {qel_test::kLogA}));
  place_stub(h, log_stub(0xB999F1, kPalette, "", false, args));
  // Channel 0 primed for the sprite table, as every frame needs it.
  h.place("org $80:CC94\nJMP $9400\n");  // room for the stub: the band table follows at $80:CCB1
  place_stub(h, log_stub(0x809400, kPrime, R"(
    SEP #$20
    STZ $4300
    LDA #$04
    STA $4301
    STZ $4304
    REP #$20
    LDA #$0200
    STA $4302
    LDA #$0220
    STA $4305)", true));
  // The handler install: notes the vector and returns to the test's caller.
  place_stub(h, {.at = 0x80C1C9, .near = true, .work = " STA $1C; LDA #$C1C9"});
  place_stub(h, log_stub(0x818CB0, kGfxQueue));
  place_stub(h, log_stub(0x80C157, kPads, R"(
    LDA $28
    ASL A
    ASL A
    TAX
    LDA $C1:0000,X
    STA $0504
    LDA $C1:0002,X
    STA $0506)", true));
  place_stub(h, log_stub(0x80CF2D, kEngine, "", true));
  place_stub(h, log_stub(0x80C96F, kOam, "", true));
  // The sound starts hand X and Y back unchanged and return nothing the
  // callers use: A and the carry are spoiled.
  using qel_test::kSpoilA, qel_test::kSetCarry;
  place_stub(h, log_stub(0xBFFAF6, kSfx, "", false, {qel_test::kLogA}, kSpoilA | kSetCarry));
  place_stub(h, log_stub(0xBFFB3A, kSfx7, "", false, {qel_test::kLogA}, kSpoilA | kSetCarry));
  place_stub(h, exit_stub(0x80806F, kModeSwitch));
  place_stub(h, exit_stub(0x80F351, kOther));
  place_stub(h, exit_stub(0x80D4C5, kPicture));
  place_stub(h, exit_stub(0x80F70E, kMenu));

  std::vector<uint8_t> triples(480);
  for (int i = 0; i < 480; ++i) triples[i] = palette_byte(i);
  h.rom().put(0xB9B5A3, triples);
  for (int i = 0; i < 15; ++i) h.rom().put16(0xBC8F44 + 2 * i, swap_colour(i));
  h.rom().put(0x80CCB1, {0x40, 0x02, 0x40, 0x00, 0x00});
  for (int i = 0; i < 5; ++i) h.rom().put16(0x80F86E + 2 * i, kCode[i]);
  std::vector<uint8_t> pads(4 * 2048, 0);
  for (size_t n = 0; n < inputs.size() && n < 2048; ++n) {
    pads[4 * n] = uint8_t(inputs[n].first);
    pads[4 * n + 1] = uint8_t(inputs[n].first >> 8);
    pads[4 * n + 2] = uint8_t(inputs[n].second);
    pads[4 * n + 3] = uint8_t(inputs[n].second >> 8);
  }
  h.rom().put(kInputs, pads);
  if (real_helpers) {
    h.place(qel_listing::boot_screen_helpers);
    if (bodies) qel_test::add_routines(h, kScreenHelperRoutines);
  }
}

// One way of running the screen (bodies, or the interpreter alone), with
// the machine carried from run to run.
class Screen : public qel_test::CarriedScreen {
 public:
  Screen(bool bodies, const std::vector<std::pair<uint16_t, uint16_t>>& inputs, bool real_helpers = false)
      : CarriedScreen(bodies) {
    image(harness(), bodies, inputs, real_helpers);
  }

  // The loader, from a machine whose frame counter and $0569 are given.
  const MachineOutcome& load(uint16_t front_end_flags = 0, uint16_t code_flags = 0) {
    return run_prepared(kLoader, [=](CpuState&) {
      put(wram::Game_FrontEndFlags, front_end_flags);
      put(wram::Game_CodeFlags, code_flags);
      put(kCounter, 0x1234);
      put(wram::PlayerSelector, 0x0001);
      put(kCodeProgress, 0x0006);
    }, options(true));
  }

  // One frame; `exits`: the frame is expected to leave the screen.
  const MachineOutcome& frame(bool exits = false) { return run_carried(kFrame, options(exits)); }

  RunOptions options(bool exits = false) const {
    return {.way = way(), .max_frames = 8, .stop_at = exits ? kCallerWait : kResume};
  }
};

// Both ways side by side; every run must leave the same machine.
struct Both {
  explicit Both(const std::vector<std::pair<uint16_t, uint16_t>>& inputs = {}, bool real_helpers = false)
      : body(true, inputs, real_helpers), ref(false, inputs, real_helpers) {}
  const MachineOutcome& load(uint16_t front_end_flags = 0, uint16_t code_flags = 0) {
    ref.load(front_end_flags, code_flags);
    const MachineOutcome& o = body.load(front_end_flags, code_flags);
    qel_test::expect_same_run(ref, o, "", false);
    return o;
  }
  // `body_only`: the frame's busy wait is an idle loop to the interpreter,
  // which then waits for an interrupt that the test machine never raises;
  // such a frame runs through the bodies alone, and the reference machine
  // takes the body's result.
  const MachineOutcome& frame(bool exits = false, bool body_only = false) {
    if (body_only) {
      const MachineOutcome& o = body.frame(exits);
      ref.adopt(body);
      return o;
    }
    ref.frame(exits);
    const MachineOutcome& o = body.frame(exits);
    qel_test::expect_same_run(ref, o, "frame " + std::to_string(body.get(kCounter)));
    return o;
  }
  void set(uint16_t address, uint16_t value) {
    body.set(address, value);
    ref.set(address, value);
  }
  Screen body, ref;
};

// The working palette as the scene builds it for factor m.
std::vector<uint16_t> built_palette(int k) {
  const int m = (255 - 4 * k) & 0xFF;
  std::vector<uint16_t> out;
  for (int i = 0; i < 160; ++i) {
    const int f = i < 16 ? m : 255 - m;
    uint16_t colour = 0;
    for (int c = 0; c < 3; ++c) {
      const int part = std::min(31, f * (palette_byte(3 * i + c) & 0x1F) / 256);
      colour = uint16_t(colour | part << (5 * c));
    }
    out.push_back(colour);
  }
  return out;
}

std::vector<uint16_t> working_palette(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (int i = 0; i < 160; ++i) out.push_back(word_at(o, wram::RasterTable_7F0000 + 2 * i));
  return out;
}

std::vector<uint8_t> bytes_to(const MachineOutcome& o, uint16_t address) { return writes_to(o, address); }

// What the loader leaves set up, whichever way its screen helpers run.
void expect_screen_set_up(const MachineOutcome& o) {
  const std::map<uint16_t, uint8_t> registers = {{0x2105, 0x01}, {0x2106, 0x00}, {0x212C, 0x13}, {0x212D, 0x02},
                                                 {0x210B, 0x13}, {0x210C, 0x00}, {0x2107, 0x7C}, {0x2108, 0x78},
                                                 {0x2130, 0x02}, {0x2131, 0x21}, {0x2103, 0x80}};
  for (const auto& [reg, value] : registers) {
    EXPECT_EQ(bytes_to(o, reg), std::vector<uint8_t>{value}) << std::hex << reg;
  }
  // HDMA channels 3 and 2, fast ROM.
  auto dma = [&o](int ch, int reg) { return o.dma_registers[ch * 12 + reg]; };
  EXPECT_EQ(dma(3, 0), 0x00);
  EXPECT_EQ(dma(3, 1), 0x2D);
  EXPECT_EQ(dma(3, 2) | dma(3, 3) << 8 | dma(3, 4) << 16, 0x00CCB1);
  EXPECT_EQ(dma(3, 7), 0x00);
  EXPECT_EQ(dma(2, 0), 0x02);
  EXPECT_EQ(dma(2, 1), 0x0F);
  EXPECT_EQ(dma(2, 2) | dma(2, 3) << 8 | dma(2, 4) << 16, 0x000687);
  EXPECT_EQ(o.memsel, 0x01);
  // Work RAM.
  const std::map<uint16_t, uint16_t> words = {
      {wram::Camera_Y, 0x000F}, {wram::Camera_YOrigin, 0x0100}, {wram::Camera_X, 0x5C00},
      {kBrightness, 0x0300},     {wram::BootCounter, 0x0001},    {0x0A7B, 0x7FFF},
      {kCodeProgress, 0},        {kCounter, 0},                   {wram::PlayerSelector, 0},
      {wram::Game_NmiVector, 0xCCB6}};
  for (const auto& [a, v] : words) EXPECT_EQ(word(o, a), v) << std::hex << a;
  EXPECT_EQ(std::vector<uint8_t>(o.wram.begin() + 0x0687, o.wram.begin() + 0x068E),
            (std::vector<uint8_t>{0x50, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  // The sprite slots: type, requested animation, X, Y, depth, attribute,
  // X speed, Y speed, gravity.
  struct Slot {
    uint16_t type, anim, x, y, depth, attr, xspeed, yspeed, gravity;
  };
  const Slot slots[9] = {
      {0x04, 0x00, 0x5C7A, 0x0060, 0x0100, 0x3400, 0, 0, 0x00E0},
      {0x04, 0x04, 0x5CA0, 0x0060, 0x00FF, 0x3620, 0x0E00, 0x1800, 0x00E0},
      {0, 0x06, 0x5CA0, 0x0130, 0x0100, 0x3840, 0, 0, 0x00C0},
      {0, 0x0E, 0x5C68, 0x00B0, 0x00FF, 0x3A80, 0, 0, 0},
      {0, 0x14, 0x5CA0, 0x0068, 0x0101, 0x3CA0, 0, 0, 0},
      {0, 0x0A, 0x5CA0, 0x0060, 0x0101, 0x36C0, 0xF200, 0x1000, 0x00E0},
      {0, 0x0A, 0x5CA0, 0x0060, 0x0101, 0x36C0, 0x0200, 0x1E00, 0x00E0},
      {0, 0x0C, 0x5CA0, 0x0060, 0x0101, 0x34E0, 0xF600, 0x1800, 0x00E0},
      {0, 0x30, 0x5CD8, 0xFFE0, 0x0101, 0x3F00, 0xF800, 0x1C00, 0x00A0},
  };
  for (int n = 0; n < 9; ++n) {
    SCOPED_TRACE(testing::Message() << "slot " << n);
    const Slot& e = slots[n];
    const uint16_t x = uint16_t(2 * n);
    EXPECT_EQ(word(o, wram::Sprite_Type + x), e.type);
    EXPECT_EQ(word(o, wram::Sprite_AnimTimer + x), e.anim);
    EXPECT_EQ(word(o, wram::Sprite_XPos + x), e.x);
    EXPECT_EQ(word(o, wram::Sprite_YPos + x), e.y);
    EXPECT_EQ(word(o, wram::Sprite_CurrentOamZ + x), e.depth);
    EXPECT_EQ(word(o, wram::Sprite_OamAttr + x), e.attr);
    EXPECT_EQ(word(o, wram::Sprite_XSpeed + x), e.xspeed);
    EXPECT_EQ(word(o, wram::Sprite_YSpeed + x), e.yspeed);
    EXPECT_EQ(word(o, wram::Sprite_Var0F8D + x), e.gravity);
    EXPECT_EQ(word(o, wram::Sprite_Pose + x), n == 8 ? 0x1C70 : 0);
    // Attribute: priority 3 and the stated palettes.
    const int palettes[9] = {2, 3, 4, 5, 6, 3, 3, 2, 7};
    EXPECT_EQ(e.attr >> 12 & 3, 3);
    EXPECT_EQ(e.attr >> 9 & 7, palettes[n]);
  }
  for (int n = 9; n < 26; ++n) EXPECT_EQ(word(o, wram::Sprite_Type + 2 * n), 0);
}

TEST(IntroScreen, LoaderSetsUpTheScreen) {
  Both s;
  const MachineOutcome& o = s.load();
  // Call order and arguments.
  const std::vector<uint16_t> calls = {
      kOff,     kReset,  kOrder,  kVram,   0x095E, 0x00E7, 0x4000, kVram,  0xA88E, 0x00F0, 0x8000,
      kFill,    0x7800,  kFill,   0x7C00,  kVram,  0xFC5D, 0x00EE, 0x0240, kVram,  0x069E, 0x00E7,
      0x0380,   kVram,   0xA18E,  0x00F0,  0x0700, kPalette, 0xB5A3, 0x0028, 0x0000, kPalette, 0xB723,
      0x0018,   0x00A0,  kPrime,  kInstall};
  EXPECT_EQ(logged(o), calls);
  // The VRAM word addresses before each upload.
  EXPECT_EQ(bytes_to(o, 0x2116), (std::vector<uint8_t>{0x00, 0x00, 0x40, 0x60, 0x00}));
  EXPECT_EQ(bytes_to(o, 0x2117), (std::vector<uint8_t>{0x10, 0x30, 0x78, 0x7A, 0x7C}));
  expect_screen_set_up(o);
  // From the pattern: the work-RAM reset's ranges (where the slots, the
  // camera words, channel 2's table and the rest lie), DP $44, the
  // brightness, the code's progress, the counter and the vector the install
  // notes; the picture registers, the VRAM address, HDMA channels 2 and 3,
  // $2103, $420D, and the display off's $2100 and the sprite channel.
  qel_test::DeclaredChanges d{
      .results = {qel_test::dp_cells(0x4A, 0xB6), qel_test::wram_cells(0x0687, 0x2000 - 0x0687),
                  qel_test::dp_cells(0x44), qel_test::wram_cells(kBrightness), qel_test::wram_cells(kCodeProgress),
                  qel_test::wram_cells(kCounter), qel_test::wram_cells(wram::Game_NmiVector)},
      .io = {0x2105, 0x2106, 0x212C, 0x212D, 0x210B, 0x210C, 0x2107, 0x2108, 0x2130, 0x2131, 0x2116, 0x2117,
             0x2103, 0x420D, 0x2100, 0x4300, 0x4301, 0x4302, 0x4303, 0x4304, 0x4305, 0x4306}};
  for (const uint16_t r : {0x4320, 0x4321, 0x4322, 0x4323, 0x4324, 0x4327, 0x4330, 0x4331, 0x4332, 0x4333, 0x4334,
                           0x4337})
    d.io.push_back(r);
  qel_test::expect_declared_changes(s.body.harness(), kLoader, d, s.body.options(true));

  // The first frame from the loaded machine's low 8 KiB with the pattern
  // above: only the working palette and its swapped colours change there,
  // and only the frame's picture registers are written (the palette and the
  // sprite table through $2122 and $2104, the shake's scrolls, the layers,
  // the colour maths, the brightness, the multiplier). The DMA registers are
  // all allowed: the start puts the carried machine's in place.
  const Screen& loaded = s.body;
  s.body.harness().on_start([&loaded](CpuState& c) {
    std::vector<uint8_t> pattern(g_ram + 0x2000, g_ram + 0x20000);
    loaded.restore(c);
    std::copy(pattern.begin(), pattern.end(), g_ram + 0x2000);
  });
  qel_test::DeclaredChanges frame{
      .results = {qel_test::wram_cells(0x7E0000, 0x2000), qel_test::wram_cells(wram::RasterTable_7F0000, 0x160)},
      .io = {0x2102, 0x2103, 0x2104, 0x2121, 0x2122, 0x420B, 0x420C, 0x2110, 0x210E, 0x212C, 0x212D, 0x2130,
             0x2131, 0x2100, 0x211B, 0x211C}};
  for (uint16_t r = 0x4300; r < 0x4380; ++r) frame.io.push_back(r);
  qel_test::expect_declared_changes(s.body.harness(), kFrame, frame, s.body.options());
}

// The same loader with the real screen helpers: the stubs that remain log
// the uploads, palettes and the install in the same order, the two fills
// write their word addresses $7800 and $7C00 between the uploads', and the
// set-up is the same.
TEST(IntroScreen, LoaderSetsUpTheScreenWithTheRealScreenHelpers) {
  Both s({}, true);
  const MachineOutcome& o = s.load();
  const std::vector<uint16_t> calls = {
      kVram,  0x095E, 0x00E7, 0x4000, kVram,   0xA88E, 0x00F0, 0x8000, kVram,  0xFC5D, 0x00EE, 0x0240,
      kVram,  0x069E, 0x00E7, 0x0380, kVram,   0xA18E, 0x00F0, 0x0700, kPalette, 0xB5A3, 0x0028, 0x0000,
      kPalette, 0xB723, 0x0018, 0x00A0, kInstall};
  EXPECT_EQ(logged(o), calls);
  EXPECT_EQ(bytes_to(o, 0x2116), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x40, 0x60, 0x00}));
  EXPECT_EQ(bytes_to(o, 0x2117), (std::vector<uint8_t>{0x10, 0x30, 0x78, 0x7C, 0x78, 0x7A, 0x7C}));
  expect_screen_set_up(o);
}

// The whole scene with nothing pressed: both ways agree after every frame,
// and the stated timeline holds.
TEST(IntroScreen, SceneFrameByFrame) {
  Both s;
  s.load();
  const std::vector<uint16_t> first = built_palette(1);
  std::vector<uint16_t> palette_after_991;
  int left_on = 0;
  for (int n = 1; n <= 1620 && left_on == 0; ++n) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    const std::vector<uint16_t> palette_before = working_palette(s.body.last());
    const MachineOutcome& o = s.frame(n == 1614);
    const std::vector<uint16_t> calls = logged(o);
    if (!calls.empty() && calls.back() == kOther) {
      left_on = n;
      break;
    }
    ASSERT_EQ(calls, (std::vector<uint16_t>{kGfxQueue, kPads, kEngine, kOam, kPrime}));
    EXPECT_EQ(word(o, kCounter), n);
    // The brightness shown: rising one step every 3 frames to 15; the
    // fade-out from frame 1584 at 2 frames per step.
    const int shown = n <= 1584 ? std::min(15, (n - 1) / 3) : 15 - (n - 1585) / 2;
    EXPECT_EQ(bytes_to(o, 0x2100), std::vector<uint8_t>{uint8_t(shown)});
    if (n == 47) {
      EXPECT_NE(word(o, kBrightness), 0x000F);
    }
    if (n >= 48 && n < 1584) {
      EXPECT_EQ(word(o, kBrightness), 0x000F);
    }
    if (n == 1584) {
      EXPECT_EQ(word(o, kBrightness), 0x820F);
    }
    // The BG2 top band: (n - 1) / 4.
    EXPECT_EQ(word(o, 0x0688), (n - 1) / 4);
    // The timed sprites.
    EXPECT_EQ(word(o, wram::Sprite_Type + 4), n >= 776 ? 0x06 : 0);
    EXPECT_EQ(word(o, wram::Sprite_Type + 6), n >= 816 ? 0x0A : 0);
    // The working palette: built on frame 1 and frames 928-991 only.
    const std::vector<uint16_t> palette = working_palette(o);
    if (n == 1) {
      EXPECT_EQ(palette, first);
    } else if (n >= 928 && n <= 991) {
      EXPECT_EQ(palette, built_palette(n - 928));
      if (n == 991) palette_after_991 = palette;
    } else if (n >= 1569) {
      // Colour 0 turns grey; the rest stays.
      const int w = std::min(31, 2 * (n - 1569));
      EXPECT_EQ(palette[0], uint16_t(w | w << 5 | w << 10));
      EXPECT_TRUE(std::equal(palette.begin() + 1, palette.end(), palette_before.begin() + 1));
    } else {
      EXPECT_EQ(palette, palette_before);
    }
    // CGRAM 0-159 receives the palette as it stood before the frame.
    EXPECT_TRUE(std::equal(palette_before.begin(), palette_before.end(), o.cgram.begin()));
    // Frame 1025: the 15 colours 177-191.
    if (n == 1025) {
      for (int i = 0; i < 15; ++i) EXPECT_EQ(o.cgram[177 + i], swap_colour(i));
    }
    // The backgrounds shake from frame 1537 on: 2 lines on every second frame.
    const bool shaken = n >= 1537 && ((n - 1) & 1);
    std::vector<uint8_t> bg2 = {0x0F, 0x00}, bg1 = {0xFF, 0x00};
    if (n >= 1537) {
      bg2.insert(bg2.end(), {uint8_t(shaken ? 0x11 : 0x0F), 0x00});
      bg1.insert(bg1.end(), {uint8_t(shaken ? 0x01 : 0xFF), 0x00});
    }
    EXPECT_EQ(bytes_to(o, 0x2110), bg2);
    EXPECT_EQ(bytes_to(o, 0x210E), bg1);
    // The flash: only the sub screen, added to the backdrop; HDMA channel 3 off.
    EXPECT_EQ(bytes_to(o, 0x212C), n >= 1569 ? std::vector<uint8_t>{0x00} : std::vector<uint8_t>{});
    EXPECT_EQ(bytes_to(o, 0x212D), n >= 1569 ? std::vector<uint8_t>{0x13} : std::vector<uint8_t>{});
  }
  EXPECT_EQ(left_on, 1614);
  EXPECT_EQ(palette_after_991, built_palette(63));
  EXPECT_EQ(s.body.get(kBrightness), 0x0000);
}

// Runs frames until the screen is left (or `limit` frames); returns the
// frame it was left on and the id of the exit taken.
std::pair<int, uint16_t> run_to_exit(Both& s, int limit, int exit_expected_on) {
  for (int i = 0; i < limit; ++i) {
    const MachineOutcome& o = s.frame(s.body.get(kCounter) + 1 == exit_expected_on);
    const std::vector<uint16_t> calls = logged(o);
    if (!calls.empty() && calls.back() != kPrime) return {word(o, kCounter), calls.back()};
  }
  return {0, 0};
}

TEST(IntroScreen, StartAndTheExits) {
  struct Case {
    const char* name;
    int start;          // frame Start is pressed on (0: none)
    int from;           // first frame run (its counter set to from - 1, fade-in over), 1: from the loader
    uint16_t flags;     // $0569 on entry
    int left_on;
    uint16_t exit;
    uint16_t flags_after;
  };
  const Case cases[] = {
      {"Start on the first frame it counts", 48, 1, 0x0000, 78, kOther, 0x0002},
      {"Start with bit 0 set: the game-select menu", 100, 95, 0x0001, 130, kMenu, 0x0003},
      {"Start before the fade-in ends is ignored", 47, 1, 0x0000, 0, 0, 0x0000},
      {"Start during the fade-out is ignored", 1590, 1570, 0x0001, 1614, kPicture, 0x0001},
      {"Start on frame 1584 is ignored", 1584, 1575, 0x0001, 1614, kPicture, 0x0001},
      {"Start whose fade steps on frame 1584", 1560, 1555, 0x0000, 1590, kOther, 0x0002},
      {"Start whose fade is restarted on frame 1584", 1561, 1555, 0x0000, 1592, kOther, 0x0002},
      {"the automatic end, bit 0 set: the picture screen", 0, 1580, 0x0001, 1614, kPicture, 0x0001},
      {"the automatic end, bits 0 and 1 set: the menu", 0, 1580, 0x0003, 1614, kMenu, 0x0003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    std::vector<std::pair<uint16_t, uint16_t>> inputs(2048, {0, 0});
    if (c.start != 0) inputs[c.start] = {kStart, 0};
    Both s(inputs);
    s.load(c.flags, 0x0001);  // the code is not watched: Start would reset it
    s.set(kCodeProgress, 0x0004);
    if (c.from > 1) {
      s.set(kCounter, uint16_t(c.from - 1));
      s.set(kBrightness, 0x000F);
      s.set(wram::Screen_BrightnessFadeTimer, 0);
    }
    const int limit = c.left_on != 0 ? c.left_on - c.from + 1 : c.start - c.from + 1;
    const auto [left_on, exit] = run_to_exit(s, limit, c.left_on);
    EXPECT_EQ(left_on, c.left_on);
    EXPECT_EQ(exit, c.exit);
    EXPECT_EQ(s.body.get(wram::Game_FrontEndFlags), c.flags_after);
    // The menu exit clears the code progress and writes $0523; the others
    // leave both.
    EXPECT_EQ(s.body.get(kCodeProgress), exit == kMenu ? 0 : 4);
    EXPECT_EQ(s.body.get(wram::Music_CurrentSong), exit == kMenu ? 0x00FF : 0);
    if (c.left_on == 0) {
      EXPECT_EQ(s.body.get(kFadeRequest) & 0xFF, 0x03);  // the fade-in still runs
    }
  }
}

// The button-code recogniser: the progress after each press.
std::vector<uint16_t> code_model(const std::vector<uint16_t>& presses, bool watched, int* completed_at) {
  std::vector<uint16_t> out;
  uint16_t p = 0;
  *completed_at = -1;
  for (size_t i = 0; i < presses.size(); ++i) {
    const uint16_t press = presses[i];
    if (watched && press != 0) {
      if (kCode[p / 2] & press) {
        p = uint16_t(p + 2);
      } else {
        p = (kCode[0] & press) ? 2 : 0;
      }
      if (p == 10) {
        p = 0;
        *completed_at = static_cast<int>(i);
        out.push_back(p);
        break;
      }
    }
    out.push_back(p);
  }
  return out;
}

TEST(IntroScreen, ButtonCode) {
  constexpr uint16_t U = 0x0800, D = 0x0400, L = 0x0200, R = 0x0100, A = 0x0080, B = 0x8000, Sel = 0x2000,
                     Y = 0x4000;
  struct Case {
    const char* name;
    std::vector<uint16_t> presses;  // pad 1, one per frame from frame 10
    bool completes;
    uint16_t code_flags = 0;
    bool pad2 = false;  // the presses go to pad 2 instead
  };
  const Case cases[] = {
      {"the code", {U, 0, D, 0, 0, L, R, A}, true},
      {"B as the last press", {U, D, L, R, B}, true},
      {"extra buttons with the right one", {U | Sel, D | Y, L, R | A, A | Y}, true},
      {"a wrong press resets", {U, D, R, L, R, A, U, D, L, R, A}, true},
      {"a wrong press matching the first word starts again", {U, D, U, D, L, R, A}, true},
      {"two buttons in one frame are one press", {U | D, D, L, R, A}, true},
      {"two buttons in one frame are not two presses", {U | D, L, R, A}, false},
      {"not watched while the code flags are set", {U, D, L, R, A}, false, 0x0001},
      {"pad 2 is never looked at", {U, D, L, R, A}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    constexpr int kFirst = 10;
    std::vector<std::pair<uint16_t, uint16_t>> inputs(2048, {0, 0});
    for (size_t i = 0; i < c.presses.size(); ++i) {
      inputs[kFirst + i] = c.pad2 ? std::pair<uint16_t, uint16_t>{0, c.presses[i]}
                                  : std::pair<uint16_t, uint16_t>{c.presses[i], 0};
    }
    int completed_at = -1;
    const std::vector<uint16_t> progress =
        code_model(c.pad2 ? std::vector<uint16_t>(c.presses.size(), 0) : c.presses, c.code_flags == 0, &completed_at);
    Both s(inputs);
    s.load(0, c.code_flags);
    for (int n = 1; n < kFirst; ++n) s.frame();
    for (size_t i = 0; i < progress.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "press " << i);
      const bool completes = static_cast<int>(i) == completed_at;
      const MachineOutcome& o = s.frame(completes, completes);
      EXPECT_EQ(word(o, kCodeProgress), progress[i]);
      if (static_cast<int>(i) != completed_at) {
        EXPECT_EQ(logged(o).back(), kPrime);
        continue;
      }
      // Completion: two sound effects, screen off, the busy wait, level $34.
      EXPECT_EQ(logged(o), (std::vector<uint16_t>{kGfxQueue, kPads, kSfx, 10, kSfx7, 11, kOff, kModeSwitch}));
      EXPECT_GT(o.cycles, 10u * 65536u * 5u);
      EXPECT_EQ(word(o, wram::Game_CurrentPlayer), 1);
      for (const uint16_t a : {wram::Level_Number, wram::Level_Previous, uint16_t(0x002E), wram::Level_ReturnNumber}) {
        EXPECT_EQ(word(o, a), 0x0034) << std::hex << a;
      }
    }
    EXPECT_EQ(completed_at >= 0, c.completes);
  }
}

TEST(IntroScreen, DeadlinesEndAsTheWholeRun) {
  // The loader.
  {
    qel_test::reset_runtime();
    Screen loader(true, {});
    loader.harness().on_start([](CpuState&) { put(kCounter, 0x1234); });
    std::vector<uint64_t> offsets = qel_test::offsets_every(397, 12000);
    const std::vector<uint32_t> yields = expect_same_when_cut(loader.harness(), kLoader, offsets, loader.options(true));
    EXPECT_EQ(yields.front(), kLoader);
  }
  // Frames: the first (palette build), a cross-fade frame, the colour swap
  // and a flash frame.
  for (const uint16_t counter : {0, 0x03A5, 0x03FF, 0x0625}) {
    SCOPED_TRACE(testing::Message() << "counter " << counter);
    qel_test::reset_runtime();
    Screen s(true, {});
    s.load();
    s.set(kCounter, counter);
    s.harness().on_start([&s](CpuState& c) { s.restore(c); });
    std::vector<uint64_t> offsets = qel_test::offsets_every(1499, 60000);
    const std::vector<uint32_t> yields = expect_same_when_cut(s.harness(), kFrame, offsets, s.options());
    EXPECT_EQ(yields.front(), kFrame);
  }
}

}  // namespace
