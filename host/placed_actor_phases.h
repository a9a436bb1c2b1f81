// The placed-actor phase state of the widened view.
#pragma once

// Clears the placed-actor phase records, their baseline and context, the
// stream coverage, the wide row build state and the margin proxies; keeps the
// terrain-ready flag and the presentation bias.
void Qel1VideoResetPlacedActorPhases();
