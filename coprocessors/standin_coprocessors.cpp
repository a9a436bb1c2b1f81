// Stand-ins for the Rastor until it is emulated: nothing is
// ever created, and every entry point tolerates the null state.
#include "coprocessors/coprocessors.h"

RastorState* rastor_create(uint8_t*, uint32_t, uint8_t*, uint32_t) { return nullptr; }
void rastor_destroy(RastorState*) {}
void rastor_reset(RastorState*) {}
void rastor_sync(RastorState*, uint64_t) {}
uint8_t rastor_cpu_read_io(RastorState*, uint16_t) { return 0; }
void rastor_cpu_write_io(RastorState*, uint16_t, uint8_t) {}
uint8_t rastor_cpu_read_ram(RastorState*, uint32_t, uint8_t open_bus) { return open_bus; }
void rastor_cpu_write_ram(RastorState*, uint32_t, uint8_t) {}
uint8_t rastor_cpu_read_rom(RastorState*, uint32_t, uint8_t open_bus) { return open_bus; }
