// The FILE_ID.DIZ text treatment on arbitrary bytes, and the pass that writes its result into a
// list: a description of at most 78 kept characters, and no other byte of the list changed.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "describe/diz_import.h"
#include "filelist/file_list.h"
#include "fuzz_check.h"
#include "support/run_state.h"
#include "support/text.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"

namespace {

using filelist::FileListRecord;
using filelist::kRecordSizeBytes;
using fuzzing::Visible;

bool IsKept(unsigned char c) { return (c >= 32 && c <= 59) || (c >= 63 && c <= 90) || (c >= 95 && c <= 122); }

void CheckText(const std::string& bytes) {
  const std::string text = describe::DizText(bytes);
  FUZZ_CHECK(text.size() <= 78, Visible(bytes) + " -> " + Visible(text));
  for (const char c : text) FUZZ_CHECK(IsKept(static_cast<unsigned char>(c)), Visible(text));
  if (!text.empty()) FUZZ_CHECK(text.front() != ' ' && text.back() == ' ', Visible(text));
  // Runs of spaces are one space, but for the end, where the last line ends leave theirs.
  const std::size_t lastWord = text.find_last_not_of(' ');
  if (lastWord != std::string::npos)
    FUZZ_CHECK(text.substr(0, lastWord).find("  ") == std::string::npos, Visible(text));

  // A dropped character leaves no trace, nothing after a Ctrl-Z is read, a tab is a space and an
  // LF is a CR unless it follows one.
  std::string kept;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto u = static_cast<unsigned char>(bytes[i]);
    if (u == 26) break;
    if (u == 13 || IsKept(u)) kept += bytes[i];
    if (u == 9) kept += ' ';
    if (u == 10) kept += i > 0 && bytes[i - 1] == '\r' ? "\n" : "\r";
  }
  FUZZ_CHECK(describe::DizText(kept) == text, Visible(bytes));
  FUZZ_CHECK(describe::DizText(kept + "\x1A"
                                      "MORE WORDS \r\n") == text,
             Visible(bytes));
}

FileListRecord RecordOf(std::string_view bytes) {
  std::array<uint8_t, kRecordSizeBytes> raw{};
  std::copy_n(bytes.begin(), kRecordSizeBytes, raw.begin());
  return FileListRecord::Decode(raw);
}

std::string BytesOf(const FileListRecord& record) {
  return std::string(record.Encode().begin(), record.Encode().end());
}

void CheckPass(FuzzedDataProvider& input) {
  testing_support::FakeDos dos;
  dos.currentDirectory = "C:\\BBS\\";
  dos.AddFile("C:\\BBS\\PKUNZIP.EXE", "program");
  dos.AddFile("C:\\BBS\\ARJ.EXE", "program");
  support::RunState run;
  support::Area area;
  testing_support::RecordedEvents events;
  run.dos = &dos;
  run.events = &events;
  run.programDir = "C:\\BBS\\";
  area.dirBase = "C:\\FILES\\NEW";
  area.areaDir = "C:\\FILES\\";
  area.title = "New files";
  const std::string listPath = "C:\\FILES\\NEW.DIR";
  const std::string workFile = "C:\\BBS\\FILE_ID.DIZ";

  // Records for archives that exist, each with the FILE_ID.DIZ its archiver leaves (or none).
  std::map<std::string, std::string> dizOf;
  std::string list(kRecordSizeBytes, '\0');
  static constexpr std::array<const char*, 4> kNames{"TOOL.ZIP", "GAME.ARJ", "NOTES.TXT", "OLD.zip"};
  while (input.remaining_bytes() > 0 && list.size() < 12 * kRecordSizeBytes) {
    const auto shape = input.ConsumeIntegral<uint8_t>();
    std::string raw = input.ConsumeBytesAsString(kRecordSizeBytes);
    raw.resize(kRecordSizeBytes, '\0');
    FileListRecord record = RecordOf(raw);
    const std::string name = std::to_string(list.size() / kRecordSizeBytes) + kNames[shape & 3];
    record.SetFileName(support::PadFileName(name));
    if (shape & 4) record.SetDescription(".");
    dos.AddFile("C:\\FILES\\" + name, "archive");
    if (shape & 8) dizOf["C:\\FILES\\" + support::ToUpper(name)] = input.ConsumeRandomLengthString(400);
    list += BytesOf(record);
  }
  dos.AddFile(listPath, list);
  run.runChild = [&](std::string_view, std::string_view commandLine, std::string_view) {
    FUZZ_CHECK(dos.files.count(workFile) == 0, "a working file was left before the archiver ran");
    // The archive is the third word from the end: [switch] archive directory member.
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < commandLine.size()) {
      const std::size_t end = std::min(commandLine.find(' ', pos), commandLine.size());
      if (end > pos) words.emplace_back(commandLine.substr(pos, end - pos));
      pos = end + 1;
    }
    FUZZ_CHECK(words.size() >= 3 && words.back() == "FILE_ID.DIZ" && words[words.size() - 2] == "C:\\BBS\\",
               Visible(commandLine));
    const auto diz = dizOf.find(support::ToUpper(words[words.size() - 3]));
    if (diz != dizOf.end()) dos.AddFile(workFile, diz->second);
    return support::ChildRunResult{};
  };
  describe::ImportDizDescriptions(run, area);

  const std::string& after = dos.files[listPath];
  FUZZ_CHECK(after.size() == list.size(), "the pass changed the list's length");
  int64_t filled = 0;
  for (std::size_t at = 0; at < list.size(); at += kRecordSizeBytes) {
    FileListRecord expected = RecordOf(std::string_view(list).substr(at));
    if (at == 0) {
      expected = FileListRecord();
      expected.SetBlocks(static_cast<uint16_t>(list.size() / kRecordSizeBytes - 1));
    } else if (expected.Description() == ".") {
      const std::string path = "C:\\FILES\\" + support::RemoveSpaces(expected.FileName());
      const auto diz = dizOf.find(path);
      const bool archive = support::ExtensionOf(path) == "ZIP" || support::ExtensionOf(path) == "ARJ";
      const std::string text = diz == dizOf.end() || !archive ? "" : describe::DizText(diz->second);
      if (!text.empty()) {
        expected.SetDescription(text);
        ++filled;
      }
    }
    FUZZ_CHECK(after.substr(at, kRecordSizeBytes) == BytesOf(expected),
               "record " + std::to_string(at / kRecordSizeBytes) + ": " +
                   Visible(after.substr(at, kRecordSizeBytes)));
  }
  const auto told = static_cast<int64_t>(events.Starting("described FILE_ID.DIZ").size());
  FUZZ_CHECK(told == filled, std::to_string(told) + " told, " + std::to_string(filled) + " filled");
  FUZZ_CHECK(dos.files.count(workFile) == 0, "the working file outlived the pass");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  CheckText(input.ConsumeRandomLengthString(1000));
  CheckPass(input);
  return 0;
}
