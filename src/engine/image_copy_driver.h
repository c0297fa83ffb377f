// The image copy driver: copies a partition or a whole disk into an image
// file (device/image_copy.h) on a worker thread it owns and joins, with the
// cancel protocol of the other drivers (WorkerControl) and progress through
// an observer. Both front ends run image copies through it.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "device/image_copy.h"
#include "engine/worker_control.h"

namespace mendwell {

struct ImageCopyProgress {
  int32_t percent = 0;
  uint64_t sectorsDone = 0;  // sectors rescued or found bad
  uint64_t sectorsTotal = 0;
  int32_t secondsLeft = -1;  // -1 until the first estimate, after five seconds
  RescueSummary rescue;      // phase, pass, bytes rescued and bad, bad areas
};

// How a copy treats a failing source (device/image_copy.h).
struct ImageCopyOptions {
  // The map file; the driver's default is the image path + ".map". Empty:
  // no map.
  std::string mapPath;
  int32_t retries = 0;  // retry passes over the bad sectors
  bool resume = false;  // continue the copy the map describes
  std::string commandLine;  // recorded in the map
};

class ImageCopyObserver {
 public:
  virtual ~ImageCopyObserver() = default;
  // After every read of the source (a 64 KiB block while copying, a
  // sector while trimming, scraping or retrying), while the driver's lock
  // is held.
  virtual void OnProgress(const ImageCopyProgress&) {}
};

class ImageCopyDriver {
 public:
  // Copies sectors [startSector, startSector + sectorCount) of disk N
  // (sectorCount 0: the whole disk) into imagePath.
  ImageCopyDriver(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, std::string imagePath,
                  ImageCopyObserver& observer);
  ~ImageCopyDriver();
  ImageCopyDriver(const ImageCopyDriver&) = delete;
  // Before Start.
  void SetOptions(ImageCopyOptions options) { options_ = std::move(options); }
  const ImageCopyOptions& options() const { return options_; }
  ImageCopyDriver& operator=(const ImageCopyDriver&) = delete;

  void Start();
  void Wait();
  // Start and Wait; returns the window result (kImageComplete,
  // kImageCancelled or kImageFailed).
  int Run();
  WorkerControl& control() { return control_; }
  // What CopyToImage returned: 0, the failed step's status, or
  // RESULT_CANCELLED. Valid once the worker has finished.
  Status status() const { return status_; }
  int result() const { return ImageCopyResult(status_); }
  // What was rescued and what stays bad; complete once the worker has
  // finished.
  const RescueSummary& summary() const { return job_.summary; }

  // The copy's progress function; user data is the driver (null shows
  // nothing).
  static int32_t Progress(void* user, int32_t percent, uint64_t sectorsDone, uint64_t sectorsTotal,
                          int32_t secondsLeft);

 private:
  void Work();

  int32_t diskIndex_;
  uint64_t startSector_;
  uint64_t sectorCount_;
  std::string imagePath_;
  ImageCopyObserver& observer_;
  ImageCopyOptions options_;
  ImageCopyJob job_;
  WorkerControl control_;
  std::thread worker_;
  Status status_ = kOk;
};

}  // namespace mendwell
