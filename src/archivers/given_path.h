#pragma once
// A path from the command line: a DOS path, mapped through the mount table as the parent maps it,
// or a host path, so a sysop can run a front end by hand. A path with a drive ("C:...") is DOS; one
// with a '/' otherwise is a host path; anything else ("FILES\TOOL.ZIP", "TOOL.ZIP") is DOS,
// relative to the current drive and directory, its names found whatever their case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_paths.h"

namespace archivers {

bool IsHostPath(std::string_view given);

// Drives is null when the mount table could not be read: then only host paths have a host form.
std::optional<std::string> HostPathOf(std::string_view given, const platform::DriveMap* drives);

// The host path the parent gave for a DOS path exactly as given (platform::HostPathsFromParent).
std::optional<std::string> MappedByParent(std::string_view given,
                                          const std::vector<platform::HostPathPair>& mapped);

}  // namespace archivers
