// What the front ends say about a scan or search in progress and about its
// rows afterwards, from the current language's "Messages" section: one
// wording for the command line and the desktop program.
#pragma once

#include <string>

#include "app/language_manager.h"
#include "engine/medium_row.h"
#include "engine/scan_driver.h"

namespace mendwell {

// The scan's stage: "MSG0701" with the drive letter of a lettered row,
// "MSG0702" with the row number of a row without letter, or "MSG0703", a
// blank and the image's file name for an image row.
std::string ScanStageText(const LanguageManager& texts, const StageInfo& stage);

// The search's stage: "MSG1201" (letter), "MSG1202" (row number) or
// "MSG1203" (with the image's file name), each used as a format.
std::string SearchStageText(const LanguageManager& texts, const StageInfo& stage);

// Whether a row failed rather than holding nothing this mode can scan: the
// medium could not be read or opened, or its scan returned an error.
bool RowScanFailed(const RowScanStatus& row);

}  // namespace mendwell
