// HD sprite textures and the per-frame entry points of the whole HD
// subsystem. Each frame the whole-scene path runs first; only where it is off
// does this module replace the lead character's sprite in level 22 with a
// fourfold texture: it draws the character's run of sprite entries itself,
// keys the trimmed image by its SHA-256, lets a private copy of the picture
// unit redraw the character's lines without the character, and accepts the
// texture only when the drawn frame shows exactly the keyed image over that
// clean picture.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/diag_output.h"
#include "host/hd_opaque_box.h"
#include "host/hd_scene.h"
#include "host/hd_scene_model.h"
#include "host/hd_services.h"
#include "ppu/ppu.h"

namespace {

using qel1hd::kHdLines;
using qel1hd::kHdMaxWidth;
using qel1hd::kKeyChars;
using qel1hd::kLines;
using qel1hd::kMaxWidth;

constexpr int kMaxAssets = 512;
// Side lengths in pixels, indexed by the top three bits of OBSEL: selector 3 gives 16 for small
// entries and 32 for large ones.
constexpr uint8_t kSmall[8] = {8, 8, 8, 16, 16, 32, 16, 16};
constexpr uint8_t kLarge[8] = {16, 32, 64, 32, 64, 64, 32, 32};

// One keyed sprite image. hd is the texture at four times width and height, owned by the table;
// null records that no art was loaded, so the pack file is not tried again for this key.
struct HdSpriteAsset {
  char key[kKeyChars + 1];
  int32_t width;
  int32_t height;
  uint32_t* hd;
};

// Entries are only appended until the test reset, so s_asset can point into the table across
// frames.
HdSpriteAsset assets[kMaxAssets];
int s_asset_count = 0;

// Composed sprite, packed with the run's box width as row length; 0 means no pixel.
uint32_t sprite[128 * 128];
// The trimmed sprite in its unflipped orientation, packed with s_box_width as row length. This is
// what gets hashed and exported.
uint32_t canonical[128 * 128];
// clean and capture use the frame's own pitch, so one index addresses the same pixel in both and
// in the live picture. Only the lines of the sprite's box are refreshed.
uint32_t clean[kMaxWidth * kLines];
uint32_t capture[kMaxWidth * kLines];
// Whole picture that passed the check in Qel1HdFinish; Qel1HdPresent compares against it before it
// draws the texture.
uint32_t accepted_native[kMaxWidth * kLines];
uint32_t output[kHdMaxWidth * kHdLines];

bool s_textures_on = false;
bool s_sprite_env_read = false;
char* s_sprite_pack_dir = nullptr;
char* s_sprite_export_dir = nullptr;
Qel1DiagOutput s_sprite_trace_out;  // QEL1_HD_TRACE
// Set by prepare_sprite when a texture is ready to be tried this frame; s_replaced follows only if
// Qel1HdFinish accepts the drawn picture.
bool s_candidate = false;
bool s_replaced = false;
int s_run_first = 0;
int s_run_count = 0;
int s_sprite_frame_width = 256;
// Trimmed box in frame pixels, side margins included.
int s_box_x = 0, s_box_y = 0, s_box_width = 0, s_box_height = 0;
bool s_flip = false;
char s_key[kKeyChars + 1] = "";
HdSpriteAsset* s_asset = nullptr;
uint16_t s_animation = 0;
uint16_t s_pose = 0;
Ppu* s_private_ppu = nullptr;
uint64_t s_sprite_frames = 0;
// Nothing of the HD subsystem can act this frame: no scene, no export, no
// audit, textures off (the per-line and per-frame calls test this alone).
bool s_idle = true;
// Decided once in Qel1HdPrepare, so the line and finish calls of a frame follow the same choice
// even if the switch flips between them.
bool s_line_work = false;

uint16_t word(const uint8_t* wram, uint32_t a) { return static_cast<uint16_t>(wram[a] | wram[a + 1] << 8); }

// s_idle is a cached result: run this again after any change to the states it reads, or the
// per-frame calls keep acting on the old answer.
void update_idle() {
  s_idle = !qel1hd::s_scene_enabled && qel1hd::s_export_dir == nullptr &&
           !Qel1DiagOutputIsOpen(&qel1hd::s_audit_out) && !s_textures_on && s_sprite_export_dir == nullptr;
}

// Unset and empty both give null. The copy is owned by the caller and does not depend on later
// changes to the environment.
char* env_copy(const char* name) {
  const char* v = getenv(name);
  return (v == nullptr || v[0] == '\0') ? nullptr : strdup(v);
}

// Runs once; the flag is set first and only the test reset clears it. The scene configuration must
// be read before update_idle, which looks at its export directory and audit output.
void read_config() {
  if (s_sprite_env_read) return;
  s_sprite_env_read = true;
  qel1hd::HdReadConfiguration();
  const char* on = getenv("QEL1_HD_SPRITES");
  s_textures_on = on != nullptr && strcmp(on, "1") == 0;
  s_sprite_pack_dir = env_copy("QEL1_HD_PACK");
  s_sprite_export_dir = env_copy("QEL1_HD_EXPORT");
  if (const char* trace = getenv("QEL1_HD_TRACE"); trace != nullptr && trace[0] != '\0') {
    Qel1DiagOutputOpenForSwitch(&s_sprite_trace_out, "[hd-sprites]", trace, "QEL1_HD_TRACE");
  }
  update_idle();
}

// Each oam_high byte serves four entries with two bits each: the lower is bit 8 of x, the upper
// selects the large size. Entry 5 uses byte 1, bit 2 for x and bit 3 for size.
int size_of(const Ppu* ppu, int n) {
  const int large = (ppu->mem.oam_high[n >> 2] >> (2 * (n & 3) + 1)) & 1;
  return large ? kLarge[ppu->regs.obsel >> 5] : kSmall[ppu->regs.obsel >> 5];
}

int x_of(const Ppu* ppu, int n) {
  int x = (ppu->mem.oam[2 * n] & 0xFF) | ((ppu->mem.oam_high[n >> 2] >> (2 * (n & 3))) & 1) << 8;
  // x is a nine-bit signed value: 0x1F0 (496) becomes -16, an entry partly off the left edge.
  return (x & 0x100) ? x - 512 : x;
}

// Draws OAM entry n at (x - min_x, y - min_y) of the sprite buffer (row length box_w).
void draw_entry(const Ppu* ppu, int n, int min_x, int min_y, int box_w) {
  const uint16_t w0 = ppu->mem.oam[2 * n];
  const uint16_t attr = ppu->mem.oam[2 * n + 1];
  const int size = size_of(ppu, n);
  const int x0 = x_of(ppu, n) - min_x;
  const int y0 = (w0 >> 8) - min_y;
  const uint8_t obsel = ppu->regs.obsel;
  // Word address of the character table. Attribute bit 8 selects the second table, which lies 1 to
  // 4 steps of 0x1000 words further on; the address is masked to 32K words below.
  uint32_t name_base = static_cast<uint32_t>(obsel & 7) << 13;
  if (attr & 0x100) name_base += static_cast<uint32_t>(((obsel >> 3) & 3) + 1) << 12;
  const int tile = attr & 0xFF;
  const int pal = (attr >> 9) & 7;
  for (int row = 0; row < size; ++row) {
    const int sr = (attr & 0x8000) ? size - 1 - row : row;
    for (int column = 0; column < size; ++column) {
      const int sc = (attr & 0x4000) ? size - 1 - column : column;
      // Within the table of 256 characters, as the picture unit draws: the
      // rows of a large sprite that run past character $FF wrap to $00.
      const int t = (((tile & 0xF0) + 16 * (sr / 8)) | ((tile + sc / 8) & 0x0F)) & 0xFF;
      const uint32_t a0 = (name_base + static_cast<uint32_t>(t) * 16 + static_cast<uint32_t>(sr % 8)) & 0x7FFF;
      const uint16_t p01 = ppu->mem.vram[a0];
      const uint16_t p23 = ppu->mem.vram[(a0 + 8) & 0x7FFF];
      const int bit = 7 - (sc % 8);
      // Four bit planes make the colour index: two in the low and high byte of the first word, two
      // in the word 8 further on.
      const int index = ((p01 >> bit) & 1) | ((p01 >> (bit + 8)) & 1) << 1 | ((p23 >> bit) & 1) << 2 |
                        ((p23 >> (bit + 8)) & 1) << 3;
      // Index 0 is transparent and must leave the buffer alone, so that entries drawn earlier show
      // through.
      if (index == 0) continue;
      // Sprite palettes fill the upper half of CGRAM: palette 3, index 5 reads entry 128 + 48 + 5
      // = 181.
      sprite[(y0 + row) * box_w + x0 + column] = qel1hd::HdNativeColor(ppu->mem.cgram[128 + pal * 16 + index]);
    }
  }
}

// Finds or creates the entry for s_key. Export and pack loading happen only on creation, so each
// image costs file access once. A full table gives null, which leaves the native sprite in place.
HdSpriteAsset* Lookup() {
  for (int i = 0; i < s_asset_count; ++i) {
    if (strcmp(assets[i].key, s_key) != 0) continue;
    // The hash covers pixels but not dimensions, so a 16x32 and a 32x16 image could share a key. A
    // size mismatch is refused because the texture would be read with the wrong row length.
    return (assets[i].width == s_box_width && assets[i].height == s_box_height) ? &assets[i] : nullptr;
  }
  if (s_asset_count >= kMaxAssets) return nullptr;
  HdSpriteAsset& a = assets[s_asset_count++];
  memcpy(a.key, s_key, sizeof(a.key));
  a.width = s_box_width;
  a.height = s_box_height;
  a.hd = nullptr;
  char name[96];
  char path[2048];
  if (s_sprite_export_dir != nullptr) {
    snprintf(name, sizeof(name), "%s.pam", s_key);
    if (qel1hd::HdJoinPath(path, sizeof(path), s_sprite_export_dir, name)) {
      // The side file only beside an image that could be written.
      if (qel1hd::WritePam(path, canonical, a.width, a.height, "[hd-sprites]")) {
        snprintf(name, sizeof(name), "%s.json", s_key);
        if (qel1hd::HdJoinPath(path, sizeof(path), s_sprite_export_dir, name)) {
          char json[256];
          snprintf(json, sizeof(json), "{\"key\":\"%s\",\"width\":%d,\"height\":%d,\"animation\":%u,\"pose\":%u}\n",
                   s_key, a.width, a.height, s_animation, s_pose);
          qel1hd::HdWriteFile(path, json, strlen(json), "[hd-sprites]");
        }
      }
    }
  }
  if (s_sprite_pack_dir != nullptr) {
    snprintf(name, sizeof(name), "%s.zthd", s_key);
    if (qel1hd::HdJoinPath(path, sizeof(path), s_sprite_pack_dir, name)) {
      a.hd = qel1hd::ReadHdRaster(path, a.width, a.height, nullptr, nullptr);
    }
  }
  return &a;
}

// The sprite path of Qel1HdPrepare (steps 3 to 12).
void prepare_sprite(const Ppu* ppu, const uint8_t* wram, int32_t bias) {
  if (wram == nullptr || ppu == nullptr || !(s_textures_on || s_sprite_export_dir != nullptr)) return;
  const PpuRegisters& r = ppu->regs;
  // Besides the game state this needs mode 1, no forced blank, full brightness, no enlarged mosaic
  // and sprites on the main screen. draw_entry converts palette colours without any brightness, so
  // a dimmed picture could not match them.
  if (word(wram, 0x003E) != 22 || word(wram, 0x056F) != 1 || (r.bgmode & 7) != 1 || (r.inidisp & 0x8F) != 0x0F ||
      r.mosaic > 15 || !(r.tm & 0x10)) {
    return;
  }
  int actor = -1;
  // Looks at 13 slots, 2 to 50 in steps of 4, and takes the first whose word is 1.
  for (int x = 2; x <= 50; x += 4) {
    if (word(wram, 0x0D45 + x) == 1) {
      actor = x;
      break;
    }
  }
  if (actor < 0) return;
  // The difference wraps at 16 bits and is then read as signed: 0x0010 - 0x0020 gives -16,
  // comparable with x_of.
  const int sx = static_cast<int16_t>(static_cast<uint16_t>(word(wram, 0x0B19 + actor) - word(wram, 0x088B)));
  const uint8_t A = static_cast<uint8_t>(word(wram, 0x0C69 + actor) >> 8);

  // Finds the longest unbroken run of matching OAM entries. On a tie the earlier run stays, since
  // only a strictly longer one replaces it: runs 10..13 and 40..45 give first 40, count 6.
  int best_first = 0, best_count = 0, run_first = 0, run_count = 0;
  for (int n = 0; n < 128; ++n) {
    const uint16_t w0 = ppu->mem.oam[2 * n];
    const uint8_t attr = static_cast<uint8_t>(ppu->mem.oam[2 * n + 1] >> 8);
    const int dx = x_of(ppu, n) - sx;
    // A y of 240 lies below the 224 lines. The mask 0x7E compares horizontal flip, priority and
    // palette, and ignores vertical flip and the table bit, which may differ between parts of one
    // character.
    const bool qualifies = (w0 >> 8) != 0xF0 && dx >= -79 && dx <= 79 && ((attr ^ A) & 0x7E) == 0;
    if (qualifies) {
      if (run_count == 0) run_first = n;
      ++run_count;
      if (run_count > best_count) {
        best_count = run_count;
        best_first = run_first;
      }
    } else {
      run_count = 0;
    }
  }
  if (best_count < 2 || best_count > 32) return;
  s_run_first = best_first;
  s_run_count = best_count;

  // Union of the entries' squares; the maxima are exclusive, so max minus min is the size.
  int min_x = 1 << 30, min_y = 1 << 30, max_x = -(1 << 30), max_y = -(1 << 30);
  for (int n = best_first; n < best_first + best_count; ++n) {
    const int size = size_of(ppu, n);
    const int x = x_of(ppu, n);
    const int y = ppu->mem.oam[2 * n] >> 8;
    if (x < min_x) min_x = x;
    if (y < min_y) min_y = y;
    if (x + size > max_x) max_x = x + size;
    if (y + size > max_y) max_y = y + size;
  }
  const int box_w = max_x - min_x;
  const int box_h = max_y - min_y;
  // sprite and canonical hold 128x128 pixels; a larger union would overrun them.
  if (box_w < 1 || box_w > 128 || box_h < 1 || box_h > 128) return;
  memset(sprite, 0, sizeof(uint32_t) * static_cast<size_t>(box_w) * box_h);
  // Drawn from last to first, so lower-numbered entries overwrite higher ones, matching OAM
  // priority.
  for (int n = best_first + best_count - 1; n >= best_first; --n) draw_entry(ppu, n, min_x, min_y, box_w);

  qel1hd::HdOpaqueBox box;
  if (!qel1hd::HdFindOpaqueBox(sprite, box_w, box_h, &box)) return;
  s_box_width = box.width;
  s_box_height = box.height;
  s_flip = (A & 0x40) != 0;
  // A flipped sprite is mirrored back, so both facings share one key and one texture. With width
  // 24, column 0 then reads column 23.
  for (int y = 0; y < s_box_height; ++y) {
    for (int x = 0; x < s_box_width; ++x) {
      const int from = s_flip ? s_box_width - 1 - x : x;
      canonical[y * s_box_width + x] = sprite[(box.y + y) * box_w + box.x + from];
    }
  }
  qel1hd::HdKeyOf(canonical, static_cast<size_t>(s_box_width) * s_box_height * 4, s_key);
  const int W = static_cast<int>(ppu->pitch / 4);
  s_sprite_frame_width = W;
  // Converts from the 256-pixel screen to the frame: at W = 342 the margin is 43, so screen x 100
  // with bias 0 lands at 143.
  s_box_x = min_x + box.x + (W - 256) / 2 - bias;
  s_box_y = min_y + box.y;
  s_animation = word(wram, 0x10D1 + actor);
  s_pose = word(wram, 0x0AE5 + actor);
  s_asset = Lookup();

  // The whole box must lie in the central 256 columns (43 to 298 at W = 342) and within the
  // picture's lines. This also keeps every index into clean, capture and the enlarged output in
  // bounds.
  if (s_textures_on && s_asset != nullptr && s_asset->hd != nullptr && W <= kMaxWidth && (W - 256) / 2 <= s_box_x &&
      s_box_x + s_box_width <= (W + 256) / 2 && s_box_y >= 0 && s_box_y + s_box_height <= kLines) {
    // Allocated at first need and kept for later frames. If the allocation fails there is no
    // candidate and the native picture stays.
    if (s_private_ppu == nullptr) s_private_ppu = static_cast<Ppu*>(malloc(sizeof(Ppu)));
    s_candidate = s_private_ppu != nullptr;
  }
}

}  // namespace

// Call before the frame's lines are drawn. Last frame's results are cleared before any return, so
// a stale candidate or acceptance cannot carry over. True means the scene path took the frame.
bool Qel1HdPrepare(Ppu* ppu, const uint8_t* wram, int32_t bias) {
  read_config();
  s_replaced = false;
  s_candidate = false;
  s_asset = nullptr;
  if (s_idle) {
    s_line_work = false;
    return false;
  }
  if (Qel1HdScenePrepare(ppu, wram, bias)) {
    s_line_work = true;
    return true;
  }
  prepare_sprite(ppu, wram, bias);
  s_line_work = true;
  return false;
}

void Qel1HdCaptureLine(Ppu* ppu, int line) {
  if (!s_line_work) return;
  Qel1HdSceneCaptureLine(ppu, line);
  if (!s_candidate || ppu == nullptr || !(s_box_y < line && line <= s_box_y + s_box_height)) return;
  const int W = s_sprite_frame_width;
  // Copied afresh for each line, because registers and memory may change between lines. The redraw
  // then works on the copy and leaves the live unit's state alone.
  memcpy(static_cast<void*>(s_private_ppu), ppu, sizeof(Ppu));
  Ppu* p = s_private_ppu;
  // The copy also carries the live unit's output pointer, overlay settings and line enhancer. All
  // are replaced before ppu_runLine, or the redraw would write into the live picture.
  PpuClearOverlayBindings(p);
  PpuClearOverlayCaptures(p);
  p->pixels = reinterpret_cast<uint8_t*>(clean);
  p->pitch = ppu->pitch;
  PpuSetWidescreenLineEnhancer(p, nullptr, nullptr);
  PpuBindOverlaySurface(p, 4, capture, ppu->pitch);
  // The capture takes x on the 256-pixel screen, so the margin added in prepare_sprite is taken
  // off again.
  PpuSetOverlayCapture(p, 4, s_box_x - (W - 256) / 2, s_box_y, s_box_width, s_box_height, 1);
  PpuSetOverlayOamRange(p, static_cast<unsigned>(s_run_first), static_cast<unsigned>(s_run_count));
  ppu_runLine(p, line);
}

// Call after the last line and before Qel1HdPresent: the check needs clean and capture filled for
// the whole box.
void Qel1HdFinish(Ppu* ppu) {
  if (!s_line_work) return;
  Qel1HdSceneFinish(ppu);
  if (s_candidate && ppu != nullptr && ppu->pixels != nullptr) {
    const int W = s_sprite_frame_width;
    const uint32_t* frame = reinterpret_cast<const uint32_t*>(ppu->pixels);
    bool pass = true;
    for (int r = 0; r < s_box_height && pass; ++r) {
      for (int c = 0; c < s_box_width && pass; ++c) {
        const size_t k = static_cast<size_t>(s_box_y + r) * W + s_box_x + c;
        // canonical is unflipped, so a flipped sprite is read from its right edge.
        const uint32_t cp = canonical[r * s_box_width + (s_flip ? s_box_width - 1 - c : c)];
        // Where the sprite is transparent the frame must equal the clean picture; where it is
        // opaque both frame and capture must show its colour. One pixel hidden behind scenery
        // rejects the whole replacement.
        if (cp == 0) {
          pass = ((frame[k] ^ clean[k]) & 0xFFFFFF) == 0;
        } else {
          pass = ((cp ^ frame[k]) & 0xFFFFFF) == 0 && cp == capture[k];
        }
      }
    }
    if (pass) {
      memcpy(accepted_native, frame, static_cast<size_t>(W) * kLines * 4);
      s_replaced = true;
    }
  }
  if (Qel1DiagOutputIsOpen(&s_sprite_trace_out)) {
    Qel1DiagOutputPrintf(&s_sprite_trace_out,
            "{\"frame\":%" PRIu64 ",\"candidate\":%d,\"replaced\":%d,\"key\":\"%s\",\"box\":[%d,%d,%d,%d],\"flip\":%d}\n",
            s_sprite_frames, s_candidate ? 1 : 0, s_replaced ? 1 : 0, s_asset != nullptr ? s_key : "", s_box_x,
            s_box_y, s_box_width, s_box_height, s_flip ? 1 : 0);
    Qel1DiagOutputFlush(&s_sprite_trace_out);
  }
  // Counts only frames that had line work, so trace numbers do not advance while the module is
  // idle.
  ++s_sprite_frames;
}

const uint32_t* Qel1HdPresent(const uint32_t* native, int width, int height, int* scale_out) {
  read_config();
  int scale = 1;
  if (scale_out != nullptr) *scale_out = 1;
  if (native == nullptr || height != kLines || width < 256 || width > kMaxWidth || !s_textures_on) return native;
  if (const uint32_t* scene = Qel1HdScenePresent(native, width, kLines)) {
    if (scale_out != nullptr) *scale_out = 4;
    return scene;
  }
  const size_t pitch = static_cast<size_t>(width) * 4;
  for (int y = 0; y < kLines; ++y) {
    // pitch is the output row length in pixels. Native pixel (10, 5) fills columns 40 to 43 of
    // rows 20 to 23; the first row is built, then copied three times.
    uint32_t* row = &output[static_cast<size_t>(4 * y) * pitch];
    for (int x = 0; x < width; ++x) {
      const uint32_t v = native[y * width + x];
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = row[4 * x + 3] = v;
    }
    for (int k = 1; k < 4; ++k) memcpy(row + k * pitch, row, pitch * 4);
  }
  // The picture must still be identical to the accepted one. If anything was drawn on it since,
  // only the plain enlargement is returned.
  if (s_replaced && s_asset != nullptr && s_asset->hd != nullptr && width == s_sprite_frame_width &&
      memcmp(native, accepted_native, static_cast<size_t>(width) * kLines * 4) == 0) {
    const int tw = 4 * s_box_width;
    for (int i = 0; i < 4 * s_box_height; ++i) {
      for (int j = 0; j < tw; ++j) {
        const uint32_t t = s_asset->hd[i * tw + (s_flip ? tw - 1 - j : j)];
        // The backdrop comes from clean, not from the presented picture, so the native sprite does
        // not show through soft texture edges.
        const uint32_t b = clean[(s_box_y + i / 4) * width + s_box_x + j / 4];
        const uint32_t a = t >> 24;
        uint32_t out = 0xFF000000u;
        for (int s = 0; s <= 16; s += 8) {
          // Blend with straight alpha, 127 added for rounding: backdrop 100, texture 200, alpha
          // 128 gives (12700 + 25600 + 127) / 255 = 150.
          out |= ((((b >> s) & 0xFF) * (255 - a) + ((t >> s) & 0xFF) * a + 127) / 255) << s;
        }
        output[static_cast<size_t>(4 * s_box_y + i) * pitch + 4 * s_box_x + j] = out;
      }
    }
  }
  scale = 4;
  if (scale_out != nullptr) *scale_out = scale;
  return output;
}

bool Qel1HdEnabled() {
  read_config();
  return s_textures_on;
}

void Qel1HdToggle() {
  // The environment must be read before the flip; otherwise the first later read would overwrite
  // the switched state.
  read_config();
  s_textures_on = !s_textures_on;
  s_replaced = false;
  update_idle();
  fprintf(stderr, "[hd-sprites] %s\n", s_textures_on ? "on" : "off");
}

void Qel1HdCloseTraces() {
  Qel1DiagOutputClose(&s_sprite_trace_out);
  qel1hd::HdCloseTraces();
}

// Frees the textures before the table is cleared, since the entries hold the only pointers to
// them. Clearing s_sprite_env_read makes the next call read the environment again.
void hd_scene_reset_process_state_for_tests() {
  qel1hd::HdSceneResetForTests();
  for (int i = 0; i < s_asset_count; ++i) free(assets[i].hd);
  memset(assets, 0, sizeof(assets));
  s_asset_count = 0;
  free(s_sprite_pack_dir);
  free(s_sprite_export_dir);
  s_sprite_pack_dir = s_sprite_export_dir = nullptr;
  Qel1DiagOutputClose(&s_sprite_trace_out);
  s_textures_on = s_sprite_env_read = s_candidate = s_replaced = false;
  s_asset = nullptr;
  s_sprite_frames = 0;
  s_run_first = s_run_count = 0;
  s_box_x = s_box_y = s_box_width = s_box_height = 0;
  s_flip = false;
  s_key[0] = '\0';
  s_sprite_frame_width = 256;
  s_idle = true;
  s_line_work = false;
  free(s_private_ppu);
  s_private_ppu = nullptr;
}
