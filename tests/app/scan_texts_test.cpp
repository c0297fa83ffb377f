// The stage texts of scans and searches and the failed-row verdict, which
// the command line and the desktop program share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/language_manager.h"
#include "app/scan_texts.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

TEST(ScanTexts, StageTextsOfEachKindOfRow) {
  test::TempDir dir;
  ASSERT_EQ(CreateDirectories(dir.File("Languages")), kOk);
  const std::string file =
      "[Messages]\nMSG0701=Scanning partition %c:\nMSG0702=Scanning partition %d\nMSG0703=Scanning image:\n"
      "MSG1201=Searching partition %c:\nMSG1202=Searching partition %s\nMSG1203=Searching image %s\n";
  test::WriteFile(dir.File("Languages/English.ini"), std::vector<uint8_t>(file.begin(), file.end()));
  LanguageManager texts(dir.path());

  StageInfo image;
  image.kind = MediumRow::Kind::kImage;
  image.imageName = "card.img";
  StageInfo lettered;
  lettered.kind = MediumRow::Kind::kPartition;
  lettered.hasLetter = true;
  lettered.tag = 'E';
  StageInfo numbered;
  numbered.kind = MediumRow::Kind::kPartition;
  numbered.tag = 3;
  const struct {
    const StageInfo& stage;
    const char* scan;
    const char* search;
  } cases[] = {
      {image, "Scanning image: card.img", "Searching image card.img"},
      {lettered, "Scanning partition E:", "Searching partition E:"},
      // A format that does not fit its argument is shown as it stands.
      {numbered, "Scanning partition 3", "Searching partition %s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanStageText(texts, c.stage), c.scan);
    EXPECT_EQ(SearchStageText(texts, c.stage), c.search);
  }
}

TEST(ScanTexts, ARowFailsWhenItsMediumOrItsScanFailed) {
  const struct {
    RowScanState state;
    Status status;
    bool failed;
  } cases[] = {
      {RowScanState::kScanned, kOk, false},          {RowScanState::kNoEngine, kOk, false},
      {RowScanState::kNoEngine, kErrReadFault, true}, {RowScanState::kOpenFailed, kErrAccessDenied, true},
      {RowScanState::kScanFailed, kErrReadFault, true}, {RowScanState::kCancelled, RESULT_CANCELLED, false},
      {RowScanState::kNotReached, kOk, false},
  };
  for (const auto& c : cases) EXPECT_EQ(RowScanFailed(RowScanStatus{c.state, c.status}), c.failed);
}

}  // namespace
}  // namespace mendwell
