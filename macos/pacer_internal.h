// Helpers shared by the pacer's source files (not for other users).
#pragma once

// QEL1_FPS_STATS, read once per process.
bool qel1_fps_stats_enabled();
double qel1_ticks_to_ms(double ticks, double ticks_per_second);
