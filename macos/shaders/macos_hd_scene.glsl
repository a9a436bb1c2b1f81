// The HD renderer's shader library "macos_hd_scene" for OpenGL 3.3 core or
// OpenGL ES 3.0. The program loads this file at run time and compiles it once
// per pass: it puts the version line, the record layout of the GPU frame
// record (the QEL1_HD_* offsets, made from the same constants the processor
// side fills the record with) and a stage define in front and a main()
// calling the stage's function behind.
//
// Three passes, each a full-viewport triangle strip:
//   hd_oracle   into the mask (R8UI, W x 224): 1 where the native rebuild of a
//               pixel differs in RGB from the native frame in the record;
//   hd_compose  into the picture (RGBA8, 4 W x 896): the native pixel where
//               the mask is set, else the HD sub-pixel;
//   hd_polish   from the picture into the polished picture: edge cleanup and
//               grounded finish on the art's pixels.
// The rules are those of the processor's compositor, in integer arithmetic,
// so hd_compose's picture equals the processor's fourfold frame exactly.
//
// Data: the record as 32-bit words in an R32UI texture qel1_record_width
// words wide; the resident art likewise (qel1_art_width wide); the material
// table (four words per pack entry: art offset, HD width, HD height, 0) in
// qel1_materials. Texture row 0 is the picture's top row.

#ifdef QEL1_VERTEX_STAGE

void qel1_vertex() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}

#else

#ifdef GL_ES
precision highp usampler2D;
precision highp sampler2D;
#endif

uniform usampler2D qel1_record;
uniform usampler2D qel1_art;
uniform usampler2D qel1_materials;
uniform usampler2D qel1_mask;
uniform sampler2D qel1_picture;
uniform int qel1_record_width;
uniform int qel1_art_width;
uniform int qel1_material_count;
uniform int qel1_art_words;
uniform float qel1_polish;
uniform float qel1_finish;

uint word_at(usampler2D t, int width, int index) {
  return texelFetch(t, ivec2(index % width, index / width), 0).r;
}

uint rec(int byte_offset) { return word_at(qel1_record, qel1_record_width, byte_offset >> 2); }
int rec_i(int byte_offset) { return int(rec(byte_offset)); }
uint rec16(int byte_offset) {
  uint w = rec(byte_offset & ~3);
  return (byte_offset & 2) != 0 ? (w >> 16u) : (w & 0xFFFFu);
}

uint alpha_of(uint c) { return c >> 24u; }
uint channel(uint c, uint shift) { return (c >> shift) & 0xFFu; }
int clamp255(int v) { return clamp(v, 0, 255); }
int half_toward_zero(int v) { return v >= 0 ? v / 2 : -((-v) / 2); }

uint over_colour(uint top, uint bottom) {
  uint A = alpha_of(top);
  uint e = 255u * A;
  uint f = (255u - A) * alpha_of(bottom);
  uint g = e + f;
  uint outc = ((g + 127u) / 255u) << 24u;
  for (uint s = 0u; s <= 16u; s += 8u) {
    outc |= ((e * channel(top, s) + f * channel(bottom, s) + g / 2u) / g) << s;
  }
  return outc;
}

uint put_on(uint s, uint u) {
  uint a = alpha_of(s);
  if (a == 255u) return s;
  if (a == 0u) return u;
  return alpha_of(u) != 0u ? over_colour(s, u) : s;
}

uint corrected(uint c, uint plus, uint minus) {
  uint outc = c & 0xFF000000u;
  for (uint s = 0u; s <= 16u; s += 8u) {
    int v = int(channel(c, s)) + int(channel(plus, s)) - int(channel(minus, s));
    outc |= uint(clamp255(v)) << s;
  }
  return outc;
}

uint shade(uint a, uint b, int code, int row) {
  uint math = rec(QEL1_HD_LINE_MATH + 4 * row);
  if (code > 5 || ((math >> uint(code)) & 1u) == 0u) return a;
  uint fixedc = rec(QEL1_HD_LINE_FIXED + 4 * row);
  uint outc = a & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    uint s = uint(16 - 8 * c);
    int bc = int(channel(b, s));
    int delta = int(channel(a, s)) - bc;
    int f5 = int((fixedc >> uint(5 * c)) & 31u);
    int r5 = (math & 0x80u) != 0u ? (bc >> 3) - f5 : (bc >> 3) + f5;
    r5 = max(r5, 0);
    int value;
    if ((math & 0x40u) != 0u) {
      int h = r5 >> 1;
      value = (h << 3) + (h >> 2) + half_toward_zero(delta);
    } else {
      int m = min(r5, 31);
      value = (m << 3) + (m >> 2) + delta;
    }
    outc |= uint(clamp255(value)) << s;
  }
  return outc;
}

// The art pixel of pack material `index` at native (cu, cv) and sub-pixel
// (sx, sy); false when the index names no material.
bool material_art(int index, int cu, int cv, int sx, int sy, out uint colour) {
  colour = 0u;
  if (index < 0 || index >= qel1_material_count) return false;
  uint offset = word_at(qel1_materials, 4096, 4 * index);
  int hd_width = int(word_at(qel1_materials, 4096, 4 * index + 1));
  int hd_height = int(word_at(qel1_materials, 4096, 4 * index + 2));
  if (cu >= hd_width / 4 || cv >= hd_height / 4) return true;
  int at = int(offset) + (4 * cv + sy) * hd_width + 4 * cu + sx;
  colour = at < qel1_art_words ? word_at(qel1_art, qel1_art_width, at) : 0u;
  return true;
}

uint object_art(int pixel_index) {
  int count = int(rec(QEL1_HD_ART_PIXEL_COUNT));
  return (pixel_index >= 0 && pixel_index < count) ? rec(QEL1_HD_FIXED_BYTES + 4 * pixel_index) : 0u;
}

uint record_pixel(int x, int row, int sx, int sy, bool hd) {
  int W = rec_i(QEL1_HD_WIDTH);
  int n = x - (W - 256) / 2;
  uint sc[4];
  uint sn[4];
  int sr[4];
  int so[4];
  int count = 0;
  uint mainl = rec(QEL1_HD_LINE_MAIN + 4 * row);
  for (int L = 0; L < 3; ++L) {
    if (((mainl >> uint(L)) & 1u) == 0u) continue;
    int w = rec_i(QEL1_HD_LAYER_WIDTHS + 4 * L);
    int h = rec_i(QEL1_HD_LAYER_HEIGHTS + 4 * L);
    if ((w != 256 && w != 512) || (h != 256 && h != 512)) continue;
    int u = (int(rec16(QEL1_HD_LINE_HOFS + 2 * (L * 224 + row))) + n) & (w - 1);
    int v = (int(rec16(QEL1_HD_LINE_VOFS + 2 * (L * 224 + row))) + row + 1) & (h - 1);
    int b = (v >> 5) * 16 + (u >> 5);
    int i = u + w * v;
    int block = 4 * (L * 256 + b);
    uint wcolour = rec(QEL1_HD_LAYER_COLOR + L * QEL1_HD_LAYER_COLOR_STRIDE + 4 * i);
    uint source = rec16(QEL1_HD_LAYER_SOURCE + L * QEL1_HD_LAYER_SOURCE_STRIDE + 2 * i);
    int mask_word = rec_i(QEL1_HD_BLOCK_MASK + block);
    bool world = (mask_word & 0x10000) != 0;
    int index = rec_i(QEL1_HD_BLOCK_MATERIAL + block);
    if (world && ((mask_word >> (((v & 31) >> 3) * 4 + ((u & 31) >> 3))) & 1) == 0) {
      index = rec_i(QEL1_HD_BLOCK_ALTERNATE + block);
    }
    uint colour = 0u;
    bool hd_sample = hd && material_art(index, u & 31, v & 31, sx, sy, colour);
    if (!hd_sample) colour = rec_i(QEL1_HD_BLOCK_HAS + block) != 0 ? wcolour : 0u;
    uint M = 0u;
    if (wcolour != 0u) {
      int k = int(source & 0xFFu);
      uint refc = (hd_sample && world) ? rec(QEL1_HD_COLOR_MAP + 4 * k) : wcolour;
      M = rec(QEL1_HD_PALETTE + 4 * (row * 256 + k));
      colour = corrected(colour, M, refc);
    }
    if (alpha_of(colour) != 0u) {
      sc[count] = colour;
      sn[count] = M;
      sr[count] = int(source >> 12u);
      so[count] = L;
      ++count;
    }
  }

  uint Bc = 0u;
  uint Bn = 0u;
  int Br = 0;
  int Bo = 4;
  int objects = clamp(rec_i(QEL1_HD_OBJECT_COUNT), 0, 128);
  for (int k = objects - 1; k >= 0; --k) {
    int o = QEL1_HD_OBJECTS + 40 * k;
    int ox = rec_i(o);
    int oy = rec_i(o + 4);
    int ow = rec_i(o + 8);
    int oh = rec_i(o + 12);
    int dx = x - ox;
    int dy = row - oy;
    if (dx < 0 || dy < 0 || dx >= ow || dy >= oh || rec_i(o + 28) == 0) continue;
    int art_offset = rec_i(o + 20);
    uint nat = art_offset >= 0 ? object_art(art_offset + dy * ow + dx) : 0u;
    uint a = nat;
    if (hd) {
      uint art;
      if (material_art(rec_i(o + 24), dx, dy, sx, sy, art)) a = art;
    }
    int reference = rec_i(o + 32);
    if (hd && nat != 0u && reference >= 0) a = corrected(a, nat, object_art(reference + dy * ow + dx));
    if (alpha_of(a) == 0u) continue;
    if (alpha_of(a) != 255u && alpha_of(Bc) != 0u) a = over_colour(a, Bc);
    Bc = a;
    Bn = nat;
    Br = rec_i(o + 16);
    Bo = rec_i(o + 36) != 0 ? 6 : 4;
  }
  if (alpha_of(Bc) != 0u) {
    sc[count] = Bc;
    sn[count] = Bn;
    sr[count] = Br;
    so[count] = Bo;
    ++count;
  }
  for (int i = 1; i < 4; ++i) {
    if (i >= count) break;
    for (int j = i; j > 0 && sr[j - 1] > sr[j]; --j) {
      uint tc = sc[j]; sc[j] = sc[j - 1]; sc[j - 1] = tc;
      uint tn = sn[j]; sn[j] = sn[j - 1]; sn[j - 1] = tn;
      int tr = sr[j]; sr[j] = sr[j - 1]; sr[j - 1] = tr;
      int to = so[j]; so[j] = so[j - 1]; so[j - 1] = to;
    }
  }
  uint U = hd ? rec(QEL1_HD_HIGH_BACKDROP + 4 * (4 * row + sy)) : rec(QEL1_HD_LINE_BACKDROP + 4 * row);
  for (int i = 0; i < 4; ++i) {
    if (i >= count) break;
    U = put_on(shade(sc[i], sn[i], so[i], row), U);
  }
  uint brightness = rec(QEL1_HD_BRIGHTNESS);
  if (brightness <= 14u) {
    uint outc = U & 0xFF000000u;
    for (uint s = 0u; s <= 16u; s += 8u) outc |= (channel(U, s) * brightness / 15u) << s;
    U = outc;
  }
  return U;
}

vec4 unpack_colour(uint c) {
  return vec4(float(channel(c, 16u)), float(channel(c, 8u)), float(channel(c, 0u)), float(alpha_of(c))) / 255.0;
}

uint native_at(int x, int y) {
  int W = rec_i(QEL1_HD_WIDTH);
  return rec(QEL1_HD_NATIVE + 4 * (y * W + x));
}

uvec4 hd_oracle() {
  int x = int(gl_FragCoord.x);
  int y = int(gl_FragCoord.y);
  uint differs = ((record_pixel(x, y, 0, 0, false) ^ native_at(x, y)) & 0xFFFFFFu) != 0u ? 1u : 0u;
  return uvec4(differs, 0u, 0u, 1u);
}

vec4 hd_compose() {
  int X = int(gl_FragCoord.x);
  int Y = int(gl_FragCoord.y);
  int x = X / 4;
  int y = Y / 4;
  if (texelFetch(qel1_mask, ivec2(x, y), 0).r != 0u) return unpack_colour(native_at(x, y));
  return unpack_colour(record_pixel(x, y, X & 3, Y & 3, true));
}

// The presenter's finish grain (a fixed integer hash of the pixel).
float finish_grain(int x, int y) {
  uint h = uint(x) * 374761393u + uint(y) * 668265263u;
  h = (h ^ (h >> 13u)) * 1274126177u;
  h ^= h >> 16u;
  return float(h & 0xFFFFFFu) / 16777216.0;
}

vec4 hd_polish() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 size = textureSize(qel1_picture, 0);
  vec4 centre = texelFetch(qel1_picture, p, 0);
  if (texelFetch(qel1_mask, p / 4, 0).r != 0u) return centre;
  vec3 sum = vec3(0.0);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) sum += texelFetch(qel1_picture, clamp(p + ivec2(dx, dy), ivec2(0), size - 1), 0).rgb;
  }
  float k = 3.0 * clamp(qel1_finish, 0.0, 1.0);
  vec3 v = centre.rgb + (sum / 9.0 - centre.rgb) * clamp(qel1_polish, 0.0, 1.0);
  v = clamp(v + 0.2 * k * (v * v * (3.0 - 2.0 * v) - v) + 0.015 * k * (finish_grain(p.x, p.y) - 0.5), 0.0, 1.0);
  return vec4(v, centre.a);
}

#endif
