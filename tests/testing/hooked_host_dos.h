#pragma once
// HostDos with the hooks through which a test sets what the host answers or stops it at a
// moment: built only into the test programs, so no installed program holds one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_dos.h"

namespace testing_support {

class HookedHostDos final : public platform::HostDos {
 public:
  using HostDos::HostDos;

  // The maker HostDos::Start takes, for a hooked form the caller then sets.
  static platform::HostDos::Maker Maker();

  // A value for a drive (1 = A:) overrides the host's answer (still capped at 2^31 - 1; a
  // negative value answers -1); nullopt leaves the drive to the host. A drive with no mount is
  // -1 without asking.
  using FreeSpaceOverride = std::function<std::optional<int64_t>(int drive)>;
  void SetFreeSpaceOverride(FreeSpaceOverride source) { freeSpaceOverride_ = std::move(source); }
  // Called each time a record read waits for the rest of a record that another program is
  // appending (instead of the host's moment), so a test can complete that append then.
  void SetAppendWaitHook(std::function<void()> hook) { appendWaitHook_ = std::move(hook); }
  // Called just before an append writes its record (the file open, its end not yet taken), so a
  // test can append or take the area away at exactly that moment.
  using BeforeAppendHook = std::function<void(const std::string& dosPath)>;
  void SetBeforeAppendHook(BeforeAppendHook hook) { beforeAppendHook_ = std::move(hook); }
  // Leases taken as refused, as on a file system that has none.
  void SetLeasesRefused(bool refused) { leasesRefused_ = refused; }

  int32_t FreeSpace(int drive) override;
  platform::OpenResult OpenRecordFile(std::string_view dosPath) override;

 protected:
  bool HeldForWritingByLease(int fd) const override;
  void AwaitRestOfRecord(const std::string& dosPath) const override;

 private:
  FreeSpaceOverride freeSpaceOverride_;
  std::function<void()> appendWaitHook_;
  BeforeAppendHook beforeAppendHook_;
  bool leasesRefused_ = false;
};

}  // namespace testing_support
