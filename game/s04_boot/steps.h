// Runs that are a single transfer, as the level routines are built from them.
// Each is one run: its deadline test, its cycles, then the transfer. The site
// is the 24-bit address of the instruction, which is also the run's address.
#pragma once

#include "runtime/body_kit.h"

// JSR abs (6 cycles).
#define STEP_JSR(site, target) \
  do {                         \
    RUN(site, 6);              \
    CALL_JSR(site, target);    \
  } while (0)

// JSL long (8 cycles).
#define STEP_JSL(site, target) \
  do {                         \
    RUN(site, 8);              \
    CALL_JSL(site, target);    \
  } while (0)

// JMP abs or JML long into another routine, whose return ends this one.
#define STEP_JMP(site, cycles, target) \
  do {                                 \
    RUN(site, cycles);                 \
    TAIL(target);                      \
  } while (0)

// BNE to a pause stub right after the joypad read (2 cycles, 3 when taken):
// a set pause flag leaves the routine through the stub.
#define STEP_PAUSE(site, stub) \
  do {                         \
    RUN(site, 2);              \
    if (b.ne()) {              \
      b.branch_taken();        \
      TAIL(stub);              \
    }                          \
  } while (0)
