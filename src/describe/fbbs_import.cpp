#include "describe/fbbs_import.h"

#include <cstdint>

#include "filelist/file_list.h"
#include "platform/dos_text.h"
#include "support/run_events.h"
#include "support/text.h"

namespace describe {
namespace {

constexpr std::size_t kNameColumns = 12;
constexpr std::size_t kDescriptionStart = 13;  // column 14
constexpr std::size_t kShortestUsableLine = 15;
constexpr std::size_t kMaxDescription = 78;

// The length test must come first: it makes the index of column 14 valid here and in the later
// lookup.
bool IsUsable(std::string_view line) {
  return line.size() >= kShortestUsableLine && line[0] != ' ' && line[kDescriptionStart] != '.';
}

// The bytes of the first count characters of UTF-8 text.
std::string_view FirstUtf8Characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t begun = 0; end < text.size(); ++end) {
    if ((static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) continue;
    if (begun++ == count) break;
  }
  return text.substr(0, end);
}

}  // namespace

std::string FbbsNameKey(std::string_view fileName) {
  return support::ToUpper(support::RemoveSpaces(fileName));
}

std::string FbbsLineKey(std::string_view line) {
  std::string name(line.substr(0, kNameColumns));
  if (name.find('.') == std::string::npos) name += '.';
  return FbbsNameKey(name);
}

void AddFbbsLine(FbbsLines& table, std::string_view line, std::string_view original, const FbbsKeys* wanted) {
  if (!IsUsable(line)) return;
  auto add = [&](std::string key) {
    if (!wanted || wanted->contains(key)) table.firstLineOfKey.try_emplace(std::move(key), line);
  };
  add(FbbsLineKey(line));
  // A UTF-8 listing may name a file as the host spells it ("café.zip"): its DOS name is the
  // host's bytes, which no conversion gives back, so the name as written counts as well.
  if (original != line) add(FbbsLineKey(FirstUtf8Characters(original, kNameColumns)));
}

FbbsLines ParseFbbsLines(std::string_view bytes, const FbbsKeys* wanted) {
  FbbsLines table;
  table.read = true;
  platform::DosLineReader reader(
      kFbbsLineLength, platform::EncodingOf(bytes),
      [&](std::string_view line, std::string_view original) { AddFbbsLine(table, line, original, wanted); });
  reader.Feed(bytes);
  reader.Finish();
  return table;
}

FbbsLines LoadFbbsLines(platform::DosServices& dos, std::string_view listingPath, const FbbsKeys* wanted) {
  FbbsLines table;
  table.read = platform::ReadDosLines(
      dos, listingPath, kFbbsLineLength,
      [&](std::string_view line, std::string_view original) { AddFbbsLine(table, line, original, wanted); });
  return table;
}

std::string LookupFbbsDescription(const FbbsLines& table, std::string_view fileName) {
  if (fileName.empty()) return ".";
  const auto found = table.firstLineOfKey.find(FbbsNameKey(fileName));
  if (found == table.firstLineOfKey.end()) return ".";
  const std::string_view line = found->second;
  const std::size_t text = line.find_first_not_of(' ', kDescriptionStart);
  if (text == std::string_view::npos) return ".";
  return std::string(line.substr(text));
}

void DeleteIfExists(platform::DosServices& dos, std::string_view path) {
  if (support::PathExists(dos, path)) dos.DeleteFile(path);
}

void ImportFbbsDescriptions(support::RunState& run, const support::Area& area) {
  platform::DosServices& dos = *run.dos;
  const std::string listingPath = area.ListingPath();
  if (!support::PathExists(dos, listingPath)) return;

  support::RunEvents& events = run.Tell();
  events.PassStarted(support::Source::kFbbs);

  platform::OpenResult list = filelist::OpenFileList(dos, area);
  if (!list.file) {
    events.Failed(support::Failure::kList, "Error reading the .DIR file list.", {}, list.cause);
    return;
  }
  bool listingRead = false;
  {
    // The names the walk can fill, first, so that only their lines are held.
    FbbsKeys wanted;
    filelist::ReadEachRecord(*list.file, [&](const filelist::FileListRecord& record) {
      if (record.Description() == "." && !record.FileName().empty())
        wanted.insert(FbbsNameKey(record.FileName()));
    });
    const FbbsLines table = LoadFbbsLines(dos, listingPath, &wanted);
    listingRead = table.read;
    const auto rule = [&](filelist::FileListRecord& record) {
      events.Checked();
      // Only the placeholder is ever replaced: an empty Description (the header's) or ". " is a
      // value of its own.
      if (record.Description() != ".") return false;
      const std::string found = LookupFbbsDescription(table, record.FileName());
      if (found == ".") return false;
      record.SetDescription(support::Cut(found, kMaxDescription));
      return true;
    };
    const auto written = [&](const filelist::FileListRecord& record) {
      events.Described(support::Source::kFbbs, support::RemoveSpaces(record.FileName()),
                       record.Description());
    };
    const bool walked = filelist::WalkInPlace(*list.file, rule, written);
    list.file->Close();
    if (!walked) {
      events.Failed(support::Failure::kList, "Error reading the .DIR file list.", {},
                    filelist::ListReplaced());
      // Its lines went into no list: the listing stays for the next run.
      listingRead = false;
    }
  }

  filelist::RewriteHeader(run, area);
  // Only a listing that was read may go: deleting one that could not be opened would lose every
  // description in it unseen.
  if (run.config.killFbbs && listingRead) {
    DeleteIfExists(dos, listingPath);
    if (!support::PathExists(dos, listingPath)) events.ListingDeleted(listingPath);
  }
  events.PassEnded(support::Source::kFbbs);
}

}  // namespace describe
