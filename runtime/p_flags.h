// The 65816 status byte P (N V m x D I Z C) and the one-byte flag fields a
// processor state keeps it in while it runs.
#pragma once

#include <cstdint>

// Unpacks p into the state's flag bytes (flag_n ... flag_c), each 0 or 1.
// The emulation flag is not part of p.
template <class State>
inline void p_to_flag_bytes(State* s, uint8_t p) {
  s->flag_n = (p >> 7) & 1;
  s->flag_v = (p >> 6) & 1;
  s->flag_m = (p >> 5) & 1;
  s->flag_x = (p >> 4) & 1;
  s->flag_d = (p >> 3) & 1;
  s->flag_i = (p >> 2) & 1;
  s->flag_z = (p >> 1) & 1;
  s->flag_c = p & 1;
}

// What setting P does beyond the flag bytes: in emulation mode m and x stay 1
// and the stack stays in page 1; with 8-bit index registers X and Y keep only
// their low bytes.
template <class State>
inline void apply_mode_widths(State* s) {
  if (s->flag_e) {
    s->flag_m = 1;
    s->flag_x = 1;
    s->s = static_cast<uint16_t>(0x0100 | (s->s & 0xFF));
  }
  if (s->flag_x) {
    s->x &= 0xFF;
    s->y &= 0xFF;
  }
}
