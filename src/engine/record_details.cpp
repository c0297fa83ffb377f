#include "engine/record_details.h"

#include "platform/time.h"

namespace mendwell {

void AppendByteRun(std::vector<ByteRun>* runs, const ByteRun& run) {
  if (run.length == 0) return;
  if (!runs->empty()) {
    ByteRun& last = runs->back();
    const bool follows = last.kind == run.kind && last.fileOffset + last.length == run.fileOffset &&
                         (run.kind == ByteRunKind::kSparse || last.imageOffset + last.length == run.imageOffset);
    if (follows) {
      last.length += run.length;
      return;
    }
  }
  runs->push_back(run);
}

bool FirstRunSector(const std::vector<ByteRun>& runs, uint64_t* sector) {
  for (const ByteRun& run : runs) {
    if (run.kind == ByteRunKind::kSparse) continue;
    *sector = run.imageOffset / kReportSectorBytes;
    return true;
  }
  return false;
}

OriginalTimes DefaultOriginalTimes(const FileRecord& record) {
  OriginalTimes t;
  switch (record.sourceEngine) {
    case kSourceFastFat:
    case kSourceProFat:
      t.modified = LocalFileTimeToUtc(record.modified);
      t.accessed = LocalFileTimeToUtc(record.accessed);
      t.created = LocalFileTimeToUtc(record.created);
      t.modifiedPrecision = 2;
      t.accessedPrecision = 86400;
      break;
    case kSourceCarving:
      break;
    default:
      t.modified = record.modified;
      t.accessed = record.accessed;
      t.created = record.created;
      break;
  }
  return t;
}

IRecordDetails* RecordDetailsOf(IFileRecoveryParse* engine) { return dynamic_cast<IRecordDetails*>(engine); }

}  // namespace mendwell
