// Shared pieces of the Numra tests: an encoder for its instruction words, a
// synthetic firmware image that implements a few commands with the chip's
// own handshake, and a driver that plays the main CPU's side of the ports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coprocessors/numra.h"

namespace numra_test {

// Sources and destinations of the operation and load words.
enum Src : unsigned {
  kSrcTempB = 0, kSrcAccA = 1, kSrcAccB = 2, kSrcTemp = 3, kSrcRamPtr = 4, kSrcRomPtr = 5, kSrcDataRom = 6,
  kSrcSaturate = 7, kSrcDataAck = 8, kSrcData = 9, kSrcStatus = 10, kSrcSerial = 11, kSrcMulX = 13, kSrcMulY = 14,
  kSrcDataRam = 15,
};
enum Dst : unsigned {
  kDstNone = 0, kDstAccA = 1, kDstAccB = 2, kDstTemp = 3, kDstRamPtr = 4, kDstRomPtr = 5, kDstData = 6,
  kDstStatus = 7, kDstSerialOut = 8, kDstMulX = 10, kDstMulXRom = 11, kDstMulYRam = 12, kDstMulY = 13, kDstTempB = 14,
  kDstDataRam = 15,
};
enum Alu : unsigned {
  kNop = 0, kOr = 1, kAnd = 2, kXor = 3, kSub = 4, kAdd = 5, kSbc = 6, kAdc = 7, kDec = 8, kInc = 9, kNot = 10,
  kAsr = 11, kRcl = 12, kShl2 = 13, kShl4 = 14, kXchg = 15,
};
enum Psel : unsigned { kPRam = 0, kPSrc = 1, kPHigh = 2, kPLow = 3 };

struct Op {
  unsigned src = 0, dst = 0, alu = 0, psel = 0, acc = 0, dpl = 0, dphm = 0, rp = 0;
  bool ret = false;
};

inline uint32_t op(const Op& o) {
  return (o.ret ? 1u : 0u) << 22 | (o.psel & 3) << 20 | (o.alu & 15) << 16 | (o.acc & 1) << 15 | (o.dpl & 3) << 13 |
         (o.dphm & 15) << 9 | (o.rp & 1) << 8 | (o.src & 15) << 4 | (o.dst & 15);
}
inline uint32_t mov(unsigned src, unsigned dst) { return op({.src = src, .dst = dst}); }
inline uint32_t ld(unsigned dst, uint16_t value) { return 3u << 22 | static_cast<uint32_t>(value) << 6 | (dst & 15); }
inline uint32_t jp(unsigned condition, unsigned target) { return 2u << 22 | (condition & 0x1FF) << 13 | (target & 0x7FF) << 2; }
inline uint32_t ret() { return op({.ret = true}); }

// Jump conditions used by the synthetic firmware.
constexpr unsigned kAlways = 0x100, kCall = 0x140, kReadySet = 0x0BE, kReadyClear = 0x0BC, kAZeroSet = 0x08A;

// A program under construction, with labels that may be used before they are placed.
class Program {
 public:
  void label(const std::string& name) { labels_[name] = static_cast<unsigned>(words_.size()); }
  void emit(uint32_t word) { words_.push_back(word); }
  void jump(unsigned condition, const std::string& target) {
    fixups_.emplace_back(static_cast<unsigned>(words_.size()), target);
    words_.push_back(jp(condition, 0));
  }
  std::vector<uint32_t> words() const {
    std::vector<uint32_t> out = words_;
    for (const auto& [at, name] : fixups_) out[at] |= (labels_.at(name) & 0x7FF) << 2;
    return out;
  }

 private:
  std::vector<uint32_t> words_;
  std::vector<std::pair<unsigned, std::string>> fixups_;
  std::map<std::string, unsigned> labels_;
};

// The 8,192-byte file: instruction words, then the data ROM.
inline std::vector<uint8_t> firmware_image(const std::vector<uint32_t>& program, const std::vector<uint16_t>& data = {},
                                           bool big_endian = false) {
  std::vector<uint8_t> bytes(kNumraFirmwareSize, 0);
  for (size_t i = 0; i < program.size() && i < 2048; ++i) {
    const uint32_t w = program[i];
    const uint8_t b[3] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16)};
    for (int k = 0; k < 3; ++k) bytes[3 * i + k] = big_endian ? b[2 - k] : b[k];
  }
  for (size_t j = 0; j < data.size() && j < 1024; ++j) {
    const uint8_t lo = static_cast<uint8_t>(data[j]);
    const uint8_t hi = static_cast<uint8_t>(data[j] >> 8);
    bytes[6144 + 2 * j] = big_endian ? hi : lo;
    bytes[6145 + 2 * j] = big_endian ? lo : hi;
  }
  return bytes;
}

// Firmware that speaks the command protocol of the firmware-free engine for
// the commands $00, $20, $08, $18 and $80 (the ones whose results the
// multiplier and the accumulators give exactly); any other byte is ignored.
inline std::vector<uint32_t> command_firmware() {
  Program p;
  p.label("start");
  p.emit(ld(kDstStatus, 0x0400));  // 8-bit transfers
  p.emit(ld(kDstData, 0));         // ready for a command
  p.label("idle");
  p.jump(kReadySet, "idle");
  p.emit(mov(kSrcData, kDstAccA));
  p.emit(ld(kDstTemp, 0x00FF));
  p.emit(op({.src = kSrcTemp, .alu = kAnd, .psel = kPSrc}));
  uint16_t previous = 0;
  for (const auto& [command, label] : std::vector<std::pair<uint16_t, std::string>>{
           {0x00, "c00"}, {0x20, "c20"}, {0x08, "c08"}, {0x18, "c18"}, {0x80, "finish"}}) {
    p.emit(ld(kDstTemp, static_cast<uint16_t>(previous ^ command)));
    p.emit(op({.src = kSrcTemp, .alu = kXor, .psel = kPSrc}));
    p.jump(kAZeroSet, label);
    previous = command;
  }
  p.jump(kAlways, "finish");

  // $00 and $20: the product of two words.
  for (const bool force_one : {false, true}) {
    p.label(force_one ? "c20" : "c00");
    p.emit(ld(kDstStatus, 0));  // 16-bit transfers
    p.jump(kCall, "get");
    p.emit(mov(kSrcData, kDstMulX));
    p.jump(kCall, "get");
    p.emit(mov(kSrcData, kDstMulY));
    p.emit(ld(kDstAccA, 0));
    p.emit(op({.alu = kOr, .psel = kPHigh}));
    if (force_one) {
      p.emit(ld(kDstTemp, 1));
      p.emit(op({.src = kSrcTemp, .alu = kOr, .psel = kPSrc}));
    }
    p.jump(kCall, "put_a");
    p.jump(kAlways, "finish");
  }

  // $08 and $18: sums of doubled squares in 32 bits (acc_b:acc_a).
  for (const bool radius : {false, true}) {
    p.label(radius ? "c18" : "c08");
    p.emit(ld(kDstStatus, 0));
    p.emit(ld(kDstAccA, 0));
    p.emit(ld(kDstAccB, 0));
    for (int i = 0; i < (radius ? 4 : 3); ++i) {
      const bool subtract = radius && i == 3;
      p.jump(kCall, "get");
      p.emit(mov(kSrcData, kDstMulX));
      p.emit(mov(kSrcData, kDstMulY));
      p.emit(op({.alu = subtract ? kSub : kAdd, .psel = kPLow, .acc = 0}));
      p.emit(op({.alu = subtract ? kSbc : kAdc, .psel = kPHigh, .acc = 1}));
    }
    if (!radius) p.jump(kCall, "put_a");
    p.jump(kCall, "put_b");
    p.jump(kAlways, "finish");
  }

  p.label("finish");
  p.emit(ld(kDstStatus, 0x0400));
  p.emit(ld(kDstData, 0));
  p.jump(kAlways, "idle");

  // Signals readiness and waits until the main CPU has written a word.
  p.label("get");
  p.emit(ld(kDstData, 0));
  p.label("get_wait");
  p.jump(kReadySet, "get_wait");
  p.emit(ret());
  // Hands out one accumulator and waits until the main CPU has read it.
  for (const bool b : {false, true}) {
    p.label(b ? "put_b" : "put_a");
    p.emit(mov(b ? kSrcAccB : kSrcAccA, kDstData));
    p.label(b ? "put_b_wait" : "put_a_wait");
    p.jump(kReadySet, b ? "put_b_wait" : "put_a_wait");
    p.emit(ret());
  }
  return p.words();
}

// Plays the main CPU: polls the status register between small steps of the
// master clock and moves bytes through the data register.
class PortDriver {
 public:
  explicit PortDriver(NumraState* state, uint64_t start = 1000, uint64_t step = 40)
      : s_(state), t_(start), step_(step) {
    numra_sync(s_, t_);
  }
  uint64_t now() const { return t_; }
  void advance(uint64_t master_cycles) {
    t_ += master_cycles;
    numra_sync(s_, t_);
  }
  uint8_t status() { return numra_read(s_, 1); }
  bool wait_ready(int max_polls = 200000) {
    for (int i = 0; i < max_polls; ++i) {
      if (status() & 0x80) return true;
      advance(step_);
    }
    return false;
  }
  // One command: false when the chip never became ready.
  bool command(uint8_t command, const std::vector<uint16_t>& inputs, int outputs, std::vector<uint16_t>* results) {
    results->clear();
    if (!wait_ready()) return false;
    numra_write(s_, 0, command);
    for (uint16_t word : inputs) {
      if (!wait_ready()) return false;
      numra_write(s_, 0, static_cast<uint8_t>(word));
      numra_write(s_, 0, static_cast<uint8_t>(word >> 8));
    }
    for (int i = 0; i < outputs; ++i) {
      if (!wait_ready()) return false;
      const uint8_t lo = numra_read(s_, 0);
      const uint8_t hi = numra_read(s_, 0);
      results->push_back(static_cast<uint16_t>(lo | hi << 8));
    }
    return true;
  }

 private:
  NumraState* s_;
  uint64_t t_;
  uint64_t step_;
};

}  // namespace numra_test
