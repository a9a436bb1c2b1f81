// The HD scene's GPU frame record, shared by the host side that fills it and
// the HD renderer's kernels that compose from it. Little-endian; i32/u32
// unless noted; offsets in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel1_hd_gpu {

constexpr size_t kWidth = 0;             // native frame width W (256..342)
constexpr size_t kObjectCount = 4;       // 0..128
constexpr size_t kFrameNumber = 8;       // low 32 bits of the prepared-frame count
constexpr size_t kArtPixelCount = 12;    // u32 pixels in the art area
constexpr size_t kLayerWidths = 16;      // i32[3]
constexpr size_t kLayerHeights = 28;     // i32[3]
constexpr size_t kBlockMaterial = 40;    // i32[3][256]: pack index of a borrowed material, else -1
constexpr size_t kBlockHas = 3112;       // i32[3][256]: 1 when the block has a material
constexpr size_t kBlockAlternate = 6184; // i32[3][256]: pack index of the alternate, else -1
constexpr size_t kBlockMask = 9256;      // i32[3][256]: 0x10000 + mask for world blocks, else 0
constexpr size_t kColorMap = 12328;      // u32[256]
constexpr size_t kLayerColor = 13352;    // u32[3][512 x 512]
constexpr size_t kLayerColorStride = 1048576;
constexpr size_t kLayerSource = 3159080;  // u16[3][512 x 512]
constexpr size_t kLayerSourceStride = 524288;
constexpr size_t kLineHofs = 4731944;     // u16[3][224]
constexpr size_t kLineVofs = 4733288;     // u16[3][224]
constexpr size_t kLineMain = 4734632;     // u32[224]
constexpr size_t kLineMath = 4735528;     // u32[224]
constexpr size_t kLineFixed = 4736424;    // u32[224]
constexpr size_t kLineBackdrop = 4737320; // u32[224]
constexpr size_t kHighBackdrop = 4738216; // u32[896]
constexpr size_t kPalette = 4741800;      // u32[224][256]
constexpr size_t kNative = 4971176;       // u32[W x 224]
constexpr size_t kObjects = 5277608;      // HdGpuObject[128]
constexpr size_t kBrightness = 5282728;   // 0..15
constexpr size_t kFixedBytes = 5282732;   // the art area follows

// One object record: ten i32.
struct HdGpuObject {
  int32_t x, y, width, height;
  int32_t rank;
  int32_t art_offset;        // pixel index of its native image in the art area
  int32_t material_index;    // pack index when the art is the pack's, else -1
  int32_t has_material;      // 1 or 0
  int32_t reference_offset;  // pixel index of its reference image, or -1
  int32_t low_palette;       // 1 or 0
};
static_assert(sizeof(HdGpuObject) == 40);

// One resident pack entry on the GPU: its art's pixel offset and HD size.
struct HdGpuMaterial {
  uint32_t art_offset;
  uint32_t hd_width;
  uint32_t hd_height;
  uint32_t zero;
};
static_assert(sizeof(HdGpuMaterial) == 16);

}  // namespace qel1_hd_gpu
