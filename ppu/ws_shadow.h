// The widescreen tile shadow: what the rest of the system tells it.
#pragma once

#include <cstdint>

// A VRAM word was written (word address, value).
void WsShadowOnVramWrite(uint16_t word_address, uint16_t value);
