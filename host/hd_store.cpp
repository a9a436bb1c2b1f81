// HD material store: native images keyed by SHA-256, kept in 4096 slots with
// least-recently-used eviction, given HD art from the pack (directly, through
// the centre or silhouette index, or without preloading from a raster file),
// and exported as PAM images for pack authors.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/hd_pack.h"
#include "host/hd_scene_model.h"
#include "runtime/file_output.h"

namespace qel1hd {

namespace {

// Binary search, so the index must be sorted by key in strcmp order. An entry whose pack index is
// out of range counts as not found.
const HdPackEntry* find_alias(const HdAliasEntry* index, uint32_t count, const char* key) {
  uint32_t lo = 0;
  uint32_t hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int c = strcmp(index[mid].key, key);
    if (c == 0) return index[mid].pack_index < s_pack_count ? &s_pack_entries[index[mid].pack_index] : nullptr;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

void write_json(const char* directory, const char* name, const char* text) {
  char path[4096];
  if (HdJoinPath(path, sizeof(path), directory, name)) HdWriteFile(path, text, strlen(text));
}

// The export that could not be written, with its reason; false.
bool tell_unwritten(const char* tag, const char* path, const char* why) {
  fprintf(stderr, "%s cannot write %s: %s\n", tag, path, why);
  return false;
}

void write_pam_named(const char* directory, const char* name, const uint32_t* pixels, int width, int height) {
  char path[4096];
  if (HdJoinPath(path, sizeof(path), directory, name)) WritePam(path, pixels, width, height);
}

// Borrowed HD pixels belong to the pack and are not freed here. The slot ends up all zero, so a
// second release does nothing and the key search skips it.
void release(HdMaterial* m) {
  free(m->native);
  free(m->reference);
  if (!m->borrowed) free(m->hd);
  memset(m, 0, sizeof(*m));
}

}  // namespace

// Pixels hold alpha in the top byte, then red, green, blue; PAM wants R, G, B, A. 0xFF102030 is
// written as 10 20 30 FF. A row buffer of 512 pixels keeps memory use fixed for any image size.
bool WritePam(const char* path, const uint32_t* pixels, int width, int height, const char* tag) {
  FileOutput out;
  char why[256];
  if (!FileOutputOpen(&out, path, why, sizeof(why))) return tell_unwritten(tag, path, why);
  FILE* f = out.file;
  bool ok = fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height) > 0;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t row[4 * 512];
  size_t done = 0;
  while (done < n && ok) {
    const size_t chunk = n - done < 512 ? n - done : 512;
    for (size_t i = 0; i < chunk; ++i) {
      const uint32_t p = pixels[done + i];
      row[4 * i] = static_cast<uint8_t>(p >> 16);
      row[4 * i + 1] = static_cast<uint8_t>(p >> 8);
      row[4 * i + 2] = static_cast<uint8_t>(p);
      row[4 * i + 3] = static_cast<uint8_t>(p >> 24);
    }
    ok = fwrite(row, 1, 4 * chunk, f) == 4 * chunk;
    done += chunk;
  }
  // The commit is told whether all writes succeeded. On failure tell_unwritten prints the reason
  // and supplies the false result.
  return FileOutputCommit(&out, ok, nullptr, why, sizeof(why)) || tell_unwritten(tag, path, why);
}

bool HdWriteFile(const char* path, const void* data, size_t length, const char* tag) {
  char why[256];
  return FileOutputWriteWhole(path, data, length, why, sizeof(why)) || tell_unwritten(tag, path, why);
}

const HdPackEntry* FindResidentMaterial(const char* key) {
  const int64_t at = HdFindPackIndex(key);
  return at >= 0 ? &s_pack_entries[at] : nullptr;
}

// native must hold 32x32 pixels, as the hash reads 4096 bytes. With an empty index the hashing is
// skipped.
const HdPackEntry* FindCenterAlias(const uint32_t* native) {
  if (s_center_count == 0) return nullptr;
  char key[kKeyChars + 1];
  HdKeyOf(native, 32 * 32 * 4, key);
  const HdPackEntry* e = find_alias(s_center_index, s_center_count, key);
  if (e != nullptr) ++s_center_alias_hits;
  return e;
}

// Matches by shape alone: only zero or non-zero pixels count, so a recoloured object still finds
// its art.
const HdPackEntry* FindObjectSilhouette(const uint32_t* native, int width, int height) {
  if (width < 1 || width > 128 || height < 1 || height > 128 || s_silhouette_count == 0) return nullptr;
  // The mask record: u16 width, u16 height, one bit per pixel (at most 2052 bytes).
  uint8_t record[4 + (128 * 128 + 7) / 8];
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t length = 4 + (pixels + 7) / 8;
  memset(record, 0, length);
  // The size is hashed with the mask, so equal bits in another width do not match. A 16x24 object
  // gives 4 + 48 = 52 bytes, and its pixel 10 is bit 2 of byte 5.
  record[0] = static_cast<uint8_t>(width);
  record[1] = static_cast<uint8_t>(width >> 8);
  record[2] = static_cast<uint8_t>(height);
  record[3] = static_cast<uint8_t>(height >> 8);
  for (size_t i = 0; i < pixels; ++i) {
    if (native[i] != 0) record[4 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  char key[kKeyChars + 1];
  HdKeyOf(record, length, key);
  const HdPackEntry* e = find_alias(s_silhouette_index, s_silhouette_count, key);
  if (e != nullptr) ++s_silhouette_hits;
  return e;
}

// Returns the slot for key_bytes, creating it from a copy of native if needed. The key may cover
// more than the image, such as its surroundings, so one image can occupy several slots. Null means
// a size clash, no free slot or no memory, each counted in s_cache_failures.
HdMaterial* GetMaterialKey(const uint32_t* native, int width, int height, const char* kind, const void* key_bytes,
                           size_t key_length) {
  char key[kKeyChars + 1];
  HdKeyOf(key_bytes, key_length, key);
  for (uint32_t i = 0; i < s_material_count; ++i) {
    HdMaterial& m = materials[i];
    if (m.native == nullptr || strcmp(m.key, key) != 0) continue;
    if (m.width != width || m.height != height) {
      ++s_cache_failures;
      return nullptr;
    }
    // Marking the slot in use protects it from eviction until BeginMaterialFrame clears the mark.
    m.in_use = 1;
    m.last_use = ++s_use_stamp;
    return &m;
  }

  HdMaterial* slot = nullptr;
  // Unused slots are filled first. After that the lowest use stamp among slots not in use is
  // evicted; if all are in use, the request fails rather than taking one that is still needed.
  if (s_material_count < static_cast<uint32_t>(kMaterialSlots)) {
    slot = &materials[s_material_count];
  } else {
    for (HdMaterial& m : materials) {
      if (m.in_use) continue;
      if (slot == nullptr || m.last_use < slot->last_use) slot = &m;
    }
    if (slot == nullptr) {
      ++s_cache_failures;
      return nullptr;
    }
  }
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // The copy is made before anything is evicted, so a failed allocation leaves the old material
  // and the count intact.
  uint32_t* copy = static_cast<uint32_t*>(malloc(bytes));
  if (copy == nullptr) {
    ++s_cache_failures;
    return nullptr;
  }
  memcpy(copy, native, bytes);
  // Tells a new slot from an evicted one, so that the count grows only for a new one and stops at
  // kMaterialSlots.
  if (slot == &materials[s_material_count] && s_material_count < static_cast<uint32_t>(kMaterialSlots)) {
    ++s_material_count;
  } else {
    ++s_evictions;
  }
  release(slot);
  HdMaterial& m = *slot;
  memcpy(m.key, key, sizeof(m.key));
  m.width = width;
  m.height = height;
  m.native = copy;
  m.in_use = 1;
  m.last_use = ++s_use_stamp;

  char name[96];
  char json[256];
  if (s_export_dir != nullptr) {
    snprintf(name, sizeof(name), "%s.pam", key);
    write_pam_named(s_export_dir, name, copy, width, height);
    snprintf(name, sizeof(name), "%s.json", key);
    snprintf(json, sizeof(json), "{\"key\":\"%s\",\"width\":%d,\"height\":%d,\"kind\":\"%s\"}\n", key, width, height,
             kind);
    write_json(s_export_dir, name, json);
  }

  if (s_preload_mode) {
    const HdPackEntry* e = FindResidentMaterial(key);
    // The exact key goes first; the centre index serves 32x32 backgrounds whose surroundings
    // differ, the silhouette index objects whose colours differ.
    if (e == nullptr && width == 32 && height == 32 && strcmp(kind, "background") == 0) e = FindCenterAlias(copy);
    if (e == nullptr && strcmp(kind, "object") == 0) e = FindObjectSilhouette(copy, width, height);
    // An alias can name art of another size, which would be read with the wrong row length, so the
    // size must match. The pixels stay the pack's property, hence borrowed.
    if (e != nullptr && e->width == width && e->height == height) {
      m.hd = e->hd;
      m.borrowed = 1;
      m.pack_index = static_cast<uint32_t>(e - s_pack_entries);
      if (e->base != nullptr) {
        // If this allocation fails, reference stays null and the HD art is still used.
        m.reference = static_cast<uint32_t*>(malloc(bytes));
        if (m.reference != nullptr) memcpy(m.reference, e->base, bytes);
      }
    }
  } else if (s_pack_dir != nullptr) {
    snprintf(name, sizeof(name), "%s.zthd", key);
    char path[4096];
    if (HdJoinPath(path, sizeof(path), s_pack_dir, name)) m.hd = ReadHdRaster(path, width, height, nullptr, nullptr);
  }

  // Reached only when a slot is filled, so a missing image is written once, and again only after
  // an eviction brings it back.
  if (m.hd == nullptr && s_missing_dir != nullptr) {
    snprintf(name, sizeof(name), "%s.pam", key);
    write_pam_named(s_missing_dir, name, copy, width, height);
    // 9216 bytes are 48 x 48 pixels of 4 bytes: the key then covers the block with its
    // surroundings, saved as a second image.
    if (strcmp(kind, "background") == 0 && key_length == 9216) {
      snprintf(name, sizeof(name), "%s-context.pam", key);
      write_pam_named(s_missing_dir, name, static_cast<const uint32_t*>(key_bytes), 48, 48);
    }
    snprintf(name, sizeof(name), "%s.json", key);
    snprintf(json, sizeof(json), "{\"key\":\"%s\",\"kind\":\"%s\",\"width\":%d,\"height\":%d}\n", key, kind, width,
             height);
    write_json(s_missing_dir, name, json);
  }
  return &m;
}

// Clears all marks, then marks again what the background layers still point at. Without the second
// pass a later eviction could reuse a slot behind a layer's pointer.
void BeginMaterialFrame() {
  for (uint32_t i = 0; i < s_material_count; ++i) materials[i].in_use = 0;
  for (HdBackgroundLayer& layer : backgrounds) {
    const int rows = layer.height / 32;
    const int cols = layer.width / 32;
    for (int by = 0; by < rows; ++by) {
      for (int bx = 0; bx < cols; ++bx) {
        // The block table has 16 entries per row whatever the layer's width: column 3 of row 2 is
        // entry 35.
        const int d = by * 16 + bx;
        for (HdMaterial* m : {layer.block_material[d], layer.block_alternate[d]}) {
          if (m == nullptr) continue;
          m->in_use = 1;
          m->last_use = ++s_use_stamp;
        }
      }
    }
  }
}

// Every pointer from layers and objects into the slots is cleared too, as the slots are empty
// afterwards and will be refilled with other materials.
void HdFreeStore() {
  for (uint32_t i = 0; i < s_material_count; ++i) release(&materials[i]);
  s_material_count = 0;
  s_use_stamp = 0;
  s_evictions = s_cache_failures = 0;
  for (HdBackgroundLayer& layer : backgrounds) {
    for (int d = 0; d < kBlocksPerLayer; ++d) {
      layer.block_material[d] = nullptr;
      layer.block_alternate[d] = nullptr;
    }
  }
  for (HdObject& o : objects) o.material = nullptr;
}

}  // namespace qel1hd
