#include "archivers/blake2sp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace archivers {
namespace {

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return data;
}

std::string Hex(const Blake2spDigest& digest) {
  std::string hex;
  for (uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// The empty input's digest is the reference one; the others are Python's hashlib.blake2s with
// the leaves' and the root's parameters. The lengths take a leaf's block, a stripe of all eight
// and the root's last-node mark each just below, at and just past a boundary.
TEST(Blake2spTest, DigestsOfEachLength) {
  const struct {
    size_t size;
    const char* digest;
  } cases[] = {
      {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
      {1, "a6b9eecc25227ad788c99d3f236debc8da408849e9a5178978727a81457f7239"},
      {63, "d2155a9b45debaa37d475e384d97c898aebe8cb52cd80e8368a56766e93a813a"},
      {64, "9ba0c37f1ab9fdd4b656b42702049eec67f76c1ef76c3722b7b1e2a019674230"},
      {65, "8180a53baa5bdb2cfd292e8b084ce88dbd6b2b61b60193732e392b11f46ac605"},
      {511, "9fd65ff5dc12ad5c1a7c78324962642ef712bff6fe4ea12e03a9dabb3807a6a8"},
      {512, "90f6dd8ebe5eb20cbdd81ceddc069fd64c4bfc2e1a29eaf45034c0ca325da579"},
      {513, "ac9a2809b2ec9f2d6c9c88ac2a159210e5f3529bf1efd48c70beac725bba0ce1"},
      {100000, "618ea4b782f9dc292e082b5242138f8c6ccf487681a0925face91e2cdbe55be8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Blake2sp hash;
    hash.Update(Pattern(c.size));
    EXPECT_EQ(Hex(hash.Final()), c.digest);
  }
}

// The pieces a tool's output comes in do not change the digest.
TEST(Blake2spTest, PiecesOfAnySizeGiveTheWholeDigest) {
  const std::vector<uint8_t> data = Pattern(100000);
  Blake2sp hash;
  std::span<const uint8_t> left(data);
  for (size_t step = 1; !left.empty(); step = step * 3 + 1) {
    const size_t now = std::min(step, left.size());
    hash.Update(left.first(now));
    left = left.subspan(now);
  }
  EXPECT_EQ(Hex(hash.Final()), "618ea4b782f9dc292e082b5242138f8c6ccf487681a0925face91e2cdbe55be8");
}

}  // namespace
}  // namespace archivers
