/*
 * Lays a dialog's form out in character cells, draws it into a pixel canvas in memory and shows
 * that canvas over the game picture at present time. Qel1UiRunModal drives this: a turn handles
 * events, ticks the open dialogs, has its dialog build a form around the measured panel, then
 * renders and presents it. Rendering also yields the hit rectangles that later clicks are matched
 * against. The canvas, its texture and the stack of open dialogs are shared by nested modal loops,
 * and the overlay is released when the last dialog closes.
 */
#include "macos/ui_view.h"

#include <algorithm>
#include <cstring>

#include "macos/frontend_state.h"
#include "macos/host_loop.h"
#include "macos/host_video.h"
#include "macos/presentation.h"
#include "macos/ui_script.h"
#include "platform/clock.h"

namespace {

// Colours (ARGB).
constexpr uint32_t kDim = 0x4D000000;  // 30 % black over the game picture
// Alpha 0xF4 (244 of 255) lets a little of the game picture show through the panel; the colours
// below are opaque.
constexpr uint32_t kPanel = 0xF41C2026;
constexpr uint32_t kPanelEdge = 0xFF505862;
constexpr uint32_t kTitleBar = 0xFF2A3038;
constexpr uint32_t kText = 0xFFE6E6E6;
constexpr uint32_t kTextBright = 0xFFFFFFFF;
constexpr uint32_t kTextDisabled = 0xFF6C7078;
constexpr uint32_t kTextQuiet = 0xFF9098A4;
constexpr uint32_t kControl = 0xFF343A44;
constexpr uint32_t kControlEdge = 0xFF5A6270;
constexpr uint32_t kFieldBack = 0xFF101418;
constexpr uint32_t kAccent = 0xFF3D6A9E;
constexpr uint32_t kFocusEdge = 0xFF6FA8FF;
constexpr uint32_t kTrack = 0xFF4A505A;

constexpr int kMaxCanvasSide = 8192;
constexpr uint64_t kTickNs = 16666667;  // 1/60 s

// The dialog picture and its texture on the renderer.
Qel1UiCanvas s_canvas;
// Created lazily by draw_overlay and replaced when its recorded size no longer matches the canvas.
SDL_Texture* s_texture = nullptr;
int s_texture_width = 0;
int s_texture_height = 0;
// Set after each render and cleared by the upload, so a present without a new drawing reuses the
// texture as it is.
bool s_canvas_changed = false;
// The pointers are borrowed: each is pushed and popped by the Qel1UiRunModal call that runs the
// dialog.
std::vector<Qel1UiDialog*> s_dialogs;  // the open dialogs, the front one last

// Decodes one UTF-8 sequence at text[i]; advances i. Malformed bytes decode
// as themselves one at a time (and then show as "?").
uint32_t next_code_point(const std::string& text, size_t* i) {
  const unsigned char c = static_cast<unsigned char>(text[*i]);
  // The lead byte's top bits give the length; a stray continuation byte falls through to 1.
  // Example: E2 80 93 has length 3 and starts with 0x2, then 0x2 << 6 | 0x00 = 0x80 and 0x80 << 6
  // | 0x13 = 0x2013.
  int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the string must not be read past it.
  if (*i + length > text.size()) length = 1;
  uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[*i + k]);
    // Only the lead byte is consumed here, so the byte that broke the sequence is decoded on its
    // own next time.
    if ((next & 0xC0) != 0x80) {
      length = 1;
      cp = c;
      break;
    }
    cp = cp << 6 | (next & 0x3F);
  }
  *i += length;
  return cp;
}

void draw_item(Qel1UiCanvas* canvas, const Qel1UiMetrics& m, const Qel1UiItem& item, int y,
               std::vector<Qel1UiHit>* hits) {
  const int s = m.scale;
  const int cw = m.cell_width;
  const int h = m.line_height;
  const int x = m.body_x + item.column * cw;
  const int w = std::max(1, item.width) * cw;
  // Centres the glyph, then lifts it one font pixel to leave room for glyphs with a drop. At scale
  // 2 the line is 24 pixels and the glyph 14, so the text starts (24 - 14) / 2 - 2 = 3 pixels
  // down.
  const int text_y = y + (h - kQel1GlyphHeight * s) / 2 - s;
  const uint32_t color = item.enabled ? kText : kTextDisabled;
  const int chars = std::max(1, item.width);
  // Tab -1 marks the hit as a control, and a track width of 0 makes handle_click report a fraction
  // of 0; the slider case fills the track in.
  Qel1UiHit hit{x, y, w, h, item.id, -1, 0, 0};

  switch (item.kind) {
    case Qel1UiKind::kLabel:
      canvas->text(x, text_y, item.text, s, item.enabled ? kTextQuiet : kTextDisabled, chars);
      break;
    case Qel1UiKind::kHeading:
      canvas->text(x, text_y, item.text, s, kTextBright, chars);
      // The second copy, one font pixel to the right, thickens the strokes into bold.
      canvas->text(x + s, text_y, item.text, s, kTextBright, chars);
      break;
    case Qel1UiKind::kPopup: {
      canvas->fill_rect(x, y + s, w, h - 2 * s, item.focused ? kAccent : kControl);
      // Two cells are held back: half a cell of indent and the marker in the last cell.
      canvas->text(x + cw / 2, text_y, item.text, s, color, chars - 2);
      if (item.enabled) canvas->text(x + w - cw, text_y, item.focused ? "<>" : "v", s, kTextQuiet, 1);
      break;
    }
    case Qel1UiKind::kSlider: {
      // The value label gets up to 6 cells but at most half of the item: a width of 20 gives 6
      // label cells and 14 track cells.
      const int label_cells = std::min(6, chars / 2);
      const int track_w = std::max(cw, w - label_cells * cw);
      // At least 1, so that equal minimum and maximum do not divide by zero below.
      const int range = std::max(1, item.maximum - item.minimum);
      const int position = std::clamp(item.value - item.minimum, 0, range);
      const int knob_w = 3 * s;
      // The knob travels the track less its own width, so it stays inside at both ends. With a
      // track of 84, a knob of 3 and value 50 in 0..100, it sits 81 * 50 / 100 = 40 pixels in.
      const int knob_x = x + (track_w - knob_w) * position / range;
      canvas->fill_rect(x, y + h / 2 - s, track_w, 2 * s, kTrack);
      canvas->fill_rect(x, y + h / 2 - s, knob_x - x, 2 * s, item.enabled ? kAccent : kTrack);
      canvas->fill_rect(knob_x, y + 2 * s, knob_w, h - 4 * s, item.enabled ? kText : kTextDisabled);
      canvas->text(x + track_w + cw / 2, text_y, item.value_text, s, color, label_cells);
      // The hit rectangle also covers the value label; a click there lies beyond the track and is
      // clamped to fraction 1.
      hit.track_x = x;
      hit.track_w = track_w;
      break;
    }
    case Qel1UiKind::kButton: {
      canvas->fill_rect(x, y + s, w, h - 2 * s, item.focused ? kAccent : kControl);
      canvas->frame_rect(x, y + s, w, h - 2 * s, s, kControlEdge);
      // Converted before measuring, because centring needs the number of cells drawn: an em dash
      // is three bytes but one cell.
      const std::string title = Qel1UiAscii(item.text);
      // Limiting the length to the item's width keeps the centring offset from going negative for
      // a long title.
      const int length = std::min(static_cast<int>(title.size()), chars);
      canvas->text(x + (w - length * cw) / 2, text_y, title, s, color, chars);
      break;
    }
    case Qel1UiKind::kCheckbox: {
      if (item.focused) canvas->fill_rect(x, y + s, w, h - 2 * s, kAccent);
      canvas->text(x, text_y, std::string(item.checked ? "[x] " : "[ ] ") + item.text, s, color, chars);
      break;
    }
    case Qel1UiKind::kField: {
      canvas->fill_rect(x, y + s, w, h - 2 * s, kFieldBack);
      canvas->frame_rect(x, y + s, w, h - 2 * s, s, item.focused ? kFocusEdge : kControlEdge);
      canvas->text(x + cw / 2, text_y, item.text + (item.focused ? "_" : ""), s, color, chars - 1);
      break;
    }
  }
  if (item.focused && item.kind != Qel1UiKind::kField) canvas->frame_rect(x, y, w, h, s, kFocusEdge);
  // Items with a negative id take no clicks. Disabled controls are recorded too, and their clicks
  // are passed on to the dialog.
  if (hits != nullptr && item.id >= 0) hits->push_back(hit);
}

// Lays the dialog picture over the presented picture, in output pixels.
void draw_overlay(SDL_Renderer* renderer) {
  if (renderer == nullptr || s_canvas.width <= 0 || s_canvas.height <= 0) return;
  // On failure s_texture stays null, so the next present tries again.
  if (s_texture == nullptr || s_texture_width != s_canvas.width || s_texture_height != s_canvas.height) {
    if (s_texture != nullptr) SDL_DestroyTexture(s_texture);
    s_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s_canvas.width,
                                  s_canvas.height);
    if (s_texture == nullptr) return;
    SDL_SetTextureBlendMode(s_texture, SDL_BLENDMODE_BLEND);
    s_texture_width = s_canvas.width;
    s_texture_height = s_canvas.height;
    // A new texture has no defined contents, so the upload below must run even if the canvas was
    // uploaded before.
    s_canvas_changed = true;
  }
  if (s_canvas_changed) {
    // The pitch is in bytes, four per ARGB pixel.
    SDL_UpdateTexture(s_texture, nullptr, s_canvas.pixels.data(), s_canvas.width * 4);
    s_canvas_changed = false;
  }
  // The scope object lives until the function returns, so the copy below is made while it is in
  // effect.
  const Qel1OutputPixelScope output_pixels(renderer);
  SDL_RenderCopy(renderer, s_texture, nullptr, nullptr);
}

// Removes both registrations before destroying the texture. The canvas itself is kept, so
// Qel1UiLastCanvas still returns the last drawing.
void release_overlay() {
  Qel1SetPresentOverlay(nullptr);
  Qel1SetPresentOverlayPicture(nullptr, 0, 0);
  if (s_texture != nullptr) SDL_DestroyTexture(s_texture);
  s_texture = nullptr;
  s_texture_width = 0;
  s_texture_height = 0;
}

// Prefers the renderer's pixel size and falls back to the window's size when there is no renderer
// or the query gave nothing. The final clamp means callers get at least 1 x 1 even if both fail.
void output_size(int* w, int* h) {
  *w = 0;
  *h = 0;
  if (g_frontend.sdl.renderer != nullptr) SDL_GetRendererOutputSize(g_frontend.sdl.renderer, w, h);
  if ((*w <= 0 || *h <= 0) && g_frontend.window != nullptr) SDL_GetWindowSize(g_frontend.window, w, h);
  *w = std::clamp(*w, 1, kMaxCanvasSide);
  *h = std::clamp(*h, 1, kMaxCanvasSide);
}

// A click's position in output pixels: mouse events arrive in the renderer's
// logical coordinates while it has a logical size, else in window points.
void click_position(const SDL_MouseButtonEvent& button, int output_w, int output_h, int* x, int* y) {
  float wx = static_cast<float>(button.x);
  float wy = static_cast<float>(button.y);
  SDL_Renderer* renderer = g_frontend.sdl.renderer;
  int logical_w = 0;
  int logical_h = 0;
  if (renderer != nullptr) SDL_RenderGetLogicalSize(renderer, &logical_w, &logical_h);
  // Undoes the logical scaling first, so that both cases continue in window points.
  if (logical_w > 0 && logical_h > 0) {
    int ix = 0;
    int iy = 0;
    SDL_RenderLogicalToWindow(renderer, wx, wy, &ix, &iy);
    wx = static_cast<float>(ix);
    wy = static_cast<float>(iy);
  }
  // Window points and output pixels differ on high-density displays: with an output 2560 wide and
  // a window of 1280, x = 300 becomes 600. The output size is the default when there is no window,
  // which makes the factor 1.
  int window_w = output_w;
  int window_h = output_h;
  if (g_frontend.window != nullptr) SDL_GetWindowSize(g_frontend.window, &window_w, &window_h);
  *x = window_w > 0 ? static_cast<int>(wx * output_w / window_w) : static_cast<int>(wx);
  *y = window_h > 0 ? static_cast<int>(wy * output_h / window_h) : static_cast<int>(wy);
}

void handle_click(Qel1UiDialog* dialog, const SDL_MouseButtonEvent& button, const std::vector<Qel1UiHit>& hits) {
  int x = 0;
  int y = 0;
  // The hits are in canvas pixels, so the click is converted to the canvas size.
  click_position(button, s_canvas.width, s_canvas.height, &x, &y);
  for (const Qel1UiHit& hit : hits) {
    // Right and bottom edges are exclusive, so adjoining rectangles never both match; with x = 10
    // and w = 6 the columns are 10 to 15.
    if (x < hit.x || x >= hit.x + hit.w || y < hit.y || y >= hit.y + hit.h) continue;
    if (hit.tab >= 0) {
      dialog->tab_clicked(hit.tab);
    } else {
      const double fraction =
          hit.track_w > 0 ? std::clamp(static_cast<double>(x - hit.track_x) / hit.track_w, 0.0, 1.0) : 0.0;
      dialog->clicked(hit.id, button.button, fraction);
    }
    // The first matching rectangle takes the click; a click outside all of them does nothing.
    return;
  }
}

}  // namespace

// Each code point becomes one character, except the ellipsis, which becomes three. The result's
// size is therefore its width in cells, which wrapping and centring rely on.
std::string Qel1UiAscii(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint32_t cp = next_code_point(text, &i);
    // Line breaks pass through because Qel1UiWrap splits paragraphs at them.
    if (cp == '\n' || (cp >= 32 && cp <= 126)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    switch (cp) {
      case 0x2013:  // en dash
      case 0x2014:  // em dash
      case 0x2212:  // minus sign
        out.push_back('-');
        break;
      case 0x2018:
      case 0x2019:
        out.push_back('\'');
        break;
      case 0x201C:
      case 0x201D:
        out.push_back('"');
        break;
      case 0x00D7:  // times sign
        out.push_back('x');
        break;
      case 0x2026:
        out += "...";
        break;
      case 0x00A0:
      case '\t':
        out.push_back(' ');
        break;
      default:
        out.push_back('?');
        break;
    }
  }
  return out;
}

std::vector<std::string> Qel1UiWrap(const std::string& text, int width) {
  // A width of 0 would keep the cutting loop below from ever shortening the word.
  width = std::max(1, width);
  std::vector<std::string> lines;
  const std::string ascii = Qel1UiAscii(text);
  size_t start = 0;
  // The comparison includes the end, so empty text and text ending in a line break still yield a
  // last empty line.
  while (start <= ascii.size()) {
    const size_t end_of_paragraph = std::min(ascii.find('\n', start), ascii.size());
    std::string line;
    size_t i = start;
    while (i < end_of_paragraph) {
      size_t word_end = ascii.find(' ', i);
      if (word_end == std::string::npos || word_end > end_of_paragraph) word_end = end_of_paragraph;
      std::string word = ascii.substr(i, word_end - i);
      i = word_end + 1;
      // The pending line is flushed first to keep the order. At width 3, "abcdefgh" gives "abc"
      // and "def", and "gh" goes on to start the next line.
      while (static_cast<int>(word.size()) > width) {  // a word longer than a line is cut
        if (!line.empty()) lines.push_back(line);
        line.clear();
        lines.push_back(word.substr(0, width));
        word.erase(0, width);
      }
      // Consecutive spaces produce empty words; skipping them collapses the run to a single space.
      if (word.empty()) continue;
      // Counts the joining space: at width 10, "hello" and "world" need 11, so "world" starts a
      // new line.
      const size_t needed = line.empty() ? word.size() : line.size() + 1 + word.size();
      if (static_cast<int>(needed) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line += (line.empty() ? "" : " ") + word;
      }
    }
    lines.push_back(line);
    if (end_of_paragraph >= ascii.size()) break;
    start = end_of_paragraph + 1;
  }
  return lines;
}

// Clears every pixel to transparent and may move the storage, so pointers taken from pixels
// earlier must not be used afterwards.
void Qel1UiCanvas::resize(int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
  pixels.assign(static_cast<size_t>(width) * height, 0);
}

void Qel1UiCanvas::fill(uint32_t argb) { std::fill(pixels.begin(), pixels.end(), argb); }

// Replaces pixels, alpha included, without blending; translucency takes effect only when the
// finished canvas is laid over the picture.
void Qel1UiCanvas::fill_rect(int x, int y, int w, int h, uint32_t argb) {
  const int x0 = std::max(0, x);
  const int y0 = std::max(0, y);
  const int x1 = std::min(width, x + w);
  const int y1 = std::min(height, y + h);
  for (int row = y0; row < y1; ++row) {
    uint32_t* line = pixels.data() + static_cast<size_t>(row) * width;
    // The max gives an empty range when the rectangle lies wholly outside to the left or right.
    std::fill(line + x0, line + std::max(x0, x1), argb);
  }
}

void Qel1UiCanvas::frame_rect(int x, int y, int w, int h, int thickness, uint32_t argb) {
  fill_rect(x, y, w, thickness, argb);
  fill_rect(x, y + h - thickness, w, thickness, argb);
  fill_rect(x, y, thickness, h, argb);
  fill_rect(x + w - thickness, y, thickness, h, argb);
}

void Qel1UiCanvas::text(int x, int y, const std::string& str, int scale, uint32_t argb, int max_chars) {
  const std::string ascii = Qel1UiAscii(str);
  const int advance = (kQel1GlyphWidth + 1) * scale;
  int drawn = 0;
  for (char c : ascii) {
    if (drawn >= max_chars) break;
    // A line break still takes up a cell, as a space.
    if (c == '\n') c = ' ';
    const uint8_t* rows = Qel1UiGlyph(c);
    const int top = y + Qel1UiGlyphDrop(c) * scale;
    for (int r = 0; r < kQel1GlyphHeight; ++r) {
      for (int col = 0; col < kQel1GlyphWidth; ++col) {
        // Bit 4 is column 0, so a row of 0x11 lights columns 0 and 4.
        if (rows[r] & (0x10 >> col)) fill_rect(x + col * scale, top + r * scale, scale, scale, argb);
      }
    }
    x += advance;
    ++drawn;
  }
}

// Example for 1280 x 960 with the default limits and no tabs: scale 2, cells of 12 x 24, a panel
// of 1248 x 928 at (16, 16), and a body of 102 columns by 34 lines.
Qel1UiMetrics Qel1UiMeasure(int output_width, int output_height, const Qel1UiForm& limits) {
  Qel1UiMetrics m;
  m.output_width = std::max(1, output_width);
  m.output_height = std::max(1, output_height);
  // A whole-number scale keeps font pixels square; the smaller ratio decides, so 1920 x 1080 gives
  // min(3, 2) = 2.
  const int s = std::max(1, std::min(m.output_width / 640, m.output_height / 480));
  m.scale = s;
  m.cell_width = (kQel1GlyphWidth + 1) * s;
  m.line_height = 12 * s;
  const int margin = 8 * s;
  const int pad = 6 * s;
  m.panel_width = std::max(1, std::min(m.output_width - 2 * margin, limits.max_width_points * s));
  m.panel_height = std::max(1, std::min(m.output_height - 2 * margin, limits.max_height_points * s));
  m.panel_x = (m.output_width - m.panel_width) / 2;
  m.panel_y = (m.output_height - m.panel_height) / 2;
  m.body_x = m.panel_x + pad;
  // Tabs take a second header line, so the form's tabs must be set before measuring.
  const int header_lines = limits.tabs.empty() ? 1 : 2;
  m.body_y = m.panel_y + header_lines * m.line_height + 4 * s;
  // Room for two status lines and the hint line, plus a gap.
  const int footer = 3 * m.line_height + 4 * s;
  m.body_lines = std::max(1, (m.panel_y + m.panel_height - footer - m.body_y) / m.line_height);
  m.body_columns = std::max(1, (m.panel_width - 2 * pad) / m.cell_width);
  return m;
}

void Qel1UiRender(const Qel1UiForm& form, const Qel1UiMetrics& m, int* scroll, Qel1UiCanvas* canvas,
                  std::vector<Qel1UiHit>* hits) {
  if (canvas == nullptr) return;
  // Old rectangles describe the previous drawing and would send clicks to controls that have
  // moved.
  if (hits != nullptr) hits->clear();
  const int s = m.scale;
  const int lh = m.line_height;
  const int cw = m.cell_width;
  const int text_offset = (lh - kQel1GlyphHeight * s) / 2 - s;
  canvas->resize(m.output_width, m.output_height);
  canvas->fill(kDim);
  canvas->fill_rect(m.panel_x, m.panel_y, m.panel_width, m.panel_height, kPanel);
  canvas->frame_rect(m.panel_x, m.panel_y, m.panel_width, m.panel_height, s, kPanelEdge);

  // Title bar and tabs.
  canvas->fill_rect(m.panel_x, m.panel_y, m.panel_width, lh, kTitleBar);
  canvas->text(m.body_x, m.panel_y + text_offset, form.title, s, kTextBright, m.body_columns);
  int tab_x = m.body_x;
  const int tab_y = m.panel_y + lh + 2 * s;
  for (size_t t = 0; t < form.tabs.size(); ++t) {
    const std::string title = Qel1UiAscii(form.tabs[t]);
    // One blank cell on each side of the title.
    const int w = static_cast<int>(title.size() + 2) * cw;
    const bool selected = static_cast<int>(t) == form.selected_tab;
    canvas->fill_rect(tab_x, tab_y, w, lh, selected ? kAccent : kTitleBar);
    canvas->text(tab_x + cw, tab_y + text_offset, title, s, selected ? kTextBright : kText);
    if (hits != nullptr) hits->push_back({tab_x, tab_y, w, lh, -1, static_cast<int>(t), 0, 0});
    tab_x += w + cw / 2;
  }

  // Body, scrolled so that the focus line shows.
  const int line_count = static_cast<int>(form.lines.size());
  int top = scroll != nullptr ? *scroll : 0;
  if (form.focus_line >= 0) {
    if (form.focus_line < top) top = form.focus_line;
    if (form.focus_line >= top + m.body_lines) top = form.focus_line - m.body_lines + 1;
  }
  // Also pulls the position back when the form has become shorter than the stored scroll.
  top = std::clamp(top, 0, std::max(0, line_count - m.body_lines));
  if (scroll != nullptr) *scroll = top;
  for (int i = 0; i < m.body_lines && top + i < line_count; ++i) {
    const int y = m.body_y + i * lh;
    for (const Qel1UiItem& item : form.lines[top + i].items) draw_item(canvas, m, item, y, hits);
  }
  const int marker_x = m.panel_x + m.panel_width - cw - s;
  if (top > 0) canvas->text(marker_x, m.body_y + text_offset, "^", s, kTextQuiet);
  if (top + m.body_lines < line_count) {
    canvas->text(marker_x, m.body_y + (m.body_lines - 1) * lh + text_offset, "v", s, kTextQuiet);
  }

  // Status (two lines at most) and hint.
  const int footer_y = m.panel_y + m.panel_height - 3 * lh - 2 * s;
  const std::vector<std::string> status = Qel1UiWrap(form.status, m.body_columns);
  // Further wrapped lines are dropped, since the hint occupies the third footer line.
  for (size_t i = 0; i < status.size() && i < 2; ++i) {
    canvas->text(m.body_x, footer_y + static_cast<int>(i) * lh + text_offset, status[i], s, kText, m.body_columns);
  }
  canvas->text(m.body_x, footer_y + 2 * lh + text_offset, form.hint, s, kTextQuiet, m.body_columns);
}

namespace {

// A quit request ends every open dialog, the ones behind the front one too
// (each returns to the loop of the one behind it, which then ends as well).
void quit_every_dialog() {
  g_frontend.quit_request = true;
  for (Qel1UiDialog* open : s_dialogs) open->quit();
}

}  // namespace

void Qel1UiRunModal(Qel1UiDialog* dialog) {
  if (dialog == nullptr) return;
  s_dialogs.push_back(dialog);
  Qel1SetPresentOverlay(&draw_overlay);
  int scroll = 0;
  int shown_tab = -1;
  // Scroll position and hits are local to each call, so a nested dialog leaves those of the dialog
  // behind it untouched.
  std::vector<Qel1UiHit> hits;
  uint64_t next_tick = platform_monotonic_ns();
  while (!dialog->done()) {
    Qel1UiScriptTick();
    SDL_Event event;
    // Checking done() between events stops delivery as soon as the dialog closes; the remaining
    // events stay queued for whoever polls next.
    while (!dialog->done() && SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          quit_every_dialog();
          break;
        case SDL_WINDOWEVENT:
          Qel1HandleWindowEvent(event.window);
          break;
        case SDL_KEYDOWN:
          if (event.key.keysym.sym == SDLK_q && (event.key.keysym.mod & KMOD_GUI) != 0) {
            quit_every_dialog();  // the menu command Quit
          } else {
            dialog->key_down(event.key);
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
          handle_click(dialog, event.button, hits);
          break;
        default:
          Qel1HandleControllerEvent(event);
          break;
      }
    }
    if (dialog->done()) break;
    const uint64_t now = platform_monotonic_ns();
    if (now >= next_tick) {
      for (Qel1UiDialog* open : s_dialogs) open->tick(open == dialog);
      // After a delay longer than a tick, the schedule restarts from now rather than running the
      // missed ticks in a burst.
      next_tick = std::max(next_tick + kTickNs, now);
      // A tick can close the dialog as well, and then it is not drawn again.
      if (dialog->done()) break;
    }

    int w = 0;
    int h = 0;
    output_size(&w, &h);
    Qel1UiForm form;
    // The form is built in two steps because measuring needs the tabs and size limits, while the
    // body needs the measured columns and lines.
    dialog->build_frame(&form);
    const Qel1UiMetrics metrics = Qel1UiMeasure(w, h, form);
    dialog->build_body(metrics, &form);
    if (form.selected_tab != shown_tab) {
      scroll = 0;  // a new page starts at its top
      shown_tab = form.selected_tab;
    }
    Qel1UiRender(form, metrics, &scroll, &s_canvas, &hits);
    s_canvas_changed = true;
    // Registered again after every render, because resizing the canvas can move its pixels.
    Qel1SetPresentOverlayPicture(s_canvas.pixels.data(), s_canvas.width, s_canvas.height);
    Present();
    // Paces the loop: one drawing per tick, with events waiting until the next turn.
    platform_sleep_until_ns(next_tick);
  }
  // Nested calls have popped their own dialogs by now, so the last entry is this one.
  s_dialogs.pop_back();
  if (s_dialogs.empty()) release_overlay();
}

const Qel1UiCanvas& Qel1UiLastCanvas() { return s_canvas; }

void ui_view_reset_process_state_for_tests() {
  s_canvas = Qel1UiCanvas{};
  s_texture = nullptr;
  s_texture_width = 0;
  s_texture_height = 0;
  s_canvas_changed = false;
  s_dialogs.clear();
}
