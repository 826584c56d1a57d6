/*
 * Puts what a test has set between the program and the host. Free space and leases are answered
 * from the test's settings first and from the base class otherwise, while the wait for a record
 * runs the test's hook and then the base class's wait. A record file opened while an append hook
 * is set comes back in a wrapper that runs the hook ahead of both kinds of append. The wrapper
 * holds its own copy of the hook, so a later change reaches only files opened after it.
 */
#include "testing/hooked_host_dos.h"

#include <algorithm>
#include <climits>
#include <span>

namespace testing_support {
namespace {

// The record file as the host opened it, with the hook before each append; everything else as
// the host's file does it.
class HookedRecordFile final : public platform::RecordFile {
 public:
  // The hook must not be empty: both appends call it without a check, and an empty std::function
  // would throw.
  HookedRecordFile(std::unique_ptr<platform::RecordFile> file, HookedHostDos::BeforeAppendHook hook)
      : file_(std::move(file)), hook_(std::move(hook)) {}
  const std::string& DosPath() const override { return file_->DosPath(); }
  int64_t SizeBytes() override { return file_->SizeBytes(); }
  void ReadAt(int64_t offsetBytes, std::span<uint8_t> data) override { file_->ReadAt(offsetBytes, data); }
  bool ReadAtIfAny(int64_t offsetBytes, std::span<uint8_t> data) override {
    return file_->ReadAtIfAny(offsetBytes, data);
  }
  void WriteAt(int64_t offsetBytes, std::span<const uint8_t> data) override {
    file_->WriteAt(offsetBytes, data);
  }
  int64_t Append(std::span<const uint8_t> data) override {
    hook_(file_->DosPath());
    return file_->Append(data);
  }
  void AppendAtEnd(std::span<const uint8_t> data) override {
    hook_(file_->DosPath());
    file_->AppendAtEnd(data);
  }
  void Close() override { file_->Close(); }
  void MarkAsLeft() override { file_->MarkAsLeft(); }
  bool StillAsLeft() override { return file_->StillAsLeft(); }
  bool Unlinked() override { return file_->Unlinked(); }

 private:
  std::unique_ptr<platform::RecordFile> file_;
  HookedHostDos::BeforeAppendHook hook_;
};

}  // namespace

platform::HostDos::Maker HookedHostDos::Maker() {
  return
      [](platform::DriveMap drives, platform::ProgramLocation program) -> std::unique_ptr<platform::HostDos> {
        return std::make_unique<HookedHostDos>(std::move(drives), std::move(program));
      };
}

int32_t HookedHostDos::FreeSpace(int drive) {
  // Drive 0 means the current drive. It is resolved first, so the mount check and the override
  // both see a real drive number.
  const int asked = drive == 0 ? Drives().CurrentDrive() : drive;
  if (Drives().DriveMount(asked) == nullptr) return -1;
  if (const auto value = freeSpaceOverride_ ? freeSpaceOverride_(asked) : std::nullopt) {
    if (*value < 0) return -1;
    // An override of 3000000000 comes out as 2147483647; a bare cast would not keep it.
    return static_cast<int32_t>(std::min<int64_t>(*value, INT32_MAX));
  }
  return HostDos::FreeSpace(drive);
}

platform::OpenResult HookedHostDos::OpenRecordFile(std::string_view dosPath) {
  platform::OpenResult opened = HostDos::OpenRecordFile(dosPath);
  // A failed open has no file to wrap and is returned as it came.
  if (opened.file && beforeAppendHook_)
    opened.file = std::make_unique<HookedRecordFile>(std::move(opened.file), beforeAppendHook_);
  return opened;
}

bool HookedHostDos::HeldForWritingByLease(int fd) const {
  // With leases refused the answer is false and the host is not asked about fd.
  return !leasesRefused_ && HostDos::HeldForWritingByLease(fd);
}

void HookedHostDos::AwaitRestOfRecord(const std::string& dosPath) const {
  if (appendWaitHook_) appendWaitHook_();
  HostDos::AwaitRestOfRecord(dosPath);
}

}  // namespace testing_support
