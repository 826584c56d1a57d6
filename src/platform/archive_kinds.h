#pragma once
// The kinds of archive the board's archivers read, in one table. Every place that needs to know
// them reads it: the front ends (their names, switches, signatures, readers and tools), their job
// codec, the main program's choice of archiver by extension, and the build and the package (the
// links it installs, the Debian tools it depends on; cmake/archive_kinds.cmake parses this list,
// so each row stays on one line). A new kind is one row here and its reader.
//
//   id          its enumerator, ArchiveKind::k<id>
//   name        as the front end words it ("a RAR 1.4 archive, which cannot be read")
//   extensions  how a board names such a file: upper case, each with its dot, blank between
//   front end   the archiver program the board runs for those extensions (a link to the front end)
//   command     its one switch before the archive; empty for none
//   tool        the Debian program its reader may start; empty for none
//   need        "depends" or "recommends": how the package asks for the tool; empty for none
//   signature   the front ends' test of a file's first bytes (archive_kind.cpp)
//   after stub  their test of a header at an offset past a self-extractor; nullptr: not looked for
//   reader      their reader (readers.h); nullptr for a kind nothing here reads
//
// Rows are in the order signatures are tried, the first match winning: an LZH header can pass
// for an ARC one. Kinds are numbered from 1 in this order (0 is kUnknown), which the front end's
// job codec writes; rows that share an extension share its front end.
// clang-format off
#define MORVELAN_ARCHIVE_KINDS(X)                                                                                        \
  X(Zip,   "ZIP",     ".ZIP",      "PKUNZIP.EXE", "",  "unzip",   "depends",    IsZip,   nullptr,  MakeLibarchiveReader) \
  X(Arj,   "ARJ",     ".ARJ .SDN", "ARJ.EXE",     "e", "arj",     "depends",    IsArj,   IsArjAt,  MakeArjReader)        \
  X(Lzh,   "LZH",     ".LZH",      "LHA.EXE",     "e", "",        "",           IsLzh,   IsLzhAt,  MakeLzhReader)        \
  X(Rar4,  "RAR 4",   ".RAR",      "RAR.EXE",     "x", "unar",    "recommends", IsRar4,  IsRar4At, MakeLibarchiveReader) \
  X(Rar5,  "RAR 5",   ".RAR",      "RAR.EXE",     "x", "unar",    "recommends", IsRar5,  IsRar5At, MakeLibarchiveReader) \
  X(Rar14, "RAR 1.4", ".RAR",      "RAR.EXE",     "x", "",        "",           IsRar14, nullptr,  nullptr)              \
  X(Arc,   "ARC",     ".ARC",      "PKXARC.COM",  "",  "nomarch", "depends",    IsArc,   nullptr,  MakeArcReader)
// clang-format on

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

#define MORVELAN_KIND_ENUMERATOR(id, ...) k##id,
enum class ArchiveKind : uint8_t { kUnknown, MORVELAN_ARCHIVE_KINDS(MORVELAN_KIND_ENUMERATOR) };
#undef MORVELAN_KIND_ENUMERATOR

struct ArchiveKindRow {
  ArchiveKind kind;
  std::string_view name;
  std::string_view extensions;
  std::string_view frontEnd;
  std::string_view command;
  std::string_view tool;
  std::string_view toolNeed;
};

#define MORVELAN_KIND_ROW(id, name, extensions, frontEnd, command, tool, need, ...) \
  ArchiveKindRow{ArchiveKind::k##id, name, extensions, frontEnd, command, tool, need},
inline constexpr std::array kArchiveKinds{MORVELAN_ARCHIVE_KINDS(MORVELAN_KIND_ROW)};
#undef MORVELAN_KIND_ROW

// The row of kind; nullptr for kUnknown.
constexpr const ArchiveKindRow* RowOfKind(ArchiveKind kind) {
  for (const ArchiveKindRow& row : kArchiveKinds)
    if (row.kind == kind) return &row;
  return nullptr;
}

// The kind a number stands for where a kind is sent as a number (kUnknown is 0); nullopt for a
// number no row has.
constexpr std::optional<ArchiveKind> KindOfNumber(uint64_t number) {
  if (number > kArchiveKinds.size()) return std::nullopt;
  return static_cast<ArchiveKind>(number);
}

// Whether row names extension (".SDN", upper case, with its dot) among its extensions.
constexpr bool HasExtension(const ArchiveKindRow& row, std::string_view extension) {
  for (std::string_view rest = row.extensions; !rest.empty();) {
    const std::size_t blank = rest.find(' ');
    if (rest.substr(0, blank) == extension) return true;
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return false;
}

// The first row that names extension; nullptr for an extension no archiver is run for.
constexpr const ArchiveKindRow* RowOfExtension(std::string_view extension) {
  for (const ArchiveKindRow& row : kArchiveKinds)
    if (HasExtension(row, extension)) return &row;
  return nullptr;
}

// An archiver program the board runs, and the switch it is given.
struct FrontEnd {
  std::string_view program;  // "ARJ.EXE"
  std::string_view command;  // "e"; empty for none
  friend constexpr bool operator==(const FrontEnd&, const FrontEnd&) = default;
};

namespace archive_kinds_detail {
constexpr bool FirstOfItsFrontEnd(std::size_t index) {
  for (std::size_t before = 0; before < index; ++before)
    if (kArchiveKinds[before].frontEnd == kArchiveKinds[index].frontEnd) return false;
  return true;
}
constexpr std::size_t CountFrontEnds() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < kArchiveKinds.size(); ++i) count += FirstOfItsFrontEnd(i) ? 1 : 0;
  return count;
}
}  // namespace archive_kinds_detail

// Every front end once, in the order of its first row.
inline constexpr std::array<FrontEnd, archive_kinds_detail::CountFrontEnds()> kFrontEnds = [] {
  std::array<FrontEnd, archive_kinds_detail::CountFrontEnds()> frontEnds{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < kArchiveKinds.size(); ++i)
    if (archive_kinds_detail::FirstOfItsFrontEnd(i))
      frontEnds[next++] = {kArchiveKinds[i].frontEnd, kArchiveKinds[i].command};
  return frontEnds;
}();

}  // namespace platform
