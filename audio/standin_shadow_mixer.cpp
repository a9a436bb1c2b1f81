// Stand-in for the shadow float mixer and its checks until they are built: no
// verifier is created, so the S-DSP's integer mix is always used.
#include "audio/dsp.h"

ShadowVerifier* dsp_shadow_create() { return nullptr; }
void dsp_shadow_free(ShadowVerifier*) {}
void dsp_shadow_process(ShadowVerifier*, Dsp*, int left, int right, int* out_left, int* out_right) {
  *out_left = left;
  *out_right = right;
}
void dsp_shadow_verify_brr(const uint8_t*, uint16_t, int, int, const int16_t*) {}
void dsp_shadow_verify_echo(const int16_t*, const int16_t*, const int8_t*, int, int, int) {}
