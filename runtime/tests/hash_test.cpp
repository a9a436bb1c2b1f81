#include "runtime/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/rom_image.h"

namespace {

std::string sha(const std::string& s) {
  uint8_t d[32];
  sha256_compute(s.data(), s.size(), d);
  return qel_test::to_hex(d, 32);
}

TEST(Hash, Crc32StandardVector) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("", 0), 0u);
}

TEST(Hash, Sha256StandardVectors) {
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Values from an independent implementation of the description in hash.h;
// then the promise: any change within one word (here every byte of a buffer,
// each of several changes, at every alignment of a partial last word) gives
// another checksum.
TEST(Hash, LaneChecksumMatchesItsDescriptionAndSeesEveryByteChange) {
  EXPECT_EQ(lane_checksum32("", 0), 0x07654BA9u);
  EXPECT_EQ(lane_checksum32("a", 1), 0x6275FF40u);
  EXPECT_EQ(lane_checksum32("abcd", 4), 0x6A06B940u);
  EXPECT_EQ(lane_checksum32("123456789", 9), 0x82701230u);
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(lane_checksum32(bytes.data(), bytes.size()), 0x77766A89u);

  for (size_t length : {size_t{67}, size_t{68}, size_t{70}}) {
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + static_cast<long>(length));
    const uint32_t whole = lane_checksum32(data.data(), data.size());
    for (size_t at = 0; at < length; ++at) {
      for (uint8_t change : {0x01, 0x80, 0xFF, 0x5A}) {
        data[at] ^= change;
        EXPECT_NE(lane_checksum32(data.data(), data.size()), whole) << length << " " << at << " " << int(change);
        data[at] ^= change;
      }
    }
    // Words in other lanes swapped: the order counts.
    std::swap(data[0], data[4]);
    EXPECT_NE(lane_checksum32(data.data(), data.size()), whole);
  }
}

}  // namespace
