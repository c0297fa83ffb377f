#include "app/scan_texts.h"

namespace mendwell {

namespace {

// The stage text of a partition row: the letter key used as a format with
// its drive letter, or the number key with its row number.
std::string RowStageText(const LanguageManager& texts, const StageInfo& stage, const char* letterKey,
                         const char* numberKey) {
  if (stage.hasLetter) return FormatChecked(texts.Text("Messages", letterKey), "c", static_cast<int>(stage.tag));
  return FormatChecked(texts.Text("Messages", numberKey), "d", static_cast<int>(stage.tag));
}

}  // namespace

std::string ScanStageText(const LanguageManager& texts, const StageInfo& stage) {
  if (stage.kind == MediumRow::Kind::kImage) return texts.Text("Messages", "MSG0703") + " " + stage.imageName;
  return RowStageText(texts, stage, "MSG0701", "MSG0702");
}

std::string SearchStageText(const LanguageManager& texts, const StageInfo& stage) {
  if (stage.kind == MediumRow::Kind::kImage)
    return FormatChecked(texts.Text("Messages", "MSG1203"), "s", stage.imageName.c_str());
  return RowStageText(texts, stage, "MSG1201", "MSG1202");
}

bool RowScanFailed(const RowScanStatus& row) {
  switch (row.state) {
    case RowScanState::kOpenFailed:
    case RowScanState::kScanFailed:
      return true;
    case RowScanState::kNoEngine:
      return row.status != kOk;
    case RowScanState::kNotReached:
    case RowScanState::kScanned:
    case RowScanState::kCancelled:
      break;
  }
  return false;
}

}  // namespace mendwell
