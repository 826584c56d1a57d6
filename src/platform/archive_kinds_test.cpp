#include "platform/archive_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

bool IsDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  const auto upper = [](std::string_view part) {
    for (const char c : part)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
  };
  return !base.empty() && base.size() <= 8 && extension.size() <= 3 && upper(base) && upper(extension);
}

// What a new row must hold for the places that read the table: the main program picks a front
// end by extension, the front end knows itself by its name, and the package asks for each tool.
TEST(ArchiveKindsTable, EveryRowIsOneTheReadersCanUse) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kArchiveKinds.size(); ++i) {
    const ArchiveKindRow& row = kArchiveKinds[i];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i + 1);
    EXPECT_EQ(KindOfNumber(i + 1), row.kind);
    EXPECT_EQ(RowOfKind(row.kind), &row);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(IsDosName(row.frontEnd));
    EXPECT_EQ(row.tool.empty(), row.toolNeed.empty());
    EXPECT_TRUE(row.toolNeed.empty() || row.toolNeed == "depends" || row.toolNeed == "recommends");
    ASSERT_FALSE(row.extensions.empty());
    for (std::string_view rest = row.extensions; !rest.empty();) {
      const std::string_view extension = rest.substr(0, rest.find(' '));
      rest.remove_prefix(std::min(rest.size(), extension.size() + 1));
      EXPECT_TRUE(extension.size() >= 2 && extension[0] == '.' &&
                  IsDosName(std::string(1, 'X').append(extension)))
          << extension;
      // The row the main program picks runs the same archiver, with the same switch.
      const ArchiveKindRow* picked = RowOfExtension(extension);
      ASSERT_NE(picked, nullptr) << extension;
      EXPECT_EQ(picked->frontEnd, row.frontEnd) << extension;
      EXPECT_EQ(picked->command, row.command) << extension;
    }
  }
  EXPECT_EQ(RowOfKind(ArchiveKind::kUnknown), nullptr);
  EXPECT_EQ(KindOfNumber(0), ArchiveKind::kUnknown);
  EXPECT_EQ(KindOfNumber(kArchiveKinds.size() + 1), std::nullopt);
}

TEST(ArchiveKindsTable, EachFrontEndOnceWithOneSwitch) {
  std::set<std::string_view> programs;
  for (const FrontEnd& frontEnd : kFrontEnds) {
    EXPECT_TRUE(programs.insert(frontEnd.program).second) << frontEnd.program;
    for (const ArchiveKindRow& row : kArchiveKinds) {
      if (row.frontEnd == frontEnd.program) {
        EXPECT_EQ(row.command, frontEnd.command) << row.name;
      }
    }
  }
  for (const ArchiveKindRow& row : kArchiveKinds) EXPECT_TRUE(programs.count(row.frontEnd)) << row.name;
}

TEST(ArchiveKindsTable, ExtensionsAreWholeWords) {
  const ArchiveKindRow* arj = RowOfExtension(".SDN");
  ASSERT_NE(arj, nullptr);
  EXPECT_EQ(arj->kind, ArchiveKind::kArj);
  for (const std::string_view notOne : {".AR", ".RJ", ".ARJ .SDN", "", ".", ".arj", "ZIP"})
    EXPECT_EQ(RowOfExtension(notOne), nullptr) << notOne;
}

}  // namespace
}  // namespace platform
