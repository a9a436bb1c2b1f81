// The interrupt entries of bank $00. The five bank-$00 routines that the reset
// path calls while it still runs in bank $00 share their bodies with their
// bank-$80 twins (boot_clears.cpp, screen_helpers.cpp).
#include <cstdint>

#include "game/bodies.h"
#include "runtime/body_kit.h"

namespace {

// NMI entry ($00:A968): JML $80:A96C. The continuation runs in the mode the
// interrupted code had, with the program bank $80.
uint32_t nmi_entry(CpuState* st, const char* name) {
  BODY(name, 0x00A968);
  RUN(0x00A968, 4);
  TAIL(0x80A96C);
}

// IRQ entry ($00:A990): SEI; RTI. P comes from the stack (m and x included),
// then the return address (with the program bank in native mode) is dropped.
uint32_t irq_entry(CpuState* st, const char* name) {
  BODY(name, 0x00A990);
  RUN(0x00A990, 9);
  b.sei();
  return b.rti();
}

}  // namespace

uint32_t I_NMI_M0X0(CpuState* st) { return nmi_entry(st, "I_NMI_M0X0"); }
uint32_t I_NMI_M0X1(CpuState* st) { return nmi_entry(st, "I_NMI_M0X1"); }
uint32_t I_NMI_M1X0(CpuState* st) { return nmi_entry(st, "I_NMI_M1X0"); }
uint32_t I_NMI_M1X1(CpuState* st) { return nmi_entry(st, "I_NMI_M1X1"); }

uint32_t I_IRQ_M0X0(CpuState* st) { return irq_entry(st, "I_IRQ_M0X0"); }
uint32_t I_IRQ_M0X1(CpuState* st) { return irq_entry(st, "I_IRQ_M0X1"); }
uint32_t I_IRQ_M1X0(CpuState* st) { return irq_entry(st, "I_IRQ_M1X0"); }
uint32_t I_IRQ_M1X1(CpuState* st) { return irq_entry(st, "I_IRQ_M1X1"); }
