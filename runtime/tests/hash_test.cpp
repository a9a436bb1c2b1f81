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

}  // namespace
