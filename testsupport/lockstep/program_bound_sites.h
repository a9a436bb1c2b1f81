// The bounded table transfers of the program a console runs, followed by
// its interpreter: where a body goes to its label without reading the table
// (an index past the table's end), the interpreter does the same, so that
// the interpreting console, and the native one wherever it interprets (the
// rest of a routine after a yield), end as the bodies end.
#pragma once

namespace qel_lockstep {

// Hooks the running console's interpreter at the sites of its program (the
// game's, or the variant's with the game's outside the routines the variant
// replaces). Call after the console was created: its boot empties the hooks.
void follow_program_bound_sites();

}  // namespace qel_lockstep
