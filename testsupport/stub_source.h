// Stubs of the game-fixture kit as assembler source, for fixtures that build
// their image as one text from stubs, tables and drivers.
#pragma once

#include <string>

#include "testsupport/game_fixture.h"

namespace qel_test {

// The source of one stub standing in place at its callee's entry (`in_place`
// is taken as set). The logger (logger_source) is placed once beside such
// stubs; the log is read as for place_stubs with the same places. Its end
// label is made its own, so that many stand in one text; the work's own
// labels must differ from stub to stub.
std::string stub_source(const Stub& stub, const StubPlaces& places = {});

// The same for a callee with little room at its entry: there only the jump
// that place_stubs puts (JML for a long callee, JSL and RTS for a near one),
// the stub's code apart, in the lower half of a bank $C4-$D3 at a place
// chosen by the entry's low word (8 bytes a word: entries 8 or more bytes
// apart do not collide).
std::string stub_source_apart(const Stub& stub, const StubPlaces& places = {});

}  // namespace qel_test
