// The file-type choices, the search filter they make, and the grouping of
// found files by type and by folder.
#include <gtest/gtest.h>

#include "app/file_type_options.h"
#include "app/result_groups.h"
#include "engine/file_classification.h"

namespace mendwell {
namespace {

FoundFile Found(const std::string& name, uint64_t size, size_t row, uint32_t id) {
  FoundFile f;
  f.record.SetName(name);
  f.record.size = size;
  f.record.recordId = id;
  f.rowIndex = row;
  return f;
}

size_t OptionIndex(const char* id) {
  const auto& options = FileTypeOptions();
  for (size_t i = 0; i < options.size(); ++i)
    if (std::string(options[i].id) == id) return i;
  ADD_FAILURE() << id;
  return 0;
}

TEST(ChosenTypes, FilterListsTheChosenExtensionsInOrderOrTheCategoryLists) {
  ChosenTypes chosen;
  EXPECT_TRUE(chosen.OtherSelected());
  for (int g = 0; g < kTypeGroupCount; ++g) chosen.SetGroup(static_cast<TypeGroup>(g), false);
  EXPECT_TRUE(chosen.Empty());
  EXPECT_EQ(chosen.SearchFilter(), DefaultTypeFilter());
  chosen.SetSelected(OptionIndex("jpg"), true);
  chosen.SetSelected(OptionIndex("doc"), true);
  chosen.SetSelected(OptionIndex("other"), true);
  EXPECT_EQ(chosen.SearchFilter(), "*.doc|*.docx|*.jpeg|*.jpg|*.other");
  EXPECT_TRUE(chosen.AnySelected(TypeGroup::kPhoto));
  EXPECT_FALSE(chosen.AllSelected(TypeGroup::kPhoto));
  chosen.SetSelected(OptionIndex("jpg"), false);
  EXPECT_EQ(chosen.SearchFilter(), "*.doc|*.docx|*.other");
  // Every option's extensions are its own: no extension is offered twice.
  EXPECT_EQ(OptionOfExtension("jpeg"), static_cast<int>(OptionIndex("jpg")));
  EXPECT_EQ(OptionOfExtension("rm"), static_cast<int>(OptionIndex("rm")));
  EXPECT_EQ(OptionOfExtension("exe"), -1);
}

TEST(TypeNodes, PlaceEachTypeUnderItsGroupAndOthersOnlyWhileChosen) {
  const std::vector<FoundFile> found = {Found("a.JPG", 1, 0, 1),   Found("b.jpeg", 2, 0, 2), Found("c.exe", 3, 0, 3),
                                        Found("README", 4, 0, 4),  Found("d.docx", 5, 0, 5), Found("e.doc", 6, 0, 6)};
  const struct {
    const char* what;
    bool other;
    bool empty;
    std::vector<std::string> keys;
  } cases[] = {
      {"all chosen", true, false, {"doc", "exe", "jpg", "unknow"}},
      {"other not chosen", false, false, {"doc", "jpg"}},
      {"nothing chosen: the full table, others kept", false, true, {"doc", "exe", "jpg", "unknow"}},
  };
  for (const auto& c : cases) {
    ChosenTypes chosen;
    if (!c.other) chosen.SetSelected(OptionIndex("other"), false);
    if (c.empty)
      for (int g = 0; g < kTypeGroupCount; ++g) chosen.SetGroup(static_cast<TypeGroup>(g), false);
    std::vector<TypeNode> nodes = BuildTypeNodes(found, chosen);
    std::vector<std::string> keys;
    for (const TypeNode& n : nodes) keys.push_back(n.key);
    EXPECT_EQ(keys, c.keys) << c.what;
    for (const TypeNode& n : nodes) {
      if (n.key == "jpg") {
        EXPECT_EQ(n.group, TypeGroup::kPhoto) << c.what;
        EXPECT_EQ(n.files, (std::vector<uint32_t>{0, 1})) << c.what;
      }
      if (n.key == "doc") {
        EXPECT_EQ(n.group, TypeGroup::kOffice) << c.what;
      }
      if (n.key == "exe" || n.key == "unknow") {
        EXPECT_EQ(n.group, TypeGroup::kOther) << c.what;
        EXPECT_EQ(n.option, -1) << c.what;
      }
    }
  }
}

TEST(ResultTexts, TypeNamesTimesAndTypeColumn) {
  EXPECT_EQ(TypeNameOfOption("Bitmap (.bmp)"), "Bitmap");
  EXPECT_EQ(TypeNameOfOption("Files of other types"), "Files of other types");
  EXPECT_EQ(ListTimeText(0), "    ----    ");
  // 2024-03-05 07:08:09 UTC.
  EXPECT_EQ(ListTimeText((1709622489ull + 11644473600ull) * 10000000ull), "2024-3-5 07:08:09");
  EXPECT_EQ(TypeTextOfName("notes"), "");
  EXPECT_EQ(TypeTextOfName("a.b.JPG"), "JPG");
}

TEST(TickSet, CountsSizesAndGivesTheRecoveryOrder) {
  const std::vector<FoundFile> found = {Found("a", 10, 1, 5), Found("b", 20, 0, 9), Found("c", 30, 1, 2),
                                        Found("d", 40, 0, 1)};
  TickSet ticks;
  ticks.Reset(&found);
  for (uint32_t i : {0u, 1u, 2u, 3u}) EXPECT_TRUE(ticks.Set(i, true));
  EXPECT_FALSE(ticks.Set(2, true));
  EXPECT_EQ(ticks.count(), 4u);
  EXPECT_EQ(ticks.bytes(), 100u);
  EXPECT_EQ(ticks.InOrder(), (std::vector<uint32_t>{3, 1, 2, 0}));
  EXPECT_TRUE(ticks.Set(1, false));
  EXPECT_EQ(ticks.count(), 3u);
  EXPECT_EQ(ticks.bytes(), 80u);
  EXPECT_FALSE(ticks.Set(99, true));
}

TEST(FolderTree, FilesGoBelowTheirRowsAndFolders) {
  const std::vector<FoundFile> found = {Found("a", 1, 0, 1), Found("b", 1, 0, 2), Found("c", 1, 1, 3),
                                        Found("d", 1, 0, 4)};
  const std::vector<std::string> paths = {"Photos/Holiday/", "", "Photos/", "Photos/"};
  std::vector<FolderNode> nodes =
      BuildFolderTree(found, 2, [&](const FoundFile& f) { return paths[f.record.recordId - 1]; });
  ASSERT_EQ(nodes.size(), 5u);  // two roots, Photos and Holiday on row 0, Photos on row 1
  EXPECT_EQ(nodes[0].files, (std::vector<uint32_t>{1}));
  ASSERT_EQ(nodes[0].children.size(), 1u);
  const FolderNode& photos = nodes[static_cast<size_t>(nodes[0].children[0])];
  EXPECT_EQ(photos.name, "Photos");
  EXPECT_EQ(photos.files, (std::vector<uint32_t>{3}));
  ASSERT_EQ(photos.children.size(), 1u);
  EXPECT_EQ(nodes[static_cast<size_t>(photos.children[0])].files, (std::vector<uint32_t>{0}));
  ASSERT_EQ(nodes[1].children.size(), 1u);
  EXPECT_EQ(nodes[static_cast<size_t>(nodes[1].children[0])].files, (std::vector<uint32_t>{2}));
}

}  // namespace
}  // namespace mendwell
