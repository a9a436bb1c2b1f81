// Diagnostics lines that the game integration's placed-actor logic writes
// when the lifecycle trace is open (a null event or null buffers write
// nothing).
#pragma once

#include <cstddef>
#include <cstdint>

// A placed-actor scene context (mode, level, entrance) began.
void Qel1DebugTracePlacedActorContext(uint32_t mode, uint32_t level, uint32_t entrance);
// One placed-actor phase event for a slot: the record's X, the scanner's
// current window, and the stock window (its left edge, then a word with the
// widened-view-ready flag in bit 16 and the right edge in bits 0-15).
void Qel1DebugTracePlacedActorPhase(const char* event, uint32_t actor_index, uint32_t id, uint32_t source,
                                    uint32_t source_x, uint32_t current_window_low, uint32_t current_window_high,
                                    uint32_t stock_window_low, uint32_t packed);
// A guarded placed actor's WRAM writes that were rolled back.
void Qel1DebugTracePrefetchTransaction(uint32_t actor_index, uint32_t id, uint32_t source, const uint8_t* before,
                                       const uint8_t* after, size_t length);
