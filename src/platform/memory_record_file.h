#pragma once
// A record file whose bytes live in a string owned by someone else: the dry run's copies and the
// tests' fake disk. Reads past the end are the run-time error 100, as on the host.

#include <cstddef>
#include <functional>
#include <string>

#include "platform/dos_services.h"

namespace platform {

class MemoryRecordFile final : public RecordFile {
 public:
  // appendRoom, when set, says how many of the bytes asked for fit (a disk filling up); an append
  // that does not fit whole leaves the bytes as they were and ends the run with error 101.
  using AppendRoom = std::function<std::size_t(std::size_t wantedBytes)>;

  MemoryRecordFile(std::string dosPath, std::string& bytes, AppendRoom appendRoom = nullptr)
      : path_(std::move(dosPath)), bytes_(bytes), appendRoom_(std::move(appendRoom)) {}

  const std::string& DosPath() const override { return path_; }
  int64_t SizeBytes() override { return static_cast<int64_t>(bytes_.size()); }
  void ReadAt(int64_t offsetBytes, std::span<uint8_t> data) override;
  void WriteAt(int64_t offsetBytes, std::span<const uint8_t> data) override;
  int64_t Append(std::span<const uint8_t> data) override;
  void Close() override {}

 private:
  std::string path_;
  std::string& bytes_;
  AppendRoom appendRoom_;
};

}  // namespace platform
