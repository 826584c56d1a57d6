#pragma once
// One reader per archive kind. Each lists the entries in archive order and writes the data of one
// entry into a MemberOutput, which keeps at most kMaxMemberBytes of it. The decoding is done by
// Debian's libraries and programs: libarchive (ZIP, RAR 3 and 5), libunarr (RAR 2, where
// libarchive cannot), unar (RAR that neither library reads), liblhasa (LZH), arj (ARJ, SDN),
// nomarch (ARC), unzip (ZIP methods libarchive lacks, shrunk and imploded), zlib (ZIP members of
// an archive libarchive refuses); ZIP's Reduce methods, which none of them reads, by zip_reduce.h.

#include <memory>
#include <string>
#include <vector>

#include "archivers/archive_file.h"
#include "archivers/archive_kind.h"
#include "archivers/member_select.h"
#include "archivers/work_dir.h"

namespace archivers {

enum class DataStatus {
  kComplete,     // every byte read and checked
  kFirstPart,    // the entry is longer than kMaxMemberBytes: its first bytes are kept, unchecked
  kDamaged,      // a data or CRC error, or data the decoders could not read
  kUnsupported,  // a compression method no decoder here knows
  kWriteFailed,
  kToolFailed,  // the tool that decodes it was ended by a signal (toolSignal): no verdict on the data
};

struct DataResult {
  DataStatus status = DataStatus::kDamaged;
  // The decoder's own words, when it gave any; for kUnsupported the whole reason, as Unreadable
  // words it.
  std::string detail;
  int toolSignal = 0;  // for kToolFailed
};

// A member in a method that no decoder here knows: "uses PAK crushing, which cannot be read here".
inline DataResult Unreadable(const std::string& method) {
  return {DataStatus::kUnsupported, "uses " + method + ", which cannot be read here"};
}

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  // False, with the reason in error, when the archive's headers cannot be read.
  virtual bool List(std::vector<ArchiveEntry>& entries, std::string& error) = 0;
  // Index is a position in what List gave.
  virtual DataResult ReadData(size_t index, MemberOutput& output) = 0;
  // The members that will be asked for, before List: a reader may read a member's data on its
  // way through the headers, where the entry that stands for it is known by then.
  virtual void WillRead(const std::vector<std::string>& members) { (void)members; }
};

// The List of a reader that walks the headers itself: walk(file, keep) reads them in archive
// order, hands each (a Header with its ArchiveEntry in entry) to keep, and returns false with
// error set when one cannot be read; what was kept before stays.
template <typename Header, typename Walk>
bool ListHeaders(const std::string& hostPath, std::vector<Header>& headers,
                 std::vector<ArchiveEntry>& entries, std::string& error, Walk walk) {
  const ArchiveFile file(hostPath);
  if (!file.IsOpen()) {
    error = "cannot be opened";
    return false;
  }
  const auto keep = [&](const Header& header) {
    headers.push_back(header);
    entries.push_back(header.entry);
  };
  return walk(file, keep);
}

// HostPath is the file, location where the archive lies in it; work holds the directories the
// child programs run in. Null for a kind that has no reader (RAR 1.4, unknown).
std::unique_ptr<ArchiveReader> MakeReader(const ArchiveLocation& location, const std::string& hostPath,
                                          WorkDir& work);
// Whether MakeReader gives a reader for kind.
bool HasReader(ArchiveKind kind);

// For a process that forks decoders (the front end's server, before its zygote): what the readers
// load once for any archive (the UTF-8 locale of libarchive's names, the libraries' first-use
// set-up, found by reading a small ZIP of the program's own in memory) is loaded now, so that each
// decoder has it without loading it again. Reads no upload.
void PrepareReaders();

// The Debian program the reader of a kind may start ("arj", "nomarch", "unzip", "unar"); empty for a kind
// decoded by the linked libraries alone. The decoder's sandbox lets it start that one.
std::string ToolOfKind(ArchiveKind kind);

// The readers of the table's rows (platform/archive_kinds.h), each made as MakeReader is.
using ReaderMaker = std::unique_ptr<ArchiveReader> (*)(const ArchiveLocation& location,
                                                       const std::string& hostPath, WorkDir& work);
std::unique_ptr<ArchiveReader> MakeLibarchiveReader(const ArchiveLocation& location,
                                                    const std::string& hostPath, WorkDir& work);
std::unique_ptr<ArchiveReader> MakeLzhReader(const ArchiveLocation& location, const std::string& hostPath,
                                             WorkDir& work);
std::unique_ptr<ArchiveReader> MakeArjReader(const ArchiveLocation& location, const std::string& hostPath,
                                             WorkDir& work);
std::unique_ptr<ArchiveReader> MakeArcReader(const ArchiveLocation& location, const std::string& hostPath,
                                             WorkDir& work);

}  // namespace archivers
