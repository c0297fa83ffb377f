// What an engine can tell about a found file beyond its record: where its
// bytes lie on the medium and the instants its time stamps stand for. The
// recovery report, the time stamps of recovered files and `scan --json`
// use these; an engine that routes records to the engines that found them
// answers for those engines.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine_interface.h"
#include "engine/file_record.h"
#include "platform/status.h"

namespace mendwell {

// Sector numbers in reports and listings count 512-byte units from the
// start of the medium, whatever sector size a file system uses.
inline constexpr uint32_t kReportSectorBytes = 512;

enum class ByteRunKind : uint8_t {
  kData,      // the bytes lie at imageOffset
  kSparse,    // a hole: the file reads as zeros, nothing lies on the medium
  kResident,  // the bytes lie inside a metadata record (an NTFS MFT record)
};

// One stretch of a file: `length` bytes from fileOffset of the file, taken
// from imageOffset of the medium (bytes from the start of the opened image,
// disk or device).
struct ByteRun {
  uint64_t fileOffset = 0;
  uint64_t imageOffset = 0;
  uint64_t length = 0;
  ByteRunKind kind = ByteRunKind::kData;

  bool operator==(const ByteRun&) const = default;
};

// Appends a run, joining it to the last one when it continues it on the
// medium as in the file.
void AppendByteRun(std::vector<ByteRun>* runs, const ByteRun& run);

// The first 512-byte sector that holds the file's bytes (data or resident),
// false when no run holds any.
bool FirstRunSector(const std::vector<ByteRun>& runs, uint64_t* sector);

// The time stamps of a record as instants: FILETIME values counted in UTC,
// 0 where unknown; precision in seconds (0: finer than a second).
struct OriginalTimes {
  uint64_t modified = 0;
  uint64_t accessed = 0;
  uint64_t created = 0;
  uint32_t modifiedPrecision = 0;
  uint32_t accessedPrecision = 0;
  uint32_t createdPrecision = 0;
};

// The instants of a record's stamps, by the engine that wrote it: FAT
// stamps are local calendar time (taken in this process's time zone), to 2
// seconds for modification and to the day for access; NTFS stamps are UTC
// already, to 100 ns. Carved files have none.
OriginalTimes DefaultOriginalTimes(const FileRecord& record);

class IRecordDetails {
 public:
  // The byte runs of a file in file order, cut to its size: the runs a copy
  // reads. Empty for folders and empty files. 0, or the status that ended
  // the walk (runs found before it are kept).
  virtual Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) = 0;
  // The instants of the record's stamps (DefaultOriginalTimes unless the
  // engine's stamps need another reading).
  virtual OriginalTimes TimesOf(const FileRecord& record) { return DefaultOriginalTimes(record); }

 protected:
  ~IRecordDetails() = default;
};

// The details interface of an engine; null when it has none.
IRecordDetails* RecordDetailsOf(IFileRecoveryParse* engine);

}  // namespace mendwell
