// The archiver front ends PKUNZIP.EXE, ARJ.EXE, LHA.EXE, RAR.EXE and PKXARC.COM: one program that
// tells by the name it was started under which archiver it stands for.

#include <cstdio>
#include <string>
#include <vector>

#include "archivers/front_end.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto toHost = [](std::string_view given) -> std::optional<std::string> { return std::string(given); };
  return archivers::RunFrontEnd(args, toHost, stdout, stderr);
}
