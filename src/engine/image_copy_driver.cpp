#include "engine/image_copy_driver.h"

namespace mendwell {

ImageCopyDriver::ImageCopyDriver(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, std::string imagePath,
                                 ImageCopyObserver& observer)
    : diskIndex_(diskIndex),
      startSector_(startSector),
      sectorCount_(sectorCount),
      imagePath_(std::move(imagePath)),
      observer_(observer) {}

ImageCopyDriver::~ImageCopyDriver() { Wait(); }

void ImageCopyDriver::Start() { worker_ = std::thread([this] { Work(); }); }

void ImageCopyDriver::Wait() {
  if (worker_.joinable()) worker_.join();
}

int ImageCopyDriver::Run() {
  Start();
  Wait();
  return result();
}

void ImageCopyDriver::Work() {
  ImageCopyJob job;
  job.progress = &ImageCopyDriver::Progress;
  status_ = CopyToImage(job, diskIndex_, startSector_, sectorCount_, imagePath_, this);
  control_.MarkFinished();
}

int32_t ImageCopyDriver::Progress(void* user, int32_t percent, uint64_t sectorsDone, uint64_t sectorsTotal,
                                  int32_t secondsLeft) {
  if (!user) return 0;
  auto* self = static_cast<ImageCopyDriver*>(user);
  std::lock_guard<std::mutex> hold(self->control_.lock());
  if (self->control_.cancelRequested()) return RESULT_CANCELLED;
  self->observer_.OnProgress(ImageCopyProgress{percent, sectorsDone, sectorsTotal, secondsLeft});
  return 0;
}

}  // namespace mendwell
