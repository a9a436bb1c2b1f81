// Included last by the player-state test files, which after it
// list their listings' routines as rows for the harness, each list read
// from the listing's generated list, which names every routine through
// QEL_ROUTINE:
//   const qel_test::RoutineRow kRoutines[] = {
//   #include "game/player_states/player_states_<listing>.routines.inc"
//   };
// (no include guard: a header included after an earlier one may have
// taken the name back).
#include "testsupport/body_checks.h"

#undef QEL_ROUTINE
#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
