#include "archivers/zip_reduce.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace archivers {
namespace {

// Bits from the low end of each byte, as Reduce stores them.
class Bits {
 public:
  Bits& Put(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bits_.push_back((value >> i) & 1);
    return *this;
  }
  // The 256 follower sets, from byte 255 down; those not given are empty.
  Bits& Sets(const std::map<uint8_t, std::string>& sets) {
    for (int set = 255; set >= 0; --set) {
      auto found = sets.find(static_cast<uint8_t>(set));
      const std::string followers = found == sets.end() ? "" : found->second;
      Put(static_cast<unsigned>(followers.size()), 6);
      for (char c : followers) Put(static_cast<uint8_t>(c), 8);
    }
    return *this;
  }
  // Bytes through empty follower sets: 8 bits each.
  Bits& Bytes(const std::string& bytes) {
    for (char c : bytes) Put(static_cast<uint8_t>(c), 8);
    return *this;
  }
  std::vector<uint8_t> Data() const {
    std::vector<uint8_t> data((bits_.size() + 7) / 8);
    for (size_t i = 0; i < bits_.size(); ++i) data[i / 8] |= static_cast<uint8_t>(bits_[i] << (i % 8));
    return data;
  }

 private:
  std::vector<unsigned> bits_;
};

std::string Expand(const std::vector<uint8_t>& compressed, int factor, uint64_t sizeBytes,
                   ReduceResult expected = ReduceResult::kComplete) {
  std::string out;
  ReduceResult result = ExpandReduced(compressed, factor, sizeBytes, [&](std::span<const uint8_t> piece) {
    out.append(piece.begin(), piece.end());
    return true;
  });
  EXPECT_EQ(result, expected);
  return out;
}

// The window stage alone, every set empty: DLE 0 is a DLE, DLE V C a match (its length in V's
// low bits, one more byte when they are all set, its distance from V's high bits and C), and
// a match that reaches back before the member copies zeros.
TEST(ExpandReduced, TheWindowStage) {
  using namespace std::string_literals;
  struct Case {
    int factor;
    std::string stage;  // what the follower sets give
    std::string expected;
  };
  const Case cases[] = {
      {1, "AB\x90\x00"s, "AB\x90"s},
      {1, "AB\x90\x00\x90\x01\x01"s, "AB\x90"s + "B\x90"s + "B\x90"s},  // length 1 + 3, distance 2
      {4, "x\x90\x0f\x0a\x00"s, std::string(29, 'x')},                  // length 15 + 10 + 3
      {1, "y\x90\x7f\x00\x00"s, std::string(131, 'y')},                 // factor 1: 7 length bits
      {2, "z\x90\x40\x00"s, "z\0\0\0"s},                                // distance 257, before the start
      {4, "w\x90\xf0\xff"s, "w\0\0\0"s},                                // the farthest, 4096
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stage));
    EXPECT_EQ(Expand(Bits().Sets({}).Bytes(c.stage).Data(), c.factor, c.expected.size()), c.expected);
  }
}

// With a set for the last byte, a 0 bit and an index (bits for the set's size less one, at least
// one) pick a follower, a 1 bit and 8 bits give any byte; the last byte is the first stage's.
TEST(ExpandReduced, FollowerSets) {
  Bits bits;
  bits.Sets({{0, "H"}, {'H', "aei"}, {'i', "!"}, {0x90, "\x01"}});
  bits.Put(0, 1).Put(0, 1);    // after 0: 'H', index 0 of 1, still one bit
  bits.Put(0, 1).Put(2, 2);    // after 'H': 'i', index 2 of 3, two bits
  bits.Put(1, 1).Put('x', 8);  // after 'i': not a follower
  bits.Put(0x90, 8);           // after 'x', an empty set: DLE
  bits.Put(0, 1).Put(0, 1);    // after DLE: 01h, a match of length 4
  bits.Put(0x02, 8);           // after 01h: distance 3
  EXPECT_EQ(Expand(bits.Data(), 1, 7), "HixHixH");
}

TEST(ExpandReduced, EndsAndStops) {
  const std::vector<uint8_t> data = Bits().Sets({}).Bytes("abc").Data();
  EXPECT_EQ(Expand(data, 1, 5, ReduceResult::kDataEnds), "abc");
  EXPECT_EQ(Expand(std::vector<uint8_t>(10), 1, 1, ReduceResult::kDataEnds), "");  // the sets end first
  EXPECT_EQ(ExpandReduced(data, 1, 3, [](std::span<const uint8_t>) { return false; }),
            ReduceResult::kStopped);
}

}  // namespace
}  // namespace archivers
