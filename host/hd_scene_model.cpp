// The HD scene's static records, configuration and small helpers.
#include "host/hd_scene_model.h"

#include <cstdlib>
#include <cstring>

#include "host/hd_scene.h"
#include "runtime/hash.h"

namespace qel1hd {

// Defines the static state that the scene module shares, with its start values, and the helpers
// that set it up and tear it down. HdReadConfiguration fills the switches from the environment
// once, and later calls change nothing until HdSceneResetForTests clears its flag. The key helpers
// turn bytes into a digest and then into text, in the one form that HdIsKey accepts. The reset has
// to follow the definitions: a new static needs its start value restored there or in one of the
// release functions it calls.
HdBackgroundLayer backgrounds[3];
HdObject objects[kMaxObjects];
HdMaterial materials[kMaterialSlots];

bool s_config_read = false;
bool s_scene_enabled = false;
bool s_preload_mode = false;
bool s_exact_centers = false;
bool s_connected_world = false;
char* s_export_dir = nullptr;
char* s_pack_dir = nullptr;
char* s_missing_dir = nullptr;
Qel1DiagOutput s_trace_out;
Qel1DiagOutput s_audit_out;
Qel1DiagOutput s_coverage_out;

bool s_preload_attempted = false;
bool s_hoard_scene = false;
bool s_scene_active = false;
bool s_frame_finished = false;
int32_t s_fixed_plate = 0;
uint32_t s_entrance = 0, s_camera_x = 0, s_camera_y = 0;
int32_t s_width = 256;
int32_t s_bias = 0;
uint8_t s_brightness = 0;
int32_t s_cave_offset_x = 0;
int32_t s_origin_x = 0, s_origin_y = 0;
bool s_world_aligned = false;
HdWorld* s_active_world = nullptr;
const uint32_t* s_active_color_map = nullptr;
HdWorld* s_last_world = nullptr;
uint64_t s_call_count = 0;
uint64_t s_scene_frames = 0;

HdPackEntry* s_pack_entries = nullptr;
uint32_t s_pack_count = 0;
uint64_t s_resident_bytes = 0;
HdAliasEntry* s_center_index = nullptr;
uint32_t s_center_count = 0;
HdAliasEntry* s_silhouette_index = nullptr;
uint32_t s_silhouette_count = 0;
uint32_t* s_hoard_plate = nullptr;
uint32_t* s_treehouse_plate = nullptr;
HdWorld s_world;
HdWorld s_cave;

uint32_t s_material_count = 0;
uint64_t s_use_stamp = 0;
uint64_t s_evictions = 0;
uint64_t s_cache_failures = 0;
uint64_t s_file_reads = 0;
uint64_t s_center_alias_hits = 0;
uint64_t s_silhouette_hits = 0;
uint32_t s_object_count = 0;
char s_atlas_names[3][kKeyChars + 1];

uint16_t s_line_hofs[3][kLines];
uint16_t s_line_vofs[3][kLines];
uint8_t s_line_main[kLines];
uint8_t s_line_math[kLines];
uint16_t s_line_fixed[kLines];
uint32_t s_line_backdrop[kLines];
uint32_t palette[kLines][256];
uint16_t main_z[kLines * kMaxWidth];
uint32_t original[kMaxWidth * kLines];
uint32_t high_backdrop[kHdLines];

// Sized for the widest picture, 1368 x 896. A narrower frame is packed at its own pitch of 4 x
// width, so rows are not 1368 apart.
uint32_t output[kHdMaxWidth * kHdLines];
// Number of the frame that output holds; the present call compares it with s_scene_frames to avoid
// drawing a frame twice.
uint64_t s_presented_frame = 0;

void HdHexKey(const uint8_t digest[32], char out[kKeyChars + 1]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    // The high half of each byte comes first: 0xA3 becomes "a3". The caller's array needs 65
    // bytes, including the terminator.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[kKeyChars] = '\0';
}

void HdKeyOf(const void* bytes, size_t length, char out[kKeyChars + 1]) {
  uint8_t digest[32];
  sha256_compute(bytes, length, digest);
  HdHexKey(digest, out);
}

// Works from the given length, so the text need not be NUL-terminated. Capitals are refused
// because HdHexKey writes only lowercase digits, and keys are expected in that one spelling.
bool HdIsKey(const char* text, size_t length) {
  if (text == nullptr || length != static_cast<size_t>(kKeyChars)) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

// Only the exact text "1" switches something on; "true", "01" and an empty value all count as off.
bool env_is_one(const char* name) {
  const char* v = getenv(name);
  return v != nullptr && strcmp(v, "1") == 0;
}

// The copy outlives later changes to the environment, which may invalidate what getenv returned.
// It is owned by the static that receives it and freed in HdSceneResetForTests. An empty value
// counts as unset.
char* env_copy(const char* name) {
  const char* v = getenv(name);
  if (v == nullptr || v[0] == '\0') return nullptr;
  return strdup(v);
}

// Opens the trace file the switch names (a failure says so once).
void env_open(Qel1DiagOutput* out, const char* name) {
  const char* v = getenv(name);
  if (v == nullptr || v[0] == '\0') return;
  Qel1DiagOutputOpenForSwitch(out, "[hd-scene]", v, name);
}

}  // namespace

void HdReadConfiguration() {
  if (s_config_read) return;
  s_config_read = true;
  s_scene_enabled = env_is_one("QEL1_HD_SCENE");
  s_pack_dir = env_copy("QEL1_HD_SCENE_PACK");
  s_preload_mode = env_is_one("QEL1_HD_SCENE_PRELOAD");
  s_exact_centers = env_is_one("QEL1_HD_EXACT_CENTERS");
  s_connected_world = env_is_one("QEL1_HD_CONNECTED_WORLD");
  s_export_dir = env_copy("QEL1_HD_SCENE_EXPORT");
  s_missing_dir = env_copy("QEL1_HD_MISSING_EXPORT");
  env_open(&s_trace_out, "QEL1_HD_SCENE_TRACE");
  env_open(&s_audit_out, "QEL1_HD_SCENE_AUDIT");
  env_open(&s_coverage_out, "QEL1_HD_COVERAGE_TRACE");
}

void HdCloseTraces() {
  Qel1DiagOutputClose(&s_trace_out);
  Qel1DiagOutputClose(&s_audit_out);
  Qel1DiagOutputClose(&s_coverage_out);
}

bool HdJoinPath(char* out, size_t capacity, const char* directory, const char* name) {
  if (out == nullptr || capacity == 0 || directory == nullptr || name == nullptr) return false;
  out[0] = '\0';
  // Only the name is checked; the directory is used as given.
  if (name[0] == '\0' || name[0] == '.' || strchr(name, '/') != nullptr) return false;
  const int n = snprintf(out, capacity, "%s/%s", directory, name);
  // snprintf returns the length it wanted to write, so a result equal to the capacity is already
  // cut short. "art" and "a.png" make 9 characters and need 10 bytes. The partial path is cleared
  // so that it cannot be used by mistake.
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void HdSceneResetForTests() {
  // The store goes before the pack because its materials may borrow HD art that pack entries own.
  HdFreeStore();
  HdFreePack();
  HdCloseTraces();
  free(s_export_dir);
  free(s_pack_dir);
  free(s_missing_dir);
  // Nulled so that a second reset frees nothing twice.
  s_export_dir = s_pack_dir = s_missing_dir = nullptr;
  // Clearing s_config_read makes the next HdReadConfiguration read the environment again.
  s_config_read = s_scene_enabled = s_preload_mode = s_exact_centers = s_connected_world = false;
  s_preload_attempted = s_hoard_scene = s_scene_active = s_frame_finished = false;
  s_fixed_plate = 0;
  s_entrance = s_camera_x = s_camera_y = 0;
  s_width = 256;
  s_bias = 0;
  s_brightness = 0;
  s_cave_offset_x = 0;
  s_origin_x = s_origin_y = 0;
  s_world_aligned = false;
  s_active_world = nullptr;
  s_active_color_map = nullptr;
  s_last_world = nullptr;
  s_call_count = s_scene_frames = 0;
  s_object_count = 0;
  s_center_alias_hits = s_silhouette_hits = 0;
  s_file_reads = 0;
  memset(s_atlas_names, 0, sizeof(s_atlas_names));
  for (HdBackgroundLayer& layer : backgrounds) {
    memset(&layer, 0, sizeof(layer));
  }
  memset(objects, 0, sizeof(objects));
  // Must return to 0 together with s_scene_frames. A leftover number could match a frame of the
  // next run, and the present call would then hand out the old picture.
  s_presented_frame = 0;
  HdResetCapture();
}

}  // namespace qel1hd
