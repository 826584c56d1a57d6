#include "testing/fake_dos.h"

#include <algorithm>

#include "platform/runtime.h"

namespace testing_support {
namespace {

class FakeRecordFile : public platform::RecordFile {
 public:
  FakeRecordFile(std::string path, std::string& bytes, FakeDos& dos)
      : path_(std::move(path)), bytes_(bytes), dos_(dos) {}
  const std::string& DosPath() const override { return path_; }
  int64_t SizeBytes() override { return static_cast<int64_t>(bytes_.size()); }
  void ReadAt(int64_t offset, std::span<uint8_t> data) override {
    if (offset < 0 || offset + static_cast<int64_t>(data.size()) > SizeBytes())
      platform::RunTimeError(platform::kRunTimeReadError, platform::FileLocation(path_, offset));
    std::copy_n(bytes_.begin() + offset, data.size(), data.begin());
  }
  void WriteAt(int64_t offset, std::span<const uint8_t> data) override {
    if (offset + static_cast<int64_t>(data.size()) > SizeBytes()) bytes_.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + offset);
  }
  int64_t Append(std::span<const uint8_t> data) override {
    const int64_t at = SizeBytes();
    auto room = dos_.appendRoomBytes.find(path_);
    if (room != dos_.appendRoomBytes.end() && room->second < data.size()) {
      bytes_.append(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(room->second));
      room->second = 0;
      bytes_.resize(static_cast<std::size_t>(at));
      platform::RunTimeError(platform::kRunTimeWriteError, platform::FileLocation(path_, at));
    }
    if (room != dos_.appendRoomBytes.end()) room->second -= data.size();
    bytes_.append(data.begin(), data.end());
    return at;
  }
  void Close() override {}

 private:
  std::string path_;
  std::string& bytes_;
  FakeDos& dos_;
};

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// DOS wildcard match of one 8.3 name ("*.*", "*", "?" and exact names).
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (std::size_t i = 0; i <= name.size(); ++i)
      if (WildcardMatch(pattern.substr(1), name.substr(i))) return true;
    return false;
  }
  if (name.empty()) return pattern == ".*" || pattern == ".";
  if (pattern[0] == '?' || pattern[0] == name[0]) return WildcardMatch(pattern.substr(1), name.substr(1));
  return false;
}

}  // namespace

std::string FakeDos::Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void FakeDos::Log(std::string line) {
  log.push_back(std::move(line));
  if (onLog) onLog(log.back());
}

platform::OpenResult FakeDos::OpenRecordFile(std::string_view dosPath) {
  const std::string path = Upper(dosPath);
  Log("open " + path);
  auto it = files.find(path);
  if (it == files.end()) return {nullptr, platform::kErrFileNotFound};
  if (readOnly.count(path)) return {nullptr, platform::kErrAccessDenied};
  return {std::make_unique<FakeRecordFile>(path, it->second, *this), 0};
}

std::optional<std::string> FakeDos::ReadFileBytes(std::string_view dosPath) {
  const std::string path = Upper(dosPath);
  Log("read " + path);
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

std::vector<platform::DirEntry> FakeDos::FindEntries(std::string_view dosPattern, uint8_t attrMask) {
  const std::string pattern = Upper(dosPattern);
  const std::string dir = ParentOf(pattern);
  const std::string namePattern = pattern.substr(pattern.rfind('\\') + 1);
  std::map<std::string, platform::DirEntry> found;
  for (const auto& [path, bytes] : files) {
    if (ParentOf(path) != dir) continue;
    const std::string name = path.substr(dir.size() + 1);
    if (!WildcardMatch(namePattern, name)) continue;
    uint8_t attr = platform::kAttrArchive;
    if (readOnly.count(path)) attr |= platform::kAttrReadOnly;
    found[name] = {name, attr, static_cast<int32_t>(bytes.size())};
  }
  if (attrMask & platform::kAttrDirectory) {
    for (const auto& d : directories) {
      if (ParentOf(d) != dir) continue;
      const std::string name = d.substr(dir.size() + 1);
      if (WildcardMatch(namePattern, name)) found[name] = {name, platform::kAttrDirectory, 0};
    }
  }
  for (const auto& [path, entry] : searchEntries) {
    if (ParentOf(path) != dir) continue;
    const std::string name = path.substr(dir.size() + 1);
    const uint8_t hiddenBits =
        platform::kAttrHidden | platform::kAttrSystem | platform::kAttrVolume | platform::kAttrDirectory;
    if (WildcardMatch(namePattern, name) && (entry.attributes & hiddenBits & ~attrMask) == 0) {
      found[name] = entry;
      found[name].name = name;
    }
  }
  std::vector<platform::DirEntry> out;
  for (auto& [name, entry] : found) out.push_back(entry);
  return out;
}

int FakeDos::DeleteFile(std::string_view dosPath) {
  const std::string path = Upper(dosPath);
  Log("delete " + path);
  return files.erase(path) ? 0 : platform::kErrFileNotFound;
}

int32_t FakeDos::FreeSpace(int drive) {
  log.push_back("free " + std::to_string(drive));
  auto it = freeSpace.find(drive);
  return it == freeSpace.end() ? -1 : it->second;
}

std::optional<std::string> FakeDos::GetEnv(std::string_view name) {
  auto it = environment.find(Upper(name));
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

}  // namespace testing_support
