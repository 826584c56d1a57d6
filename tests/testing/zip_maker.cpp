#include "testing/zip_maker.h"

#include <algorithm>
#include <array>

// Written out by hand rather than through an archive library: the tests need members no well-made
// writer would produce, and one deflate block of fixed codes is enough to make a member of many
// megabytes from a few hundred kilobytes.

namespace testing_support {
namespace {

constexpr uint16_t kDosTime = 0;                                    // 00:00:00
constexpr uint16_t kDosDate = ((1995 - 1980) << 9) | (1 << 5) | 1;  // 1 January 1995
constexpr uint16_t kMadeByUnix = (3 << 8) | 30;

class Crc32 {
 public:
  Crc32() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table_[n] = c;
    }
  }
  void Add(std::string_view bytes) {
    for (unsigned char b : bytes) crc_ = table_[(crc_ ^ b) & 0xFF] ^ (crc_ >> 8);
  }
  uint32_t Value() const { return crc_ ^ 0xFFFFFFFFu; }

 private:
  std::array<uint32_t, 256> table_{};
  uint32_t crc_ = 0xFFFFFFFFu;
};

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Bits least significant first, as deflate packs them; Huffman codes most significant bit first.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  std::string Finish() {
    if (used_ > 0) out_ += static_cast<char>(byte_);
    return std::move(out_);
  }

 private:
  void Bit(uint32_t bit) {
    byte_ |= static_cast<uint8_t>(bit << used_);
    if (++used_ == 8) {
      out_ += static_cast<char>(byte_);
      byte_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  uint8_t byte_ = 0;
  int used_ = 0;
};

void Literal(BitWriter& bits, unsigned char b) {
  if (b < 144) {
    bits.Code(0x30 + b, 8);
  } else {
    bits.Code(0x190 + (b - 144), 9);
  }
}

// One block of fixed codes: the text once as literals, then copies of 258 bytes from one text's
// length back, then the last bytes as literals.
std::string Deflate(std::string_view text, uint64_t sizeBytes) {
  static constexpr std::array<uint32_t, 30> kDistanceBase = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  BitWriter bits;
  bits.Bits(1, 1);  // the last block
  bits.Bits(1, 2);  // fixed codes
  const uint64_t head = std::min<uint64_t>(text.size(), sizeBytes);
  for (uint64_t i = 0; i < head; ++i) Literal(bits, static_cast<unsigned char>(text[i]));
  uint64_t done = head;
  const uint32_t distance = static_cast<uint32_t>(text.size());
  if (distance >= 1 && distance <= 32768) {
    int code = 29;
    while (kDistanceBase[code] > distance) --code;
    const int extraBits = code < 4 ? 0 : code / 2 - 1;
    for (; sizeBytes - done >= 258; done += 258) {
      bits.Code(0xC5, 8);  // length 258
      bits.Code(static_cast<uint32_t>(code), 5);
      bits.Bits(distance - kDistanceBase[code], extraBits);
    }
  }
  for (; done < sizeBytes; ++done) Literal(bits, static_cast<unsigned char>(text[done % text.size()]));
  bits.Code(0, 7);  // end of block
  return bits.Finish();
}

}  // namespace

uint32_t Crc32Of(std::string_view bytes) {
  Crc32 sum;
  sum.Add(bytes);
  return sum.Value();
}

std::string ZipBytes(const std::vector<ZipMember>& members) {
  std::string out;
  std::string directory;
  for (const ZipMember& member : members) {
    std::string data;
    uint32_t crc = 0;
    uint64_t size = 0;
    uint16_t method = 0;
    uint32_t external = 0;
    if (!member.linkTarget.empty()) {
      data = member.linkTarget;
      size = data.size();
      Crc32 sum;
      sum.Add(data);
      crc = sum.Value();
      external = 0120777u << 16;
    } else if (member.directory) {
      external = (040755u << 16) | 0x10;
    } else {
      size = std::max<uint64_t>(member.sizeBytes, member.bytes.size());
      Crc32 sum;
      if (size == member.bytes.size()) {
        sum.Add(member.bytes);
      } else {
        std::string piece;
        while (piece.size() < (1u << 16)) piece += member.bytes;
        piece.resize(piece.size() / member.bytes.size() * member.bytes.size());
        uint64_t summed = 0;
        for (; size - summed >= piece.size(); summed += piece.size()) sum.Add(piece);
        sum.Add(std::string_view(piece).substr(0, static_cast<std::size_t>(size - summed)));
      }
      crc = sum.Value();
      external = 0100644u << 16;
      if (member.stored) {
        data = member.bytes;
      } else {
        method = 8;
        data = Deflate(member.bytes, size);
      }
    }
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, method);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(data.size()));
    Put32(out, static_cast<uint32_t>(size));
    Put16(out, static_cast<uint32_t>(member.name.size()));
    Put16(out, 0);
    out += member.name;
    out += data;

    Put32(directory, 0x02014b50);
    Put16(directory, kMadeByUnix);
    Put16(directory, 20);
    Put16(directory, 0);
    Put16(directory, method);
    Put16(directory, kDosTime);
    Put16(directory, kDosDate);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(data.size()));
    Put32(directory, static_cast<uint32_t>(size));
    Put16(directory, static_cast<uint32_t>(member.name.size()));
    Put16(directory, 0);  // extra
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, external);
    Put32(directory, offset);
    directory += member.name;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directoryOffset);
  Put16(out, 0);
  return out;
}

}  // namespace testing_support
