// Runs that are a single transfer, as the level routines are built from them,
// and stretches of guest code shared between bodies. Each step is one run:
// its deadline test, its cycles, then the transfer. The site is the 24-bit
// address of the instruction, which is also the run's address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/body_kit.h"

namespace boot_share {

// A stretch of guest code ended normally and the body goes on; any other
// value is what the body returns at once (its level is already popped).
constexpr uint64_t kGoOn = 1ull << 32;

enum class StepKind : uint8_t {
  Jsr,    // JSR abs to the 16-bit target in the program bank (6 cycles)
  Jsl,    // JSL to the 24-bit target (8 cycles)
  Pause,  // BNE to the pause stub at the target (2 cycles, 3 when taken): leaves through the stub
};

struct Step {
  uint32_t site;
  uint32_t target;
  StepKind kind;
};

constexpr Step jsr(uint32_t site, uint32_t target) { return {site, target & 0xFFFF, StepKind::Jsr}; }
constexpr Step jsl(uint32_t site, uint32_t target) { return {site, target, StepKind::Jsl}; }
constexpr Step pause_test(uint32_t site, uint32_t stub) { return {site, stub, StepKind::Pause}; }

// Runs the steps in order, each call site with its own look-up cache.
uint64_t run_steps(kit::Body& b, const Step* steps, kit::SiteCache* caches, size_t count);

// The NMI flag read until it reads clear, with an 8-bit accumulator:
//   n: LDA $4210 ; AND #$80 ; BNE n
// at `at`, one run of 8 cycles a pass. A non-zero result is the body's.
uint32_t wait_nmi_flag_clear(kit::Body& b, uint32_t at);

}  // namespace boot_share

#define GO_ON(stretch)                                                            \
  do {                                                                            \
    if (const uint64_t stretch_r_ = (stretch); stretch_r_ != ::boot_share::kGoOn) \
      return static_cast<uint32_t>(stretch_r_);                                   \
  } while (0)

// A list of steps run in order, for example
//   RUN_STEPS(jsl(0x809066, 0x81883F), jsr(0x80906E, 0xA2CD));
#define RUN_STEPS(...)                                                                           \
  do {                                                                                           \
    static constexpr ::boot_share::Step steps_[] = {__VA_ARGS__};                                \
    static ::kit::SiteCache step_caches_[sizeof(steps_) / sizeof(steps_[0])];                    \
    GO_ON(::boot_share::run_steps(b, steps_, step_caches_, sizeof(steps_) / sizeof(steps_[0]))); \
  } while (0)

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
