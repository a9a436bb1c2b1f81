// Frame composition: the widened picture of each emulated frame.
#pragma once

// The full reset of the composer's memory between frames: shadow layers,
// origins, source layout and scene identity (also after a state load).
void Qel1ResetWidescreenShadow();
