#include "archivers/zip_reduce.h"

#include <array>
#include <vector>

namespace archivers {
namespace {

constexpr uint8_t kDle = 0x90;
constexpr size_t kMaxFollowers = 63;  // what a 6-bit count holds
// Matches reach back at most 4096 bytes (factor 4); the window is a power of two above that.
constexpr size_t kWindowBytes = 8192;

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  // False when the data ends first.
  bool Read(unsigned count, unsigned& value) {
    value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (at_ >= data_.size() * 8) return false;
      value |= static_cast<unsigned>((data_[at_ / 8] >> (at_ % 8)) & 1) << i;
      ++at_;
    }
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;  // in bits
};

// Bits for an index into a set of n followers (n >= 1).
unsigned IndexBits(size_t n) {
  unsigned bits = 1;
  while ((size_t{1} << bits) < n) ++bits;
  return bits;
}

}  // namespace

ReduceResult ExpandReduced(std::span<const uint8_t> compressed, int factor, uint64_t sizeBytes,
                           const std::function<bool(std::span<const uint8_t>)>& sink) {
  BitReader bits(compressed);
  std::array<std::array<uint8_t, kMaxFollowers>, 256> followers{};
  std::array<uint8_t, 256> counts{};
  for (int set = 255; set >= 0; --set) {
    unsigned count = 0;
    if (!bits.Read(6, count)) return ReduceResult::kDataEnds;
    counts[static_cast<size_t>(set)] = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i) {
      unsigned follower = 0;
      if (!bits.Read(8, follower)) return ReduceResult::kDataEnds;
      followers[static_cast<size_t>(set)][i] = static_cast<uint8_t>(follower);
    }
  }

  const unsigned lengthMask = 0x7Fu >> (factor - 1);
  std::vector<uint8_t> window(kWindowBytes, 0);
  std::vector<uint8_t> pending;
  pending.reserve(4096);
  uint64_t given = 0;
  size_t at = 0;  // in the window
  auto put = [&](uint8_t byte) {
    window[at] = byte;
    at = (at + 1) % kWindowBytes;
    pending.push_back(byte);
    ++given;
  };
  auto flush = [&]() {
    bool more = pending.empty() || sink(pending);
    pending.clear();
    return more;
  };

  uint8_t last = 0;
  int state = 0;
  unsigned v = 0;
  unsigned length = 0;
  while (given < sizeBytes) {
    unsigned c = 0;
    const size_t count = counts[last];
    if (count == 0) {
      if (!bits.Read(8, c)) break;
    } else {
      unsigned literal = 0;
      if (!bits.Read(1, literal)) break;
      if (literal) {
        if (!bits.Read(8, c)) break;
      } else {
        unsigned index = 0;
        if (!bits.Read(IndexBits(count), index)) break;
        // An index past the set is no byte at all: the data is damaged, which its CRC shows.
        c = index < count ? followers[last][index] : 0;
      }
    }
    last = static_cast<uint8_t>(c);

    switch (state) {
      case 0:
        if (c == kDle) {
          state = 1;
        } else {
          put(static_cast<uint8_t>(c));
        }
        break;
      case 1:
        if (c == 0) {
          put(kDle);
          state = 0;
        } else {
          v = c;
          length = v & lengthMask;
          state = length == lengthMask ? 2 : 3;
        }
        break;
      case 2:
        length += c;
        state = 3;
        break;
      default: {
        const size_t distance = ((v >> (8 - factor)) * 256) + c + 1;
        for (unsigned i = 0; i < length + 3 && given < sizeBytes; ++i)
          put(window[(at + kWindowBytes - distance) % kWindowBytes]);
        state = 0;
        break;
      }
    }
    if (pending.size() >= 4096 && !flush()) return ReduceResult::kStopped;
  }
  if (!flush()) return ReduceResult::kStopped;
  return given == sizeBytes ? ReduceResult::kComplete : ReduceResult::kDataEnds;
}

}  // namespace archivers
