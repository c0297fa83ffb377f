#include "ntfs/ntfs_file_copy.h"

#include <algorithm>
#include <vector>

#include "ntfs/attribute_runs.h"
#include "ntfs/mft_record.h"

namespace mendwell {

namespace {
constexpr uint32_t kCopyChunk = 0x10000;

}  // namespace

Status CopyFileContent(NtfsVolume& volume, const FileRecord& entry, CopySink& sink, const CopyProgress& progress,
                       bool* resident) {
  if (resident) *resident = false;
  if (!volume.device) return kErrInvalidParameter;
  // The record is read once: for a resident value, else for the runs.
  MftRecordBuffer recordBuffer;
  Status st = ReadFixedRecord(*volume.device, entry.location, volume.geometry, recordBuffer);
  if (st != kOk) return st;
  const ByteView record = RecordBytes(recordBuffer, volume.geometry);
  std::vector<uint8_t> value;
  if (ResidentDataInRecord(record, &value) == kOk) {
    if (resident) *resident = true;
    uint64_t n = std::min<uint64_t>({entry.size, value.size(), sink.Capacity()});
    return n > 0 ? sink.Write(value.data(), static_cast<size_t>(n)) : kOk;
  }
  NtfsRunlist runs;
  st = FindAttributeRuns(volume, record, entry.location, kAttrData, runs);
  if (st != kOk) return st;
  uint64_t total = std::min(entry.size, sink.Capacity());
  if (total == 0) return kOk;
  uint32_t bps = volume.geometry.bytesPerSector;
  if (entry.clusterSize <= 0 || bps == 0 || entry.clusterSize % bps != 0) return kErrInvalidParameter;
  uint64_t clusterBytes = static_cast<uint64_t>(entry.clusterSize);

  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t remaining = total;
  uint64_t cluster = 0;
  for (const NtfsRun& run : runs) {
    if (remaining == 0) break;
    cluster += static_cast<uint64_t>(run.offset);
    uint64_t runBytes = run.length * clusterBytes;
    if (run.length != 0 && runBytes / run.length != clusterBytes) return kErrInvalidParameter;
    if (run.sparse) {
      // A hole: the file reads as zeros there; it has no clusters to read.
      const uint64_t deliver = std::min(runBytes, remaining);
      st = CopyZeros(sink, deliver, total - remaining, total, progress);
      if (st != kOk) return st;
      remaining -= deliver;
      continue;
    }
    uint64_t runSector = cluster * clusterBytes / bps + entry.origin;
    uint64_t readSectors = 0;
    while (runBytes > 0 && remaining > 0) {
      uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(runBytes, kCopyChunk));
      uint32_t sectors = chunk / bps;
      if (sectors == 0) break;
      size_t bytes = static_cast<size_t>(sectors) * bps;
      // Unreadable sectors are zeros and make the copy damaged.
      st = ReadForCopy(*volume.device, buffer.data(), runSector + readSectors, sectors, bps, remaining, sink);
      if (st != kOk) return st;
      size_t deliver = static_cast<size_t>(std::min<uint64_t>(bytes, remaining));
      st = sink.Write(buffer.data(), deliver);
      if (st != kOk) return st;
      remaining -= deliver;
      readSectors += bytes / bps;
      runBytes -= std::min<uint64_t>(runBytes, bytes);
      int32_t answer = progress.ReportBytes(total - remaining, total);
      if (answer != 0) return answer;
    }
  }
  // Runs that end before the size leave the copy short: say so.
  return remaining == 0 ? kOk : kErrHandleEof;
}

bool NtfsRecordFirstSector(NtfsVolume& volume, const FileRecord& entry, uint32_t sectorSize, uint64_t* sector) {
  NtfsRunlist runs;
  const uint32_t bps = volume.geometry.bytesPerSector;
  if (sectorSize == 0 || bps == 0 || entry.clusterSize <= 0 || entry.isFolder ||
      FindAttributeRuns(volume, entry.location, kAttrData, runs) != kOk)
    return false;
  uint64_t cluster = 0;
  for (const NtfsRun& run : runs) {
    cluster += static_cast<uint64_t>(run.offset);
    if (run.sparse || run.length == 0) continue;
    // The volume counts in its own sectors; the device in sectorSize ones.
    const uint64_t volumeSectors = cluster * static_cast<uint64_t>(entry.clusterSize) / bps;
    *sector = (entry.origin + volumeSectors) * bps / sectorSize;
    return true;
  }
  return false;
}

}  // namespace mendwell
