#pragma once
// The areas a run processes, taken from FBOARDS.DAT once, right after the configuration panel:
// every usable area in file order, or the one area the command line names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/area_record.h"
#include "platform/dos_services.h"
#include "support/run_state.h"

namespace driver {

struct AreaEntry {
  std::string dirBase;       // NormaliseDir(AreaPath) + ListBaseName, at most 35
  std::string title;         // AreaName without colour codes, at most 26
  int64_t recordNumber = 0;  // its record in FBOARDS.DAT as /N names it, from 1, for the log
};

// Positions 1..AreaCount(). A position that was never filled reads as an entry with an empty
// DirBase; the driver passes over it.
class AreaTable {
 public:
  static constexpr int kCapacity = 1024;

  int AreaCount() const { return areaCount_; }
  const AreaEntry& At(int position) const;

  // Fills the next position; false, and nothing stored, when the table is full.
  bool Append(AreaEntry entry);
  // The single-area case: one position, filled or not.
  void SetAreaCount(int count);
  void Clear();

 private:
  std::vector<std::unique_ptr<AreaEntry>> entries_;
  int areaCount_ = 0;
};

// The entry an area record gives.
AreaEntry EntryFor(const AreaRecord& record);

// The take test: an area is taken when it is not flagged as passed over and its drive answers
// more than 0 free bytes. The drive is the first character of AreaPath, upper-cased, minus 64 (so
// "@" is the current drive); an empty AreaPath or one whose first character lies below "@" names
// no drive and is passed over like a missing drive. Why the take test passes an area over
// ("flag", "no-drive", "no-mount", "no-free-space"), or nullopt when it takes it.
std::optional<std::string_view> PassOverReason(platform::DosServices& dos, const AreaRecord& record);

enum class Selection {
  kSelected,         // the table is filled; go on to the area loop
  kDatabaseMissing,  // FBOARDS.DAT could not be opened
  kAreaOutOfRange,   // the command line names no record of FBOARDS.DAT
};

// Reads FboardsDir + "FBOARDS.DAT" and fills the table for run.areaArgument (0: all areas,
// k: record k - 1). Tells single-area mode, each area passed over, the two failures, and a
// failure when more areas are usable than the table holds (the first ones are kept). The caller
// ends the process for the two failures.
Selection SelectAreas(support::RunState& run, AreaTable& table);

void ReleaseAreaTable(AreaTable& table);

}  // namespace driver
