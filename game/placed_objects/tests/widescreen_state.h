// The widescreen state the scanner's and the sprite layer's hooks read, set
// for one test and put back at its end.
#pragma once

#include <cstdint>

#include "host/ws_view.h"

namespace po_test {

struct Widescreen {
  explicit Widescreen(int aspect, int32_t bias = 0) {
    Qel1VideoSetAspect(aspect);
    Qel1VideoSetWidescreen(1);
    Qel1VideoSetTerrainReady(1);
    Qel1VideoSetPresentationBias(bias);
  }
  ~Widescreen() {
    Qel1VideoSetTerrainReady(0);
    Qel1VideoSetPresentationBias(0);
    Qel1VideoSetWidescreen(0);
    Qel1VideoSetAspect(kQel1Aspect4x3);
  }
};

}  // namespace po_test
