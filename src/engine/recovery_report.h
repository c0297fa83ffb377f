// The report a recovery leaves beside the files it wrote: "report.csv",
// one row per file handled, and "report.xml" in Digital Forensics XML
// (DFXML), one fileobject per recovered file.
//
// report.csv columns: destination (the file's path below the destination
// folder), original_path (its folders and name on the medium), size,
// engine, first_sector, byte_runs, intact, result ("recovered" or
// "failed: <reason>") and sha256 (of the bytes written; empty for a failed
// file). Sectors count 512 bytes from the start of the medium; byte_runs
// lists the file's runs in file order as inclusive sector ranges "S-E",
// "S-E:resident" for bytes kept inside a metadata record and "sparse:N" for
// a hole of N bytes. Text fields are quoted as RFC 4180 asks, and a field
// that begins with =, +, -, @, a tab or a carriage return gets a leading
// "'" so that a spreadsheet does not take a name from the medium for a
// formula.
//
// report.xml: a dfxml root with Dublin Core metadata, a creator with the
// program, its version and the execution environment, the source media,
// and per recovered file a fileobject with its filename (the path below the
// destination folder, beside the report), filesize, modification, access
// and creation times (UTC, with their precision), byte_runs (img_offset
// and len; sparse runs as fill="0", resident ones with type="resident")
// and the sha256 hashdigest. Failed files are in the CSV only. Text that is
// not valid UTF-8 or holds characters XML cannot carry is written with
// U+FFFD in their place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/recovered_file.h"
#include "platform/file_times.h"
#include "platform/status.h"

namespace mendwell {

struct ReportHeader {
  std::string program = "mendwell";
  std::string version;
  std::string commandLine;
  std::vector<std::string> sources;  // the media read: image files, device nodes
  uint64_t startTime = 0;           // FILETIME (UTC) the recovery started
  SystemInfo system;
};

// The name of the engine that found a record, as reports and listings give
// it: "fast-fat", "fast-ntfs", "fast-exfat", "pro-fat", "pro-ntfs",
// "carving", "unknown".
const char* SourceEngineName(uint32_t sourceEngine);

// "2023-12-09T15:07:12Z", with up to seven fraction digits when the time has
// them; "" for 0.
std::string IsoUtcText(uint64_t fileTime);

// The report texts for the files a recovery into `destination` handled, in
// the order they were handled.
std::string CsvReport(const std::string& destination, const std::vector<RecoveredFile>& files);
std::string DfxmlReport(const std::string& destination, const std::vector<RecoveredFile>& files,
                        const ReportHeader& header);

// Writes destination/report.csv and destination/report.xml, or the first
// pair "report(n).csv", "report(n).xml" of which neither exists yet, so that
// an earlier recovery's report stays. 0 or the first write error; the paths
// written come back in *csvPath and *xmlPath.
Status WriteRecoveryReport(const std::string& destination, const std::vector<RecoveredFile>& files,
                           const ReportHeader& header, std::string* csvPath, std::string* xmlPath);

}  // namespace mendwell
