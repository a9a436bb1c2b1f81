// The animation stretches of the road: actors whose animation scripts use
// the opcodes of the level animation engine, one script per actor. A script
// calls a few of the script routines the call-routine opcode names (one a
// frame), installs a frame hook for a while and takes it off again, plays
// the three sound opcodes and the partner frames, jumps to one of the wait
// routines and ends in the road's long-frame script.
//
// Opcode bytes: the road's opcode table holds the handlers in the order the
// engine's listing names them, from $80: restart, call routine, jump, jump
// to code, set hook, the three sound effects, the partner frames of the
// ridden buddy (three), its partner words, the held actor's frames (three),
// its partner words, the linked actor's partner words.
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

enum Opcode : uint8_t {
  kRestart = 0x80,
  kCallRoutine,
  kJump,
  kJumpToCode,
  kSetHook,
  kSoundAlt,
  kSoundEffects,
  kSoundAlt2,
  kRiddenFrame,
  kRiddenFrameWords,
  kRiddenPoseWords,
  kRiddenWords,
  kHeldFrame,
  kHeldFrameWords,
  kHeldPoseWords,
  kHeldWords,
  kLinkedWords,
};

// The scripts lie in free space of bank $BE (the engine reads them through
// data bank $BE), one after the other.
constexpr uint32_t kScripts = 0xBEEF40;
constexpr uint32_t kScriptsEnd = 0xBEFF00;
// The actors of one stretch and the script routines each calls. One actor
// a stretch: several together leave the two consoles apart after a hundred
// frames or so (the level's frame outlasts its frame and the next interrupt
// arrives where the cycle counts of the two consoles part), not yet traced
// to the routine that makes the frame so long.
constexpr size_t kActorsPerStretch = 1;
constexpr size_t kCallsPerActor = 5;
// A script is through in well under this many frames.
constexpr uint32_t kFrames = 240;
// The sign (type 0x73): one animation step a frame and the keep-alive check.
constexpr uint16_t kAnimatedType = 0x73;

struct Lists {
  std::vector<uint32_t> routines, hooks, waits;
};

// Script routines left out of the scripts: the three that start a song (the
// song's upload waits on the sound processor for longer than a frame, so
// the next frame's interrupt arrives where the native console's cycle count
// and the interpreter's part, which lock-step does not compare).
constexpr uint32_t kLeftOut[] = {0xBE8917, 0xBE8B73, 0xBE9835};

// A script may name a routine the opcode does not know: it runs through the
// call by guest address. The steering hook's facing step, which is reached
// by a long call and not by scripts, stands for that case, after the
// routine that precedes it in the bank.
constexpr uint32_t kUnknownTarget = 0xBED699, kUnknownTargetAfter = 0xBED614;

const Lists& lists() {
  static const Lists all = [] {
    Lists l = {listing_targets("game/animation/call_routine.lst", "script_routines"),
               listing_targets("game/animation/engine.lst", "frame_hooks"),
               listing_targets("game/animation/opcodes.lst", "wait_routines")};
    std::erase_if(l.routines, [](uint32_t r) { return std::find(std::begin(kLeftOut), std::end(kLeftOut), r) != std::end(kLeftOut); });
    const auto after = std::find(l.routines.begin(), l.routines.end(), kUnknownTargetAfter);
    if (after == l.routines.end() || std::find(l.routines.begin(), l.routines.end(), kUnknownTarget) != l.routines.end())
      throw std::logic_error("the animation stretches' unknown target is misplaced");
    l.routines.insert(after + 1, kUnknownTarget);
    return l;
  }();
  return all;
}

size_t stretch_count() {
  return (lists().routines.size() + kActorsPerStretch * kCallsPerActor - 1) / (kActorsPerStretch * kCallsPerActor);
}

// The script of actor `actor` (0 .. stretches x actors - 1).
std::vector<uint8_t> actor_script(size_t actor) {
  const Lists& l = lists();
  std::vector<uint8_t> s;
  auto frame = [&s](uint8_t duration) { s.insert(s.end(), {duration, 0x01, 0x00}); };
  auto word = [&s](uint16_t w) { s.insert(s.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}); };
  for (size_t k = 0; k < kCallsPerActor; ++k) {
    const size_t r = actor * kCallsPerActor + k;
    if (r >= l.routines.size()) break;
    const uint32_t routine = l.routines[r];
    s.push_back(kCallRoutine);
    word(static_cast<uint16_t>(routine));
    s.push_back(static_cast<uint8_t>(routine >> 16));
    frame(2);
  }
  const uint32_t hook = l.hooks[actor % l.hooks.size()];
  s.push_back(kSetHook);
  word(static_cast<uint16_t>(hook));
  s.push_back(static_cast<uint8_t>(hook >> 16));
  frame(12);
  s.insert(s.end(), {kSetHook, 0x00, 0x00, 0x00});
  s.insert(s.end(), {kSoundAlt, 0x01, kSoundEffects, 0x02, kSoundAlt2, 0x03});
  frame(2);
  // Partner entries: a duration byte in the opcode's high byte, the own
  // pose, then the partner's words.
  const uint8_t ridden[] = {kRiddenFrame, kRiddenFrameWords, kRiddenPoseWords};
  const uint8_t held[] = {kHeldFrame, kHeldFrameWords, kHeldPoseWords};
  const uint8_t* partner = actor % 2 == 0 ? ridden : held;
  const uint8_t op = partner[actor / 2 % 3];
  s.insert(s.end(), {op, 0x02});
  const size_t words = op == kRiddenFrame || op == kHeldFrame ? 2 : op == kRiddenPoseWords || op == kHeldPoseWords ? 3 : 4;
  for (size_t w = 0; w < words; ++w) word(static_cast<uint16_t>(w + 1));
  s.insert(s.end(), {actor % 3 == 0 ? kRiddenWords : actor % 3 == 1 ? kHeldWords : kLinkedWords, 0x02, 0x00, 0x00, 0x00});
  frame(2);
  // A wait routine (it goes on or waits here), then the long frames.
  const uint32_t wait = l.waits[actor % l.waits.size()];
  s.push_back(kJumpToCode);
  word(static_cast<uint16_t>(wait));
  frame(2);
  s.push_back(kJump);
  word(static_cast<uint16_t>(kRoadAnimationScript));
  return s;
}

// Where each actor's script starts.
std::vector<uint32_t> script_addresses() {
  std::vector<uint32_t> at;
  uint32_t a = kScripts;
  for (size_t i = 0; i < stretch_count() * kActorsPerStretch; ++i) {
    at.push_back(a);
    a += static_cast<uint32_t>(actor_script(i).size());
  }
  if (a > kScriptsEnd) throw std::logic_error("animation stretch scripts overrun their space");
  return at;
}

}  // namespace

void place_animation_data(Cartridge& cart) {
  const std::vector<uint32_t> at = script_addresses();
  for (size_t i = 0; i < at.size(); ++i) cart.put(at[i], actor_script(i), "animation stretch script");
}

std::vector<Road> animation_stretches(const Road& level, const std::vector<uint8_t>& state) {
  const std::vector<uint32_t> at = script_addresses();
  std::vector<Road> roads;
  for (size_t n = 0; n < stretch_count(); ++n) {
    Road r = level;
    r.frames = kFrames;
    r.name = "animation" + std::to_string(n + 1);
    std::vector<uint16_t> scripts;
    for (size_t i = 0; i < kActorsPerStretch; ++i)
      scripts.push_back(static_cast<uint16_t>(at[n * kActorsPerStretch + i]));
    r.prepare = [state, scripts] {
      load_start_state(state);
      place_actors(std::vector<uint16_t>(scripts.size(), kAnimatedType), 0, scripts);
    };
    r.pads = [](uint32_t, const uint8_t*) -> uint32_t { return 0; };
    roads.push_back(r);
  }
  return roads;
}

}  // namespace qel_lockstep
