#include "platform/dry_run_dos.h"

#include <algorithm>

#include "platform/memory_record_file.h"

namespace platform {

std::string DryRunDos::Key(std::string_view dosPath) {
  auto host = inner_.ToHostPath(dosPath);
  return host ? *host : std::string(dosPath);
}

void DryRunDos::PassThroughDeletes(std::set<std::string> paths) {
  passThrough_.clear();
  for (const auto& path : paths) passThrough_.insert(Key(path));
}

OpenResult DryRunDos::OpenRecordFile(std::string_view dosPath) {
  const std::string key = Key(dosPath);
  if (deleted_.count(key)) return {nullptr, kErrFileNotFound};
  auto it = copies_.find(key);
  if (it == copies_.end()) {
    // The real open decides whether the run could have opened it; its content is then the copy.
    OpenResult real = inner_.OpenRecordFile(dosPath);
    if (!real.file) return real;
    std::string bytes(static_cast<std::size_t>(real.file->SizeBytes()), '\0');
    real.file->ReadAt(0, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    real.file->Close();
    it = copies_.emplace(key, std::move(bytes)).first;
  }
  return {std::make_unique<MemoryRecordFile>(std::string(dosPath), it->second), 0};
}

std::optional<std::string> DryRunDos::ReadFileBytes(std::string_view dosPath) {
  const std::string key = Key(dosPath);
  if (deleted_.count(key)) return std::nullopt;
  if (auto it = copies_.find(key); it != copies_.end()) return it->second;
  return inner_.ReadFileBytes(dosPath);
}

std::optional<std::string> DryRunDos::ReadFileHead(std::string_view dosPath, std::size_t maxBytes) {
  const std::string key = Key(dosPath);
  if (deleted_.count(key) || copies_.count(key)) return DosServices::ReadFileHead(dosPath, maxBytes);
  return inner_.ReadFileHead(dosPath, maxBytes);
}

std::optional<FileStamp> DryRunDos::StampOf(std::string_view dosPath) {
  const std::string key = Key(dosPath);
  if (deleted_.count(key) || copies_.count(key)) return std::nullopt;
  return inner_.StampOf(dosPath);
}

std::optional<FileStamp> DryRunDos::StampWithHostPath(std::string_view dosPath, std::string& hostPath) {
  const std::string key = Key(dosPath);
  if (deleted_.count(key) || copies_.count(key)) {
    hostPath = inner_.ToHostPath(dosPath).value_or(std::string());
    return std::nullopt;
  }
  return inner_.StampWithHostPath(dosPath, hostPath);
}

std::unique_ptr<ReadOnlyFile> DryRunDos::OpenReadOnly(std::string_view dosPath) {
  const std::string key = Key(dosPath);
  if (deleted_.count(key) || copies_.count(key)) return DosServices::OpenReadOnly(dosPath);
  return inner_.OpenReadOnly(dosPath);
}

std::vector<DirEntry> DryRunDos::FindEntries(std::string_view dosPattern, uint8_t attrMask) {
  std::vector<DirEntry> entries = inner_.FindEntries(dosPattern, attrMask);
  if (deleted_.empty() && copies_.empty()) return entries;
  std::string dir(dosPattern);
  const auto slash = dir.find_last_of("\\:");
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  std::erase_if(entries, [&](const DirEntry& e) { return deleted_.count(Key(dir + e.name)) > 0; });
  for (auto& e : entries) {
    if (auto it = copies_.find(Key(dir + e.name)); it != copies_.end())
      e.sizeBytes = static_cast<int32_t>(std::min<std::size_t>(it->second.size(), INT32_MAX));
  }
  return entries;
}

int DryRunDos::DeleteFile(std::string_view dosPath) {
  const std::string key = Key(dosPath);
  if (passThrough_.count(key)) return inner_.DeleteFile(dosPath);
  if (deleted_.count(key)) return kErrFileNotFound;
  if (!copies_.count(key) && inner_.FindEntries(dosPath, kAttrHidden | kAttrSystem).empty())
    return kErrFileNotFound;
  deleted_.insert(key);
  copies_.erase(key);
  return 0;
}

}  // namespace platform
