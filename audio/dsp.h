// S-DSP sound generator: eight BRR voices with Gaussian interpolation, ADSR and
// GAIN envelopes, noise, echo with an 8-tap FIR filter, and the 8,192-frame
// output ring that the host output stage reads. One stereo frame per call.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct ShadowVerifier;

constexpr uint32_t kDspRingFrames = 8192;
constexpr uint32_t kDspSaveBlockSize = 33664;

enum DspEnvState : uint8_t { kEnvAttack = 0, kEnvDecay = 1, kEnvSustain = 2, kEnvRelease = 4 };

// One voice, 86 bytes as saved.
struct DspVoice {
  uint16_t pitch;    // 14 bits
  uint16_t counter;  // bits 12-15 sample in block, bits 4-11 interpolation fraction
  uint8_t pitch_mod;
  uint8_t pad5;
  int16_t decode[19];  // 0-2 last three samples of the previous block, 3-18 current block
  uint8_t srcn;
  uint8_t pad45;
  uint16_t brr_address;  // next BRR byte
  uint8_t header_flags;  // end (bit 0) and loop (bit 1) of the last decoded header
  uint8_t pad49;
  int16_t s1;  // newest decoded sample
  int16_t s2;
  uint8_t noise_on;
  uint8_t pad55;
  uint16_t attack_rate;
  uint16_t decay_rate;
  uint16_t sustain_rate;
  uint16_t gain_rate;
  uint16_t env_counter;
  uint8_t env_state;
  uint8_t pad67;
  uint16_t sustain_level;  // (SL + 1) x $100
  uint8_t gain_in_use;     // ADSR1 bit 7 clear
  uint8_t gain_mode;       // GAIN bits 5-6
  uint8_t direct_gain;     // GAIN bit 7 clear
  uint8_t pad73;
  uint16_t direct_value;  // GAIN x 16
  uint16_t level;         // envelope level 0-$7FF
  uint8_t key_on;
  uint8_t key_off;
  int16_t output;
  int8_t vol_left;
  int8_t vol_right;
  uint8_t echo_on;
  uint8_t pad85;
};
static_assert(sizeof(DspVoice) == 86);
static_assert(offsetof(DspVoice, decode) == 6 && offsetof(DspVoice, srcn) == 44);
static_assert(offsetof(DspVoice, attack_rate) == 56 && offsetof(DspVoice, env_counter) == 64);
static_assert(offsetof(DspVoice, level) == 76 && offsetof(DspVoice, output) == 80);
static_assert(offsetof(DspVoice, echo_on) == 84);

// Everything saved, in the order and layout of the saved block (host byte
// order, little-endian on every supported host).
struct DspState {
  uint8_t regs[128];
  DspVoice voices[8];
  uint16_t dir;  // DIR x $100
  uint8_t even_toggle;
  uint8_t mute;
  uint8_t soft_reset;
  int8_t master_left;
  int8_t master_right;
  uint8_t pad823;
  int16_t noise;  // 15-bit generator, sign-extended from bit 14
  uint16_t noise_rate;
  uint16_t noise_counter;
  uint8_t echo_writes;
  int8_t echo_left;
  int8_t echo_right;
  int8_t echo_feedback;
  uint16_t echo_base;
  uint16_t echo_length;  // frames
  uint16_t echo_countdown;
  uint16_t echo_offset;
  uint8_t fir_index;
  int8_t fir_coef[8];
  uint8_t pad851;
  int16_t fir_left[8];
  int16_t fir_right[8];
  int16_t ring[kDspRingFrames * 2];
  uint32_t ring_write;
  uint32_t ring_read;
  uint32_t pad33660;
};
static_assert(sizeof(DspState) == kDspSaveBlockSize);
static_assert(offsetof(DspState, voices) == 128 && offsetof(DspState, dir) == 816);
static_assert(offsetof(DspState, noise) == 824 && offsetof(DspState, echo_writes) == 830);
static_assert(offsetof(DspState, echo_base) == 834 && offsetof(DspState, fir_index) == 842);
static_assert(offsetof(DspState, fir_left) == 852 && offsetof(DspState, ring) == 884);
static_assert(offsetof(DspState, ring_write) == 33652);

struct Dsp {
  uint8_t* ram;
  ShadowVerifier* shadow;  // null unless created
  DspState st;
};

// Envelope and noise rates (output frames per step) by 5-bit rate.
extern const int32_t rateValues[32];
// The S-DSP's 512-entry Gaussian interpolation table.
extern const uint16_t gaussValues[512];

Dsp* dsp_init(uint8_t* ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
void dsp_saveload(Dsp* dsp, SaveLoadStream* stream);
uint8_t dsp_read(const Dsp* dsp, uint8_t reg);
void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value);
// Produces one output frame into the ring.
void dsp_cycle(Dsp* dsp);

// Output ring.
uint32_t dsp_available(const Dsp* dsp);
void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* left, int16_t* right);
void dsp_advance(Dsp* dsp, uint32_t n);
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep);
int dsp_getSamples(Dsp* dsp, int16_t* out, int n);
// Gaussian interpolation of one voice's decode buffer at an offset and fraction.
int dsp_getSample(const Dsp* dsp, int voice, int offset, int fraction);

// The shadow mixer and its checks (see the shadow mixer's own header).
ShadowVerifier* dsp_shadow_create();
void dsp_shadow_free(ShadowVerifier* verifier);
void dsp_shadow_process(ShadowVerifier* verifier, Dsp* dsp, int left, int right, int* out_left, int* out_right);
// What the shadow mixer takes of the voices for one frame, as it stands after
// the voices were run: per voice the decode-buffer entries i + 1 to i + 3
// (i = pitch counter >> 12), the interpolation fraction, the envelope level,
// the volumes and the noise switch; and the faithfulness differences (own
// sample less the hardware formula's) of the voices without noise and with a
// non-zero envelope, in voice order.
struct ShadowFrameVoices {
  int32_t p0[8], p1[8], p2[8];
  int32_t fraction[8];
  int32_t level[8];
  int32_t volume_left[8], volume_right[8];
  uint8_t noise_on[8];
  int32_t faithful[8];
  int faithful_count;
};
// dsp_shadow_process with the voices already taken.
void dsp_shadow_process_frame(ShadowVerifier* verifier, const Dsp* dsp, int left, int right,
                              const ShadowFrameVoices& voices, int* out_left, int* out_right);
void dsp_shadow_verify_brr(const uint8_t* ram, uint16_t address, int s1, int s2, const int16_t* decoded);
void dsp_shadow_verify_echo(const int16_t* fir_left, const int16_t* fir_right, const int8_t* coefficients, int index,
                            int echo_left, int echo_right);
