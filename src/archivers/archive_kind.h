#pragma once
// The kind of an archive, told by its own signature rather than its name, so that an ARJ archive
// named .ZIP is still read as ARJ.

#include <cstdint>
#include <span>
#include <string_view>

namespace archivers {

enum class ArchiveKind { kUnknown, kZip, kArj, kLzh, kRar4, kRar5, kRar14, kArc };

// Bytes needed at the start of a file to tell every kind apart.
inline constexpr size_t kSignatureBytes = 32;

// Head is the start of the file: kSignatureBytes, or the whole file when it is shorter.
ArchiveKind KindOfSignature(std::span<const uint8_t> head);

// "ZIP", "ARJ", "LZH", "RAR 4", "RAR 5", "RAR 1.4", "ARC".
std::string_view KindName(ArchiveKind kind);

}  // namespace archivers
