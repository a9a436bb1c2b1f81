// Game-integration services the front-end calls at start-up that the
// integration's headers do not declare yet.
#pragma once

#include <cstddef>
#include <cstdint>

// Remembers the verified ROM image (without copier header) for the level
// terrain readers of the frame composer.
void Qel1VideoSetRom(const uint8_t* data, size_t size);
