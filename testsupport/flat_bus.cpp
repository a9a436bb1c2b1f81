/*
 * Lets an interpreter state run on one flat byte vector and steps it to a chosen address. attach()
 * stores the bus pointer in the state and the callbacks cast it back, so the bus must stay in
 * place for as long as the state runs on it. Byte and word callbacks share the memory and the log,
 * but the read and write counts cover byte accesses alone.
 */
#include "testsupport/flat_bus.h"

#include <algorithm>

#include "tools/asm816/asm816.h"

namespace qel_test {

namespace {

uint8_t bus_read8(void* user, uint32_t address) {
  auto* bus = static_cast<FlatBus*>(user);
  ++bus->reads;
  const uint8_t v = bus->mem[address & 0xFFFFFF];
  // The log keeps the address as passed, before the 24-bit mask: $1000010 reads mem[$10] but is
  // logged as $1000010.
  if (bus->logging) bus->log.push_back({'r', address, 0, v, false});
  return v;
}

void bus_write8(void* user, uint32_t address, uint8_t value) {
  auto* bus = static_cast<FlatBus*>(user);
  ++bus->writes;
  bus->mem[address & 0xFFFFFF] = value;
  if (bus->logging) bus->log.push_back({'w', address, 0, value, false});
}

bool bus_read16(void* user, uint32_t low, uint32_t high, uint16_t* out) {
  auto* bus = static_cast<FlatBus*>(user);
  // Declining comes before memory or log is touched, so a refused pair leaves no trace.
  if (!bus->take_words) return false;
  *out = static_cast<uint16_t>(bus->mem[low & 0xFFFFFF] | bus->mem[high & 0xFFFFFF] << 8);
  if (bus->logging) bus->log.push_back({'R', low, high, *out, false});
  return true;
}

bool bus_write16(void* user, uint32_t low, uint32_t high, uint16_t value, bool rmw) {
  auto* bus = static_cast<FlatBus*>(user);
  if (!bus->take_words) return false;
  bus->mem[low & 0xFFFFFF] = static_cast<uint8_t>(value);
  bus->mem[high & 0xFFFFFF] = static_cast<uint8_t>(value >> 8);
  if (bus->logging) bus->log.push_back({'W', low, high, value, rmw});
  return true;
}

}  // namespace

void FlatBus::attach(Interp816State* st, bool words) {
  st->user = this;
  st->read8 = &bus_read8;
  st->write8 = &bus_write8;
  st->read16 = words ? &bus_read16 : nullptr;
  st->write16 = words ? &bus_write16 : nullptr;
}

void FlatBus::clear() {
  std::fill(mem.begin(), mem.end(), 0);
  logging = false;
  take_words = true;
  log.clear();
  reads = writes = 0;
}

void FlatBus::put(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) at(address + static_cast<uint32_t>(i)) = bytes[i];
}

void FlatBus::put(const AsmResult& code) {
  code.place([this](uint32_t address, uint8_t value) { at(address) = value; });
}

uint64_t run_until(Interp816State* st, uint32_t stop, int max_steps, int* steps) {
  uint64_t cycles = 0;
  int n = 0;
  // The address is tested before each step, so a state already at `stop` takes no step and returns
  // 0 cycles. A step count equal to max_steps does not tell whether `stop` was reached.
  while (n < max_steps && (static_cast<uint32_t>(st->pb) << 16 | st->pc) != stop) {
    cycles += static_cast<uint64_t>(interp816_runOpcode(st));
    ++n;
  }
  if (steps != nullptr) *steps = n;
  return cycles;
}

}  // namespace qel_test
