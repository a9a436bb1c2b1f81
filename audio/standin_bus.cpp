// Stand-in for the audio trace hook the console bus calls, until the audio
// trace provides it.
#include "audio/audio_hooks.h"

void audio_trace_on_cpu_port_read(int, uint8_t) {}
