#pragma once
// BLAKE2sp with a 32-byte digest: the hash a RAR 5 archive keeps for a member in place of its
// CRC-32 when it was made so. The input's 64-byte blocks go to eight BLAKE2s leaves in turn (leaf
// i: node offset i, depth 0; the last leaf marked as the last node); a root BLAKE2s (depth 1, the
// last node) hashes the eight leaf digests. Every node has fanout 8, depth 2, inner length 32
// and no key. BLAKE2s itself as RFC 7693 gives it. Debian's libb2 would need OpenMP's threads in
// the decoder, so it is done here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace archivers {

using Blake2spDigest = std::array<uint8_t, 32>;

class Blake2sp {
 public:
  Blake2sp();
  void Update(std::span<const uint8_t> data);
  Blake2spDigest Final();

 private:
  class Node {
   public:
    Node(uint64_t offset, uint8_t depth, bool lastNode);
    void Update(std::span<const uint8_t> data);
    Blake2spDigest Final();

   private:
    void Compress(bool last);

    uint32_t h_[8];
    uint64_t counted_ = 0;  // bytes compressed, the block in buffer_ not yet among them
    uint8_t buffer_[64] = {};
    size_t used_ = 0;
    bool lastNode_;
  };

  Node leaves_[8];
  uint64_t given_ = 0;
};

}  // namespace archivers
