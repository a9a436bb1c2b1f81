// The front-end's own small dialog view: the pause menu and the controls
// editor are drawn into the game window, over the game picture, while they are
// open. A dialog describes what it shows as a form (a title, optional page
// tabs, lines of labels and controls placed in character cells, a status and a
// hint line); the view lays the form out at the window's size, draws it with a
// built-in 5 x 7 bitmap font into a canvas, and lays the canvas over the
// picture at every present. A modal loop runs a dialog until it closes:
// events, a 60 Hz tick (the dialogs poll the game pads on it) and drawing.
//
// Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- font and canvas ----

constexpr int kQel1GlyphWidth = 5;
constexpr int kQel1GlyphHeight = 7;

// The rows of the glyph for an ASCII character (bit 4 is the left column);
// characters outside 32..126 give the glyph of "?".
const uint8_t* Qel1UiGlyph(char c);
// Rows the glyph is drawn below the others (letters with descenders).
int Qel1UiGlyphDrop(char c);

// The text in the font's character set: UTF-8 dashes, quotes, the times,
// minus and ellipsis signs become their ASCII look-alikes; any other
// non-ASCII character becomes "?".
std::string Qel1UiAscii(const std::string& text);

// Splits text (after Qel1UiAscii) into lines of at most width characters at
// spaces; a word longer than the width is cut. Line breaks in the text end a
// line. At least one line (possibly empty) is returned.
std::vector<std::string> Qel1UiWrap(const std::string& text, int width);

// A picture in ARGB 8888 with alpha, laid over the game picture.
struct Qel1UiCanvas {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  void resize(int w, int h);
  void fill(uint32_t argb);
  // Clipped to the canvas.
  void fill_rect(int x, int y, int w, int h, uint32_t argb);
  void frame_rect(int x, int y, int w, int h, int thickness, uint32_t argb);
  // Draws at most max_chars characters of text (ASCII after Qel1UiAscii) with
  // the glyph's top-left corner at (x, y), each font pixel scale x scale.
  void text(int x, int y, const std::string& text, int scale, uint32_t argb, int max_chars = 1 << 20);
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// ---- forms ----

enum class Qel1UiKind {
  kLabel,     // plain text
  kHeading,   // bold text
  kPopup,     // a choice among items: shows the chosen item's title
  kSlider,    // value in minimum..maximum with a value label
  kButton,    // push button
  kCheckbox,  // checked or not, with its title
  kField,     // editable text
};

struct Qel1UiItem {
  Qel1UiKind kind = Qel1UiKind::kLabel;
  int column = 0;  // in character cells from the body's left edge
  int width = 1;   // in character cells
  std::string text;        // label, title, chosen item, field text
  std::string value_text;  // slider value label ("55%")
  int value = 0;
  int minimum = 0;
  int maximum = 0;
  bool enabled = true;
  bool focused = false;
  bool checked = false;
  int id = -1;  // control id the dialog knows it by; -1 for plain labels
};

struct Qel1UiLine {
  std::vector<Qel1UiItem> items;
};

struct Qel1UiForm {
  std::string title;
  std::vector<std::string> tabs;
  int selected_tab = -1;
  std::vector<Qel1UiLine> lines;
  int focus_line = -1;  // kept in view by scrolling
  std::string status;   // at most two lines, under the body
  std::string hint;     // one line at the bottom
  int max_width_points = 720;   // panel size limits, in points (x the text scale)
  int max_height_points = 590;
};

// The panel's geometry at an output size: the text scale, the character cell
// and the body's size in cells, which the dialogs lay their lines out in.
struct Qel1UiMetrics {
  int output_width = 0;
  int output_height = 0;
  int scale = 1;        // font pixel size
  int cell_width = 6;   // pixels per character cell
  int line_height = 12; // pixels per line
  int panel_x = 0, panel_y = 0, panel_width = 0, panel_height = 0;
  int body_x = 0, body_y = 0;
  int body_columns = 1;  // characters per body line
  int body_lines = 1;    // lines the body shows at once
};
Qel1UiMetrics Qel1UiMeasure(int output_width, int output_height, const Qel1UiForm& limits);

// Where the last drawing put the tabs and the controls (for the mouse).
struct Qel1UiHit {
  int x, y, w, h;
  int id;         // control id, or -1 for a tab
  int tab;        // tab index, or -1 for a control
  int track_x;    // sliders: the track's left edge and width
  int track_w;
};

// Draws the form into the canvas (sized to the metrics' output): the game
// picture dimmed by 30 % black, the panel, title, tabs, the visible body
// lines from *scroll (adjusted so that the focus line shows), status and
// hint. Fills hits when given.
void Qel1UiRender(const Qel1UiForm& form, const Qel1UiMetrics& metrics, int* scroll, Qel1UiCanvas* canvas,
                  std::vector<Qel1UiHit>* hits);

// ---- the overlay and the modal loop ----

// A dialog run by Qel1UiRunModal.
class Qel1UiDialog {
 public:
  virtual ~Qel1UiDialog() = default;
  virtual bool done() const = 0;
  // The form's frame: title, tabs, the selected tab and the size limits.
  virtual void build_frame(Qel1UiForm* form) = 0;
  // The rest (lines, focus line, status, hint) at the metrics' body size.
  virtual void build_body(const Qel1UiMetrics& metrics, Qel1UiForm* form) = 0;
  // A key press (not a repeat of a function key; repeats of arrows count).
  virtual void key_down(const SDL_KeyboardEvent& key) = 0;
  // A mouse click on a control (button 1 left, 3 right); fraction is the
  // position along a slider's track (0..1), else 0.
  virtual void clicked(int id, int button, double fraction) = 0;
  virtual void tab_clicked(int tab) = 0;
  // Once every 1/60 s, for every open dialog; key_window is set for the
  // dialog in front (the others only keep track of the pad).
  virtual void tick(bool key_window) = 0;
  // The window was closed (quit request): the dialog ends.
  virtual void quit() = 0;
};

// Runs the dialog until done(): each turn steps the UI script, handles the
// events (keys and clicks to the dialog; a quit, that is the window's close,
// SIGINT or SIGTERM, or Command-Q, sets the quit request and ends every open
// dialog; controller arrivals and removals as in the host loop), ticks every
// open dialog at 60 Hz (a dialog run from another one's handler lies in front
// of it) and presents the game picture with the dialog over it.
void Qel1UiRunModal(Qel1UiDialog* dialog);

// The dialog picture last drawn (tests).
const Qel1UiCanvas& Qel1UiLastCanvas();

// Forgets the dialog picture and its texture without destroying it (tests:
// the renderer it belonged to is gone).
void ui_view_reset_process_state_for_tests();
