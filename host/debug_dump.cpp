/*
 * Writes diagnostic records of the running game's memory to files chosen through environment
 * variables: a per-frame WRAM hash, a paired binary and JSON sprite log, an event trace of actors
 * and level state, and named checkpoints on request. The outputs and the values remembered between
 * frames live in s_out. Every public call except the close makes sure that initialize has run, so
 * the environment is read once until a close allows another read. The trace calls share the
 * lifecycle output with the per-frame writer, and some of its JSON lines are built from several
 * prints.
 */
#include "host/debug_dump.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/wram.h"
#include "host/diag_output.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"

namespace {

constexpr int kSlots = 25;
constexpr uint16_t kFirstSlot = 2;
constexpr size_t kPathLimit = 511;
constexpr int64_t kKeyframeEvery = 64;
constexpr uint32_t kTransactionListed = 256;

// What the trace last saw, so that write_lifecycle can compare and write only changes. The slot
// arrays are indexed by pool ordinal 0 to 24, not by the byte index 2 to 50 that the records call
// actor_index.
struct Lifecycle {
  bool in_gameplay;
  uint16_t ids[kSlots], sources[kSlots], states[kSlots], anims[kSlots];
  uint8_t bookmarks[256];
  uint16_t window[2];
  uint8_t cursors[3];
  uint16_t section[5];
  int64_t last_keyframe;
};

struct Outputs {
  bool initialised;
  bool any_frame_output;  // one of the per-frame outputs is open
  bool sample_every_frame;
  Qel1DiagOutput hash_log;
  Qel1DiagOutput oam_bin;
  Qel1DiagOutput oam_json;
  Qel1DiagOutput lifecycle;
  Qel1DiagOutput checkpoints;
  std::string session_dir;
  Lifecycle life;
};
Outputs s_out;

uint16_t word(uint32_t offset) { return static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8); }

const char* flag(bool on) { return on ? "true" : "false"; }

void open_output(Qel1DiagOutput* out, const char* variable, const char* path) {
  std::string why;
  if (!Qel1DiagOutputOpen(out, "[debug-dump]", path, Qel1DiagOpenMode::kReplace, &why)) {
    fprintf(stderr, "[debug-dump] cannot create %s (%s): %s; that output is off\n", path, variable, why.c_str());
  }
}

// The flag is set before any file is opened, so an output that cannot be created is reported once
// and not tried again on each frame.
void initialize() {
  if (s_out.initialised) return;
  s_out.initialised = true;
  s_out.life = Lifecycle{};
  if (const char* path = getenv("QEL1_WRAM_HASH_LOG"); path != nullptr && path[0] != '\0') {
    open_output(&s_out.hash_log, "QEL1_WRAM_HASH_LOG", path);
  }
  if (const char* base = getenv("QEL1_OAM_LOG"); base != nullptr && base[0] != '\0') {
    const std::string bin = std::string(base) + ".bin";
    const std::string json = std::string(base) + ".jsonl";
    // The .jsonl ending is the longer of the two, so testing it covers both names. With a limit of
    // 511 and 6 characters for the ending, the base may have up to 505.
    if (json.size() > kPathLimit) {
      fprintf(stderr, "[debug-dump] QEL1_OAM_LOG is longer than %zu characters with its ending; the sprite log is off\n",
              kPathLimit - 6);
    } else {
      open_output(&s_out.oam_bin, "QEL1_OAM_LOG", bin.c_str());
      if (Qel1DiagOutputIsOpen(&s_out.oam_bin)) open_output(&s_out.oam_json, "QEL1_OAM_LOG", json.c_str());
      // The two files belong together: one alone is no sprite log.
      if (!Qel1DiagOutputIsOpen(&s_out.oam_json)) Qel1DiagOutputAbandon(&s_out.oam_bin);
    }
  }
  if (const char* path = getenv("QEL1_LIFECYCLE_TRACE"); path != nullptr && path[0] != '\0') {
    open_output(&s_out.lifecycle, "QEL1_LIFECYCLE_TRACE", path);
  }
  const char* sample = getenv("QEL1_LIFECYCLE_SAMPLE_EVERY_FRAME");
  // Unset, empty or "0" leaves sampling off; any other text, even "false", turns it on.
  s_out.sample_every_frame = sample != nullptr && sample[0] != '\0' && strcmp(sample, "0") != 0;
  const char* session = getenv("QEL1_SESSION_DIR");
  s_out.session_dir = session != nullptr && session[0] != '\0' ? session : "session";
  // oam_json stands for the pair, as it is opened only after oam_bin. Checkpoints are left out
  // because they are written on request. The flag is not updated later, so each writer still tests
  // its own output.
  s_out.any_frame_output = Qel1DiagOutputIsOpen(&s_out.hash_log) || Qel1DiagOutputIsOpen(&s_out.oam_json) ||
                           Qel1DiagOutputIsOpen(&s_out.lifecycle);
}

// Lays the PPU's sprite memory out as 544 bytes, 256 words low byte first and then the 32
// high-table bytes, so that it can be compared by hash with the WRAM copy. Without a PPU the
// result is all zeros.
void ppu_sprite_bytes(uint8_t out[544]) {
  const Ppu* ppu = g_ppu;
  if (ppu == nullptr) {
    memset(out, 0, 544);
    return;
  }
  for (int i = 0; i < 256; ++i) {
    out[2 * i] = static_cast<uint8_t>(ppu->mem.oam[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(ppu->mem.oam[i] >> 8);
  }
  memcpy(out + 512, ppu->mem.oam_high, 32);
}

// Judged from WRAM alone: the camera's right limit must lie beyond its left one and the level
// number below 230. Equal limits, such as both 0 in cleared memory, count as no gameplay.
bool in_gameplay() {
  return word(wram::Camera_MaxX) > word(wram::Camera_MinX) && word(wram::Level_Number) < 230;
}

void write_sprite_log(int64_t frame) {
  if (!Qel1DiagOutputIsOpen(&s_out.oam_json)) return;
  // One record is 1092 bytes: the frame's low 32 bits, low byte first, then the WRAM copy from
  // offset 4 and the PPU copy from offset 548. The fixed size puts record n at n * 1092.
  uint8_t record[4 + 544 + 544];
  const uint32_t f = static_cast<uint32_t>(frame);
  for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(f >> (8 * i));
  memcpy(record + 4, g_ram + wram::OAM_Buffer, 544);
  ppu_sprite_bytes(record + 4 + 544);
  if (!Qel1DiagOutputWrite(&s_out.oam_bin, record, sizeof(record))) {
    // A failure on either side gives up the other, so that neither file goes on without its
    // partner.
    Qel1DiagOutputAbandon(&s_out.oam_json);
    return;
  }
  char shadow[65];
  char ppu_hash[65];
  // The hashes leave out the frame number, so frames with the same sprites hash alike, and the two
  // values are equal when the WRAM and PPU copies agree.
  Qel1Sha256Hex(record + 4, 544, shadow);
  Qel1Sha256Hex(record + 4 + 544, 544, ppu_hash);
  const Ppu* ppu = g_ppu;
  const unsigned inidisp = ppu != nullptr ? ppu->regs.inidisp : 0;
  if (!Qel1DiagOutputPrintf(&s_out.oam_json,
                            "{\"schema\":\"qel1.oam.frame.v1\",\"frame\":%d,\"inidisp\":%u,\"forced_blank\":%s,"
                            "\"gameplay\":%s,\"obj_range_over\":%s,\"obj_time_over\":%s,\"shadow\":\"%s\","
                            "\"ppu\":\"%s\"}\n",
                            static_cast<int>(frame), inidisp, flag((inidisp & 0x80) != 0), flag(in_gameplay()),
                            flag(ppu != nullptr && ppu->range_over != 0), flag(ppu != nullptr && ppu->time_over != 0),
                            shadow, ppu_hash)) {
    Qel1DiagOutputAbandon(&s_out.oam_bin);
  }
}

// Reads the slot's present values from WRAM, so it can describe a new, changed or sampled actor
// but not one that has just gone; actor_free is built from the remembered values instead. Source
// and speeds are printed signed, so 0xFFFF becomes -1. Ordinal 3 is actor_index 8.
void emit_actor(const char* event, int64_t frame, int ordinal) {
  const uint16_t x = static_cast<uint16_t>(kFirstSlot + 2 * ordinal);
  Qel1DiagOutputPrintf(&s_out.lifecycle,
                       "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"%s\",\"frame\":%d,\"actor_index\":%u,"
                       "\"pool_ordinal\":%d,\"id\":%u,\"source\":%d,\"x\":%u,\"y\":%u,\"xs\":%d,\"ys\":%d,\"state\":%u,"
                       "\"anim\":%u,\"pose\":%u,\"gfx\":%u,\"camera\":[%u,%u]}\n",
                       event, static_cast<int>(frame), x, ordinal, word(wram::Sprite_Type + x),
                       static_cast<int16_t>(word(wram::Sprite_Source + x)), word(wram::Sprite_XPos + x),
                       word(wram::Sprite_YPos + x), static_cast<int16_t>(word(wram::Sprite_XSpeed + x)),
                       static_cast<int16_t>(word(wram::Sprite_YSpeed + x)), word(wram::Sprite_State + x),
                       word(wram::Sprite_Animation + x), word(wram::Sprite_DisplayedPose + x),
                       word(wram::Sprite_OamAttr + x), word(wram::Camera_X), word(wram::Camera_Y));
}

void write_lifecycle(int64_t frame) {
  Qel1DiagOutput* out = &s_out.lifecycle;
  if (!Qel1DiagOutputIsOpen(out)) return;
  Lifecycle& life = s_out.life;
  const int f = static_cast<int>(frame);
  if (!in_gameplay()) {
    if (life.in_gameplay) {
      life.in_gameplay = false;
      Qel1DiagOutputPrintf(out, "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"gameplay_exit\",\"frame\":%d}\n", f);
    }
    return;
  }
  if (!life.in_gameplay) {
    life.in_gameplay = true;
    Qel1DiagOutputPrintf(out,
                         "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"gameplay_enter\",\"frame\":%d,\"entrance\":%u,"
                         "\"bounds\":[%u,%u]}\n",
                         f, word(wram::Level_Number), word(wram::Camera_MinX), word(wram::Camera_MaxX));
    // These values decide what the first gameplay frame reports. Zero ids turn each occupied slot
    // into an actor_alloc, the 0xFF fill makes ordinary window, cursor and section values count as
    // changed, and the distant last_keyframe forces a keyframe. The placement links are copied
    // instead, so only later changes give bookmark events.
    memset(life.ids, 0, sizeof(life.ids));
    memset(life.sources, 0, sizeof(life.sources));
    memset(life.states, 0, sizeof(life.states));
    memset(life.anims, 0, sizeof(life.anims));
    memset(life.window, 0xFF, sizeof(life.window));
    memset(life.cursors, 0xFF, sizeof(life.cursors));
    memset(life.section, 0xFF, sizeof(life.section));
    memcpy(life.bookmarks, g_ram + wram::Level_PlacementLink, sizeof(life.bookmarks));
    life.last_keyframe = -1000000;
  }
  for (int i = 0; i < kSlots; ++i) {
    const uint16_t x = static_cast<uint16_t>(kFirstSlot + 2 * i);
    const uint16_t id = word(wram::Sprite_Type + x);
    const uint16_t source = word(wram::Sprite_Source + x);
    const uint16_t state = word(wram::Sprite_State + x);
    // A change of id or source comes before a change of state, so a slot gives at most one of
    // these events a frame: id 0 to 5 is an alloc, 5 to 0 a free, and 5 to 7, or 5 with another
    // source, a retype. The comparison must come before the remembered values are replaced below.
    if (id != life.ids[i] || source != life.sources[i]) {
      if (life.ids[i] == 0 && id != 0) {
        emit_actor("actor_alloc", frame, i);
      } else if (id == 0 && life.ids[i] != 0) {
        Qel1DiagOutputPrintf(out,
                             "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"actor_free\",\"frame\":%d,\"actor_index\":%u,"
                             "\"pool_ordinal\":%d,\"prev_id\":%u,\"prev_source\":%d}\n",
                             f, x, i, life.ids[i], static_cast<int16_t>(life.sources[i]));
      } else {
        emit_actor("actor_retype", frame, i);
      }
    } else if (id != 0 && state != life.states[i]) {
      emit_actor("actor_state", frame, i);
    }
    life.ids[i] = id;
    life.sources[i] = source;
    life.states[i] = state;
    life.anims[i] = word(wram::Sprite_Animation + x);
  }
  // The loop above has already stored this frame's ids, so an actor that has just appeared gets
  // both an alloc and a sample.
  if (s_out.sample_every_frame) {
    for (int i = 0; i < kSlots; ++i) {
      if (life.ids[i] != 0) emit_actor("actor_sample", frame, i);
    }
  }
  const uint8_t* links = g_ram + wram::Level_PlacementLink;
  for (int j = 0; j < 256; ++j) {
    if (links[j] == life.bookmarks[j]) continue;
    Qel1DiagOutputPrintf(out,
                         "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"bookmark\",\"frame\":%d,\"record\":%d,"
                         "\"from\":%u,\"to\":%u}\n",
                         f, j, life.bookmarks[j], links[j]);
    life.bookmarks[j] = links[j];
  }
  const uint16_t window[2] = {word(wram::Scanner_WindowLeft), word(wram::Scanner_WindowRight)};
  const uint8_t cursors[3] = {g_ram[wram::Scanner_CursorA0], g_ram[wram::Scanner_CursorA2],
                              g_ram[wram::Scanner_RecordIndex]};
  if (memcmp(window, life.window, sizeof(window)) != 0 || memcmp(cursors, life.cursors, sizeof(cursors)) != 0) {
    Qel1DiagOutputPrintf(out,
                         "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"scanner\",\"frame\":%d,\"window\":[%u,%u],"
                         "\"cursors\":[%u,%u,%u]}\n",
                         f, window[0], window[1], cursors[0], cursors[1], cursors[2]);
    memcpy(life.window, window, sizeof(window));
    memcpy(life.cursors, cursors, sizeof(cursors));
  }
  const uint16_t section[5] = {word(wram::Section_State), word(wram::Section_Pointer), word(wram::Section_Current),
                               word(wram::Section_Pending), word(wram::Section_Limit)};
  if (memcmp(section, life.section, sizeof(section)) != 0) {
    Qel1DiagOutputPrintf(out,
                         "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"section\",\"frame\":%d,\"state\":%u,"
                         "\"pointer\":%u,\"current\":%u,\"pending\":%u,\"limit\":%u}\n",
                         f, section[0], section[1], section[2], section[3], section[4]);
    memcpy(life.section, section, sizeof(section));
  }
  // Counted from the last keyframe, not on multiples of 64: with a call every frame, entering at
  // 100 gives keyframes at 100, 164 and 228. All 25 slots are listed, empty ones with id 0, so a
  // reader can pick up the state here without the earlier events.
  if (frame - life.last_keyframe >= kKeyframeEvery) {
    life.last_keyframe = frame;
    Qel1DiagOutputPrintf(out,
                         "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"keyframe\",\"frame\":%d,\"camera\":[%u,%u],"
                         "\"bounds\":[%u,%u],\"actors\":[",
                         f, word(wram::Camera_X), word(wram::Camera_Y), word(wram::Camera_MinX), word(wram::Camera_MaxX));
    for (int i = 0; i < kSlots; ++i) {
      const uint16_t x = static_cast<uint16_t>(kFirstSlot + 2 * i);
      Qel1DiagOutputPrintf(out, "%s{\"actor_index\":%u,\"pool_ordinal\":%d,\"id\":%u,\"source\":%d,\"x\":%u,\"y\":%u}",
                           i > 0 ? "," : "", x, i, word(wram::Sprite_Type + x),
                           static_cast<int16_t>(word(wram::Sprite_Source + x)), word(wram::Sprite_XPos + x),
                           word(wram::Sprite_YPos + x));
    }
    Qel1DiagOutputPrintf(out, "]}\n");
  }
}

// The domain of a changed WRAM offset, for the prefetch transaction lines.
const char* domain_of(uint32_t j, uint32_t actor_index) {
  if (j <= 0x01FF || j == 0x08AB || j == 0x08AC) return "scratch";
  if (j >= wram::OAM_Buffer && j <= 0x041F) return "oam";
  if (j >= wram::Level_PlacementLink && j <= 0x1A2A) return "bookkeeping";
  for (uint16_t base : wram::kSpriteSlotFieldBases) {
    // Each table holds 25 two-byte fields, from base + 2 to base + 51. Clearing bit 0 of the
    // distance gives the slot's index for either byte: base + 8 and base + 9 both give 8, which is
    // own_actor when actor_index is 8.
    if (j >= base + 2u && j <= base + 51u) return ((j - base) & ~1u) == actor_index ? "own_actor" : "other_actor";
  }
  return "global";
}

// The name becomes part of a file path and is printed in JSON without escaping, so it is held to 1
// to 64 letters, digits, underscores, hyphens and dots, the last two not in first place.
// "boss-2.a" passes, while ".a" and "a/b" fail.
bool safe_checkpoint_name(const char* name) {
  if (name == nullptr) return false;
  const size_t n = strlen(name);
  if (n < 1 || n > 64) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(isalnum(c) || c == '_' || (i > 0 && (c == '-' || c == '.')))) return false;
  }
  return true;
}

}  // namespace

void Qel1DebugDumpFrame(int64_t frame) {
  // Without outputs this is one test a frame.
  if (!s_out.any_frame_output) {
    if (s_out.initialised) return;
    initialize();
    if (!s_out.any_frame_output) return;
  }
  if (Qel1DiagOutputIsOpen(&s_out.hash_log)) {
    Qel1DiagOutputPrintf(&s_out.hash_log, "%d %016llx\n", static_cast<int>(frame),
                         static_cast<unsigned long long>(Qel1Fnv1a64(g_ram, kWramSize)));
  }
  write_sprite_log(frame);
  write_lifecycle(frame);
}

void Qel1DebugTracePlacedActorContext(uint32_t mode, uint32_t level, uint32_t entrance) {
  initialize();
  Qel1DiagOutputPrintf(&s_out.lifecycle,
                       "{\"schema\":\"qel1.prefetch-phase.v1\",\"event\":\"context_reset\",\"frame\":%d,\"mode\":%u,"
                       "\"level\":%u,\"entrance\":%u}\n",
                       static_cast<int32_t>(vexa_frame_counter), mode, level, entrance);
}

// packed carries two values: bits 0 to 15 are the upper end of the stock window, and any set bit
// in 16 to 23 means that terrain is ready, so 0x0101F0 gives 496 and true. An actor_index of 8
// gives pool ordinal 3; the test against 2 keeps 0 and 1 from wrapping round in the unsigned
// subtraction.
void Qel1DebugTracePlacedActorPhase(const char* event, uint32_t actor_index, uint32_t id, uint32_t source,
                                    uint32_t source_x, uint32_t current_window_low, uint32_t current_window_high,
                                    uint32_t stock_window_low, uint32_t packed) {
  initialize();
  if (event == nullptr) return;
  Qel1DiagOutputPrintf(&s_out.lifecycle,
                       "{\"schema\":\"qel1.prefetch-phase.v1\",\"event\":\"%s\",\"frame\":%d,\"actor_index\":%u,"
                       "\"pool_ordinal\":%u,\"id\":%u,\"source\":%u,\"source_x\":%u,\"terrain_ready\":%s,"
                       "\"current_window\":[%u,%u],\"stock_window\":[%u,%u]}\n",
                       event, static_cast<int32_t>(vexa_frame_counter), actor_index,
                       actor_index >= 2 ? (actor_index - 2) / 2 : 0, id, source, source_x,
                       flag((packed & 0xFF0000u) != 0), current_window_low, current_window_high, stock_window_low,
                       packed & 0xFFFFu);
}

// Compares two WRAM images byte by byte in two passes: the first counts the changes by domain, the
// second lists offsets with old and new values. Both buffers must hold length bytes, up to
// kWramSize. Mode, level and entrance come from live WRAM, not from either image.
void Qel1DebugTracePrefetchTransaction(uint32_t actor_index, uint32_t id, uint32_t source, const uint8_t* before,
                                       const uint8_t* after, size_t length) {
  initialize();
  if (before == nullptr || after == nullptr || !Qel1DiagOutputIsOpen(&s_out.lifecycle)) return;
  if (length > kWramSize) length = kWramSize;
  static const char* const kDomains[] = {"own_actor", "other_actor", "oam", "bookkeeping", "scratch", "global"};
  uint32_t counts[6] = {};
  uint32_t changed = 0;
  for (size_t j = 0; j < length; ++j) {
    if (before[j] == after[j]) continue;
    ++changed;
    const char* domain = domain_of(static_cast<uint32_t>(j), actor_index);
    // Matched by text, so a name that domain_of returns must also stand in kDomains, or its bytes
    // are missing from the counts.
    for (int d = 0; d < 6; ++d) counts[d] += strcmp(domain, kDomains[d]) == 0;
  }
  Qel1DiagOutput* out = &s_out.lifecycle;
  Qel1DiagOutputPrintf(out,
                       "{\"schema\":\"qel1.prefetch-transaction.v1\",\"event\":\"write_set\",\"frame\":%d,\"mode\":%u,"
                       "\"level\":%u,\"entrance\":%u,\"actor_index\":%u,\"pool_ordinal\":%u,\"id\":%u,\"source\":%u,"
                       "\"changed_bytes\":%u,\"domains\":{",
                       static_cast<int32_t>(vexa_frame_counter), word(wram::Level_Type),
                       word(wram::Level_SpriteLayerSet), word(wram::Level_Number), actor_index,
                       actor_index >= 2 ? (actor_index - 2) / 2 : 0, id, source, changed);
  for (int d = 0; d < 6; ++d) Qel1DiagOutputPrintf(out, "%s\"%s\":%u", d > 0 ? "," : "", kDomains[d], counts[d]);
  Qel1DiagOutputPrintf(out, "},\"changes\":[");
  uint32_t listed = 0;
  // The list stops at 256 entries, while the counts above cover all changes. With 300 changes
  // offsets_truncated is true; with exactly 256 it is false.
  for (size_t j = 0; j < length && listed < kTransactionListed; ++j) {
    if (before[j] == after[j]) continue;
    Qel1DiagOutputPrintf(out, "%s{\"offset\":%u,\"before\":%u,\"after\":%u,\"domain\":\"%s\"}", listed > 0 ? "," : "",
                         static_cast<unsigned>(j), before[j], after[j],
                         domain_of(static_cast<uint32_t>(j), actor_index));
    ++listed;
  }
  Qel1DiagOutputPrintf(out, "],\"offsets_truncated\":%s}\n", flag(changed > listed));
  Qel1DiagOutputFlush(out);
}

// True means that the image was written and its log line printed and flushed. The log opens at the
// first accepted name and is kept open for later checkpoints. It is opened for appending, so
// repeating a name adds a line while the image path stays the same.
bool Qel1DebugCheckpoint(const char* name, int64_t frame) {
  initialize();
  if (!safe_checkpoint_name(name)) return false;
  const std::string& folder = s_out.session_dir;
  if (!Qel1DiagOutputIsOpen(&s_out.checkpoints)) {
    std::string why;
    (void)Qel1DiagMakeFolder(folder.c_str(), nullptr);
    const std::string log = folder + "/checkpoints.jsonl";
    if (!Qel1DiagOutputOpen(&s_out.checkpoints, "[debug-dump]", log.c_str(), Qel1DiagOpenMode::kAppend, &why)) {
      fprintf(stderr, "[debug-dump] cannot create %s: %s; no checkpoint is written\n", log.c_str(), why.c_str());
      return false;
    }
  }
  const std::string image = folder + "/" + name + ".wram.bin";
  std::string why;
  // The image goes first, so that a failure here leaves no log line for it.
  if (!Qel1DiagWriteWholeFile(image.c_str(), g_ram, kWramSize, &why)) {
    fprintf(stderr, "[debug-dump] cannot write %s: %s\n", image.c_str(), why.c_str());
    return false;
  }
  char wram_hash[65];
  char vram_hash[65];
  char shadow_hash[65];
  char ppu_hash[65];
  Qel1Sha256Hex(g_ram, kWramSize, wram_hash);
  uint8_t vram[65536] = {};
  uint8_t sprites[544];
  ppu_sprite_bytes(sprites);
  const Ppu* ppu = g_ppu;
  // Without a PPU the zeroed array is hashed and the record keeps its form. Otherwise 32768 words
  // become 65536 bytes, low byte first, so the hash does not depend on the host's byte order.
  if (ppu != nullptr) {
    for (int i = 0; i < 0x8000; ++i) {
      vram[2 * i] = static_cast<uint8_t>(ppu->mem.vram[i] & 0xFF);
      vram[2 * i + 1] = static_cast<uint8_t>(ppu->mem.vram[i] >> 8);
    }
  }
  Qel1Sha256Hex(vram, sizeof(vram), vram_hash);
  Qel1Sha256Hex(g_ram + wram::OAM_Buffer, 544, shadow_hash);
  Qel1Sha256Hex(sprites, sizeof(sprites), ppu_hash);
  const bool written = Qel1DiagOutputPrintf(
      &s_out.checkpoints,
      "{\"name\":\"%s\",\"frame\":%d,\"wram\":\"%s\",\"vram\":\"%s\",\"oam_shadow\":\"%s\",\"oam_ppu\":\"%s\","
      "\"obj_range_over\":%s,\"obj_time_over\":%s}\n",
      name, static_cast<int>(frame), wram_hash, vram_hash, shadow_hash, ppu_hash,
      flag(ppu != nullptr && ppu->range_over != 0), flag(ppu != nullptr && ppu->time_over != 0));
  return written && Qel1DiagOutputFlush(&s_out.checkpoints);
}

// Clearing initialised makes the next call that needs it read the environment and open the outputs
// again. initialize also empties the remembered lifecycle state, so that is not done here.
void Qel1DebugDumpClose() {
  Qel1DiagOutputClose(&s_out.hash_log);
  Qel1DiagOutputClose(&s_out.oam_bin);
  Qel1DiagOutputClose(&s_out.oam_json);
  Qel1DiagOutputClose(&s_out.lifecycle);
  Qel1DiagOutputClose(&s_out.checkpoints);
  s_out.initialised = false;
  s_out.any_frame_output = false;
}
