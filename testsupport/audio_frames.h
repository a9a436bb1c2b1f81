// Frames of a game that waits on the audio processor, run through the frame
// runner (RtlRunFrame): each frame spends a whole frame of master time and
// reads audio port 0 half-way through it, so that both syncs of the port
// timeline run in every frame, the port read's and the frame end's.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace qel_test {

// The audio clocks the two syncs of one frame ran.
struct AudioFrameClocks {
  uint64_t at_read = 0;  // the port read's, half-way through the frame
  uint64_t at_end = 0;   // the frame end's
  bool operator==(const AudioFrameClocks&) const = default;
};
inline void PrintTo(const AudioFrameClocks& c, std::ostream* os) {
  *os << "{read " << c.at_read << ", end " << c.at_end << "}";
}

// Runs `frames` frames of that game on the console in place; the game's record
// stands in for the registered one while they run.
// `after_read`, when given, runs in each frame right after the read, with the
// frame's index (0 for the first of these frames); clocks it runs itself count
// for neither sync.
std::vector<AudioFrameClocks> run_frames_reading_an_audio_port(int frames,
                                                               const std::function<void(int)>& after_read = {});

}  // namespace qel_test
