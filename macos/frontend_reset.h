// Puts the front-end's process-wide state back to its start (tests).
#pragma once

void frontend_reset_process_state_for_tests();
