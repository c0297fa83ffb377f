#include "engine/image_copy_driver.h"

namespace mendwell {

ImageCopyDriver::ImageCopyDriver(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, std::string imagePath,
                                 ImageCopyObserver& observer)
    : diskIndex_(diskIndex),
      startSector_(startSector),
      sectorCount_(sectorCount),
      imagePath_(std::move(imagePath)),
      observer_(observer) {
  options_.mapPath = imagePath_ + kMapSuffix;
}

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
  job_.progress = &ImageCopyDriver::Progress;
  job_.mapPath = options_.mapPath;
  job_.retries = options_.retries;
  job_.resume = options_.resume;
  job_.commandLine = options_.commandLine;
  status_ = CopyToImage(job_, diskIndex_, startSector_, sectorCount_, imagePath_, this);
  control_.MarkFinished();
}

int32_t ImageCopyDriver::Progress(void* user, int32_t percent, uint64_t sectorsDone, uint64_t sectorsTotal,
                                  int32_t secondsLeft) {
  if (!user) return 0;
  auto* self = static_cast<ImageCopyDriver*>(user);
  std::lock_guard<std::mutex> hold(self->control_.lock());
  if (self->control_.cancelRequested()) return RESULT_CANCELLED;
  self->observer_.OnProgress(ImageCopyProgress{percent, sectorsDone, sectorsTotal, secondsLeft, self->job_.summary});
  return 0;
}

}  // namespace mendwell
