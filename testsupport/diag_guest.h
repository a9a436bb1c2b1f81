// The guest that the diagnostics' tests run: the green guest's picture, with
// an NMI handler that also folds the pad word of every frame into work RAM
// (a running mix at $7E:0012-$0015, and the word itself at $7E:1000 + 2 x the
// frame count's low byte), so that the WRAM after a run depends on every
// input and on their order. $7E:0010 counts the frames.
#pragma once

#include "testsupport/guest_image.h"

namespace program_test {

inline const std::string kInputGuest = small_guest("", R"(
    REP #$30
    LDA $4210
    INC $10
    LDA $12
    ASL A
    ADC $4218
    STA $12
    EOR $14
    STA $14
    LDA $10
    AND #$00FF
    ASL A
    TAX
    LDA $4218
    STA $1000,X
    SEP #$20)" + kGreenPictureNmiTail);

inline qel_test::RomImage input_guest_image() { return guest_image(kInputGuest); }

}  // namespace program_test
