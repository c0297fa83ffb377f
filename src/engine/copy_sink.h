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
  // Most bytes the sink takes in all.
  virtual uint64_t Capacity() const { return std::numeric_limits<uint64_t>::max(); }
};

// Sees the bytes a file sink wrote, in order (the hash of a recovered file).
class WrittenBytesObserver {
 public:
  virtual ~WrittenBytesObserver() = default;
  virtual void Written(const uint8_t* data, size_t size) = 0;
};

// Writes at the file's current position and counts what was written.
class FileCopySink : public CopySink {
 public:
  explicit FileCopySink(FileHandle& file) : file_(file) {}
  Status Write(const uint8_t* data, size_t size) override;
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

// Copies `size` bytes of a contiguous run of sectors starting at
// firstSector (sectors of sectorSize bytes) to the sink, in chunks of at
// most 64 KiB, reporting progress after each chunk. 0; the read error (30
// when a read returns less than asked: what arrived is not delivered, so no
// later byte lands at the wrong offset); the sink's error; a progress
// answer.
Status CopySectorRun(SectorDevice& device, uint64_t firstSector, uint32_t sectorSize, uint64_t size, CopySink& sink,
                     const CopyProgress& progress);

}  // namespace mendwell
