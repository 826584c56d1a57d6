#pragma once
// The Reduce methods of early PKZIP (ZIP methods 2 to 5, compression factors 1 to 4), which no
// Debian library or tool reads. Two stages undo the two of the compressor:
//
// Follower sets. The stream opens with 256 sets, for byte 255 down to byte 0: a count N (6 bits)
// and N followers (8 bits each). Then, with the last byte given (0 at the start): if its set is
// empty, 8 bits are the next byte; otherwise a 1 bit is followed by the byte (8 bits), a 0 bit by
// the index (B(N) bits: the bits that hold N - 1, at least 1) of a follower in the set. Bits are
// taken from the low end of each byte first.
//
// Sliding window. What the first stage gives is copied out except after DLE (90h): DLE 0 is a DLE
// itself; DLE V starts a match of length (V & L) + 3 with L = 7Fh >> (factor - 1), one more byte
// added to the length when V & L is all of L, and the next byte C giving the distance
// (V >> (8 - factor)) * 256 + C + 1. Bytes before the start of the member count as zeros.

#include <cstdint>
#include <functional>
#include <span>

namespace archivers {

enum class ReduceResult { kComplete, kStopped, kDataEnds };

// Decodes compressed (the member's data as stored) for a member of sizeBytes bytes with the given
// factor (method - 1), handing out the bytes in pieces to sink, which returns false to stop.
// kDataEnds when the compressed data ends before sizeBytes were given.
ReduceResult ExpandReduced(std::span<const uint8_t> compressed, int factor, uint64_t sizeBytes,
                           const std::function<bool(std::span<const uint8_t>)>& sink);

}  // namespace archivers
