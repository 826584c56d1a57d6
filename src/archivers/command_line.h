#pragma once
// The command lines of the five archivers the front end stands in for. Which one it is comes from
// the name it was started under; each takes its switch (if any), the archive, an optional target
// directory (recognised by its trailing backslash or slash) and one or more member names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive_kinds.h"

namespace archivers {

// One of the table's front ends (platform::kFrontEnds): "PKUNZIP.EXE", "ARJ.EXE" with "e", ...
using Archiver = platform::FrontEnd;

// The last component of argv[0] (after a slash or a backslash), matched without regard to case,
// with or without its ".EXE" or ".COM": "PKUNZIP.EXE", "/srv/bbs/util/arj.exe" and "lha" all
// name an archiver.
std::optional<Archiver> ArchiverForProgramName(std::string_view argv0);

// The front ends' names as a sentence's list: "PKUNZIP.EXE, ARJ.EXE, ... or PKXARC.COM".
std::string ProgramNamesInWords();

struct Request {
  Archiver archiver;
  std::string archivePath;           // as given: a DOS or a host path
  std::string targetDir;             // as given, ending in '\' or '/'; empty means the current directory
  std::vector<std::string> members;  // plain names, no directory part
};

struct ParsedCommandLine {
  std::optional<Request> request;
  std::string error;  // why the command line was refused, when request is empty
};

// Args are the arguments after argv[0]. Empty arguments (runs of spaces in a DOS command line)
// are passed over.
ParsedCommandLine ParseCommandLine(Archiver archiver, const std::vector<std::string>& args);

// One line of usage for the archiver, ending in a newline.
std::string UsageText(Archiver archiver);

// A member name the front end can take out and place in a directory: not empty, not "." or "..",
// no directory part, drive or wildcard.
bool IsPlainMemberName(std::string_view name);

}  // namespace archivers
