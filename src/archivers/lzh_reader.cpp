// LZH through liblhasa: -lh0- to -lh7-, -lz4/5/s- and -pm0/1/2-, header levels 0 to 3. The reader
// does not check the data's CRC itself, so it is checked here.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include <lhasa.h>
}

#include "archivers/readers.h"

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

class Lzh {
 public:
  explicit Lzh(const std::string& hostPath) {
    file_ = std::fopen(hostPath.c_str(), "rbe");
    if (file_ == nullptr) return;
    stream_ = lha_input_stream_from_FILE(file_);
    if (stream_ != nullptr) reader_ = lha_reader_new(stream_);
    if (reader_ != nullptr) lha_reader_set_dir_policy(reader_, LHA_READER_DIR_PLAIN);
  }
  ~Lzh() {
    if (reader_ != nullptr) lha_reader_free(reader_);
    if (stream_ != nullptr) lha_input_stream_free(stream_);
    if (file_ != nullptr) std::fclose(file_);
  }
  Lzh(const Lzh&) = delete;
  Lzh& operator=(const Lzh&) = delete;

  LHAReader* Get() const { return reader_; }

 private:
  std::FILE* file_ = nullptr;
  LHAInputStream* stream_ = nullptr;
  LHAReader* reader_ = nullptr;
};

ArchiveEntry EntryOf(const LHAFileHeader& header) {
  ArchiveEntry entry;
  if (header.path != nullptr) entry.storedPath = header.path;
  if (header.filename != nullptr) entry.storedPath += header.filename;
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
  explicit LzhReader(const std::string& hostPath) : hostPath_(hostPath) {}

  // Liblhasa ends a listing at the first header it cannot read without telling an end from
  // damage; a damaged header therefore shows as an archive without entries.
  bool List(std::vector<ArchiveEntry>& entries, std::string& error) override {
    Lzh lzh(hostPath_);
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
    Lzh lzh(hostPath_);
    if (lzh.Get() == nullptr) return {DataStatus::kDamaged, std::strerror(errno)};
    LHAFileHeader* header = nullptr;
    for (size_t i = 0; i <= index; ++i) {
      header = lha_reader_next_file(lzh.Get());
      if (header == nullptr) return {DataStatus::kDamaged, "header cannot be read"};
    }
    if (lha_decoder_for_name(header->compress_method) == nullptr) {
      return {DataStatus::kUnsupported, std::string("method ") + header->compress_method};
    }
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
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeLzhReader(const std::string& hostPath) {
  return std::make_unique<LzhReader>(hostPath);
}

}  // namespace archivers
