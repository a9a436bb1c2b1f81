// Application menus and the commands they share with the keyboard and the
// controller (the pause menu entry).
#pragma once

// Opens the pause menu and runs it until it closes; on closing it sets the
// input latch (g_host_input.input_latch) so that held inputs do not reach the
// game. The origin tells who asked (0: keyboard or controller).
void OpenPauseMenu(int origin);

// Builds the menus once (later calls do nothing).
void Qel1MacInstallMenu();
// Titles, marks and enabled states of the menus after a change of state; both
// do nothing before the menus exist.
void Qel1MacUpdateMenuState(int paused, int fullscreen, int fullscreen_scaling, int aspect, int edge, int layer_mask,
                            int provenance_overlay, int msu_active, int variant_chosen, int hd_textures);
void Qel1MacUpdateGraphicsMenuState(int display, int upscaler, int screen);

// Desktop full screen on or off; a refusal keeps the old mode and says so in
// the status text. Stores the choice, re-applies the geometry, resizes the
// window when leaving full screen and refreshes the title.
void SetFullscreen(int on);
// Writes a reproduction bundle of the flight recorder; the status text tells
// its path or why there is none.
void ExportRepro();
