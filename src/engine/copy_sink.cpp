#include "engine/copy_sink.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace mendwell {

Status FileCopySink::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t done = 0;
    Status st = file_.WriteSome(data, size, &done);
    if (st != kOk) return st;
    if (done == 0) return kErrDiskFull;
    if (observer_) observer_->Written(data, done);
    data += done;
    size -= done;
    written_ += done;
  }
  return kOk;
}

namespace {
// Zeros to write or show from; holes are delivered in pieces of this size.
constexpr size_t kZeroBytes = 0x10000;
constexpr uint64_t kHolePiece = 16u << 20;
const uint8_t kZeros[kZeroBytes] = {};
}  // namespace

Status CopySink::WriteZeros(uint64_t size) {
  while (size > 0) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, kZeroBytes));
    if (Status st = Write(kZeros, take); st != kOk) return st;
    size -= take;
  }
  return kOk;
}

Status FileCopySink::WriteZeros(uint64_t size) {
  if (size == 0) return kOk;
  // Where the file ends at the current position, growing it to the hole's
  // end leaves the hole unwritten. Elsewhere (not at the end, a device, a
  // file system that cannot grow a file so) the zeros are written.
  uint64_t position = 0, end = 0;
  if (file_.Position(&position) != kOk || file_.Size(&end) != kOk || end != position ||
      size > static_cast<uint64_t>(INT64_MAX) - position)
    return CopySink::WriteZeros(size);
  const Status grown = file_.Truncate(position + size);
  if (grown == kErrDiskFull || grown == kErrFileTooLarge) return grown;
  if (grown != kOk || file_.Seek(position + size) != kOk) return CopySink::WriteZeros(size);
  written_ += size;
  for (uint64_t shown = 0; observer_ && shown < size;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size - shown, kZeroBytes));
    observer_->Written(kZeros, take);
    shown += take;
  }
  return kOk;
}

Status CopyZeros(CopySink& sink, uint64_t size, uint64_t done, uint64_t total, const CopyProgress& progress) {
  for (uint64_t delivered = 0; delivered < size;) {
    const uint64_t take = std::min(size - delivered, kHolePiece);
    if (Status st = sink.WriteZeros(take); st != kOk) return st;
    delivered += take;
    if (int32_t answer = progress.ReportBytes(done + delivered, total)) return answer;
  }
  return kOk;
}

Status MemoryCopySink::Write(const uint8_t* data, size_t size) {
  uint64_t take = std::min<uint64_t>(size, capacity_ - used_);
  if (take > 0) std::memcpy(buffer_ + used_, data, static_cast<size_t>(take));
  used_ += take;
  return kOk;
}

int32_t CopyProgress::Report(int32_t percent) const {
  if (copy) percent = std::min(percent, 99);
  reported = std::max(reported, percent);
  if (copy) return copy(user, percent, 100, 0, destinationPath);
  if (extract) return extract(user, percent, 0);
  return 0;
}

int32_t CopyProgress::ReportBytes(uint64_t done, uint64_t total) const {
  if (total == 0) return Report(100);
  return Report(static_cast<int32_t>(static_cast<unsigned __int128>(std::min(done, total)) * 100 / total));
}

namespace {
thread_local uint64_t reportedDamagedSectors = 0;
}  // namespace

uint64_t ReportedDamagedSectors() { return reportedDamagedSectors; }

DamagedSectorReport::DamagedSectorReport(uint64_t count) : saved_(reportedDamagedSectors) {
  reportedDamagedSectors = count;
}

DamagedSectorReport::~DamagedSectorReport() { reportedDamagedSectors = saved_; }

Status ReadForCopy(SectorDevice& device, uint8_t* buffer, uint64_t firstSector, uint32_t count, uint32_t sectorSize,
                   uint64_t useful, CopySink& sink) {
  uint32_t badCount = 0;
  std::vector<uint32_t> bad;
  Status st = ReadSectorsTolerant(device, buffer, firstSector, count, sectorSize, &badCount, &bad);
  if (st == kOk) return kOk;
  if (st != kErrReadFault) return st;
  uint64_t counted = 0;
  for (uint32_t i : bad)
    if (static_cast<uint64_t>(i) * sectorSize < useful) ++counted;
  sink.AddDamagedSectors(counted);
  return kOk;
}

Status CopySectorRun(SectorDevice& device, uint64_t firstSector, uint32_t sectorSize, uint64_t size, CopySink& sink,
                     const CopyProgress& progress) {
  if (sectorSize == 0) return kErrInvalidParameter;
  if (size == 0) return kOk;
  const uint32_t chunkSectors = std::max<uint32_t>(1, kIoChunkBytes / sectorSize);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(chunkSectors) * sectorSize]);
  if (!buffer) return kErrNotEnoughMemory;
  uint64_t done = 0;
  uint64_t sector = firstSector;
  while (done < size) {
    const uint64_t left = size - done;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(chunkSectors, (left + sectorSize - 1) / sectorSize));
    const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(count) * sectorSize, left);
    if (Status st = ReadForCopy(device, buffer.get(), sector, count, sectorSize, bytes, sink); st != kOk) return st;
    if (Status w = sink.Write(buffer.get(), static_cast<size_t>(bytes)); w != kOk) return w;
    done += bytes;
    sector += count;
    if (int32_t answer = progress.ReportBytes(done, size); answer != 0) return answer;
  }
  return kOk;
}

}  // namespace mendwell
