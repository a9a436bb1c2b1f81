// HD scene replacement: the decoded model of a prepared frame (three BG
// mode 1 background layers cut into 32 x 32 blocks, the sprites grouped into
// objects), the material store, the preloaded pack, the per-line records the
// compositor reads, and the module's configuration. Everything here is
// process-lifetime static storage, written on the main thread by the
// preparation, the line capture and the frame finish, and read by the
// present's worker threads only inside the present call.
//
// Pixel values: a native colour is 0xAARRGGBB made from a BGR555 palette word
// by bit replication (alpha 0xFF); 0 is transparent. HD art is 0xAARRGGBB with
// its own alpha, four times the native size in each direction. Keys are
// SHA-256 digests written as 64 lowercase hexadecimal digits.
#pragma once

#include "host/diag_output.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Ppu;

namespace qel1hd {

constexpr int kMaterialSlots = 4096;
constexpr int kMaxObjects = 128;
constexpr int kLayerMax = 512;
constexpr int kBlocksPerLayer = 256;
constexpr int kLines = 224;
constexpr int kMaxWidth = 342;
constexpr int kHdMaxWidth = kMaxWidth * 4;  // 1368
constexpr int kHdLines = kLines * 4;        // 896
constexpr int kKeyChars = 64;

// Source tags: rank in bits 15-12, layer in bits 11-8, CGRAM index in 7-0.
constexpr uint16_t kRankBg1[2] = {0x8000, 0xC000};
constexpr uint16_t kRankBg2[2] = {0x7100, 0xB100};
constexpr uint16_t kRankBg3[2] = {0x1200, 0x3200};
constexpr uint16_t kRankBg3Priority = 0xF200;  // BG3 priority tile with BGMODE bit 3

struct HdMaterial {
  char key[kKeyChars + 1];
  int32_t width;
  int32_t height;
  uint32_t* native;     // owned, width x height
  uint32_t* hd;         // 4 width x 4 height, or null
  uint32_t* reference;  // owned, width x height, or null
  uint64_t last_use;
  uint8_t in_use;
  uint8_t borrowed;  // hd belongs to a pack entry
  uint32_t pack_index;
};

struct HdPackEntry {
  char key[kKeyChars + 1];
  int32_t width;   // native size (raster size / 4)
  int32_t height;
  uint32_t* hd;    // owned
  uint32_t* base;  // owned, width x height, or null
};

struct HdAliasEntry {
  char key[kKeyChars + 1];
  uint32_t pack_index;
};

struct HdWorldLayer {
  int32_t cols;
  int32_t rows;
  HdMaterial* cells;  // cols x rows, row-major
};

struct HdWorld {
  HdWorldLayer layers[3];
  uint32_t color_map[256];
};

struct HdBackgroundLayer {
  int32_t width;
  int32_t height;
  uint32_t color[kLayerMax * kLayerMax];
  uint16_t source[kLayerMax * kLayerMax];
  HdMaterial* block_material[kBlocksPerLayer];
  HdMaterial* block_alternate[kBlocksPerLayer];
  uint16_t block_mask[kBlocksPerLayer];
  uint8_t block_world[kBlocksPerLayer];
  uint8_t digest[32];
  uint8_t world_aligned;
  int32_t origin_x;
  int32_t origin_y;
};

struct HdObject {
  int32_t x, y;
  int32_t width, height;
  int32_t order;
  int32_t layer;
  uint8_t low_palette;
  HdMaterial* material;
};

// ---- records ----
extern HdBackgroundLayer backgrounds[3];
extern HdObject objects[kMaxObjects];
extern HdMaterial materials[kMaterialSlots];

// ---- configuration (read on the first preparation) ----
extern bool s_config_read;
extern bool s_scene_enabled;
extern bool s_preload_mode;
extern bool s_exact_centers;
extern bool s_connected_world;
extern char* s_export_dir;
extern char* s_pack_dir;
extern char* s_missing_dir;
// The trace files (QEL1_HD_SCENE_TRACE, QEL1_HD_SCENE_AUDIT,
// QEL1_HD_COVERAGE_TRACE), written at their paths a line at a time until
// HdCloseTraces.
extern Qel1DiagOutput s_trace_out;
extern Qel1DiagOutput s_audit_out;
extern Qel1DiagOutput s_coverage_out;

// ---- per frame ----
extern bool s_preload_attempted;
extern bool s_hoard_scene;
extern bool s_scene_active;
extern bool s_frame_finished;
extern int32_t s_fixed_plate;  // 0 none, 1 hoard, 2 treehouse
extern uint32_t s_entrance, s_camera_x, s_camera_y;
extern int32_t s_width;
extern int32_t s_bias;
extern uint8_t s_brightness;
extern int32_t s_cave_offset_x;
extern int32_t s_origin_x, s_origin_y;
extern bool s_world_aligned;
extern HdWorld* s_active_world;
extern const uint32_t* s_active_color_map;
extern HdWorld* s_last_world;  // active world of the last supported frame
extern uint64_t s_call_count;
extern uint64_t s_scene_frames;

// ---- pack ----
extern HdPackEntry* s_pack_entries;
extern uint32_t s_pack_count;
extern uint64_t s_resident_bytes;
extern HdAliasEntry* s_center_index;
extern uint32_t s_center_count;
extern HdAliasEntry* s_silhouette_index;
extern uint32_t s_silhouette_count;
extern uint32_t* s_hoard_plate;
extern uint32_t* s_treehouse_plate;
extern HdWorld s_world;
extern HdWorld s_cave;

// ---- store ----
extern uint32_t s_material_count;
extern uint64_t s_use_stamp;
extern uint64_t s_evictions;
extern uint64_t s_cache_failures;
extern uint64_t s_file_reads;
extern uint64_t s_center_alias_hits;
extern uint64_t s_silhouette_hits;
extern uint32_t s_object_count;
extern char s_atlas_names[3][kKeyChars + 1];

// ---- line records (capture) and frame records (finish) ----
extern uint16_t s_line_hofs[3][kLines];
extern uint16_t s_line_vofs[3][kLines];
extern uint8_t s_line_main[kLines];
extern uint8_t s_line_math[kLines];
extern uint16_t s_line_fixed[kLines];
extern uint32_t s_line_backdrop[kLines];
extern uint32_t palette[kLines][256];
extern uint16_t main_z[kLines * kMaxWidth];
extern uint32_t original[kMaxWidth * kLines];
extern uint32_t high_backdrop[kHdLines];

// ---- present ----
extern uint32_t output[kHdMaxWidth * kHdLines];
extern uint64_t s_presented_frame;

// ---- helpers ----
inline uint32_t HdExpand5(uint32_t c5) { return (c5 << 3) | (c5 >> 2); }
// Native colour of a BGR555 word (bit 15 ignored), alpha 0xFF.
inline uint32_t HdNativeColor(uint16_t c) {
  return 0xFF000000u | HdExpand5(c & 31) << 16 | HdExpand5((c >> 5) & 31) << 8 | HdExpand5((c >> 10) & 31);
}
// The 64 lowercase hex digits of a digest, NUL-terminated.
void HdHexKey(const uint8_t digest[32], char out[kKeyChars + 1]);
// SHA-256 of the bytes as a key.
void HdKeyOf(const void* bytes, size_t length, char out[kKeyChars + 1]);
// True for 64 lowercase hexadecimal digits.
bool HdIsKey(const char* text, size_t length);
// Reads the configuration from the environment (once).
void HdReadConfiguration();
// Finishes the trace files and moves each to its name (a failure says so once).
void HdCloseTraces();
// "%s/%s" into out (capacity bytes); false when it does not fit or the name
// could leave the directory (a slash, a leading dot, an empty name).
bool HdJoinPath(char* out, size_t capacity, const char* directory, const char* name);

// ---- Part entry points used across the module ----
// Pack (hd_pack.cpp).
void HdLoadPack();
uint32_t* ReadHdRaster(const char* path, int native_width, int native_height, int* out_width, int* out_height);
uint32_t* LoadFixedPlate(const char* name);
bool LoadWorldFile(const char* name, HdWorld* world);
void FreeWorldLayers(HdWorld* world);
void HdFreePack();
// Store (hd_store.cpp).
HdMaterial* GetMaterialKey(const uint32_t* native, int width, int height, const char* kind, const void* key_bytes,
                           size_t key_length);
const HdPackEntry* FindResidentMaterial(const char* key);
const HdPackEntry* FindCenterAlias(const uint32_t* native);
const HdPackEntry* FindObjectSilhouette(const uint32_t* native, int width, int height);
void BeginMaterialFrame();
// The exported files, each written whole (a file of that name is replaced
// only once the new one is complete): u32 pixels as a PAM image, and bytes.
// False when the file cannot be written, with one line on standard error
// ("<tag> cannot write <path>: <reason>").
bool WritePam(const char* path, const uint32_t* pixels, int width, int height, const char* tag = "[hd-scene]");
bool HdWriteFile(const char* path, const void* data, size_t length, const char* tag = "[hd-scene]");
void HdFreeStore();
// Objects (hd_objects.cpp).
void DecodeObjects(const Ppu* ppu);
// Compositor (hd_compose.cpp).
uint32_t Pixel(int x, int row, int sx, int sy, bool hd, uint32_t* hits, uint32_t* misses);
uint32_t Shade(uint32_t colour, uint32_t native, int code, int row);
uint32_t HdOver(uint32_t top, uint32_t bottom);
// Capture (hd_capture.cpp).
void HdResetCapture();

// Frees everything and puts every static back to its start value (tests).
void HdSceneResetForTests();

}  // namespace qel1hd
