// MORVELAN.EXT on arbitrary bytes, asked about names as the scan passes them (upper case, with a
// full stop): the answer does not depend on the case of the list, a line naming the file or its
// extension always excludes it, more lines never let an excluded file through, and nothing is
// ever written.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "lostfiles/exclusion_list.h"
#include "support/run_state.h"
#include "support/text.h"
#include "testing/fake_dos.h"

namespace {

using fuzzing::Visible;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Board {
  testing_support::FakeDos dos;
  support::RunState run;
  Board() {
    run.dos = &dos;
    run.programDir = "C:\\BBS\\";
  }
  bool Excludes(const std::string& list, const std::string& name) {
    dos.files["C:\\BBS\\MORVELAN.EXT"] = list;
    const bool excluded = lostfiles::IsExcluded(run, name);
    for (const std::string& line : dos.log) FUZZ_CHECK(line.starts_with("read "), "the check did " + line);
    dos.log.clear();
    return excluded;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // A name the scan could pass: an 8.3 name, upper case, with its full stop.
  std::string name = support::ToUpper(input.ConsumeRandomLengthString(12));
  if (name.find('.') == std::string::npos) name += '.';
  const std::string more = input.ConsumeRandomLengthString(200);
  const std::string list = input.ConsumeRemainingBytesAsString();

  Board board;
  const bool excluded = board.Excludes(list, name);
  const std::string context = Visible(name) + " against " + Visible(list);
  FUZZ_CHECK(board.Excludes(Lower(list), name) == excluded, context);
  FUZZ_CHECK(board.Excludes(support::ToUpper(list), name) == excluded, context);
  if (excluded) FUZZ_CHECK(board.Excludes(list + "\r\n" + more, name), context);

  if (name.find_first_of("\r\n\x1A") == std::string::npos) {
    FUZZ_CHECK(board.Excludes(Lower(name) + "\r\n" + list, name), context);
    const std::string extension = name.substr(name.find('.'), 4);
    FUZZ_CHECK(board.Excludes("*" + Lower(extension) + "\r" + list, name), context);
  }
  // Without the file nothing is excluded.
  board.dos.files.clear();
  FUZZ_CHECK(!lostfiles::IsExcluded(board.run, name));
  return 0;
}
