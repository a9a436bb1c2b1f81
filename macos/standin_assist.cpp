// Placeholder for the replacement-music mixer until the MSU-1 pack player is
// built: no pack ever plays, so nothing is mixed.
#include "macos/audio_pump.h"

void Qel1Msu1Mix(Qel1Msu1Pack*, int16_t*, int, int, unsigned) {}
