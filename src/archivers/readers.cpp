#include "archivers/readers.h"

#include <array>

namespace archivers {
namespace {

struct KindReader {
  ArchiveKind kind;
  ReaderMaker make;  // null for a kind nothing here reads
};
#define MORVELAN_KIND_READER(id, name, extensions, frontEnd, command, tool, need, signature, afterStub, \
                             reader)                                                                    \
  KindReader{ArchiveKind::k##id, reader},
constexpr std::array kKindReaders{MORVELAN_ARCHIVE_KINDS(MORVELAN_KIND_READER)};
#undef MORVELAN_KIND_READER

}  // namespace

std::unique_ptr<ArchiveReader> MakeReader(const ArchiveLocation& location, const std::string& hostPath,
                                          WorkDir& work) {
  for (const KindReader& reader : kKindReaders)
    if (reader.kind == location.kind && reader.make != nullptr) return reader.make(location, hostPath, work);
  return nullptr;
}

bool HasReader(ArchiveKind kind) {
  for (const KindReader& reader : kKindReaders)
    if (reader.kind == kind) return reader.make != nullptr;
  return false;
}

std::string ToolOfKind(ArchiveKind kind) {
  const platform::ArchiveKindRow* row = platform::RowOfKind(kind);
  return row != nullptr ? std::string(row->tool) : std::string();
}

}  // namespace archivers
