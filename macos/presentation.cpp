/*
 * Works out where and how a picture is shown, without calling the renderer. The picture width is
 * first stretched to the presentation width, then fitted into the output in integer arithmetic;
 * filtering and the per-frame facts are decided separately. The functions keep no state and write
 * only to the caller's structures.
 */
#include "macos/presentation.h"

#include <SDL.h>

// Adding 3 before dividing by 6 rounds to the nearest: 256 gives 1795 / 6 = 299.
int Qel1PresentationWidth(int picture_width) { return (picture_width * 7 + 3) / 6; }

bool Qel1FitPicture(int presentation_width, int picture_height, int output_width, int output_height, Qel1Rect* out) {
  if (out == nullptr || presentation_width < 1 || picture_height < 1 || output_width < 1 || output_height < 1) {
    return false;
  }
  // 64 bits, so the products below cannot overflow.
  const int64_t p = presentation_width;
  const int64_t h = picture_height;
  const int64_t ow = output_width;
  const int64_t oh = output_height;
  int64_t width;
  int64_t height;
  // Compares the aspect ratios by cross-multiplying, without division. For 299 x 224 in 1920 x
  // 1080, 430080 > 322920, so the height is 1080 and the width (322920 + 112) / 224 = 1442.
  if (ow * h > oh * p) {
    // The output is wider than the picture: full height, bars left and right.
    width = (oh * p + h / 2) / h;
    height = oh;
  } else {
    // Full width, bars above and below.
    width = ow;
    height = (ow * h + p / 2) / p;
  }
  out->w = static_cast<int>(width);
  out->h = static_cast<int>(height);
  // With an odd remainder the spare pixel goes to the right or bottom bar.
  out->x = static_cast<int>((ow - width) / 2);
  out->y = static_cast<int>((oh - height) / 2);
  return true;
}

// The presentation width's half, P / 2, equals (7w + 3) / 12 for every w, so
// the general fit gives the SDL renderer's rectangle.
bool Qel1FitPresentationRect(int picture_width, int output_width, int output_height, Qel1Rect* out) {
  if (picture_width < 1) return false;
  return Qel1FitPicture(Qel1PresentationWidth(picture_width), kQel1PictureHeight, output_width, output_height, out);
}

bool Qel1PresentationLinearFilter(bool fullscreen, int scaling_mode) {
  return fullscreen && scaling_mode != kQel1ScalingPixelSharp;
}

void Qel1FillPresentationFrameInfo(Qel1MacPresentationFrameInfo* info, int64_t host_frame, const uint8_t* wram,
                                   const uint16_t hscroll[4], const uint16_t vscroll[4]) {
  if (info == nullptr) return;
  *info = Qel1MacPresentationFrameInfo{};
  info->host_frame = host_frame;
  if (wram != nullptr) {
    // WRAM words are stored low byte first.
    info->camera_x = static_cast<uint16_t>(wram[wram::Camera_X] | wram[wram::Camera_X + 1] << 8);
    info->camera_y = static_cast<uint16_t>(wram[wram::Camera_Y] | wram[wram::Camera_Y + 1] << 8);
  }
  for (int i = 0; i < 4; ++i) {
    info->bg_hscroll[i] = hscroll != nullptr ? hscroll[i] : 0;
    info->bg_vscroll[i] = vscroll != nullptr ? vscroll[i] : 0;
  }
}
