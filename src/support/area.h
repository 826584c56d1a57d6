#pragma once
// The area at work: what the run driver hands the scan and the passes, one table position at a
// time.

#include <cstdint>
#include <string>

namespace support {

struct Area {
  std::string dirBase;  // the list's path without ".DIR", at most 35
  std::string areaDir;  // dirBase up to and including its last backslash
  std::string title;    // at most 26
  std::string listFileName = "FILES.BBS";
  int64_t record = 0;  // its record in FBOARDS.DAT as /N names it, from 1, for the log
  int64_t number = 0;  // areas processed before it in this run: the panels' " Area #N"

  std::string ListPath() const { return dirBase + ".DIR"; }
  std::string ListingPath() const { return areaDir + listFileName; }
};

}  // namespace support
