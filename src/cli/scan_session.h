// The scan and search steps shared by `scan` and `recover`: build the
// engines, scan every row with progress on stderr, then collect the found
// files of the chosen types.
#pragma once

#include <string>
#include <vector>

#include "app/resume_policy.h"
#include "cli/progress_display.h"
#include "engine/scan_driver.h"

namespace mendwell::cli {

struct ScanOutcome {
  // What became of each row. Rows without engine do not stop the scan: with
  // several rows (a disk's partitions) each is skipped with a note on
  // stderr; the caller reports a single row without engine and every
  // failure.
  std::vector<RowScanStatus> rows;
  bool cancelled = false;  // Ctrl-C during the scan or the search
};

// rows keep their engines afterwards (found files point at them).
ScanOutcome ScanAndSearch(std::vector<MediumRow>& rows, int32_t mode, const std::string& filter,
                          ProgressDisplay& progress, std::vector<FoundFile>* found,
                          ResumeChoice resume = ResumeChoice::kAsk);

// The search filter for --type jpg,png (empty: every type and other files).
std::string FilterForTypes(const std::string& types);

// Parses --mode; only "deleted" is available so far.
bool ParseMode(const std::string& text, int32_t* mode, std::string* error);

}  // namespace mendwell::cli
