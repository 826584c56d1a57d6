// LZH through liblhasa: -lh0- to -lh7-, -lz4/5/s- and -pm0/1/2-, header levels 0 to 3. The reader
// does not check the data's CRC itself, so it is checked here.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

extern "C" {
#include <lhasa.h>
}

#include "archivers/archive_file.h"
#include "archivers/readers.h"
#include "archivers/sandbox.h"
#include "platform/retried_io.h"

namespace archivers {
namespace {

// The CRC-16 of LZH (polynomial 8005h, bits reflected, starting at 0).
uint16_t UpdateCrc16(uint16_t crc, std::span<const uint8_t> data) {
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// The archive from offsetBytes on, as liblhasa reads it: through a descriptor of the archive's
// own (the one the decoder was handed), read at positions of this stream's own.
class FileStream {
 public:
  FileStream(const std::string& hostPath, uint64_t offsetBytes)
      : fd_(OpenArchive(hostPath)), at_(offsetBytes) {}
  ~FileStream() {
    if (fd_ >= 0) close(fd_);
  }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  bool IsOpen() const { return fd_ >= 0; }

  static int Read(void* self, void* buffer, size_t bytes) {
    auto& stream = *static_cast<FileStream*>(self);
    const size_t want = std::min<size_t>(bytes, 1 << 20);
    const ssize_t got = platform::PreadRetried(stream.fd_, buffer, want, static_cast<off_t>(stream.at_));
    if (got > 0) stream.at_ += static_cast<uint64_t>(got);
    return static_cast<int>(got);
  }
  static int Skip(void* self, size_t bytes) {
    static_cast<FileStream*>(self)->at_ += bytes;
    return 1;
  }
  static void Close(void*) {}

 private:
  int fd_;
  uint64_t at_;
};

class Lzh {
 public:
  Lzh(const std::string& hostPath, uint64_t offsetBytes) : file_(hostPath, offsetBytes) {
    if (!file_.IsOpen()) return;
    static const LHAInputStreamType kType = {&FileStream::Read, &FileStream::Skip, &FileStream::Close};
    stream_ = lha_input_stream_new(&kType, &file_);
    if (stream_ != nullptr) reader_ = lha_reader_new(stream_);
    if (reader_ != nullptr) lha_reader_set_dir_policy(reader_, LHA_READER_DIR_PLAIN);
  }
  ~Lzh() {
    if (reader_ != nullptr) lha_reader_free(reader_);
    if (stream_ != nullptr) lha_input_stream_free(stream_);
  }
  Lzh(const Lzh&) = delete;
  Lzh& operator=(const Lzh&) = delete;

  LHAReader* Get() const { return reader_; }

 private:
  FileStream file_;
  LHAInputStream* stream_ = nullptr;
  LHAReader* reader_ = nullptr;
};

// The path as the header stores it, from the raw header liblhasa keeps. Liblhasa's own path has
// its "." and ".." components taken out (and an all-capital DOS name lower-cased), but a name must
// be judged as the archive has it. Nullopt when the raw header does not hold a name.
//
// Levels 0 and 1 keep the name at 22 (its length at 21); levels 1 to 3 keep extended headers, from
// the end of the level 1 base header, from 24 at level 2 and from 28 at level 3. Each is preceded
// by its size (16 bits, 32 at level 3), which counts its type byte, its data and the next size:
// type 01h is the file name, 02h the directory with FFh after each part.
std::optional<std::string> StoredPath(const LHAFileHeader& header) {
  const uint8_t* raw = header.raw_data;
  const size_t rawBytes = raw == nullptr ? 0 : header.raw_data_len;
  std::optional<std::string> name;
  std::string directory;
  size_t extended = 0;
  if (header.header_level <= 1) {
    if (rawBytes < 22 || rawBytes < 22u + raw[21]) return std::nullopt;
    name.emplace(raw + 22, raw + 22 + raw[21]);
    if (header.header_level == 1) extended = raw[0];
  } else {
    extended = header.header_level == 2 ? 24 : 28;
  }
  const size_t sizeField = header.header_level == 3 ? 4 : 2;
  while (header.header_level > 0 && extended + sizeField <= rawBytes) {
    const size_t size = sizeField == 4 ? Le32(raw + extended) : Le16(raw + extended);
    if (size == 0 || size < sizeField + 1 || size > rawBytes - extended) break;
    const uint8_t* data = raw + extended + sizeField + 1;
    const uint8_t* end = raw + extended + size;
    const uint8_t type = raw[extended + sizeField];
    if (type == 0x01) name.emplace(data, end);
    if (type == 0x02) {
      directory.assign(data, end);
      std::replace(directory.begin(), directory.end(), '\xFF', '/');
    }
    extended += size;
  }
  if (!name && directory.empty()) return std::nullopt;
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  std::string path = directory + name.value_or("");
  // Liblhasa ends a name at a NUL, and so does every LHA.
  path.resize(std::min(path.size(), path.find('\0')));
  return path;
}

ArchiveEntry EntryOf(const LHAFileHeader& header) {
  ArchiveEntry entry;
  std::optional<std::string> stored = StoredPath(header);
  if (stored) {
    entry.storedPath = *stored;
    // A Unix link is stored as "NAME|TARGET".
    if (header.symlink_target != nullptr)
      entry.storedPath.resize(std::min(entry.storedPath.size(), entry.storedPath.find('|')));
  } else {
    if (header.path != nullptr) entry.storedPath = header.path;
    if (header.filename != nullptr) entry.storedPath += header.filename;
  }
  entry.sizeBytes = header.length;
  if (std::strcmp(header.compress_method, LHA_COMPRESS_TYPE_DIR) == 0) {
    entry.type = header.symlink_target != nullptr ? EntryType::kLink : EntryType::kDirectory;
  } else if (LHA_FILE_HAVE_EXTRA(&header, LHA_FILE_UNIX_PERMS) && (header.unix_perms & S_IFMT) != 0 &&
             (header.unix_perms & S_IFMT) != S_IFREG) {
    entry.type = EntryType::kOther;
  }
  return entry;
}

class LzhReader : public ArchiveReader {
 public:
  LzhReader(const std::string& hostPath, uint64_t offsetBytes)
      : hostPath_(hostPath), offsetBytes_(offsetBytes) {}

  // Liblhasa ends a listing at the first header it cannot read without telling an end from
  // damage; a damaged header therefore shows as an archive without entries.
  bool List(std::vector<ArchiveEntry>& entries, std::string& error) override {
    Lzh lzh(hostPath_, offsetBytes_);
    if (lzh.Get() == nullptr) {
      error = std::strerror(errno);
      return false;
    }
    while (LHAFileHeader* header = lha_reader_next_file(lzh.Get())) entries.push_back(EntryOf(*header));
    if (entries.empty()) {
      error = "no LZH header can be read";
      return false;
    }
    return true;
  }

  DataResult ReadData(size_t index, MemberOutput& output) override {
    Lzh lzh(hostPath_, offsetBytes_);
    if (lzh.Get() == nullptr) return {DataStatus::kDamaged, std::strerror(errno)};
    LHAFileHeader* header = nullptr;
    for (size_t i = 0; i <= index; ++i) {
      header = lha_reader_next_file(lzh.Get());
      if (header == nullptr) return {DataStatus::kDamaged, "header cannot be read"};
    }
    if (lha_decoder_for_name(header->compress_method) == nullptr) {
      return Unreadable(std::string("LZH method ") + header->compress_method);
    }
    // MacLHA puts a MacBinary header before the data, inside the length and the CRC; liblhasa takes
    // it off (and what follows the data fork) for an archive from a Mac. LHA for DOS gives the
    // data as stored, and so does the reader once the header no longer says Mac: it opens its
    // decoder at the first read.
    if (header->os_type == LHA_OS_TYPE_MACOS) header->os_type = LHA_OS_TYPE_UNKNOWN;
    uint16_t crc = 0;
    uint64_t total = 0;
    uint8_t buffer[16384];
    for (;;) {
      size_t got = lha_reader_read(lzh.Get(), buffer, sizeof buffer);
      if (got == 0) break;
      std::span<const uint8_t> data(buffer, got);
      crc = UpdateCrc16(crc, data);
      total += got;
      if (!output.Append(data)) return {DataStatus::kWriteFailed, ""};
      if (output.IsCut()) return {DataStatus::kFirstPart, ""};
    }
    if (total != header->length) return {DataStatus::kDamaged, "data ends early"};
    if (crc != header->crc) return {DataStatus::kDamaged, "CRC error"};
    return {DataStatus::kComplete, ""};
  }

 private:
  std::string hostPath_;
  uint64_t offsetBytes_;  // of the first header: a self-extractor may come first
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeLzhReader(const ArchiveLocation& location, const std::string& hostPath,
                                             WorkDir&) {
  return std::make_unique<LzhReader>(hostPath, location.offsetBytes);
}

}  // namespace archivers
