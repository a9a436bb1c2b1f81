// Application menus and the commands they share with the keyboard and the
// controller (the pause menu entry).
#pragma once

// Opens the pause menu and runs it until it closes; on closing it sets the
// input latch (g_host_input.input_latch) so that held inputs do not reach the
// game. The origin tells who asked (0: keyboard or controller).
void OpenPauseMenu(int origin);
