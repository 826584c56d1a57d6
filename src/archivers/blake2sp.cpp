#include "archivers/blake2sp.h"

#include <algorithm>
#include <cstring>

namespace archivers {
namespace {

constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};
constexpr size_t kBlockBytes = 64;
constexpr size_t kLeaves = 8;
constexpr uint32_t kDigestBytes = 32;

uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void Mix(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = Rotate(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = Rotate(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = Rotate(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = Rotate(v[b] ^ v[c], 7);
}

}  // namespace

// The parameter block's words: digest length, key length 0, fanout 8, depth 2; leaf length 0;
// the node offset (48 bits); node depth and inner length.
Blake2sp::Node::Node(uint64_t offset, uint8_t depth, bool lastNode) : lastNode_(lastNode) {
  std::copy(std::begin(kIv), std::end(kIv), h_);
  h_[0] ^= kDigestBytes | 0u << 8 | kLeaves << 16 | 2u << 24;
  h_[2] ^= static_cast<uint32_t>(offset);
  h_[3] ^=
      static_cast<uint32_t>(offset >> 32 & 0xFFFF) | static_cast<uint32_t>(depth) << 16 | kDigestBytes << 24;
}

void Blake2sp::Node::Compress(bool last) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Load32(buffer_ + 4 * i);
  uint32_t v[16];
  std::copy(h_, h_ + 8, v);
  std::copy(std::begin(kIv), std::end(kIv), v + 8);
  v[12] ^= static_cast<uint32_t>(counted_);
  v[13] ^= static_cast<uint32_t>(counted_ >> 32);
  if (last) v[14] = ~v[14];
  if (last && lastNode_) v[15] = ~v[15];
  for (const auto& s : kSigma) {
    Mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    Mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    Mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    Mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    Mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    Mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    Mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    Mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

// A full block is compressed only once more input comes, since the last one is marked so.
void Blake2sp::Node::Update(std::span<const uint8_t> data) {
  while (!data.empty()) {
    if (used_ == kBlockBytes) {
      counted_ += kBlockBytes;
      Compress(false);
      used_ = 0;
    }
    const size_t step = std::min(data.size(), kBlockBytes - used_);
    std::memcpy(buffer_ + used_, data.data(), step);
    used_ += step;
    data = data.subspan(step);
  }
}

Blake2spDigest Blake2sp::Node::Final() {
  counted_ += used_;
  std::memset(buffer_ + used_, 0, kBlockBytes - used_);
  Compress(true);
  Blake2spDigest digest;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<uint8_t>(h_[i] >> (8 * b));
  return digest;
}

Blake2sp::Blake2sp()
    : leaves_{{0, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false},
              {4, 0, false}, {5, 0, false}, {6, 0, false}, {7, 0, true}} {}

void Blake2sp::Update(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const size_t into = static_cast<size_t>(given_ % kBlockBytes);
    const size_t step = std::min(data.size(), kBlockBytes - into);
    leaves_[given_ / kBlockBytes % kLeaves].Update(data.first(step));
    given_ += step;
    data = data.subspan(step);
  }
}

Blake2spDigest Blake2sp::Final() {
  Node root(0, 1, true);
  for (Node& leaf : leaves_) root.Update(leaf.Final());
  return root.Final();
}

}  // namespace archivers
