// ZIP, RAR 1.5 to 4 and RAR 5 through libarchive, with only those readers registered. Where
// libarchive cannot read an entry's data, ZIP falls back to its own walk of the central directory
// (stored, deflated and reduced members read from their local headers) and to Debian's unzip
// (shrunk and imploded members), and RAR 1.5 to 4 to libunarr (RAR 2 compression); RAR 1.5
// compression has a decoder of its own here (rar15.h), then unar; every one of
// them fails on data that is truly damaged, since each checks the CRC. Where libarchive refuses
// a ZIP whole that the walk can read, the walk lists it.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unarr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "archivers/archive_file.h"
#include "archivers/blake2sp.h"
#include "archivers/child_tool.h"
#include "archivers/rar15.h"
#include "archivers/rar_headers.h"
#include "archivers/readers.h"
#include "archivers/sandbox.h"
#include "archivers/zip_headers.h"
#include "archivers/zip_reduce.h"
#include "platform/retried_io.h"

namespace archivers {
namespace {

constexpr size_t kReadBlockBytes = 64 * 1024;
// A RAR member longer than kMaxMemberBytes is still decoded to its end, up to this size, so that
// its CRC judges the first part too: libarchive misreads some sound archives.
constexpr uint64_t kMaxCheckedBytes = 64 * 1024 * 1024;
// Reduce gives well over kMaxMemberBytes from this much of its data.
constexpr uint64_t kMaxFirstPartInput = 1024 * 1024;
constexpr uint16_t kZipReducedFirst = 2;
constexpr const char* kCrcError = "CRC error";
constexpr uint16_t kZipReducedLast = 5;

// The ZIP methods libarchive or unzip decode: stored, shrunk, imploded, deflated, deflate64,
// bzip2, LZMA, zstd, xz, PPMd. A member in any other that neither reads is reported as such.
bool IsReadableZipMethod(uint16_t method) {
  for (unsigned readable : {0u, 1u, 6u, 8u, 9u, 12u, 14u, 93u, 95u, 98u}) {
    if (method == readable) return true;
  }
  return false;
}

// The ZIP methods read here from a member's local header: stored, deflated, reduced.
bool IsOwnZipMethod(uint16_t method) {
  return method == 0 || method == 8 || (method >= kZipReducedFirst && method <= kZipReducedLast);
}

// C.UTF-8, loaded once for the process (never freed): made before decoders are forked
// (PrepareReaders), each has it without loading it again.
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Libarchive gives a name flagged UTF-8 in the thread's locale, and in the C locale none at all:
// while a reader lives its thread is in C.UTF-8, which glibc has built in, so that such a name
// comes through as its bytes, as every other name does.
class Utf8Names {
 public:
  Utf8Names() : locale_(Utf8Locale()) {
    if (locale_ != static_cast<locale_t>(0)) saved_ = uselocale(locale_);
  }
  ~Utf8Names() {
    if (locale_ != static_cast<locale_t>(0)) uselocale(saved_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t locale_;
  locale_t saved_ = static_cast<locale_t>(0);
};

// An entry of the central directory as libarchive would list it.
ArchiveEntry EntryOfZipMember(const ZipMember& member) {
  constexpr uint32_t kModeTypeMask = 0xF000, kModeRegular = 0x8000, kModeDirectory = 0x4000,
                     kModeLink = 0xA000;
  constexpr uint32_t kDosDirectory = 0x10;
  ArchiveEntry entry;
  entry.storedPath = member.storedPath;
  entry.sizeBytes = member.sizeBytes;
  entry.encrypted = (member.flags & kZipEncrypted) != 0;
  const uint32_t mode = member.externalAttributes >> 16;
  if (!entry.storedPath.empty() && (entry.storedPath.back() == '/' || entry.storedPath.back() == '\\')) {
    entry.type = EntryType::kDirectory;
  } else if (member.hostSystem == kZipHostUnix && (mode & kModeTypeMask) != 0) {
    const uint32_t type = mode & kModeTypeMask;
    entry.type = type == kModeRegular     ? EntryType::kFile
                 : type == kModeDirectory ? EntryType::kDirectory
                 : type == kModeLink      ? EntryType::kLink
                                          : EntryType::kOther;
  } else if (member.externalAttributes & kDosDirectory) {
    entry.type = EntryType::kDirectory;
  }
  return entry;
}

// Raw deflate through zlib, handing out what it gives in pieces to sink until it returns false.
// True when the stream ended where it says, or sink stopped it first.
template <typename Sink>
bool Inflate(const ArchiveFile& file, uint64_t dataAt, uint64_t compressedBytes, Sink sink) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  std::vector<uint8_t> in(kReadBlockBytes);
  std::vector<uint8_t> out(kReadBlockBytes);
  int status = Z_OK;
  bool stopped = false;
  while (status != Z_STREAM_END && !stopped) {
    if (stream.avail_in == 0) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(compressedBytes, in.size()));
      if (step == 0 || !file.ReadAt(dataAt, std::span(in).first(step))) break;
      dataAt += step;
      compressedBytes -= step;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(step);
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const size_t got = out.size() - stream.avail_out;
    if (got > 0 && !sink(std::span<const uint8_t>(out.data(), got))) stopped = true;
  }
  inflateEnd(&stream);
  return stopped || status == Z_STREAM_END;
}

// The file from offsetBytes on, as libarchive reads it: a RAR after a self-extractor then starts
// at its marker, whatever libarchive makes of the bytes before it.
class FileWindow {
 public:
  FileWindow(const std::string& hostPath, uint64_t offsetBytes)
      : fd_(OpenArchive(hostPath)), base_(offsetBytes) {
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= base_)
      sizeBytes_ = static_cast<uint64_t>(st.st_size) - base_;
    // No larger than the file: a small upload's decoder fills no pages it never reads into.
    buffer_.resize(static_cast<size_t>(std::clamp<uint64_t>(sizeBytes_, 1, kReadBlockBytes)));
  }
  ~FileWindow() {
    if (fd_ >= 0) close(fd_);
  }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  static la_ssize_t Read(archive*, void* self, const void** buffer) {
    auto& window = *static_cast<FileWindow*>(self);
    *buffer = window.buffer_.data();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(window.buffer_.size(), window.Left()));
    const ssize_t got = platform::PreadRetried(window.fd_, window.buffer_.data(), want,
                                               static_cast<off_t>(window.base_ + window.at_));
    if (got > 0) window.at_ += static_cast<uint64_t>(got);
    return got;
  }
  static la_int64_t Skip(archive*, void* self, la_int64_t request) {
    auto& window = *static_cast<FileWindow*>(self);
    const uint64_t step = std::min<uint64_t>(request > 0 ? static_cast<uint64_t>(request) : 0, window.Left());
    window.at_ += step;
    return static_cast<la_int64_t>(step);
  }
  static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& window = *static_cast<FileWindow*>(self);
    int64_t from = whence == SEEK_CUR   ? static_cast<int64_t>(window.at_)
                   : whence == SEEK_END ? static_cast<int64_t>(window.sizeBytes_)
                                        : 0;
    const int64_t to = from + offset;
    if (to < 0 || static_cast<uint64_t>(to) > window.sizeBytes_) return ARCHIVE_FATAL;
    window.at_ = static_cast<uint64_t>(to);
    return to;
  }

 private:
  uint64_t Left() const { return sizeBytes_ - std::min(at_, sizeBytes_); }

  int fd_;
  uint64_t base_;
  uint64_t sizeBytes_ = 0;
  uint64_t at_ = 0;
  std::vector<uint8_t> buffer_;
};

class Archive {
 public:
  Archive(const ArchiveLocation& location, const std::string& hostPath) : archive_(archive_read_new()) {
    if (archive_ == nullptr) return;
    if (location.kind == ArchiveKind::kZip) archive_read_support_format_zip_seekable(archive_);
    if (location.kind == ArchiveKind::kRar4) archive_read_support_format_rar(archive_);
    if (location.kind == ArchiveKind::kRar5) archive_read_support_format_rar5(archive_);
    // Read at positions, through the descriptor the decoder was handed (at offset 0 as well).
    window_ = std::make_unique<FileWindow>(hostPath, location.offsetBytes);
    if (!window_->IsOpen()) return;
    archive_read_set_callback_data(archive_, window_.get());
    archive_read_set_read_callback(archive_, &FileWindow::Read);
    archive_read_set_skip_callback(archive_, &FileWindow::Skip);
    archive_read_set_seek_callback(archive_, &FileWindow::Seek);
    opened_ = archive_read_open1(archive_) == ARCHIVE_OK;
  }
  ~Archive() {
    if (archive_ != nullptr) archive_read_free(archive_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool Opened() const { return opened_; }
  archive* Get() const { return archive_; }
  std::string Error() const {
    const char* text = archive_ == nullptr ? nullptr : archive_error_string(archive_);
    return text == nullptr ? "cannot be opened" : text;
  }

 private:
  archive* archive_;
  std::unique_ptr<FileWindow> window_;  // outlives the archive_read_free above, which still reads
  bool opened_ = false;
};

std::string PathOf(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  if (path == nullptr) path = archive_entry_pathname_utf8(entry);
  return path == nullptr ? std::string() : std::string(path);
}

ArchiveEntry EntryOf(archive_entry* entry) {
  ArchiveEntry result;
  result.storedPath = PathOf(entry);
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      result.type = EntryType::kFile;
      break;
    case AE_IFDIR:
      result.type = EntryType::kDirectory;
      break;
    case AE_IFLNK:
      result.type = EntryType::kLink;
      break;
    default:
      result.type = EntryType::kOther;
      break;
  }
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
    result.type = EntryType::kLink;
  }
  result.encrypted = archive_entry_is_encrypted(entry) != 0;
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
    result.sizeBytes = static_cast<uint64_t>(archive_entry_size(entry));
  }
  return result;
}

// unzip matches its arguments as wildcards; brackets make each special character literal.
std::string UnzipPattern(const std::string& storedPath) {
  std::string pattern;
  for (char c : storedPath) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

DataResult ReadWithUnzip(const std::string& hostPath, const ArchiveEntry& entry, WorkDir& work,
                         MemberOutput& output) {
  if (entry.storedPath.empty() || entry.storedPath[0] == '-') return {DataStatus::kUnsupported, ""};
  if (!LinkArchive(work.Fd(), hostPath, "archive.zip")) return {DataStatus::kWriteFailed, ""};
  // -j drops the stored directories, -n keeps the first of two equal names.
  return ExtractWithTool({"unzip", "-j", "-n", "-qq", "../archive.zip", UnzipPattern(entry.storedPath)}, work,
                         "unzip", entry.sizeBytes, output);
}

std::string WithSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Libunarr writes its complaints to standard error, which is the sysop's screen; its verdict is
// enough here.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStandardError() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

// Unarr has no entry index; the entry is the occurrence-th of those stored under its name.
bool SkipByDecoding(ar_archive* rar) {
  std::vector<uint8_t> scratch(kReadBlockBytes);
  for (size_t left = ar_entry_get_size(rar); left > 0;) {
    size_t step = std::min(left, scratch.size());
    if (!ar_entry_uncompress(rar, scratch.data(), step)) return false;
    left -= step;
  }
  return true;
}

// The file mapped from offsetBytes on, for libunarr, which reads a RAR only from its marker.
class MappedFrom {
 public:
  MappedFrom(const std::string& hostPath, uint64_t offsetBytes) {
    const int fd = OpenArchive(hostPath);
    struct stat st;
    if (fd < 0) return;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > offsetBytes) {
      sizeBytes_ = static_cast<size_t>(st.st_size);
      void* data = mmap(nullptr, sizeBytes_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) data_ = static_cast<const uint8_t*>(data);
      offsetBytes_ = static_cast<size_t>(offsetBytes);
    }
    close(fd);
  }
  ~MappedFrom() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), sizeBytes_);
  }
  MappedFrom(const MappedFrom&) = delete;
  MappedFrom& operator=(const MappedFrom&) = delete;

  ar_stream* Open() const {
    return data_ == nullptr ? nullptr : ar_open_memory(data_ + offsetBytes_, sizeBytes_ - offsetBytes_);
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t sizeBytes_ = 0;
  size_t offsetBytes_ = 0;
};

// A member that goes on in the next volume has only its first part here.
bool CanCheckToEnd(const RarEntry& rar) { return !rar.continues && rar.entry.sizeBytes <= kMaxCheckedBytes; }

// In a solid archive every entry before the one wanted is decoded too, as the data depends on it.
// Crc is that of the data decoded, whole when the member is at most kMaxCheckedBytes long.
DataResult ReadWithUnarr(const std::string& hostPath, uint64_t markAt, const std::string& storedPath,
                         size_t occurrence, bool solid, bool checkToEnd, MemberOutput& output, uint32_t& crc,
                         bool& crcWhole) {
  QuietStandardError quiet;
  // Mapped from the descriptor the decoder was handed, from the marker on.
  const MappedFrom mapped(hostPath, markAt);
  ar_stream* stream = mapped.Open();
  if (stream == nullptr) return {DataStatus::kDamaged, ""};
  ar_archive* rar = ar_open_rar_archive(stream);
  DataResult result{DataStatus::kDamaged, ""};
  const std::string wantedPath = WithSlashes(storedPath);
  size_t seen = 0;
  while (rar != nullptr && ar_parse_entry(rar)) {
    const char* name = ar_entry_get_name(rar);
    if (name == nullptr || WithSlashes(name) != wantedPath || seen++ != occurrence) {
      if (solid && !SkipByDecoding(rar)) break;
      continue;
    }
    size_t size = ar_entry_get_size(rar);
    size_t wanted = size > kMaxMemberBytes ? static_cast<size_t>(kMaxMemberBytes) : size;
    std::vector<uint8_t> data(wanted);
    if (ar_entry_uncompress(rar, data.data(), wanted) && output.Reset()) {
      crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(wanted)));
      crcWhole = size == wanted;
      result.status = output.Append(data) ? (size > wanted ? DataStatus::kFirstPart : DataStatus::kComplete)
                                          : DataStatus::kWriteFailed;
    }
    if (result.status == DataStatus::kFirstPart && checkToEnd) {
      for (size_t left = size - wanted; left > 0;) {
        const size_t step = std::min(left, data.size());
        if (!ar_entry_uncompress(rar, data.data(), step)) {
          result.status = DataStatus::kDamaged;
          break;
        }
        crc = static_cast<uint32_t>(crc32(crc, data.data(), static_cast<uInt>(step)));
        left -= step;
      }
      crcWhole = result.status == DataStatus::kFirstPart;
    }
    break;
  }
  if (rar != nullptr) ar_close_archive(rar);
  ar_close(stream);
  return result;
}

// The first volume's part of a stored member that goes on in the next volume: the bytes as they
// stand, which no CRC can judge (it covers the whole member).
DataResult ReadStoredPart(const std::string& hostPath, const RarEntry& rar, MemberOutput& output) {
  ArchiveFile file(hostPath);
  std::vector<uint8_t> part(static_cast<size_t>(std::min<uint64_t>(rar.packedBytes, kMaxMemberBytes)));
  if (!file.ReadAt(rar.dataOffset, part)) return {DataStatus::kDamaged, "the archive ends early"};
  if (!output.Append(part)) return {DataStatus::kWriteFailed, ""};
  return {DataStatus::kFirstPart, ""};
}

// Unar, for what neither library reads (RAR 1.5 compression among it). Index is the member's
// place among the file headers, as unar counts its entries. Only a member its CRC, or the
// BLAKE2sp hash a RAR 5 archive may keep instead, can judge is asked for (at most
// kMaxCheckedBytes, all of it in this file): it is written whole, and what is kept is what
// passed every check the header gives.
DataResult ReadWithUnar(const std::string& hostPath, const RarEntry& rar, size_t index, WorkDir& work,
                        MemberOutput& output) {
  if ((!rar.hasCrc && !rar.blake2sp) || rar.continues || rar.entry.sizeBytes > kMaxCheckedBytes)
    return {DataStatus::kDamaged, ""};
  if (!output.Reset()) return {DataStatus::kWriteFailed, ""};
  uint32_t crc = 0;
  Blake2sp hash;
  uint64_t kept = 0;
  int endSignal = 0;
  const UnarRun run = ExtractWithUnar(
      hostPath, "archive.rar", index, rar.entry.sizeBytes, work,
      [&](std::span<const uint8_t> piece) {
        crc = static_cast<uint32_t>(crc32(crc, piece.data(), static_cast<uInt>(piece.size())));
        if (rar.blake2sp) hash.Update(piece);
        return output.IsCut() || output.Append(piece);
      },
      kept, endSignal);
  if (run == UnarRun::kWriteFailed) return {DataStatus::kWriteFailed, ""};
  if (run == UnarRun::kNotStarted) return {DataStatus::kDamaged, "unar cannot be started"};
  const bool whole = run == UnarRun::kRead && kept == rar.entry.sizeBytes &&
                     (!rar.hasCrc || crc == rar.crc) && (!rar.blake2sp || hash.Final() == *rar.blake2sp);
  if (whole) return {output.IsCut() ? DataStatus::kFirstPart : DataStatus::kComplete, ""};
  // Past the size limit it wrote too much, which the CRC has judged; any other signal leaves no
  // verdict on the data.
  if (endSignal != 0 && endSignal != SIGXFSZ) {
    const char* signalName = sigabbrev_np(endSignal);
    return {DataStatus::kToolFailed,
            std::string("its tool was ended by SIG") + (signalName != nullptr ? signalName : "?"), endSignal};
  }
  if (run != UnarRun::kRead) return {DataStatus::kDamaged, ""};
  return {DataStatus::kDamaged, "CRC error"};
}

// What MemberOutput keeps of a member, kept in memory instead: the data of a member read on the
// way through the headers, handed to the member's output when it is asked for.
class MemorySink {
 public:
  bool Append(std::span<const uint8_t> data) {
    const uint64_t room = kMaxMemberBytes - bytes_.size();
    if (data.size() > room) {
      cut_ = true;
      data = data.first(static_cast<size_t>(room));
    }
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return true;
  }
  bool IsCut() const { return cut_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  bool cut_ = false;
};

class LibarchiveReader : public ArchiveReader {
 public:
  LibarchiveReader(const ArchiveLocation& location, const std::string& hostPath, WorkDir& work)
      : location_(location), kind_(location.kind), hostPath_(hostPath), work_(work) {}

  bool List(std::vector<ArchiveEntry>& entries, std::string& error) override {
    if (kind_ != ArchiveKind::kZip) {
      ArchiveFile file(hostPath_);
      if (!file.IsOpen()) {
        error = "cannot be opened";
        return false;
      }
      const uint64_t start = location_.offsetBytes;
      if (!(kind_ == ArchiveKind::kRar4 ? ListRar4(file, start, rar_, solid_, error)
                                        : ListRar5(file, start, rar_, error)))
        return false;
      for (const RarEntry& rar : rar_) entries_.push_back(rar.entry);
      entries = entries_;
      return true;
    }
    // Without the walk, libarchive and unzip read alone; with it, what libarchive refuses whole.
    const bool walked = ListZipDirectory(ArchiveFile(hostPath_), zip_);
    Archive archive(location_, hostPath_);
    if (!archive.Opened()) {
      error = archive.Error();
      return walked && ListWalked(entries);
    }
    archive_entry* entry = nullptr;
    int status;
    const bool readOnTheWay = !wanted_.empty();
    while ((status = archive_read_next_header(archive.Get(), &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
      entries.push_back(EntryOf(entry));
      if (!readOnTheWay || !IsWantedNow(entries, entries.size() - 1)) continue;
      // The entry is the one a member will be read from: its data now, in the same pass. A
      // member that does not read whole leaves the archive as a separate pass would find it.
      EarlyRead early;
      early.index = entries.size() - 1;
      early.result = ReadCurrent(archive, false, early.data, early.crc, early.crcWhole);
      if (early.result.status != DataStatus::kComplete && early.result.status != DataStatus::kFirstPart) {
        early_.clear();
        entries.clear();
        zip_.clear();
        wanted_.clear();
        return List(entries, error);
      }
      early_.push_back(std::move(early));
    }
    if (status != ARCHIVE_EOF) {
      error = archive.Error();
      early_.clear();
      return walked && ListWalked(entries);
    }
    entries_ = entries;
    return true;
  }

  void WillRead(const std::vector<std::string>& members) override { wanted_ = members; }

  DataResult ReadData(size_t index, MemberOutput& output) override {
    // A RAR 5 file copy gives the data of the earlier member it names, judged by that one's CRC.
    if (index < rar_.size() && rar_[index].copyOf) {
      const std::string& source = *rar_[index].copyOf;
      size_t from = index;
      while (from > 0 && (rar_[from - 1].entry.storedPath != source || rar_[from - 1].copyOf ||
                          rar_[from - 1].entry.type != EntryType::kFile))
        --from;
      if (from == 0) return {DataStatus::kDamaged, "the member it copies is not in the archive"};
      index = from - 1;
    }
    // What the first volume holds of a stored member that goes on in the next is its first part.
    if (index < rar_.size() && rar_[index].continues && rar_[index].stored)
      return ReadStoredPart(hostPath_, rar_[index], output);
    // RAR 1.5 compression has no decoder among the libraries; libarchive and libunarr would both
    // misread it. The decoder here reads it, judged by the CRC; unar has what that does not pass.
    if (index < rar_.size() && IsRar15Compressed(rar_[index]) && kind_ == ArchiveKind::kRar4) {
      const DataResult own = ReadRar15(index, output);
      if (own.status != DataStatus::kDamaged) return own;
      const DataResult unar = ReadWithUnar(hostPath_, rar_[index], index, work_, output);
      if (unar.status == DataStatus::kComplete || unar.status == DataStatus::kFirstPart ||
          unar.status == DataStatus::kWriteFailed || unar.status == DataStatus::kToolFailed)
        return unar;
      // Decoded to its end here but not its CRC: damaged. Any other failure may be a stream of
      // another kind under the old version number, which no reader here knows.
      if (own.detail == kCrcError) return own;
      return Unreadable("RAR 1.5 compression");
    }
    const ZipMember* zip = ZipMemberOf(index);
    if (zip != nullptr && zip->method >= kZipReducedFirst && zip->method <= kZipReducedLast)
      return ReadFromLocalHeader(*zip, output);
    if (zip != nullptr && walkedOnly_ && IsOwnZipMethod(zip->method))
      return ReadFromLocalHeader(*zip, output);
    DataResult result = walkedOnly_ ? DataResult{DataStatus::kDamaged, ""} : ReadEarlyOrNow(index, output);
    if (result.status == DataStatus::kFirstPart && crcWhole_ && !CrcMatches(index))
      result = {DataStatus::kDamaged, "CRC error"};
    if (result.status == DataStatus::kComplete && !CrcMatches(index))
      result = {DataStatus::kDamaged, "CRC error"};
    if (result.status != DataStatus::kDamaged || index >= entries_.size()) return result;
    const ArchiveEntry& entry = entries_[index];
    DataResult second{DataStatus::kDamaged, ""};
    if (kind_ == ArchiveKind::kZip) {
      // What libarchive misreads in a method read here is read again from the local header; unzip
      // has the rest, and the last word on what that read finds damaged.
      if (zip != nullptr && !walkedOnly_ && IsOwnZipMethod(zip->method) && output.Reset())
        second = ReadFromLocalHeader(*zip, output);
      if (second.status == DataStatus::kDamaged) {
        const std::string detail = second.detail;
        second = ReadWithUnzip(hostPath_, entry, work_, output);
        if (second.status == DataStatus::kDamaged && second.detail.empty()) second.detail = detail;
      }
    }
    if (kind_ == ArchiveKind::kRar4) {
      second = ReadWithUnarr(hostPath_, location_.offsetBytes, entry.storedPath, Occurrence(index), solid_,
                             CanCheckToEnd(rar_[index]), output, crc_, crcWhole_);
      if ((second.status == DataStatus::kComplete || second.status == DataStatus::kFirstPart) && crcWhole_ &&
          !CrcMatches(index))
        second = {DataStatus::kDamaged, "CRC error"};
    }
    // Unar last, for the RAR that both libraries misread or refuse.
    if (second.status == DataStatus::kDamaged && index < rar_.size()) {
      const DataResult third = ReadWithUnar(hostPath_, rar_[index], index, work_, output);
      if (third.status != DataStatus::kDamaged) return third;
    }
    if (second.status == DataStatus::kDamaged && zip != nullptr && !IsReadableZipMethod(zip->method))
      return Unreadable("ZIP method " + std::to_string(zip->method));
    if (second.status == DataStatus::kDamaged && second.detail.empty()) second.detail = result.detail;
    return second;
  }

 private:
  // Libarchive checks no CRC of a stored RAR entry; the header's is checked here for every one, and
  // judges between libarchive and libunarr.
  bool CrcMatches(size_t index) const {
    if (kind_ == ArchiveKind::kZip || index >= rar_.size() || !rar_[index].hasCrc) return true;
    return crc_ == rar_[index].crc;
  }

  static bool IsRar15Compressed(const RarEntry& rar) { return rar.version < 20 && !rar.stored; }

  // A member in RAR 1.5 compression, by the decoder here. In a solid archive every member before
  // it is decoded first (they must all be RAR 1.5 compression, and all together no longer than
  // kMaxCheckedBytes), since each goes on from the window and model the one before left. Only a
  // member its CRC can judge is read, and it is decoded whole.
  DataResult ReadRar15(size_t index, MemberOutput& output) const {
    const RarEntry& member = rar_[index];
    if (!member.hasCrc || member.continues || member.entry.sizeBytes > kMaxCheckedBytes)
      return {DataStatus::kDamaged, ""};
    const size_t first = solid_ ? 0 : index;
    uint64_t total = 0;
    for (size_t at = first; at <= index; ++at) {
      const RarEntry& rar = rar_[at];
      if (rar.packedBytes == 0 && rar.entry.sizeBytes == 0) continue;
      if (!IsRar15Compressed(rar) || rar.continues) return {DataStatus::kDamaged, ""};
      total += rar.entry.sizeBytes;
      if (total > kMaxCheckedBytes) return {DataStatus::kDamaged, ""};
    }
    ArchiveFile file(hostPath_);
    Rar15Decoder decoder;
    std::vector<uint8_t> compressed;
    bool decodedBefore = false;
    for (size_t at = first; at <= index; ++at) {
      const RarEntry& rar = rar_[at];
      if (rar.packedBytes == 0 && rar.entry.sizeBytes == 0) continue;
      // A packed size past the file is damage, found without reading it.
      if (rar.packedBytes > file.SizeBytes() || rar.packedBytes > kMaxCheckedBytes)
        return {DataStatus::kDamaged, "the archive ends early"};
      compressed.resize(static_cast<size_t>(rar.packedBytes));
      if (!file.ReadAt(rar.dataOffset, compressed)) return {DataStatus::kDamaged, "the archive ends early"};
      const bool wanted = at == index;
      uint32_t crc = 0;
      uint64_t given = 0;
      bool writeFailed = false;
      const auto sink = [&](std::span<const uint8_t> piece) {
        crc = static_cast<uint32_t>(crc32(crc, piece.data(), static_cast<uInt>(piece.size())));
        given += piece.size();
        if (wanted && !output.IsCut() && !output.Append(piece)) writeFailed = true;
        return !writeFailed;
      };
      const Rar15Result result = decoder.Decode(compressed, rar.entry.sizeBytes, decodedBefore, sink);
      decodedBefore = true;
      if (writeFailed) return {DataStatus::kWriteFailed, ""};
      if (result != Rar15Result::kComplete || given != rar.entry.sizeBytes)
        return {DataStatus::kDamaged, "data ends early"};
      // A member before it that fails its CRC leaves the window wrong for this one too.
      if (crc != rar.crc) return {DataStatus::kDamaged, kCrcError};
    }
    return {output.IsCut() ? DataStatus::kFirstPart : DataStatus::kComplete, ""};
  }

  // The entries as the walk of the central directory gives them, for an archive libarchive
  // refuses.
  bool ListWalked(std::vector<ArchiveEntry>& entries) {
    walkedOnly_ = true;
    entries.clear();
    for (const ZipMember& member : zip_) entries.push_back(EntryOfZipMember(member));
    entries_ = entries;
    return true;
  }

  // The directory entry for a listed one: the same name, as often before it.
  const ZipMember* ZipMemberOf(size_t index) const {
    if (kind_ != ArchiveKind::kZip || index >= entries_.size()) return nullptr;
    if (walkedOnly_) return index < zip_.size() ? &zip_[index] : nullptr;
    size_t skip = Occurrence(index);
    for (const ZipMember& member : zip_) {
      if (member.storedPath == entries_[index].storedPath && skip-- == 0) return &member;
    }
    return nullptr;
  }

  // A stored, deflated or reduced member read from its local header, as PKUNZIP read it; the whole
  // member is decoded for its CRC when it is at most kMaxCheckedBytes long, else only as much as
  // its first part needs.
  DataResult ReadFromLocalHeader(const ZipMember& member, MemberOutput& output) const {
    ArchiveFile file(hostPath_);
    uint64_t dataAt = 0;
    if (!ZipDataOffset(file, member, dataAt)) return {DataStatus::kDamaged, "a local header is damaged"};
    const bool checkWhole = member.sizeBytes <= kMaxCheckedBytes;
    uint32_t crc = 0;
    uint64_t given = 0;
    bool writeFailed = false;
    // More than the directory says is damage, and stops a stream that would go on and on.
    const auto sink = [&](std::span<const uint8_t> piece) {
      crc = static_cast<uint32_t>(crc32(crc, piece.data(), static_cast<uInt>(piece.size())));
      given += piece.size();
      if (given > member.sizeBytes) return false;
      if (!output.IsCut() && !output.Append(piece)) writeFailed = true;
      return !writeFailed && (checkWhole || !output.IsCut());
    };
    bool whole = false;
    if (member.method == 0) {
      std::vector<uint8_t> block(kReadBlockBytes);
      for (uint64_t at = 0; at < member.compressedBytes;) {
        const size_t step =
            static_cast<size_t>(std::min<uint64_t>(member.compressedBytes - at, block.size()));
        if (!file.ReadAt(dataAt + at, std::span(block).first(step))) break;
        at += step;
        if (!sink(std::span<const uint8_t>(block.data(), step))) break;
        whole = at == member.compressedBytes;
      }
      whole = whole || member.compressedBytes == 0;
    } else if (member.method == 8) {
      whole = Inflate(file, dataAt, member.compressedBytes, sink);
    } else {
      std::vector<uint8_t> compressed(static_cast<size_t>(
          checkWhole ? member.compressedBytes : std::min(member.compressedBytes, kMaxFirstPartInput)));
      if (!file.ReadAt(dataAt, compressed)) return {DataStatus::kDamaged, "the archive ends early"};
      whole = ExpandReduced(compressed, member.method - 1, member.sizeBytes, sink) == ReduceResult::kComplete;
    }
    if (writeFailed) return {DataStatus::kWriteFailed, ""};
    if (!checkWhole && output.IsCut()) return {DataStatus::kFirstPart, ""};
    if (given > member.sizeBytes) return {DataStatus::kDamaged, "more data than its size"};
    if (!whole || given != member.sizeBytes) return {DataStatus::kDamaged, "data ends early"};
    if (crc != member.crc) return {DataStatus::kDamaged, "CRC error"};
    return {output.IsCut() ? DataStatus::kFirstPart : DataStatus::kComplete, ""};
  }

  size_t Occurrence(size_t index) const {
    size_t occurrence = 0;
    for (size_t i = 0; i < index; ++i) {
      if (entries_[i].storedPath == entries_[index].storedPath) ++occurrence;
    }
    return occurrence;
  }

  // A ZIP entry that the members asked for stand for whatever follows it (the first at the root of
  // its name), as a regular file that can be read.
  bool IsWantedNow(const std::vector<ArchiveEntry>& entries, size_t index) const {
    if (kind_ != ArchiveKind::kZip || entries[index].type != EntryType::kFile || entries[index].encrypted)
      return false;
    for (const EarlyRead& early : early_)
      if (early.index == index) return false;
    return std::any_of(wanted_.begin(), wanted_.end(),
                       [&](const std::string& member) { return ChosenWhateverFollows(entries, index, member); });
  }

  DataResult ReadEarlyOrNow(size_t index, MemberOutput& output) {
    for (const EarlyRead& early : early_) {
      if (early.index != index) continue;
      crc_ = early.crc;
      crcWhole_ = early.crcWhole;
      if (!early.data.Bytes().empty() && !output.Append(early.data.Bytes())) return {DataStatus::kWriteFailed, ""};
      return early.result;
    }
    return ReadWithLibarchive(index, output);
  }

  DataResult ReadWithLibarchive(size_t index, MemberOutput& output) {
    Archive archive(location_, hostPath_);
    if (!archive.Opened()) return {DataStatus::kDamaged, archive.Error()};
    archive_entry* entry = nullptr;
    for (size_t i = 0; i <= index; ++i) {
      int status = archive_read_next_header(archive.Get(), &entry);
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return {DataStatus::kDamaged, archive.Error()};
    }
    const bool checkToEnd = kind_ != ArchiveKind::kZip && index < rar_.size() && CanCheckToEnd(rar_[index]);
    return ReadCurrent(archive, checkToEnd, output, crc_, crcWhole_);
  }

  // The data of the entry the archive stands at, into output (a MemberOutput or a MemorySink),
  // with its CRC; checkToEnd decodes on past the kept part so that the CRC covers it all.
  template <typename Output>
  static DataResult ReadCurrent(const Archive& from, bool checkToEnd, Output& output, uint32_t& crc,
                                bool& crcWhole) {
    // Not zeroed: a small member touches a page of it, not sixteen.
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(kReadBlockBytes);
    const std::span<uint8_t> buffer(block.get(), kReadBlockBytes);
    crc = 0;
    crcWhole = true;
    for (;;) {
      la_ssize_t got = archive_read_data(from.Get(), buffer.data(), buffer.size());
      if (got < 0) return {DataStatus::kDamaged, from.Error()};
      if (got == 0) return {output.IsCut() ? DataStatus::kFirstPart : DataStatus::kComplete, ""};
      crc = static_cast<uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(got)));
      if (output.IsCut()) continue;  // decoded on for the CRC alone
      if (!output.Append(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)))) {
        return {DataStatus::kWriteFailed, ""};
      }
      if (output.IsCut() && !checkToEnd) {
        crcWhole = false;
        return {DataStatus::kFirstPart, ""};
      }
    }
  }

  // A member's data read on the way through the headers (List), for the entry at index.
  struct EarlyRead {
    size_t index = 0;
    DataResult result{DataStatus::kDamaged, ""};
    MemorySink data;
    uint32_t crc = 0;
    bool crcWhole = false;
  };

  ArchiveLocation location_;
  ArchiveKind kind_;
  std::string hostPath_;
  WorkDir& work_;
  std::vector<ArchiveEntry> entries_;
  std::vector<RarEntry> rar_;
  std::vector<ZipMember> zip_;
  bool solid_ = false;
  std::vector<std::string> wanted_;  // WillRead's members
  std::vector<EarlyRead> early_;
  bool walkedOnly_ = false;  // listed by the walk alone: libarchive refused the archive
  Utf8Names utf8Names_;
  uint32_t crc_ = 0;       // of the data last read
  bool crcWhole_ = false;  // crc_ covers all of the member, not only a first part
};

}  // namespace

namespace {

// A ZIP of our own: one FILE_ID.DIZ, deflated.
constexpr uint8_t kWarmUpZip[] = {
    0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x20, 0x15, 0x51, 0x8a,
    0xd4, 0x0e, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x46, 0x49, 0x4c, 0x45,
    0x5f, 0x49, 0x44, 0x2e, 0x44, 0x49, 0x5a, 0x0b, 0x4f, 0x2c, 0xca, 0xd5, 0x2d, 0x2d, 0xe0, 0xe5, 0x0a,
    0xc7, 0xcd, 0x00, 0x00, 0x50, 0x4b, 0x01, 0x02, 0x14, 0x00, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
    0x00, 0x21, 0x20, 0x15, 0x51, 0x8a, 0xd4, 0x0e, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x0b, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x46,
    0x49, 0x4c, 0x45, 0x5f, 0x49, 0x44, 0x2e, 0x44, 0x49, 0x5a, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x01, 0x00, 0x39, 0x00, 0x00, 0x00, 0x37, 0x00, 0x00, 0x00, 0x00, 0x00,
};

}  // namespace

// The ZIP above is read as a decoder reads an upload's, so that what libarchive, zlib and the C
// library set up on first use (their lazily bound symbols, the locale's conversions, the formats'
// tables) is set up once here, in memory every decoder forked later shares, not again in each.
void PrepareReaders() {
  // Array new reaches operator new through libstdc++'s own lazily bound entry, which the readers
  // would otherwise bind in every decoder.
  ::operator delete[](::operator new[](1));
  const Utf8Names utf8;
  archive* warmUp = archive_read_new();
  if (warmUp == nullptr) return;
  archive_read_support_format_zip_seekable(warmUp);
  if (archive_read_open_memory(warmUp, kWarmUpZip, sizeof kWarmUpZip) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(warmUp, &entry) == ARCHIVE_OK) {
      const ArchiveEntry listed = EntryOf(entry);
      uint8_t data[256];
      for (la_ssize_t got; (got = archive_read_data(warmUp, data, sizeof data)) > 0;)
        crc32(0, data, static_cast<uInt>(got));
    }
  }
  archive_read_free(warmUp);
}

std::unique_ptr<ArchiveReader> MakeLibarchiveReader(const ArchiveLocation& location,
                                                    const std::string& hostPath, WorkDir& work) {
  return std::make_unique<LibarchiveReader>(location, hostPath, work);
}

}  // namespace archivers
