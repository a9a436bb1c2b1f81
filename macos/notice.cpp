/*
 * Shows one short message at a time over the picture until its time runs out. Qel1ShowNotice
 * stores text and end time in s_notice, and Qel1NoticeDraw, called for each presented picture,
 * gets a canvas from Qel1NoticePicture, copies it to a texture and draws that. The canvas is
 * redrawn only when text or size changes, and a generation number tells when the texture is out of
 * date.
 */
#include "macos/notice.h"

#include <algorithm>
#include <chrono>

#include "macos/presentation.h"

namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Holds three stages: the message, the canvas drawn from it and the texture filled from the
// canvas. Each later stage records what it was made from, so a stale one can be noticed.
struct Notice {
  std::string text;
  Qel1NoticeKind kind = Qel1NoticeKind::kOther;
  double until = 0;
  double (*clock)() = steady_seconds;
  Qel1UiCanvas canvas;
  std::string drawn_text;  // what the canvas shows (empty: nothing yet)
  uint64_t drawn_generation = 0;  // counts the canvases drawn (never starts again)
  SDL_Texture* texture = nullptr;
  uint64_t texture_generation = 0;
  SDL_Renderer* texture_renderer = nullptr;
  int texture_width = 0;
  int texture_height = 0;
};
Notice s_notice;

double now() { return s_notice.clock(); }

// Needs the texture's renderer to be still alive, because SDL destroys a renderer's textures along
// with it.
void release_texture() {
  if (s_notice.texture != nullptr) SDL_DestroyTexture(s_notice.texture);
  s_notice.texture = nullptr;
  s_notice.texture_renderer = nullptr;
  s_notice.texture_width = 0;
  s_notice.texture_height = 0;
}

}  // namespace

// Replaces whatever is showing, of any kind; there is no queue. Showing the same text again only
// extends its time, without a new drawing.
void Qel1ShowNotice(const std::string& text, Qel1NoticeKind kind) {
  s_notice.text = text;
  s_notice.kind = kind;
  s_notice.until = now() + kQel1NoticeSeconds;
}

// A caller can take back only its own kind of notice, so a newer one of another kind stays up.
void Qel1ClearNotice(Qel1NoticeKind kind) {
  if (s_notice.kind != kind) return;
  s_notice.text.clear();
  s_notice.until = 0;
}

std::string Qel1NoticeText() {
  // Expiry is judged on reading, with no timer: the text stays stored but counts as gone from the
  // moment until is reached.
  if (s_notice.text.empty() || now() >= s_notice.until) return std::string();
  return s_notice.text;
}

bool Qel1NoticeRender(int width, int height, Qel1UiCanvas* canvas) {
  const std::string text = Qel1NoticeText();
  if (text.empty() || width <= 0 || height <= 0 || canvas == nullptr) return false;
  // The font grows with the output: about 40 lines of text fit its height.
  const int scale = std::clamp(std::min(width / 320, height / 240), 1, 8);
  const int cell_w = (kQel1GlyphWidth + 1) * scale;
  const int line_h = (kQel1GlyphHeight + 4) * scale;
  const int margin = 4 * scale;
  // Four margins are set aside: one on each side inside the box and one on each side outside it.
  // The minimum of 1 keeps a very narrow output from asking for zero columns.
  const int columns = std::max(1, (width - 4 * margin) / cell_w);
  const std::vector<std::string> lines = Qel1UiWrap(text, columns);
  size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  const int box_w = std::min(width, static_cast<int>(longest) * cell_w + 2 * margin);
  const int box_h = std::min(height, static_cast<int>(lines.size()) * line_h + 2 * margin);
  const int box_x = (width - box_w) / 2;
  const int box_y = std::max(0, height - box_h - 2 * margin);
  canvas->resize(width, height);
  // Pixel value 0 has zero alpha, so with the texture's blending everything outside the box lets
  // the picture below show through.
  canvas->fill(0);
  canvas->fill_rect(box_x, box_y, box_w, box_h, kQel1NoticeBackground);
  for (size_t i = 0; i < lines.size(); ++i) {
    canvas->text(box_x + margin, box_y + margin + static_cast<int>(i) * line_h + scale, lines[i], scale,
                 kQel1NoticeText, columns);
  }
  return true;
}

// The result points to the shared canvas, which a later call may redraw, so it is not to be kept.
// *generation is 0 when there is nothing to show; real pictures count from 1.
const Qel1UiCanvas* Qel1NoticePicture(int width, int height, uint64_t* generation) {
  const std::string text = Qel1NoticeText();
  const Qel1UiCanvas* picture = nullptr;
  if (!text.empty() && width > 0 && height > 0) {
    Qel1UiCanvas& canvas = s_notice.canvas;
    if (s_notice.drawn_text != text || canvas.width != width || canvas.height != height) {
      if (Qel1NoticeRender(width, height, &canvas)) {
        s_notice.drawn_text = text;
        ++s_notice.drawn_generation;
      } else {
        // Rendering reads the clock again and can find the notice just expired. Forgetting the
        // drawn text then keeps an old canvas from being returned as current.
        s_notice.drawn_text.clear();
      }
    }
    if (!s_notice.drawn_text.empty()) picture = &canvas;
  }
  if (generation != nullptr) *generation = picture != nullptr ? s_notice.drawn_generation : 0;
  return picture;
}

void Qel1NoticeDraw(SDL_Renderer* renderer) {
  if (renderer == nullptr) return;
  if (Qel1NoticeText().empty()) {
    // The texture is kept for the next notice of the same size.
    return;
  }
  int width = 0;
  int height = 0;
  if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) return;
  const Qel1UiCanvas* picture = Qel1NoticePicture(width, height, nullptr);
  if (picture == nullptr) return;
  // A texture belongs to one renderer and has a fixed size, so a change of either needs a new one.
  if (s_notice.texture == nullptr || s_notice.texture_renderer != renderer || s_notice.texture_width != width ||
      s_notice.texture_height != height) {
    release_texture();
    s_notice.texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (s_notice.texture == nullptr) return;
    SDL_SetTextureBlendMode(s_notice.texture, SDL_BLENDMODE_BLEND);
    s_notice.texture_renderer = renderer;
    s_notice.texture_width = width;
    s_notice.texture_height = height;
    // No drawn picture has generation 0, so the new, still unfilled texture is sure to be filled
    // below.
    s_notice.texture_generation = 0;
  }
  // Comparing generations also catches canvases redrawn by calls to Qel1NoticePicture from
  // elsewhere.
  if (s_notice.texture_generation != s_notice.drawn_generation) {
    SDL_UpdateTexture(s_notice.texture, nullptr, picture->pixels.data(), width * 4);
    s_notice.texture_generation = s_notice.drawn_generation;
  }
  const Qel1OutputPixelScope output_pixels(renderer);
  SDL_RenderCopy(renderer, s_notice.texture, nullptr, nullptr);
}

void Qel1NoticeSetClockForTests(double (*clock)()) { s_notice.clock = clock != nullptr ? clock : steady_seconds; }

// Pointers are dropped, not destroyed. The generation count is kept so that a number remembered
// from before the reset cannot match a later, different picture.
void notice_reset_process_state_for_tests() {
  // The renderer the texture belongs to may already be gone: the texture
  // went with it.
  s_notice.texture = nullptr;
  s_notice.texture_renderer = nullptr;
  s_notice.texture_width = 0;
  s_notice.texture_height = 0;
  s_notice.texture_generation = 0;
  s_notice.canvas = Qel1UiCanvas{};
  s_notice.drawn_text.clear();  // the generation goes on counting
  s_notice.text.clear();
  s_notice.kind = Qel1NoticeKind::kOther;
  s_notice.until = 0;
  s_notice.clock = steady_seconds;
}
