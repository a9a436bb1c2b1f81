// The presenter's shader library "macos_graphics" for OpenGL 3.3 core or
// OpenGL ES 3.0: one full-viewport vertex function and the eight fragment
// functions of the graphics passes (flat, reconstruct, lines, beam, down,
// blur, compose, finish). The program loads this file at run time and
// compiles it once per pipeline: it puts the version line (with the ES
// precision statements) and a stage define in front and a main() calling the
// stage's function behind.
//
// The maths follows the software GPU's row shaders (macos/graphics_passes.*)
// step by step, in the same order of operations, so that both produce the
// same pictures to within one step of 8-bit rounding. Textures are read with
// texelFetch and filtered here (bilinear by hand), never by the sampler.
//
// Pixel addressing: the target's pixel (x, y) has its centre at
// (x + 0.5, y + 0.5), y counting from the top. Render targets of the chain
// keep row 0 at the top; the window's framebuffer has row 0 at the bottom,
// which qel1_flip tells.

#ifdef QEL1_VERTEX_STAGE

// A four-vertex triangle strip covering the viewport, from the vertex index.
void qel1_vertex() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}

#else

// The 27-word pass parameter block.
uniform float qel1_params[27];
// The viewport: origin x, origin y (from the top), width, height.
uniform vec4 qel1_viewport;
// The target's size, and 1 when its row 0 is the bottom row.
uniform ivec2 qel1_target;
uniform int qel1_flip;
// Textures 0 to 2, whether each is bound and whether it holds float colour.
uniform sampler2D qel1_texture0;
uniform sampler2D qel1_texture1;
uniform sampler2D qel1_texture2;
uniform ivec3 qel1_bound;
uniform ivec3 qel1_float;
// The blur's nine normalised Gaussian weights (sigma 2 texels).
uniform float qel1_blur_weights[9];

const int kPassSourceWidth = 0;
const int kPassSourceHeight = 1;
const int kPassOutputWidth = 2;
const int kPassOutputHeight = 3;
const int kPassMode = 4;
const int kPassStrength = 5;
const int kPassSoftness = 6;
const int kPassShading = 7;
const int kPassBeamSharpness = 8;
const int kPassBeamMinWidth = 9;
const int kPassBeamMaxWidth = 10;
const int kPassScanlineVisibility = 11;
const int kPassBlurX = 12;
const int kPassBlurY = 13;
const int kPassGlow = 14;
const int kPassHalation = 15;
const int kPassCurvatureX = 16;
const int kPassCurvatureY = 17;
const int kPassCornerX = 18;
const int kPassCornerY = 19;
const int kPassMaskFamily = 20;
const int kPassMaskPitch = 21;
const int kPassMaskAmount = 22;
const int kPassMaskGain = 23;
const int kPassBeamConstant = 24;
const int kPassOriginX = 25;
const int kPassOriginY = 26;

const vec4 kBlack = vec4(0.0, 0.0, 0.0, 1.0);

// The pixel this fragment shades, in top-down target coordinates.
ivec2 qel1_pixel() {
  int x = int(gl_FragCoord.x);
  int row = int(gl_FragCoord.y);
  return ivec2(x, qel1_flip != 0 ? qel1_target.y - 1 - row : row);
}

float coord_u(int x) { return (float(x) + 0.5 - qel1_viewport.x) / qel1_viewport.z; }
float coord_v(int y) { return (float(y) + 0.5 - qel1_viewport.y) / qel1_viewport.w; }

// a + (b - a) t, the interpolation the software GPU's passes use.
vec3 lerp(vec3 a, vec3 b, float t) { return a + (b - a) * t; }

// Rounds halves away from zero.
int round_int(float v) { return v < 0.0 ? -int(floor(-v + 0.5)) : int(floor(v + 0.5)); }

// Texel (x, y) clamped to the edges.
vec3 at0(int x, int y) {
  ivec2 size = textureSize(qel1_texture0, 0);
  return texelFetch(qel1_texture0, clamp(ivec2(x, y), ivec2(0), size - 1), 0).rgb;
}
vec4 at0_4(int x, int y) {
  ivec2 size = textureSize(qel1_texture0, 0);
  return texelFetch(qel1_texture0, clamp(ivec2(x, y), ivec2(0), size - 1), 0);
}

// The 8-bit RGB value of a texel, for colour equality.
uvec3 key0(int x, int y) { return uvec3(floor(clamp(at0(x, y), 0.0, 1.0) * 255.0 + 0.5)); }

// Bilinear sample of texture 0 at normalised (u, v), as the software GPU's
// soft_gpu_sample_linear does it.
vec3 sample_linear0(float u, float v) {
  ivec2 size = textureSize(qel1_texture0, 0);
  float px = u * float(size.x) - 0.5;
  float py = v * float(size.y) - 0.5;
  float fx0 = floor(px);
  float fy0 = floor(py);
  int x0 = int(fx0);
  int y0 = int(fy0);
  float fx = px - fx0;
  float fy = py - fy0;
  vec3 a = at0(x0, y0);
  vec3 b = at0(x0 + 1, y0);
  vec3 c = at0(x0, y0 + 1);
  vec3 d = at0(x0 + 1, y0 + 1);
  vec3 top = a + (b - a) * fx;
  vec3 bottom = c + (d - c) * fx;
  return top + (bottom - top) * fy;
}

// Bilinear sample at a texel-space position (texel centres at i + 0.5), as
// the reconstruct pass's Source::linear does it.
vec3 linear_texels0(float tx, float ty) {
  float px = tx - 0.5;
  float py = ty - 0.5;
  float fx0 = floor(px);
  float fy0 = floor(py);
  int x0 = int(fx0);
  int y0 = int(fy0);
  float fx = px - fx0;
  float fy = py - fy0;
  vec3 top = lerp(at0(x0, y0), at0(x0 + 1, y0), fx);
  vec3 bottom = lerp(at0(x0, y0 + 1), at0(x0 + 1, y0 + 1), fx);
  return top + (bottom - top) * fy;
}

// ---------------------------------------------------------------------------
// qel1_flat

float sharp_coordinate(float coord, int size, float k) {
  float t = coord * float(size);
  float cell = floor(t);
  float d = t - cell - 0.5;
  float region = 0.5 - 0.5 / k;
  float f = (d - clamp(d, -region, region)) * k + 0.5;
  return (cell + f) / float(size);
}

vec4 qel1_flat(ivec2 p) {
  if (qel1_bound.x == 0) return kBlack;
  ivec2 size = textureSize(qel1_texture0, 0);
  int mode = round_int(qel1_params[kPassMode]);
  float u = coord_u(p.x);
  float v = coord_v(p.y);
  if (mode == 1) return vec4(sample_linear0(u, v), 1.0);
  if (mode == 3) {
    float kx = max(floor(qel1_params[kPassOutputWidth] / float(size.x)), 1.0);
    float ky = max(floor(qel1_params[kPassOutputHeight] / float(size.y)), 1.0);
    return vec4(sample_linear0(sharp_coordinate(u, size.x, kx), sharp_coordinate(v, size.y, ky)), 1.0);
  }
  int sy = clamp(int(floor(v * float(size.y))), 0, size.y - 1);
  return vec4(at0(int(floor(u * float(size.x))), sy), 1.0);
}

// ---------------------------------------------------------------------------
// qel1_reconstruct

float luma(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Signed distance (positive inside the cut) from the line b = h - a / k.
float cut_distance(int k, float along, float across) {
  float kf = float(k);
  float h = k >= 3 ? 1.0 / 3.0 : 0.5;
  return (h - along / kf - across) / sqrt(1.0 + 1.0 / (kf * kf));
}

float edge_offset(float d, float e) {
  float region = 0.5 - e;
  return (d - clamp(d, -region, region)) * 0.5 / e;
}

vec4 qel1_reconstruct(ivec2 p) {
  if (qel1_bound.x == 0) return kBlack;
  ivec2 size = textureSize(qel1_texture0, 0);
  int level = clamp(round_int(qel1_params[kPassMode]), 0, 4);
  float strength = clamp(qel1_params[kPassStrength], 0.0, 1.0);
  float softness = clamp(qel1_params[kPassSoftness], 0.0, 1.0);
  float shading = clamp(qel1_params[kPassShading], 0.0, 1.0);
  float out_w = qel1_params[kPassOutputWidth] > 0.0 ? qel1_params[kPassOutputWidth] : qel1_viewport.z;
  float out_h = qel1_params[kPassOutputHeight] > 0.0 ? qel1_params[kPassOutputHeight] : qel1_viewport.w;
  float ex = min(0.5, 0.5 * float(size.x) / out_w + 0.25 * softness);
  float ey = min(0.5, 0.5 * float(size.y) / out_h + 0.25 * softness);
  float ramp = ex + ey;

  float ty = coord_v(p.y) * float(size.y);
  int cy = clamp(int(floor(ty)), 0, size.y - 1);
  float fy = ty - floor(ty);
  float oy = edge_offset(fy - 0.5, ey);
  float tx = coord_u(p.x) * float(size.x);
  int cx = clamp(int(floor(tx)), 0, size.x - 1);
  float fx = tx - floor(tx);

  // The cell's analysis.
  uvec3 C = key0(cx, cy);
  vec3 centre = at0(cx, cy);
  vec3 colour = linear_texels0(float(cx) + 0.5 + edge_offset(fx - 0.5, ex), float(cy) + 0.5 + oy);
  if (level >= 1) {
    uvec3 left = key0(cx - 1, cy);
    if (left == key0(cx + 1, cy) && left != C && (key0(cx - 2, cy) == C || key0(cx + 2, cy) == C)) {
      colour = lerp(colour, (centre + at0(cx - 1, cy)) * 0.5, strength);
    }
  }
  if (level >= 2) {
    int max_k = level - 1;
    for (int corner = 0; corner < 4; ++corner) {
      int sx = (corner & 1) != 0 ? 1 : -1;
      int sy = (corner & 2) != 0 ? 1 : -1;
      uvec3 A = key0(cx + sx, cy);
      uvec3 B = key0(cx, cy + sy);
      uvec3 D = key0(cx + sx, cy + sy);
      if (A != B || A == C || D != A) continue;
      if (key0(cx - sx, cy + sy) != C && key0(cx + sx, cy - sy) != C) continue;
      int kh = 1;
      if (max_k >= 2 && key0(cx - sx, cy + sy) == B && key0(cx - sx, cy) == C) {
        kh = 2;
        if (max_k >= 3 && key0(cx - 2 * sx, cy + sy) == B && key0(cx - 2 * sx, cy) == C) kh = 3;
      }
      int kv = 1;
      if (max_k >= 2 && key0(cx + sx, cy - sy) == A && key0(cx, cy - sy) == C) {
        kv = 2;
        if (max_k >= 3 && key0(cx + sx, cy - 2 * sy) == A && key0(cx, cy - 2 * sy) == C) kv = 3;
      }
      float a = sx < 0 ? fx : 1.0 - fx;
      float b = sy < 0 ? fy : 1.0 - fy;
      float d = max(cut_distance(kh, a, b), cut_distance(kv, b, a));
      float alpha = clamp(d / ramp + 0.5, 0.0, 1.0);
      colour = lerp(colour, at0(cx + sx, cy), alpha * strength);
    }
  }
  if (shading > 0.0) {
    float y = luma(centre);
    float contrast = 0.0;
    contrast = max(contrast, abs(luma(at0(cx - 1, cy)) - y));
    contrast = max(contrast, abs(luma(at0(cx + 1, cy)) - y));
    contrast = max(contrast, abs(luma(at0(cx, cy - 1)) - y));
    contrast = max(contrast, abs(luma(at0(cx, cy + 1)) - y));
    float flat_weight = clamp(1.0 - 8.0 * contrast, 0.0, 1.0);
    if (flat_weight > 0.0) colour = lerp(colour, linear_texels0(tx, ty), shading * flat_weight);
  }
  return vec4(colour, 1.0);
}

// ---------------------------------------------------------------------------
// qel1_lines

vec4 qel1_lines(ivec2 p) {
  if (qel1_bound.x == 0) return kBlack;
  ivec2 size = textureSize(qel1_texture0, 0);
  int sy = clamp(int(floor(coord_v(p.y) * float(size.y))), 0, size.y - 1);
  float h = max(qel1_params[kPassBeamSharpness], 0.5 * float(size.x) / qel1_viewport.z);
  float pos = coord_u(p.x) * float(size.x);
  float cell = floor(pos);
  float d = pos - cell - 0.5;
  int i = int(cell);
  float w = clamp((abs(d) - (0.5 - h)) / (2.0 * h), 0.0, 0.5);
  vec3 centre = at0(i, sy);
  vec3 other = at0(d < 0.0 ? i - 1 : i + 1, sy);
  centre *= centre;
  other *= other;
  return vec4(lerp(centre, other, w), 1.0);
}

// ---------------------------------------------------------------------------
// qel1_beam

// e^x for x <= 0: 2^t split into its integer part (the exponent) and a
// fraction in (-1, 0], whose power comes from a degree-7 series.
float exp_nonpositive(float x) {
  x = x < -87.0 ? -87.0 : x;
  float t = x * 1.44269504;
  int i = int(t);
  float f = t - float(i);
  float q = 1.5252734e-5;
  q = q * f + 1.5403530e-4;
  q = q * f + 1.3333558e-3;
  q = q * f + 9.6181291e-3;
  q = q * f + 5.5504109e-2;
  q = q * f + 2.4022651e-1;
  q = q * f + 6.9314718e-1;
  q = q * f + 1.0;
  return q * intBitsToFloat((i + 127) << 23);
}

vec4 qel1_beam(ivec2 p) {
  if (qel1_bound.x == 0 || qel1_float.x == 0) return kBlack;
  ivec2 size = textureSize(qel1_texture0, 0);
  float minimum = qel1_params[kPassBeamMinWidth];
  float spread = qel1_params[kPassBeamMaxWidth] - minimum;
  float visibility = qel1_params[kPassScanlineVisibility];
  int rows = size.y;
  float pos = coord_v(p.y) * float(rows);
  int base = int(floor(pos - 0.5));
  int sx = clamp(int(floor(coord_u(p.x) * float(size.x))), 0, size.x - 1);
  vec3 plain = texelFetch(qel1_texture0, ivec2(sx, clamp(int(floor(pos)), 0, rows - 1)), 0).rgb;
  vec3 sum = vec3(0.0);
  if (visibility != 0.0) {
    // Rows base - 1 .. base + 2; rows outside the picture add nothing.
    for (int k = -1; k <= 2; ++k) {
      int r = base + k;
      float d = pos - (float(r) + 0.5);
      float half_dd = -0.5 * (d * d);
      vec3 v = clamp(texelFetch(qel1_texture0, ivec2(sx, clamp(r, 0, rows - 1)), 0).rgb, 0.0, 1.0);
      vec3 width = minimum + spread * sqrt(v);
      vec3 inverse = 1.0 / width;
      vec3 arg = half_dd * inverse * inverse;
      vec3 term = v * vec3(exp_nonpositive(arg.r), exp_nonpositive(arg.g), exp_nonpositive(arg.b)) * inverse;
      bool inside = r >= 0 && r < rows;
      sum += mix(vec3(0.0), term, bvec3(inside && width.r > 0.0, inside && width.g > 0.0, inside && width.b > 0.0));
    }
  }
  const float norm = 1.0 / 2.5066283;
  return vec4(plain + (sum * norm - plain) * visibility, 1.0);
}

// ---------------------------------------------------------------------------
// qel1_down

vec4 qel1_down(ivec2 p) {
  if (qel1_bound.x == 0 || qel1_float.x == 0) return kBlack;
  ivec2 size = textureSize(qel1_texture0, 0);
  float ya = (float(p.y) - qel1_viewport.y) / qel1_viewport.w * float(size.y);
  float yb = (float(p.y + 1) - qel1_viewport.y) / qel1_viewport.w * float(size.y);
  float xa = (float(p.x) - qel1_viewport.x) / qel1_viewport.z * float(size.x);
  float xb = (float(p.x + 1) - qel1_viewport.x) / qel1_viewport.z * float(size.x);
  float span_y = yb - ya;
  float span_x = xb - xa;
  int fy = int(floor(ya));
  int fx = int(floor(xa));
  vec3 sum = vec3(0.0);
  for (int j = 0; j < 64; ++j) {
    int iy = fy + j;
    if (iy >= size.y || float(iy) >= yb) break;
    float wy = span_y > 0.0 ? (min(yb, float(iy + 1)) - max(ya, float(iy))) / span_y : 1.0;
    vec3 line = vec3(0.0);
    for (int i = 0; i < 64; ++i) {
      int ix = fx + i;
      if (ix >= size.x || float(ix) >= xb) break;
      float wx = span_x > 0.0 ? (min(xb, float(ix + 1)) - max(xa, float(ix))) / span_x : 1.0;
      line = line + at0(ix, iy) * wx;
    }
    sum = sum + line * wy;
  }
  return vec4(sum, 1.0);
}

// ---------------------------------------------------------------------------
// qel1_blur

vec4 qel1_blur(ivec2 p) {
  if (qel1_bound.x == 0) return kBlack;
  ivec2 size = textureSize(qel1_texture0, 0);
  int dx = round_int(qel1_params[kPassBlurX]);
  int dy = round_int(qel1_params[kPassBlurY]);
  int sx = int(floor(coord_u(p.x) * float(size.x)));
  int sy = int(floor(coord_v(p.y) * float(size.y)));
  vec3 sum = vec3(0.0);
  for (int i = -4; i <= 4; ++i) sum = sum + at0(sx + i * dx, sy + i * dy) * qel1_blur_weights[i + 4];
  return vec4(sum, 1.0);
}

// ---------------------------------------------------------------------------
// qel1_compose

// Bilinear sample of a float texture at normalised (u, v), all four
// channels: the sampler's own linear filter (float textures are made with
// it), which weighs the texels the software GPU's sample4 weighs, clamped at
// the edges alike.
vec4 sample4(sampler2D t, float u, float v) { return texture(t, vec2(u, v)); }

// Qel1CrtSoftKnee for the channels above the knee.
vec3 soft_knee(vec3 value, float knee) {
  bvec3 over = greaterThan(value, vec3(knee));
  if (!any(over)) return value;
  vec3 kneed = knee >= 1.0 ? min(value, 1.0) : knee + (1.0 - knee) * tanh((value - knee) / (1.0 - knee));
  return mix(value, kneed, over);
}

// a / b for a >= 0, b >= 1, without an integer division (which processors
// with vector units but no vector divider do one lane at a time).
int divide(int a, int b) {
  int q = int(float(a) / float(b));
  int r = a - q * b;
  if (r < 0) q -= 1;
  if (r >= b) q += 1;
  return q;
}

vec4 qel1_compose(ivec2 p) {
  if (qel1_bound.x == 0 || qel1_float.x == 0) return kBlack;
  float glow_weight = qel1_params[kPassGlow];
  float halo_weight = qel1_params[kPassHalation];
  bool use_glow = qel1_bound.y != 0 && qel1_float.y != 0 && glow_weight != 0.0;
  bool use_halo = qel1_bound.z != 0 && qel1_float.z != 0 && halo_weight != 0.0;
  int family = round_int(qel1_params[kPassMaskFamily]);
  int pitch = round_int(qel1_params[kPassMaskPitch]);
  float amount = qel1_params[kPassMaskAmount];
  float gain = qel1_params[kPassMaskGain];
  float knee = qel1_params[kPassBeamConstant];
  int origin_x = round_int(qel1_params[kPassOriginX]);
  int origin_y = round_int(qel1_params[kPassOriginY]);
  float out_w = qel1_params[kPassOutputWidth] > 0.0 ? qel1_params[kPassOutputWidth] : qel1_viewport.z;
  float out_h = qel1_params[kPassOutputHeight] > 0.0 ? qel1_params[kPassOutputHeight] : qel1_viewport.w;
  float rx = qel1_params[kPassCornerX] * out_w;
  float ry = qel1_params[kPassCornerY] * out_h;
  bool corners = rx > 0.0 && ry > 0.0;
  bool masked = family >= 1 && pitch >= 1 && amount > 0.0;

  vec4 m = vec4(1.0);
  if (masked) {
    int px = p.x + origin_x;
    int py = p.y + origin_y;
    int column = divide(px, pitch);
    int phase = px - column * pitch;
    int lit = divide(phase * 3, pitch);
    float dim = 1.0 - amount;
    m.r = lit == 0 ? 1.0 : dim;
    m.g = lit == 1 ? 1.0 : dim;
    m.b = lit == 2 ? 1.0 : dim;
    if (family == 2 && ((py + ((column & 1) != 0 ? 2 : 0)) & 3) == 3) m *= 1.0 - 2.0 * amount / 3.0;
  }
  float cx = 2.0 * coord_u(p.x) - 1.0;
  float cy = 2.0 * coord_v(p.y) - 1.0;
  float r2 = cx * cx + cy * cy;
  float u2 = (cx * (1.0 + qel1_params[kPassCurvatureX] * r2) + 1.0) * 0.5;
  float v2 = (cy * (1.0 + qel1_params[kPassCurvatureY] * r2) + 1.0) * 0.5;
  if (u2 < 0.0 || u2 > 1.0 || v2 < 0.0 || v2 > 1.0) return kBlack;
  vec4 light = sample4(qel1_texture0, u2, v2) * m * gain;
  if (use_glow) light += sample4(qel1_texture1, u2, v2) * glow_weight;
  if (use_halo) light += sample4(qel1_texture2, u2, v2) * halo_weight;
  float coverage = 1.0;
  if (corners) {
    float qx = u2 * out_w;
    float qy = v2 * out_h;
    float ex = (qx - clamp(qx, rx, out_w - rx)) / rx;
    float ey = (qy - clamp(qy, ry, out_h - ry)) / ry;
    if (ex != 0.0 || ey != 0.0) coverage = clamp((1.0 - sqrt(ex * ex + ey * ey)) * min(rx, ry) + 0.5, 0.0, 1.0);
  }
  vec3 v = soft_knee(max(light.rgb, vec3(0.0)), knee);
  return vec4(sqrt(v) * coverage, 1.0);
}

// ---------------------------------------------------------------------------
// qel1_finish

float finish_grain(int x, int y) {
  uint h = uint(x) * 374761393u + uint(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return float(h & 0xFFFFFFu) / 16777216.0;
}

vec4 qel1_finish(ivec2 p) {
  if (qel1_bound.x == 0) return kBlack;
  ivec2 size = textureSize(qel1_texture0, 0);
  float k = 3.0 * qel1_params[kPassStrength];
  int sy = int(floor(coord_v(p.y) * float(size.y)));
  vec3 src = at0(int(floor(coord_u(p.x) * float(size.x))), sy);
  float grain = 0.015 * k * (finish_grain(p.x, p.y) - 0.5);
  vec3 o = clamp(src + 0.2 * k * (src * src * (3.0 - 2.0 * src) - src) + grain, 0.0, 1.0);
  return vec4(o, 1.0);
}

// ---------------------------------------------------------------------------
// qel1_overlay: not a pass of the chains. The dialog picture (straight
// alpha) stretched over the whole window; the blending lays it over.

vec4 qel1_overlay(ivec2 p) {
  ivec2 size = textureSize(qel1_texture0, 0);
  return at0_4(int(floor(coord_u(p.x) * float(size.x))), int(floor(coord_v(p.y) * float(size.y))));
}

#endif
