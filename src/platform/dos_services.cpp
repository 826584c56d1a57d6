#include "platform/dos_services.h"

#include <algorithm>

extern char** environ;

namespace platform {

std::optional<std::string> DosServices::ReadFileHead(std::string_view dosPath, std::size_t maxBytes) {
  std::optional<std::string> bytes = ReadFileBytes(dosPath);
  if (bytes && bytes->size() > maxBytes) bytes->resize(maxBytes);
  return bytes;
}

namespace {

class MemoryReadOnlyFile final : public ReadOnlyFile {
 public:
  explicit MemoryReadOnlyFile(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t ReadAt(int64_t offsetBytes, std::span<char> data) override {
    const auto from = std::min(bytes_.size(), static_cast<std::size_t>(std::max<int64_t>(offsetBytes, 0)));
    return bytes_.copy(data.data(), data.size(), from);
  }

 private:
  std::string bytes_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> DosServices::OpenReadOnly(std::string_view dosPath) {
  std::optional<std::string> bytes = ReadFileBytes(dosPath);
  if (!bytes) return nullptr;
  return std::make_unique<MemoryReadOnlyFile>(std::move(*bytes));
}

std::vector<std::string> DosServices::ChildEnvironment(const std::vector<std::string>& /*arguments*/,
                                                       const std::vector<HostPathPair>& /*mapped*/) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  return environment;
}

std::optional<FileStamp> DosServices::StampOf(std::string_view /*dosPath*/) { return std::nullopt; }

std::optional<FileStamp> DosServices::StampWithHostPath(std::string_view dosPath, std::string& hostPath) {
  std::optional<FileStamp> stamp = StampOf(dosPath);
  hostPath = ToHostPath(dosPath).value_or(std::string());
  return stamp;
}

FileActivity DosServices::ActivityOf(std::string_view /*dosPath*/, int64_t /*minAgeSeconds*/) {
  return FileActivity::kAtRest;
}

bool DosServices::LinkLeavesTheDrives(std::string_view /*dosPath*/) { return false; }

std::vector<Renamed> DosServices::GiveDosNames(std::string_view /*dosDir*/, int64_t /*minAgeSeconds*/) {
  return {};
}

}  // namespace platform
