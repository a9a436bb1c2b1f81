// Presentation geometry and the SDL renderer's side of presenting a picture.
//
// The emulated picture is w pixels wide (256, 308 or 342) and 224 lines high,
// and is shown 7/6 as wide as its pixel count: at the presentation width
// P = (7w + 3) / 6. In a window the SDL renderer scales a P x 224 logical
// picture by whole multiples; in full screen the picture is fitted into the
// output with bars (letterbox or pillarbox), centred.
#pragma once

#include "game/wram.h"

#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;

constexpr int kQel1PictureHeight = 224;

// Fullscreen scaling modes.
enum Qel1FullscreenScaling { kQel1ScalingSmooth = 0, kQel1ScalingSharpBilinear = 1, kQel1ScalingPixelSharp = 2 };

struct Qel1Rect {
  int x;
  int y;
  int w;
  int h;
};

// (7w + 3) / 6: 299, 359 and 399 for the three widths.
int Qel1PresentationWidth(int picture_width);

// Fits a picture shown at presentation_width x picture_height into an output
// of W x H, centred and as large as fits: when W x h > H x P the output is
// ((H x P + h / 2) / h) x H (bars left and right), else W x ((W x h + P / 2) / P)
// (bars above and below), in integer arithmetic. False when a size is below 1.
bool Qel1FitPicture(int presentation_width, int picture_height, int output_width, int output_height, Qel1Rect* out);

// Fits the P x 224 picture into an output of W x H (full screen), centred.
// False when the output has a dimension below 1.
bool Qel1FitPresentationRect(int picture_width, int output_width, int output_height, Qel1Rect* out);

// Whether the texture is sampled linearly: in full screen unless the scaling
// mode is pixel sharp; never in a window.
bool Qel1PresentationLinearFilter(bool fullscreen, int scaling_mode);

// What the host hands with each presented picture.
struct Qel1MacPresentationFrameInfo {
  int64_t host_frame;
  uint16_t camera_x;
  uint16_t camera_y;
  uint16_t bg_hscroll[4];
  uint16_t bg_vscroll[4];
};


// Fills the frame facts: the camera words from WRAM (null: 0) and the BG1-BG4
// scroll values (null: 0; the caller passes them while the Metal presenter
// runs, which is the only reader of them).
void Qel1FillPresentationFrameInfo(Qel1MacPresentationFrameInfo* info, int64_t host_frame, const uint8_t* wram,
                                   const uint16_t hscroll[4], const uint16_t vscroll[4]);

// The SDL renderer's presentation state: the renderer, its streaming texture
// and the output size remembered by the last geometry application.
struct Qel1SdlPresentation {
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  int texture_width;
  int texture_height;
  int output_width;   // 0 = not read
  int output_height;
};

// Brings the renderer in step with the picture width, window mode and
// fullscreen scaling: the texture's sampling; in full screen no logical size
// and the output size remembered; in a window (or when the output size cannot
// be read) a P x 224 logical size with integer scaling.
void Qel1SdlApplyGeometry(Qel1SdlPresentation* sdl, int picture_width, bool fullscreen, int scaling_mode);

// Uploads a picture of (picture_width x scale) x (224 x scale) pixels (ARGB
// 8888, packed rows), recreating the texture when its size differs, clears
// the renderer and copies the picture to the fitted rectangle (full screen)
// or the whole logical target (window). Presenting is the caller's step.
// False when nothing was drawn (no renderer, or the texture could not be made).
bool Qel1SdlDrawPicture(Qel1SdlPresentation* sdl, const uint32_t* pixels, int picture_width, int scale,
                        bool fullscreen, int scaling_mode);

// Destroys the texture (the renderer belongs to the caller).
void Qel1SdlPresentationDestroy(Qel1SdlPresentation* sdl);

// While one lives, the renderer draws in output pixels: its logical size (with
// the integer scaling) is set aside and the viewport covers the whole output.
// Going out of scope puts the logical size back.
class Qel1OutputPixelScope {
 public:
  explicit Qel1OutputPixelScope(SDL_Renderer* renderer);
  ~Qel1OutputPixelScope();
  Qel1OutputPixelScope(const Qel1OutputPixelScope&) = delete;
  Qel1OutputPixelScope& operator=(const Qel1OutputPixelScope&) = delete;

 private:
  SDL_Renderer* renderer_;
  int logical_width_ = 0;
  int logical_height_ = 0;
  bool integer_scale_ = false;
};
