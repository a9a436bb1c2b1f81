// Stand-in for the console's audio catch-up until the console bus provides it.
#include "audio/apu.h"
#include "audio/audio_trace.h"
#include "runtime/vexa.h"

void vexa_catchupApu(VexaSystem* vexa) {
  if (vexa == nullptr || vexa->apu == nullptr) return;
  double& owed = vexa->timing.apu_catchup_cycles;
  if (owed > 10000.0) owed = 10000.0;
  const int whole = owed > 0 ? static_cast<int>(owed) : 0;
  audio_trace_set_producer(1);
  for (int i = 0; i < whole; ++i) apu_cycle(vexa->apu);
  audio_trace_set_producer(0);
  owed -= whole;
  if (owed < 0) owed = 0;
}
