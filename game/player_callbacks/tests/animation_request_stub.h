// What a stub of the animation request ($BE:80A4) or of the animation
// start ($BE:80AF) leaves for its caller: both return "X = the actor's slot
// offset, data bank $BE"; A ("A = 0 when no hook ran"), Y and the carry
// ("the carry has no meaning") are not kept.
#pragma once

#include "testsupport/game_fixture.h"

namespace animation_request_stub {

inline const char* const kLeaves = "LDX $82; PEA $BEBE; PLB; PLB";
constexpr unsigned kSpoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;

}  // namespace animation_request_stub
