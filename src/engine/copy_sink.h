// Where a found file's bytes go when it is copied (a recovered file, a
// preview file, or a caller's memory), and how a copy reports its progress.
// Every engine copies through these, so a copy ends the same way whatever
// file system it came from.
#pragma once

#include <cstdint>
#include <limits>

#include "device/sector_device.h"
#include "engine/engine_interface.h"
#include "platform/file.h"

namespace mendwell {

// Where copied bytes go.
class CopySink {
 public:
  virtual ~CopySink() = default;
  // Takes bytes; 0 or the write error.
  virtual Status Write(const uint8_t* data, size_t size) = 0;
  // Takes `size` zero bytes (a file's hole). This one writes them; a file
  // sink leaves a hole instead.
  virtual Status WriteZeros(uint64_t size);
  // Most bytes the sink takes in all.
  virtual uint64_t Capacity() const { return std::numeric_limits<uint64_t>::max(); }

  // Sectors of the copied bytes that could not be read and were delivered
  // as zeros (ReadForCopy counts them): a copy with any is damaged, never a
  // clean success.
  uint64_t damagedSectors() const { return damagedSectors_; }
  void AddDamagedSectors(uint64_t count) { damagedSectors_ += count; }

 private:
  uint64_t damagedSectors_ = 0;
};

// Sees the bytes a file sink wrote, in order (the hash of a recovered file).
class WrittenBytesObserver {
 public:
  virtual ~WrittenBytesObserver() = default;
  virtual void Written(const uint8_t* data, size_t size) = 0;
};

// Writes at the file's current position, the end of a file it alone
// writes, and counts what was written.
class FileCopySink : public CopySink {
 public:
  explicit FileCopySink(FileHandle& file) : file_(file) {}
  Status Write(const uint8_t* data, size_t size) override;
  // Grows the file by `size` bytes without writing them when the file ends
  // at the current position: where the destination keeps holes, a sparse
  // file takes no more room than its data (a damaged record that claims
  // terabytes of holes cannot fill the disk). Elsewhere, or where the file
  // cannot grow so, the zeros are written. The observer sees the zeros.
  Status WriteZeros(uint64_t size) override;
  uint64_t written() const { return written_; }
  // Shows every byte written to an observer as well (null: none).
  void ObserveWrites(WrittenBytesObserver* observer) { observer_ = observer; }

 private:
  FileHandle& file_;
  uint64_t written_ = 0;
  WrittenBytesObserver* observer_ = nullptr;
};

// Fills a caller's buffer; bytes beyond its capacity are dropped.
class MemoryCopySink : public CopySink {
 public:
  MemoryCopySink(uint8_t* buffer, uint64_t capacity) : buffer_(buffer), capacity_(buffer ? capacity : 0) {}
  Status Write(const uint8_t* data, size_t size) override;
  uint64_t Capacity() const override { return capacity_; }
  uint64_t used() const { return used_; }

 private:
  uint8_t* buffer_;
  uint64_t capacity_;
  uint64_t used_ = 0;
};

// Progress after each chunk of a copy, through one of the callback forms of
// the engine interface: copy progress as (user, percent, 100, 0,
// destinationPath), extract progress as (user, percent, 0). Copy reports
// stay below 100 %: a file's single 100 % report carries its outcome and is
// sent by the engine once the file is closed. A non-zero answer stops the
// copy with that value.
struct CopyProgress {
  CopyProgressFn copy = nullptr;
  ExtractProgressFn extract = nullptr;
  void* user = nullptr;
  const char* destinationPath = nullptr;
  // The highest percentage reported so far (-1 before the first report).
  mutable int32_t reported = -1;

  int32_t Report(int32_t percent) const;
  // Report(done x 100 / total); 100 when total is 0.
  int32_t ReportBytes(uint64_t done, uint64_t total) const;
};

// Reads count sectors for a file copy on media that may be failing
// (ReadSectorsTolerant): sectors that cannot be read are zeros in the
// buffer, so that every later byte keeps its offset, and those among the
// first `useful` bytes (the ones the copy delivers; the rest of a cluster
// is slack) are counted in the sink. 0, or the status of a read that could
// not be made at all (87 past the medium).
Status ReadForCopy(SectorDevice& device, uint8_t* buffer, uint64_t firstSector, uint32_t count, uint32_t sectorSize,
                   uint64_t useful, CopySink& sink);

// The bad-sector count of the file whose final copy report (percent 100,
// error 30) is being delivered on this thread, 0 at any other time. The
// copy callback's signature is fixed, so the count travels beside the
// report, as errno travels beside a failed call; the recovery driver puts
// it into the file's result row.
uint64_t ReportedDamagedSectors();

// Sets ReportedDamagedSectors for one report (the object's lifetime).
class DamagedSectorReport {
 public:
  explicit DamagedSectorReport(uint64_t count);
  ~DamagedSectorReport();
  DamagedSectorReport(const DamagedSectorReport&) = delete;
  DamagedSectorReport& operator=(const DamagedSectorReport&) = delete;

 private:
  uint64_t saved_;
};

// Delivers `size` zero bytes (a hole of the file) to the sink in pieces,
// reporting progress after each as (done + delivered) of total. 0, the
// sink's error or a progress answer.
Status CopyZeros(CopySink& sink, uint64_t size, uint64_t done, uint64_t total, const CopyProgress& progress);

// Copies `size` bytes of a contiguous run of sectors starting at
// firstSector (sectors of sectorSize bytes) to the sink, in chunks of at
// most 64 KiB, reporting progress after each chunk. Unreadable sectors are
// delivered as zeros and counted in the sink (ReadForCopy). 0; the error of
// a read that could not be made (87 past the medium); the sink's error; a
// progress answer.
Status CopySectorRun(SectorDevice& device, uint64_t firstSector, uint32_t sectorSize, uint64_t size, CopySink& sink,
                     const CopyProgress& progress);

}  // namespace mendwell
