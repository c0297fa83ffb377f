#include "ntfs/ntfs_file_details.h"

#include <algorithm>

#include "ntfs/attribute_runs.h"
#include "ntfs/mft_record.h"

namespace mendwell {

Status FileByteRuns(NtfsVolume& volume, const FileRecord& entry, std::vector<ByteRun>* runs) {
  if (!volume.device) return kErrInvalidParameter;
  if (entry.isFolder || entry.size == 0) return kOk;
  const uint32_t bps = volume.geometry.bytesPerSector;
  uint32_t offset = 0, length = 0;
  if (ReadResidentPlace(volume, entry.location, &offset, &length) == kOk) {
    const uint64_t n = std::min<uint64_t>(entry.size, length);
    AppendByteRun(runs, {0, entry.location * bps + offset, n, ByteRunKind::kResident});
    return kOk;
  }
  NtfsRunlist list;
  Status st = FindAttributeRuns(volume, entry.location, kAttrData, list);
  if (st != kOk) return st;
  if (entry.clusterSize <= 0 || bps == 0 || entry.clusterSize % bps != 0) return kErrInvalidParameter;
  const uint64_t clusterBytes = static_cast<uint64_t>(entry.clusterSize);
  uint64_t done = 0;
  uint64_t cluster = 0;
  for (const NtfsRun& run : list) {
    if (done >= entry.size) break;
    cluster += static_cast<uint64_t>(run.offset);
    const uint64_t runBytes = run.length * clusterBytes;
    if (run.length != 0 && runBytes / run.length != clusterBytes) return kErrInvalidParameter;
    const uint64_t take = std::min(runBytes, entry.size - done);
    const uint64_t sector = cluster * clusterBytes / bps + entry.origin;
    AppendByteRun(runs, {done, run.sparse ? 0 : sector * bps, take, run.sparse ? ByteRunKind::kSparse : ByteRunKind::kData});
    done += take;
  }
  return done >= entry.size ? kOk : kErrHandleEof;
}

OriginalTimes NtfsOriginalTimes(NtfsVolume& volume, const FileRecord& entry) {
  OriginalTimes times = DefaultOriginalTimes(entry);
  NtfsStandardTimes standard;
  if (ReadStandardTimes(volume, entry.location, &standard) != kOk) return times;
  if (standard.modified != 0) times.modified = standard.modified;
  if (standard.accessed != 0) times.accessed = standard.accessed;
  if (standard.created != 0) times.created = standard.created;
  return times;
}

}  // namespace mendwell
