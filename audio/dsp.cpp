/*
 * Generates sound one stereo frame at a time from eight voices and a RAM block that holds their
 * samples and the echo buffer. Register writes are decoded at once into DspState, so dsp_cycle
 * works from the decoded fields. Each cycle runs the voices in order through block decoding,
 * envelope and interpolation, sums them, passes the sum through the optional shadow mixer, adds
 * the echo and appends the frame to a ring, which the peek, advance, trim and get functions drain.
 * dsp_reset supplies the non-zero start values that the echo counters and the noise generator
 * need.
 */
#include "audio/dsp.h"

#include <cstdlib>
#include <cstring>

#include "audio/audio_trace.h"
#include "runtime/saveload.h"

namespace {

// (Out of range is the rare case: one compare and a well-predicted branch.)
inline int clamp16(int v) {
  // The offset maps the 16-bit range onto 0 to 0xFFFF, so one unsigned compare catches both ends:
  // -32769 becomes -1, which reads as 0xFFFFFFFF.
  if (__builtin_expect(static_cast<unsigned>(v + 32768) > 0xFFFFu, 0)) return v < 0 ? -32768 : 32767;
  return v;
}
inline int wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The second byte wraps from 0xFFFF to 0, so the RAM block must hold all 65,536 bytes.
inline uint16_t read_word(const uint8_t* ram, uint16_t address) {
  return static_cast<uint16_t>(ram[address] | ram[static_cast<uint16_t>(address + 1)] << 8);
}

// Gaussian interpolation of four decoded samples: the first three products are
// summed with 16-bit wrap-around, the fourth is added, the result clamped and
// halved to 15 bits.
inline int interpolate(const int16_t* s, int f) {
  // f must lie in 0 to 255 to keep the indices inside the 512 entries; at f = 0 they are 255, 511,
  // 256 and 0.
  int a = (s[0] * gaussValues[255 - f]) >> 10;
  a += (s[1] * gaussValues[511 - f]) >> 10;
  a += (s[2] * gaussValues[256 + f]) >> 10;
  a = wrap16(a);
  a += (s[3] * gaussValues[f]) >> 10;
  return clamp16(a) >> 1;
}

// The same, and the shadow mixer's faithfulness difference: this sample less
// the hardware formula's (each product shifted right by 11, the result held
// doubled with bit 0 clear), from the same four products.
inline int interpolate_checked(const int16_t* s, int f, int* difference) {
  const int p0 = s[0] * gaussValues[255 - f];
  const int p1 = s[1] * gaussValues[511 - f];
  const int p2 = s[2] * gaussValues[256 + f];
  const int p3 = s[3] * gaussValues[f];
  const int own = clamp16(wrap16((p0 >> 10) + (p1 >> 10) + (p2 >> 10)) + (p3 >> 10)) >> 1;
  const int hardware = clamp16(wrap16((p0 >> 11) + (p1 >> 11) + (p2 >> 11)) + (p3 >> 11)) & ~1;
  *difference = own - hardware;
  return own;
}

// Filters 16 scaled nibbles: the result is clamped to 16 bits and then
// reduced to 15 (sign from bit 14), and becomes the newest sample.
template <int kFilter>
inline void brr_filter(const int* scaled, int16_t* out, int* newest, int* older) {
  int s1 = *newest;
  int s2 = *older;
  for (int n = 0; n < 16; ++n) {
    int s = scaled[n];
    if constexpr (kFilter == 1) s += s1 + ((-s1) >> 4);
    if constexpr (kFilter == 2) s += 2 * s1 + ((-3 * s1) >> 5) - s2 + (s2 >> 4);
    if constexpr (kFilter == 3) s += 2 * s1 + ((-13 * s1) >> 6) - s2 + ((3 * s2) >> 4);
    // Doubling in 16 bits moves bit 14 into the sign, and the shift back extends it: 20000 becomes
    // 40000, wraps to -25536 and is stored as -12768.
    s = static_cast<int16_t>(static_cast<uint16_t>(clamp16(s) << 1)) >> 1;
    out[n] = static_cast<int16_t>(s);
    s2 = s1;
    s1 = s;
  }
  *newest = s1;
  *older = s2;
}

// Decodes the next nine-byte block into decode[3] to decode[18]. dsp_cycle calls it when the pitch
// counter is about to pass 0xFFFF, so the end and loop flags of the block just played are acted on
// here, before the next header replaces them.
void decode_block(Dsp* dsp, DspVoice& v, int voice) {
  DspState& st = dsp->st;
  const uint8_t* ram = dsp->ram;
  // Interpolation spans four samples, so the first positions in the new block still need the last
  // three of the old one.
  v.decode[0] = v.decode[16];
  v.decode[1] = v.decode[17];
  v.decode[2] = v.decode[18];
  const uint16_t entry = static_cast<uint16_t>(st.dir + v.srcn * 4);
  // Entry + 2 holds the loop address. It is looked up with the current srcn, so a source number
  // changed while the voice plays takes effect here.
  if (v.header_flags & 1) {
    v.brr_address = read_word(ram, static_cast<uint16_t>(entry + 2));
    st.regs[0x7C] |= static_cast<uint8_t>(1u << voice);
    if (v.header_flags == 1) {
      v.env_state = kEnvRelease;
      v.level = 0;
    }
  }
  const uint16_t block_address = v.brr_address;
  const uint8_t header = ram[v.brr_address];
  v.header_flags = header & 3;
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  const int s1_before = v.s1;
  const int s2_before = v.s2;
  // The 16 nibbles, high nibble of each byte first, scaled by the shift.
  int scaled[16];
  for (int b = 0; b < 8; ++b) {
    const uint8_t byte = ram[static_cast<uint16_t>(block_address + 1 + b)];
    scaled[2 * b] = ((byte >> 4) ^ 8) - 8;  // signed 4-bit
    scaled[2 * b + 1] = ((byte & 0x0F) ^ 8) - 8;
  }
  if (shift <= 12) {
    for (int& x : scaled) x = (x * (1 << shift)) >> 1;
  } else {
    for (int& x : scaled) x = x < 0 ? -2048 : 0;
  }
  v.brr_address = static_cast<uint16_t>(block_address + 9);
  int s1 = v.s1;
  int s2 = v.s2;
  switch (filter) {
    case 0: brr_filter<0>(scaled, v.decode + 3, &s1, &s2); break;
    case 1: brr_filter<1>(scaled, v.decode + 3, &s1, &s2); break;
    case 2: brr_filter<2>(scaled, v.decode + 3, &s1, &s2); break;
    default: brr_filter<3>(scaled, v.decode + 3, &s1, &s2); break;
  }
  // The filter history is kept apart from decode, so a key-on that clears the buffer leaves it as
  // it was.
  v.s1 = static_cast<int16_t>(s1);
  v.s2 = static_cast<int16_t>(s2);
  dsp_shadow_verify_brr(ram, block_address, s1_before, s2_before, v.decode + 3);
}

// Takes off level / 256 rounded up, so that the level reaches 0 instead of stalling: 2047 loses 8,
// 1 loses 1 and 0 loses nothing.
inline uint16_t exp_decrease(uint16_t level) { return static_cast<uint16_t>(level - ((level + 255) >> 8)); }

void run_envelope(const DspState& st, DspVoice& v) {
  if (st.soft_reset) {
    v.env_state = kEnvRelease;
    v.level = 0;
    return;
  }
  if (v.env_state == kEnvRelease) {
    v.level = v.level > 8 ? static_cast<uint16_t>(v.level - 8) : 0;
    return;
  }
  if (v.gain_in_use && v.direct_gain) {
    v.level = v.direct_value;
    return;
  }
  uint16_t rate;
  if (v.gain_in_use) {
    rate = v.gain_rate;
  } else if (v.env_state == kEnvAttack) {
    rate = v.attack_rate;
  } else if (v.env_state == kEnvDecay) {
    rate = v.decay_rate;
  } else {
    rate = v.sustain_rate;
  }
  if (rate == 0) return;
  // The counter carries over when the phase changes, so a shorter new rate can fire at once.
  if (++v.env_counter < rate) return;
  v.env_counter = 0;
  int level = v.level;
  if (v.gain_in_use) {
    switch (v.gain_mode & 3) {
      case 0: level = level > 32 ? level - 32 : 0; break;
      case 1: level = exp_decrease(static_cast<uint16_t>(level)); break;
      case 2: level = level + 32; break;
      default: level += level < 0x600 ? 32 : 8; break;
    }
    if (level > 0x7FF) level = 0x7FF;
    // Decay is tested before attack, so one step cannot take a voice from attack through decay
    // into sustain.
    if (v.env_state == kEnvDecay && level < v.sustain_level) v.env_state = kEnvSustain;
    if (v.env_state == kEnvAttack && level >= 0x7E0) v.env_state = kEnvDecay;
  } else if (v.env_state == kEnvAttack) {
    // At rate 1 the level goes 0, 1024, 2047 in two frames; in steps of 32 it takes 63 steps to
    // reach 0x7E0 and enter decay.
    level += v.attack_rate == 1 ? 1024 : 32;
    if (level > 0x7FF) level = 0x7FF;
    if (level >= 0x7E0) v.env_state = kEnvDecay;
  } else if (v.env_state == kEnvDecay) {
    level = exp_decrease(static_cast<uint16_t>(level));
    if (level < v.sustain_level) v.env_state = kEnvSustain;
  } else {
    level = exp_decrease(static_cast<uint16_t>(level));
  }
  v.level = static_cast<uint16_t>(level);
}

// Both sides' FIR outputs: taps 0-6 over the older samples from k + 1 on,
// summed with 16-bit wrap, then tap 7 (the newest sample, k), clamped, bit 0
// cleared.
inline void fir(const int16_t* left, const int16_t* right, const int8_t* coef, int k, int* out_left,
                int* out_right) {
  int sum_left = 0, sum_right = 0;
  for (int j = 0; j < 7; ++j) {
    // With k = 2, tap 0 reads slot 3, the oldest sample, and tap 6 reads slot 1.
    const int at = (k + 1 + j) & 7;
    sum_left += (coef[j] * left[at]) >> 6;
    sum_right += (coef[j] * right[at]) >> 6;
  }
  *out_left = clamp16(wrap16(sum_left) + wrap16((coef[7] * left[k]) >> 6)) & ~1;
  *out_right = clamp16(wrap16(sum_right) + wrap16((coef[7] * right[k]) >> 6)) & ~1;
}

// Spreads a register's bits over the voices, bit n to voice n.
void set_voice_bits(DspState& st, uint8_t DspVoice::*field, uint8_t value) {
  for (int i = 0; i < 8; ++i) st.voices[i].*field = (value >> i) & 1;
}

// Voice registers x0-x7 (`index`) into the voice's decoded state.
void decode_voice_register(DspVoice& v, int index, uint8_t value) {
  switch (index) {
    case 0x0: v.vol_left = static_cast<int8_t>(value); break;
    case 0x1: v.vol_right = static_cast<int8_t>(value); break;
    case 0x2: v.pitch = static_cast<uint16_t>((v.pitch & 0x3F00) | value); break;
    case 0x3: v.pitch = static_cast<uint16_t>((v.pitch & 0x00FF) | (value & 0x3F) << 8); break;
    case 0x4: v.srcn = value; break;
    case 0x5:
      // Attack uses the odd table entries 1 to 31 and decay the even ones 16 to 30: 0x8F picks
      // entry 31 for attack and 16 for decay, and turns GAIN off.
      v.attack_rate = static_cast<uint16_t>(rateValues[(value & 0x0F) * 2 + 1]);
      v.decay_rate = static_cast<uint16_t>(rateValues[16 + ((value >> 4) & 7) * 2]);
      v.gain_in_use = (value & 0x80) == 0;
      break;
    case 0x6:
      v.sustain_rate = static_cast<uint16_t>(rateValues[value & 0x1F]);
      v.sustain_level = static_cast<uint16_t>(((value >> 5) + 1) * 0x100);
      break;
    default:
      v.direct_gain = (value & 0x80) == 0;
      if (v.direct_gain) {
        v.direct_value = static_cast<uint16_t>(value * 16);
      } else {
        v.gain_mode = (value >> 5) & 3;
        v.gain_rate = static_cast<uint16_t>(rateValues[value & 0x1F]);
      }
      break;
  }
}

}  // namespace

// The caller keeps ownership of ram, which dsp_free leaves alone. The result is null when the
// allocation fails; dsp_cycle copes with a null shadow.
Dsp* dsp_init(uint8_t* ram) {
  Dsp* dsp = static_cast<Dsp*>(calloc(1, sizeof(Dsp)));
  if (dsp == nullptr) return nullptr;
  dsp->ram = ram;
  dsp->shadow = dsp_shadow_create();
  return dsp;
}

void dsp_free(Dsp* dsp) {
  if (dsp == nullptr) return;
  dsp_shadow_free(dsp->shadow);
  free(dsp);
}

void dsp_reset(Dsp* dsp) {
  DspState& st = dsp->st;
  memset(&st, 0, sizeof(st));
  st.regs[0x7C] = 0xFF;
  st.mute = 1;
  st.soft_reset = 1;
  // The seed must not be 0, because the shift step in dsp_cycle turns 0 into 0 again.
  st.noise = -0x4000;  // $4000 held sign-extended from bit 14
  // With a length of 0 the countdown would reload as 0 and wrap to 65535 on the next frame, so 1
  // is the shortest.
  st.echo_length = 1;
  st.echo_countdown = 1;
  // Each voice holds what its cleared registers decode to: ADSR1 0 puts the
  // voice in GAIN mode and GAIN 0 makes that a direct gain of 0, so a sound
  // program that sets GAIN and never writes ADSR1 is heard.
  for (DspVoice& v : st.voices) {
    for (int index = 0; index < 8; ++index) decode_voice_register(v, index, 0);
  }
}

void dsp_saveload(Dsp* dsp, SaveLoadStream* stream) {
  saveload_transfer(stream, &dsp->st, sizeof(dsp->st));
  if (saveload_saving(stream) || stream->error) return;
  // Restored values that index arrays are brought back into range.
  DspState& st = dsp->st;
  st.fir_index &= 7;
  st.even_toggle &= 1;
  if (st.ring_write - st.ring_read > kDspRingFrames) st.ring_read = st.ring_write - kDspRingFrames;
  for (DspVoice& v : st.voices) v.header_flags &= 3;
}

uint8_t dsp_read(const Dsp* dsp, uint8_t reg) { return dsp->st.regs[reg & 0x7F]; }

void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value) {
  reg &= 0x7F;
  audio_trace_on_reg_write(reg, value);
  DspState& st = dsp->st;
  const int x = reg >> 4;
  switch (reg & 0x0F) {
    case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
      decode_voice_register(st.voices[x], reg & 0x0F, value);
      break;
    case 0xF: st.fir_coef[x] = static_cast<int8_t>(value); break;
    case 0xC:
      switch (x) {
        case 0: st.master_left = static_cast<int8_t>(value); break;
        case 1: st.master_right = static_cast<int8_t>(value); break;
        case 2: st.echo_left = static_cast<int8_t>(value); break;
        case 3: st.echo_right = static_cast<int8_t>(value); break;
        // dsp_cycle clears key_on once it has acted on it, whereas key_off holds until a later
        // write changes it.
        case 4: set_voice_bits(st, &DspVoice::key_on, value); break;
        case 5: set_voice_bits(st, &DspVoice::key_off, value); break;
        case 6:
          st.soft_reset = value >> 7;
          st.mute = (value >> 6) & 1;
          st.echo_writes = (value & 0x20) == 0;
          st.noise_rate = static_cast<uint16_t>(rateValues[value & 0x1F]);
          break;
        default: value = 0; break;  // ENDX: cleared by any write
      }
      break;
    case 0xD:
      switch (x) {
        case 0: st.echo_feedback = static_cast<int8_t>(value); break;
        case 2: set_voice_bits(st, &DspVoice::pitch_mod, value); break;
        case 3: set_voice_bits(st, &DspVoice::noise_on, value); break;
        case 4: set_voice_bits(st, &DspVoice::echo_on, value); break;
        case 5: st.dir = static_cast<uint16_t>(value << 8); break;
        case 6: st.echo_base = static_cast<uint16_t>(value << 8); break;
        // A setting of 3 gives 1536 frames, or 6144 bytes of echo buffer. The new length is picked
        // up when the running countdown ends.
        case 7: st.echo_length = (value & 0x0F) ? static_cast<uint16_t>((value & 0x0F) * 512) : 1; break;
        default: break;
      }
      break;
    default: break;
  }
  st.regs[reg] = value;
}

void dsp_cycle(Dsp* dsp) {
  DspState& st = dsp->st;
  uint8_t* ram = dsp->ram;
  int sum_left = 0, sum_right = 0;
  int echo_in_left = 0, echo_in_right = 0;
  ShadowFrameVoices shadow;
  shadow.faithful_count = 0;
  for (int vi = 0; vi < 8; ++vi) {
    DspVoice& v = st.voices[vi];
    unsigned p = v.pitch;
    if (vi >= 1 && v.pitch_mod) {
      // The previous voice has already run, so its output belongs to this frame. Output 0 leaves
      // the pitch unchanged; output 8000 with p = 4096 gives (500 + 1024) * 4096 >> 10 = 6096.
      const int64_t product = static_cast<int64_t>((st.voices[vi - 1].output >> 4) + 1024) * p;
      p = product >= (1 << 24) ? 0x3FFF : (product < 0 ? 0 : static_cast<unsigned>(product >> 10));
    }
    // A block is 16 samples of 4096 counter steps, and p is at most 0x3FFF, so one decode per
    // frame is enough. From 0xF800 a pitch of 0x1000 decodes a block, wraps the counter to 0x0800
    // and gives window start 0 and fraction 0x80.
    if (v.counter + p > 0xFFFF) decode_block(dsp, v, vi);
    v.counter = static_cast<uint16_t>(v.counter + p);
    // The start index is at most 15, so window[3] is at most decode[18], the last entry.
    const int16_t* window = v.decode + (v.counter >> 12);
    const int fraction = (v.counter >> 4) & 0xFF;
    shadow.p0[vi] = window[1];
    shadow.p1[vi] = window[2];
    shadow.p2[vi] = window[3];
    shadow.fraction[vi] = fraction;
    // The sample is taken from the buffer as it is before a key-on clears it;
    // it only matters when the envelope leaves a level, so it is worked out
    // after the envelope unless a key-on is about to clear the buffer.
    int sample = 0;
    int faithful_difference = 0;
    bool sampled = false;
    // Key flags are looked at every second frame. Key-off wins, and a key-on set along with it
    // stays pending until key-off is cleared.
    if (st.even_toggle) {
      if (v.key_off) {
        v.env_state = kEnvRelease;
      } else if (v.key_on) {
        if (!v.noise_on) sample = interpolate(window, fraction);
        sampled = true;
        v.key_on = 0;
        // This stops decode_block from following the old sound's end flag and losing the start
        // address set next. The pitch counter is not reset, so the voice plays zeros until it next
        // passes 0xFFFF.
        v.header_flags = 0;
        v.brr_address = read_word(ram, static_cast<uint16_t>(st.dir + v.srcn * 4));
        memset(v.decode, 0, sizeof(v.decode));
        v.level = 0;
        v.env_state = kEnvAttack;
        // The shadow mixer looks at the cleared buffer.
        shadow.p0[vi] = shadow.p1[vi] = shadow.p2[vi] = 0;
      }
    }
    run_envelope(st, v);
    shadow.level[vi] = v.level;
    shadow.volume_left[vi] = v.vol_left;
    shadow.volume_right[vi] = v.vol_right;
    shadow.noise_on[vi] = v.noise_on;
    if (v.level == 0) {
      // Silent: nothing reaches the outputs or the mixes.
      st.regs[vi * 16 + 8] = 0;
      st.regs[vi * 16 + 9] = 0;
      // A zero output leaves the next voice's modulated pitch unchanged. Counter and decoding have
      // already moved on, so a silent voice still advances through its sound.
      v.output = 0;
      continue;
    }
    if (v.noise_on) {
      sample = st.noise;
    } else {
      if (!sampled) sample = interpolate_checked(window, fraction, &faithful_difference);
      shadow.faithful[shadow.faithful_count++] = faithful_difference;
    }
    const int t = sample * v.level;
    st.regs[vi * 16 + 8] = static_cast<uint8_t>(v.level >> 4);
    st.regs[vi * 16 + 9] = static_cast<uint8_t>(t >> 18);
    v.output = static_cast<int16_t>(t >> 11);
    // Volume 64 passes the 15-bit output unchanged and 127 nearly doubles it, back up to the
    // 16-bit scale.
    const int out_left = (v.output * v.vol_left) >> 6;
    const int out_right = (v.output * v.vol_right) >> 6;
    sum_left = clamp16(sum_left + out_left);
    sum_right = clamp16(sum_right + out_right);
    if (v.echo_on) {
      echo_in_left = clamp16(echo_in_left + out_left);
      echo_in_right = clamp16(echo_in_right + out_right);
    }
  }

  int left = (sum_left * st.master_left) >> 7;
  int right = (sum_right * st.master_right) >> 7;
  // The upper bound is enough: -32768 * -128 >> 7 is 32768, while the lowest result, 32767 * -128
  // >> 7, is -32767.
  if (left > 0x7FFF) left = 0x7FFF;
  if (right > 0x7FFF) right = 0x7FFF;

  if (dsp->shadow != nullptr) {
    int out_left = left, out_right = right;
    dsp_shadow_process_frame(dsp->shadow, dsp, left, right, shadow, &out_left, &out_right);
    left = out_left;
    right = out_right;
  }

  // Echo: read the delayed frame into the FIR history, filter, mix, write back.
  const uint16_t a = static_cast<uint16_t>(st.echo_base + st.echo_offset * 4);
  const int k = st.fir_index & 7;
  st.fir_left[k] = static_cast<int16_t>(static_cast<int16_t>(read_word(ram, a)) >> 1);
  st.fir_right[k] = static_cast<int16_t>(static_cast<int16_t>(read_word(ram, static_cast<uint16_t>(a + 2))) >> 1);
  int echo_left, echo_right;
  fir(st.fir_left, st.fir_right, st.fir_coef, k, &echo_left, &echo_right);
  dsp_shadow_verify_echo(st.fir_left, st.fir_right, st.fir_coef, k, echo_left, echo_right);
  left = clamp16(left + ((echo_left * st.echo_left) >> 7));
  right = clamp16(right + ((echo_right * st.echo_right) >> 7));
  if (st.echo_writes) {
    const int wl = clamp16(echo_in_left + ((st.echo_feedback * echo_left) >> 7));
    const int wrt = clamp16(echo_in_right + ((st.echo_feedback * echo_right) >> 7));
    ram[a] = static_cast<uint8_t>(wl & 0xFE);
    ram[static_cast<uint16_t>(a + 1)] = static_cast<uint8_t>(wl >> 8);
    ram[static_cast<uint16_t>(a + 2)] = static_cast<uint8_t>(wrt & 0xFE);
    ram[static_cast<uint16_t>(a + 3)] = static_cast<uint8_t>(wrt >> 8);
  }
  st.fir_index = static_cast<uint8_t>((k + 1) & 7);
  ++st.echo_offset;
  // The offset runs from 0 to echo_length - 1; a length written meanwhile waits for this reload.
  if (--st.echo_countdown == 0) {
    st.echo_countdown = st.echo_length;
    st.echo_offset = 0;
  }

  // Muting comes after the echo work, so the echo buffer keeps running and a silent frame still
  // enters the ring.
  if (st.mute) left = right = 0;

  if (st.noise_rate != 0 && ++st.noise_counter >= st.noise_rate) {
    st.noise_counter = 0;
    const int n = st.noise & 0x7FFF;
    // Bits 0 and 1 are xored into bit 14 while the rest shifts down, so 0x4000 becomes 0x2000.
    const int next = (((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF);
    st.noise = static_cast<int16_t>(static_cast<uint16_t>(next << 1)) >> 1;
  }

  // Both counters run freely, and their unsigned difference survives overflow because 8192 divides
  // 2^32. When the ring is full the new frame is dropped and the unread ones stay.
  const bool dropped = st.ring_write - st.ring_read >= kDspRingFrames;
  if (!dropped) {
    const uint32_t slot = (st.ring_write % kDspRingFrames) * 2;
    st.ring[slot] = static_cast<int16_t>(left);
    st.ring[slot + 1] = static_cast<int16_t>(right);
    ++st.ring_write;
  }
  audio_trace_on_sample(static_cast<int16_t>(left), static_cast<int16_t>(right), dropped,
                        st.ring_write - st.ring_read);
  st.even_toggle ^= 1;
}

uint32_t dsp_available(const Dsp* dsp) { return dsp->st.ring_write - dsp->st.ring_read; }

void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* left, int16_t* right) {
  // The offset is not checked here: callers keep it below dsp_available, or they get old ring
  // contents.
  const uint32_t slot = ((dsp->st.ring_read + offset) % kDspRingFrames) * 2;
  *left = dsp->st.ring[slot];
  *right = dsp->st.ring[slot + 1];
}

void dsp_advance(Dsp* dsp, uint32_t n) {
  const uint32_t available = dsp_available(dsp);
  // Without this limit ring_read could pass ring_write and the unsigned difference would become
  // huge.
  const uint32_t take = n < available ? n : available;
  if (take == 0) return;
  const uint32_t old = dsp->st.ring_read;
  dsp->st.ring_read += take;
  audio_trace_on_consume(old, take, available - take);
}

uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep) {
  const uint32_t available = dsp_available(dsp);
  if (available <= keep) return 0;
  const uint32_t discard = available - keep;
  dsp_advance(dsp, discard);
  return discard;
}

int dsp_getSamples(Dsp* dsp, int16_t* out, int n) {
  if (n <= 0) return 0;
  const uint32_t available = dsp_available(dsp);
  const uint32_t take = static_cast<uint32_t>(n) < available ? static_cast<uint32_t>(n) : available;
  for (uint32_t i = 0; i < take; ++i) dsp_peek(dsp, i, &out[2 * i], &out[2 * i + 1]);
  dsp_advance(dsp, take);
  return static_cast<int>(take);
}

int dsp_getSample(const Dsp* dsp, int voice, int offset, int fraction) {
  // The masks keep the four reads within decode[0] to decode[18] and the fraction within the
  // table's range.
  return interpolate(dsp->st.voices[voice & 7].decode + (offset & 15), fraction & 0xFF);
}
