// Fuzz target: ROM images as the console's loader takes them (vexa_loadRom:
// the internal-header candidates and their scores, the copier header, the
// map type and coprocessor, the save RAM size, the mirroring to a power of
// two) and, with flag bit 1, as files through the readers that drop a copier
// header (rom_image_load, Qel1ReadVerifiedRom, the variant's
// Qel1TassaLoadRomWith), for files of at most 64 KiB + 512 bytes (the readers
// digest every file; the size rules are the same for every size).
//
// The input builds the image: byte 0 holds flags, bytes 1-3 the length
// (32 KiB << (byte 1 % 6) plus int16(bytes 2-3) x 16, at most 1 MiB + 512:
// the loader's rules for larger images are the same, and their copies cost
// more than everything else), then four 80-byte windows written at $7FB0,
// $81B0, $FFB0 and $101B0 (each header candidate with its extended header and
// the vectors after it), then the image's first bytes; the rest of the image
// is zero. An accepted image must give a cartridge of a known type whose ROM
// is a power of two that holds the image; the cartridge is then read in every
// bank, its save RAM written, reset, and its coprocessor (if any) run for a
// few thousand clocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/tassa.h"
#include "host/rom_verify.h"
#include "runtime/cart.h"
#include "runtime/launcher.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/fuzz_input.h"
#include "testsupport/test_env.h"

namespace {

constexpr size_t kMaxLength = (1u << 20) + 512;
constexpr uint32_t kWindows[4] = {0x7FB0, 0x81B0, 0xFFB0, 0x101B0};
constexpr size_t kWindowBytes = 80;

std::vector<uint8_t> s_image;  // zero outside the bytes an input writes
struct Written {
  size_t at, length;
};
std::vector<Written> s_written;

void put(size_t at, const uint8_t* bytes, size_t length, size_t image_length) {
  if (at >= image_length) return;
  if (length > image_length - at) length = image_length - at;
  memcpy(s_image.data() + at, bytes, length);
  s_written.push_back({at, length});
}

void clear_written() {
  for (const Written& w : s_written) memset(s_image.data() + w.at, 0, w.length);
  s_written.clear();
}

size_t image_length(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const unsigned e = data[1] % 6;
  const int64_t delta = static_cast<int16_t>(data[2] | data[3] << 8) * 16;
  const int64_t length = (int64_t{32768} << e) + delta;
  if (length < 0) return 0;
  return static_cast<size_t>(length) > kMaxLength ? kMaxLength : static_cast<size_t>(length);
}

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

void exercise_cart(Cart* cart) {
  static const uint16_t kAddresses[] = {0x0000, 0x2100, 0x3000, 0x4800, 0x6000, 0x7FFF, 0x8000, 0xFFFF};
  for (unsigned bank = 0; bank < 256; ++bank) {
    for (uint16_t address : kAddresses) cart_read(cart, static_cast<uint8_t>(bank), address);
  }
  for (uint8_t bank : {0x20, 0x30, 0x70, 0x7D, 0xB0, 0xF0, 0xFF}) {
    cart_write(cart, bank, 0x6000, 0xA5);
    cart_write(cart, bank, 0x7FFF, 0x5A);
  }
  cart_reset(cart);
  uint64_t clock = 1000;
  cart_set_master_clock_source(cart, &clock);
  for (int step = 0; step < 8; ++step) {
    clock += 500;
    cart_sync_coprocessors(cart, clock);
  }
  cart_set_master_clock_source(cart, nullptr);
}

void check_loader(const uint8_t* image, size_t length) {
  Cart* cart = g_vexa->cart;
  const uint8_t* rom_before = cart->rom;
  const uint32_t size_before = cart->rom_size;
  if (vexa_loadRom(g_vexa, image, static_cast<uint32_t>(length)) != 1) {
    // Refused: the cartridge is as it was, or empty when its memory ran out.
    if (!(cart->rom == rom_before && cart->rom_size == size_before) && cart->rom != nullptr) abort();
    return;
  }
  if (cart->type > kCartKelvo || !power_of_two(cart->rom_size) || cart->rom_size < 0x8000 ||
      cart->rom_size > kCartMaxRomSize || cart->rom_size < length - 512 || cart->ram_size > kCartMaxSramSize) {
    abort();
  }
  if ((cart->ram == nullptr) != (cart->ram_size == 0)) abort();
  exercise_cart(cart);
}

void check_files(const uint8_t* image, size_t length) {
  const std::string path = qel_test::fuzz_write("image.vxa", image, length);
  if (path.empty()) abort();
  const size_t header = length % 1024 == kQel1CopierHeaderSize ? kQel1CopierHeaderSize : 0;

  VexaRomImage loaded{};
  if (rom_image_load(path.c_str(), &loaded) != (length > 0 ? 1 : 0)) abort();
  if (length > 0) {
    if (loaded.size != length || loaded.start != loaded.data + header || loaded.length != length - header) abort();
    if (memcmp(loaded.data, image, length) != 0) abort();
  }
  rom_image_free(&loaded);

  size_t size = 1;
  char reason[256] = "";
  Qel1RomRefusal refusal = Qel1RomRefusal::kNone;
  uint8_t* verified = Qel1ReadVerifiedRom(path.c_str(), &size, reason, sizeof(reason), &refusal);
  const Qel1RomRefusal expected = length - header != kQel1RomSize ? Qel1RomRefusal::kWrongSize
                                                                  : Qel1RomRefusal::kUnknownDigest;
  if (verified != nullptr || size != 0 || reason[0] == '\0') abort();
  if (length > 0 && refusal != expected) abort();

  char message[256] = "";
  uint8_t* mod = Qel1TassaLoadRomWith(path.c_str(), &size, message, sizeof(message), nullptr, 0, nullptr);
  if (mod != nullptr || size != 0 || message[0] == '\0') abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel_test::reset_runtime();
  if (VexaInit(nullptr, 0) == nullptr) abort();
  s_image.assign(kMaxLength, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t length = image_length(data, size);
  size_t at = 4;
  for (uint32_t window : kWindows) {
    if (at >= size) break;
    const size_t n = size - at < kWindowBytes ? size - at : kWindowBytes;
    put(window, data + at, n, length);
    at += n;
  }
  if (at < size) put(0, data + at, size - at, length);
  check_loader(s_image.data(), length);
  // The readers digest every file, which costs more than everything else:
  // only small files go through them.
  if (size > 0 && (data[0] & 2) != 0 && length <= 0x10200) check_files(s_image.data(), length);
  clear_written();
  // Empties the cartridge, so that nothing of one input outlives it.
  cart_load(g_vexa->cart, kCartNone, nullptr, 0, 0);
  return 0;
}
