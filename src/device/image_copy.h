// Copying a partition or a whole disk, sector by sector, into a raw image
// file that later scans read instead of a failing or slow medium.
//
// The source is opened read-only and, where the system allows it, with
// O_DIRECT, so that the page cache's read-ahead never turns one bad sector
// into a failed 128 KiB. The copy gets past bad areas the way GNU ddrescue
// does, reading the good parts first and going back to the difficult ones
// later, one phase after the other:
//
//   1. copying: the areas not tried yet are read in 64 KiB blocks. Pass 1
//      goes forwards; after a failed block it leaves the next stretch for
//      later and skips ahead, twice as far after each further failure in a
//      row. Pass 2 goes backwards over what was skipped, with the same
//      skips; pass 3 goes forwards over the rest without skipping. A block
//      that fails is marked "not trimmed", apart from the sectors before
//      the fault that did arrive.
//   2. trimming: each failed block is read sector by sector from its start
//      forwards and from its end backwards, each time up to its first bad
//      sector; what lies between is left for scraping.
//   3. scraping: what is left is read sector by sector.
//   4. retrying: a chosen number of passes over the bad sectors, one sector
//      at a time, alternately forwards and backwards.
//
// Sectors that stay unreadable are zeros in the image, and the image is
// exactly as long as the copied stretch. With a map path, the state of
// every byte is kept in a GNU ddrescue mapfile (device/rescue_map.h),
// written atomically at the start, at every change of phase or pass, at
// least every 30 s, and at the end; a later copy with `resume` continues
// from it, also after the program was killed. A cancelled or failed copy
// leaves the partial image (and its map) on disk.
#pragma once

#include <cstdint>
#include <string>

#include "device/rescue_map.h"
#include "device/sector_device.h"
#include "platform/file.h"
#include "platform/status.h"

namespace mendwell {

// Progress of a copy: percent of the bytes whose state is final (rescued or
// bad), those bytes and the total in the source's sectors, and the seconds
// left, -1 until the first estimate (after five seconds). Returns 0 to go
// on; any other value ends the copy and becomes its result
// (RESULT_CANCELLED when the user cancels). ImageCopyJob::summary holds the
// rest of the state during the call.
using ImageProgressFn = int32_t (*)(void* userData, int32_t percent, uint64_t sectorsDone, uint64_t sectorsTotal,
                                    int32_t secondsLeft);

// Where a copy stands, and at its end its summary.
struct RescueSummary {
  char phase = kNonTried;  // the map's phase character; kFinished at the end
  int32_t pass = 1;        // the pass of the phase (the retry pass when retrying)
  uint64_t totalBytes = 0;
  uint64_t rescuedBytes = 0;
  uint64_t nonTriedBytes = 0;
  uint64_t nonTrimmedBytes = 0;
  uint64_t nonScrapedBytes = 0;
  uint64_t badBytes = 0;    // bad sectors ('-')
  uint64_t badAreas = 0;    // runs of bad sectors
  uint64_t readErrors = 0;  // reads that failed, in this run
  // The bytes not rescued (bad or not finished): zeros in the image.
  uint64_t UnrescuedBytes() const { return totalBytes - rescuedBytes; }
};

struct ImageCopyJob {
  FileHandle disk;   // the source, read-only
  FileHandle image;  // the destination file
  uint32_t bytesPerSector = 512;
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  ImageProgressFn progress = nullptr;  // set by the caller; null reports nothing
  void* userData = nullptr;

  // The map file; empty: no map is kept.
  std::string mapPath;
  // Retry passes over the bad sectors after scraping.
  int32_t retries = 0;
  // Continue the copy that the map describes instead of starting afresh:
  // the image is kept, and only what the map does not give as rescued is
  // read again.
  bool resume = false;
  // Most time between two map writes during a phase.
  uint64_t mapIntervalMs = 30000;
  // Written into the map's comments (the command that made it).
  std::string commandLine;

  // The copy's state, kept current while it runs.
  RescueMap map;
  RescueSummary summary;
};

// Opens disk N (platform/disks.h numbering) read-only, reads its sector
// size, fills a sector count of 0 with the whole disk's length (the
// geometry product when the length is unknown) and shortens a stretch that
// runs past the disk's end to the end, positions the source at the start
// sector, and creates the image file, replacing an existing one (with
// `resume`: reads the map first and keeps the image). 0 or the status of
// the failed step; 87, before anything is created, when the image path
// names the source itself or one of its partitions (the copy would
// overwrite what it reads), or the map path names the image or the source;
// with `resume`, the map's read error, or 13 when
// it is not a map of this copy (larger, or not in whole sectors).
Status OpenImageCopy(ImageCopyJob& job, int diskIndex, uint64_t startSector, uint64_t sectorCount,
                     const std::string& imagePath);

// Opens the job (OpenImageCopy) and copies. 0 when the copy went through
// every phase (job.summary then says what could not be rescued), 30 when it
// did but the stretch ran past the end of the disk, the status of a failed
// write or map write, or the non-zero value the progress function
// returned. Both handles are closed at the end.
Status CopyToImage(ImageCopyJob& job, int diskIndex, uint64_t startSector, uint64_t sectorCount,
                   const std::string& imagePath, void* userData);

// The same copy from a device opened by the caller (a memory-backed one in
// tests): sectors [startSector, startSector + sectorCount) of
// bytesPerSector bytes, shortened to the device's end. The device is read
// with ReadSectors, so its unreadable ranges and injected faults act as a
// failing disk's bad sectors.
Status CopyDeviceToImage(ImageCopyJob& job, SectorDevice& source, uint32_t bytesPerSector, uint64_t startSector,
                         uint64_t sectorCount, const std::string& imagePath, void* userData);

// How an image copy ended, as the image window's modal result.
inline constexpr int kImageComplete = 1;
inline constexpr int kImageCancelled = 2;
inline constexpr int kImageFailed = 3;

// The window result for the status CopyToImage returned.
int ImageCopyResult(Status status);

}  // namespace mendwell
