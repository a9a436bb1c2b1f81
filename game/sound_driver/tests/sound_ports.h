// A scripted stand-in for the sound CPU's side of the four ports: the sound
// CPU is parked in a loop that never touches its ports, and every port write
// of the main CPU is logged and answered at once (port 0 echoed; the jump
// token that starts the driver answered with $FF on port 1). The log holds
// what the sound CPU would have received, in order.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/apu.h"
#include "audio/spc.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace sound_test {

struct PortWrite {
  uint8_t port, value;
  bool operator==(const PortWrite&) const = default;
};

class PortResponder {
 public:
  // Takes over the ports of the console that is up: outputs as given.
  static void install(uint8_t port0, uint8_t port1, bool echo = true) {
    Apu* apu = g_vexa->apu;
    apu->ram[0x0200] = 0x2F;  // BRA $0200
    apu->ram[0x0201] = 0xFE;
    apu->spc->pc = 0x0200;
    apu->output_ports[0] = port0;
    apu->output_ports[1] = port1;
    state() = State{};
    state().echo = echo;
    vexa_set_bbus_write_observer(&observe);
  }

  // Only logs the writes: the real sound CPU answers.
  static void watch() {
    state() = State{};
    state().echo = false;
    vexa_set_bbus_write_observer(&observe);
  }

  static std::vector<PortWrite>& log() { return state().log; }
  // Port 1 as the main CPU would have read it when each write was made.
  static std::vector<uint8_t>& port1_seen() { return state().port1_seen; }
  // The port-0 values written, in order.
  static std::vector<uint8_t> tokens() {
    std::vector<uint8_t> t;
    for (const PortWrite& w : log()) {
      if (w.port == 0) t.push_back(w.value);
    }
    return t;
  }
  // For every port-0 write: the ports 1-3 the sound CPU saw with it.
  struct Transfer {
    uint8_t token, data;
    uint16_t address;
  };
  static std::vector<Transfer> transfers() {
    std::vector<Transfer> t;
    uint8_t ports[4] = {0, 0, 0, 0};
    for (const PortWrite& w : log()) {
      ports[w.port] = w.value;
      if (w.port == 0) t.push_back({w.value, ports[1], static_cast<uint16_t>(ports[2] | ports[3] << 8)});
    }
    return t;
  }

 private:
  struct State {
    std::vector<PortWrite> log;
    std::vector<uint8_t> port1_seen;
    uint8_t ports[4] = {0, 0, 0, 0};
    bool echo = true;
  };
  static State& state() {
    static State s;
    return s;
  }
  static void observe(uint16_t address, uint8_t value) {
    if (address < 0x2140 || address > 0x217F) return;
    const uint8_t port = address & 3;
    State& s = state();
    Apu* apu = g_vexa->apu;
    s.log.push_back({port, value});
    s.port1_seen.push_back(apu->output_ports[1]);
    s.ports[port] = value;
    if (port != 0 || !s.echo) return;
    apu->output_ports[0] = value;
    if ((value & 0x7F) == 0 && s.ports[2] == 0xE0 && s.ports[3] == 0x05) apu->output_ports[1] = 0xFF;
  }
};

}  // namespace sound_test
