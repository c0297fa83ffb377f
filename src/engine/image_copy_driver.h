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
  uint64_t sectorsDone = 0;
  uint64_t sectorsTotal = 0;
  int32_t secondsLeft = -1;  // -1 until the first estimate, after five seconds
};

class ImageCopyObserver {
 public:
  virtual ~ImageCopyObserver() = default;
  // After every 64 KiB copied, while the driver's lock is held.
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
  WorkerControl control_;
  std::thread worker_;
  Status status_ = kOk;
};

}  // namespace mendwell
