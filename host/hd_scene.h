// HD scene and sprite replacement: the frame composer's three per-frame
// calls, the whole-scene preparation, capture, finish and present, and the
// GPU frame record that the HD renderer composes from.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ppu;

// Before the lines are rendered; bias is the presentation bias the composer
// adds to the four horizontal scroll registers while drawing. Returns whether
// whole-scene replacement is on.
bool Qel1HdPrepare(Ppu* ppu, const uint8_t* wram, int32_t bias);
// After each ppu_runLine of the frame (lines 0 to 224), with the same scrolls.
void Qel1HdCaptureLine(Ppu* ppu, int line);
// After the last line and the margin clearing, before ppu_checkOverscan.
void Qel1HdFinish(Ppu* ppu);

// ---- whole-scene replacement ----
// Prepares the frame's scene model; returns whether whole-scene mode is on.
bool Qel1HdScenePrepare(const Ppu* ppu, const uint8_t* wram, int32_t bias);
// Whether the WRAM shows one of the covered scenes, and the hoard scene.
bool HdSceneEligible(const uint8_t* wram);
bool HdHoardSceneEligible(const uint8_t* wram);
// Per drawn line (1..224) and after the last line.
void Qel1HdSceneCaptureLine(const Ppu* ppu, int line);
void Qel1HdSceneFinish(const Ppu* ppu);
// The four-times picture (row pitch 4 x width) of the finished scene frame
// whose native pixels these are, or null.
const uint32_t* Qel1HdScenePresent(const uint32_t* native, int width, int height);

// ---- the GPU frame record ----
constexpr size_t kQel1HdGpuFrameFixedBytes = 5282732;
// The record size for this native picture, or 0 when the GPU cannot compose it.
size_t Qel1HdSceneGpuFrameSize(const uint32_t* native, int width, int height);
// Fills the record; false when the state does not allow it or it does not fit.
bool Qel1HdSceneCopyGpuFrame(void* buffer, size_t capacity);
// The preloaded pack's art: entry count, bytes, and entry i's pixels with
// their HD size (null for i out of range).
uint32_t Qel1HdSceneResidentCount();
uint64_t Qel1HdSceneResidentBytes();
const uint32_t* Qel1HdSceneResidentPixels(uint32_t i, int* width, int* height);

// Total bytes of HD art a preloaded pack may hold (2 GiB); a pack that would
// exceed it is refused.
constexpr uint64_t kQel1HdPackByteLimit = 2ull << 30;
// Tests: a smaller limit (0 restores the default).
void Qel1HdSetPackByteLimitForTests(uint64_t bytes);
// Tests: frees the module's memory and forgets its configuration and state.
void hd_scene_reset_process_state_for_tests();
