#include "device/image_copy.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/disks.h"
#include "platform/partition_table.h"
#include "platform/time.h"

namespace mendwell {

namespace {

// Estimates of the time left start after this long, and are renewed at most
// this often.
constexpr uint64_t kEstimateIntervalMs = 4999;
// Buffers for O_DIRECT reads are aligned to this (the largest logical
// sector size in use).
constexpr size_t kDirectAlignment = 4096;
// The first skip after a failed block, and the most a skip may grow to.
constexpr uint64_t kInitialSkipBytes = 0x10000;
constexpr uint64_t kMaxSkipBytes = 1ull << 30;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

AlignedBuffer AllocateAligned(size_t bytes) {
  bytes = (bytes + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
  return AlignedBuffer(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlignment, bytes)));
}

const char* PhaseText(char phase, bool backwards) {
  switch (phase) {
    case kNonTried:
      return backwards ? "Copying non-tried blocks (backwards)" : "Copying non-tried blocks (forwards)";
    case kNonTrimmed:
      return "Trimming failed blocks";
    case kNonScraped:
      return "Scraping failed blocks";
    case kBadSector:
      return backwards ? "Retrying bad sectors (backwards)" : "Retrying bad sectors (forwards)";
    default:
      return "Finished";
  }
}

std::string TimeText(const CalendarTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

// Reads the map a resumed copy continues from; 13 when it does not fit a
// copy of totalBytes in sectors of bps bytes.
Status LoadResumeMap(const std::string& path, uint64_t totalBytes, uint32_t bps, RescueMap* map) {
  if (path.empty()) return kErrInvalidParameter;
  Status st = ReadMapFile(path, map);
  if (st != kOk) return st;
  if (map->size() > totalBytes) return kErrInvalidData;
  for (const MapBlock& b : map->Blocks())
    if (b.pos % bps != 0 || (b.size % bps != 0 && b.pos + b.size != totalBytes)) return kErrInvalidData;
  map->Extend(totalBytes);
  return kOk;
}

// The map and the image file of a job whose geometry is set.
Status PrepareImage(ImageCopyJob& job, const std::string& imagePath) {
  const uint64_t total = job.sectorCount * job.bytesPerSector;
  if (job.resume) {
    Status st = LoadResumeMap(job.mapPath, total, job.bytesPerSector, &job.map);
    if (st != kOk) return st;
    return job.image.OpenAlways(imagePath);
  }
  job.map.Reset(total);
  return job.image.CreateTruncate(imagePath);
}

// One run of the copy over an opened source and image.
class Rescuer {
 public:
  Rescuer(ImageCopyJob& job, SectorDevice& source) : job_(job), source_(source), bps_(job.bytesPerSector) {}

  Status Run() {
    chunk_ = std::max<uint64_t>(kIoChunkBytes / bps_, 1) * bps_;
    buffer_ = AllocateAligned(static_cast<size_t>(chunk_));
    zeros_ = AllocateAligned(static_cast<size_t>(chunk_));
    if (!buffer_ || !zeros_) return kErrNotEnoughMemory;
    std::memset(zeros_.get(), 0, static_cast<size_t>(chunk_));
    total_ = job_.map.size();
    maxSkip_ = std::clamp<uint64_t>(total_ / 100 / bps_ * bps_, kInitialSkipBytes, kMaxSkipBytes);
    t0_ = TickMs();
    lastEstimate_ = t0_;
    startTime_ = LocalNow();
    doneAtStart_ = total_ - job_.map.Bytes(kNonTried) - job_.map.Bytes(kNonTrimmed) - job_.map.Bytes(kNonScraped);

    RescueMap& map = job_.map;
    // A resumed copy goes on with the copying pass its map stopped in.
    int32_t firstPass = map.currentStatus == kNonTried ? std::clamp(map.currentPass, 1, 3) : 1;
    for (int32_t pass = firstPass; pass <= 3 && map.Bytes(kNonTried) > 0; ++pass)
      if (Status st = CopyPass(pass); st != kOk) return Stop(st);
    if (map.Bytes(kNonTrimmed) > 0)
      if (Status st = Trim(); st != kOk) return Stop(st);
    if (map.Bytes(kNonScraped) > 0)
      if (Status st = Scrape(); st != kOk) return Stop(st);
    for (int32_t pass = 1; pass <= job_.retries && map.Bytes(kBadSector) > 0; ++pass)
      if (Status st = Retry(pass); st != kOk) return Stop(st);
    return Finish();
  }

 private:
  // A new phase or pass: the map is written so that a later copy resumes
  // there.
  Status BeginPass(char phase, int32_t pass, bool backwards) {
    backwards_ = backwards;
    job_.map.currentStatus = phase;
    job_.map.currentPass = pass;
    UpdateSummary();
    return SaveMap();
  }

  Status SaveMap() {
    lastSave_ = TickMs();
    if (job_.mapPath.empty()) return kOk;
    // The map must never claim bytes the image does not hold yet.
    if (Status st = job_.image.Sync(); st != kOk) return st;
    std::vector<std::string> comments = {"Mapfile. Created by Mendwell"};
    if (!job_.commandLine.empty()) comments.push_back("Command line: " + job_.commandLine);
    comments.push_back("Start time:   " + TimeText(startTime_));
    comments.push_back("Current time: " + TimeText(LocalNow()));
    comments.push_back(PhaseText(job_.map.currentStatus, backwards_));
    return WriteMapFile(job_.mapPath, job_.map, comments);
  }

  // Ends a copy that did not go through: the map keeps what was done.
  Status Stop(Status st) {
    if (Status saved = SaveMap(); saved != kOk && st == kOk) st = saved;
    return st;
  }

  void UpdateSummary() {
    const RescueMap& map = job_.map;
    RescueSummary& s = job_.summary;
    s.phase = map.currentStatus;
    s.pass = map.currentPass;
    s.totalBytes = total_;
    s.rescuedBytes = map.Bytes(kFinished);
    s.nonTriedBytes = map.Bytes(kNonTried);
    s.nonTrimmedBytes = map.Bytes(kNonTrimmed);
    s.nonScrapedBytes = map.Bytes(kNonScraped);
    s.badBytes = map.Bytes(kBadSector);
    s.badAreas = map.Areas(kBadSector);
    s.readErrors = readErrors_;
  }

  // Reads [pos, pos + length) of the stretch and writes the sectors that
  // arrived to the image at the same offset. *good: the bytes that arrived
  // before a fault (all of them when the read went through). A failed read
  // is no error here; a failed write is.
  Status Read(uint64_t pos, uint64_t length, uint64_t* good) {
    uint32_t got = 0;
    const uint32_t count = static_cast<uint32_t>(length / bps_);
    Status st = ReadSectors(source_, buffer_.get(), job_.startSector + pos / bps_, count, bps_, &got);
    *good = st == kOk ? length : std::min<uint64_t>(static_cast<uint64_t>(got) * bps_, length);
    if (st != kOk) ++readErrors_;
    job_.map.currentPos = pos;
    if (*good == 0) return kOk;
    return job_.image.WriteAll(pos, buffer_.get(), static_cast<size_t>(*good));
  }

  // After every read: the map when it is due, then the progress report.
  Status Step() {
    const uint64_t now = TickMs();
    if (!job_.mapPath.empty() && now - lastSave_ >= job_.mapIntervalMs)
      if (Status st = SaveMap(); st != kOk) return st;
    UpdateSummary();
    const RescueSummary& s = job_.summary;
    const uint64_t done = total_ - s.nonTriedBytes - s.nonTrimmedBytes - s.nonScrapedBytes;
    if (now - lastEstimate_ > kEstimateIntervalMs) {
      const uint64_t elapsed = (now - t0_) / 1000;
      const uint64_t moved = done - std::min(done, doneAtStart_);
      uint64_t rate = elapsed ? moved / elapsed : moved;
      if (rate == 0) rate = 1;
      secondsLeft_ = static_cast<int32_t>(std::min<uint64_t>((total_ - done) / rate, INT32_MAX));
      lastEstimate_ = now;
    }
    if (!job_.progress) return kOk;
    const int32_t percent =
        total_ ? static_cast<int32_t>(static_cast<unsigned __int128>(done) * 100 / total_) : 100;
    return job_.progress(job_.userData, percent, done / bps_, total_ / bps_, secondsLeft_);
  }

  // Reads one block of a copying pass: what arrived is rescued, the rest
  // of a failed block is left for trimming. True in *failed when the block
  // did not arrive whole.
  Status CopyBlock(uint64_t pos, uint64_t length, bool* failed) {
    uint64_t good = 0;
    if (Status st = Read(pos, length, &good); st != kOk) return st;
    job_.map.Set(pos, good, kFinished);
    *failed = good < length;
    if (*failed) job_.map.Set(pos + good, length - good, kNonTrimmed);
    return Step();
  }

  Status CopyPass(int32_t pass) {
    const bool backwards = pass == 2;
    const bool skipping = pass < 3;
    if (Status st = BeginPass(kNonTried, pass, backwards); st != kOk) return st;
    RescueMap& map = job_.map;
    uint64_t skip = kInitialSkipBytes;
    uint64_t pos = 0, length = 0;
    if (!backwards) {
      uint64_t from = 0;
      while (map.Next(from, kNonTried, &pos, &length)) {
        const uint64_t end = pos + length;
        uint64_t at = pos;
        while (at < end) {
          const uint64_t n = std::min(chunk_, end - at);
          bool failed = false;
          if (Status st = CopyBlock(at, n, &failed); st != kOk) return st;
          at += n;
          if (!failed) {
            skip = kInitialSkipBytes;
          } else if (skipping) {
            at += std::min(skip, end - at);
            skip = std::min(skip * 2, maxSkip_);
          }
        }
        from = end;
      }
      return kOk;
    }
    uint64_t before = total_;
    while (map.Previous(before, kNonTried, &pos, &length)) {
      uint64_t at = pos + length;
      while (at > pos) {
        const uint64_t n = std::min(chunk_, at - pos);
        bool failed = false;
        if (Status st = CopyBlock(at - n, n, &failed); st != kOk) return st;
        at -= n;
        if (!failed) {
          skip = kInitialSkipBytes;
        } else if (skipping) {
          at -= std::min(skip, at - pos);
          skip = std::min(skip * 2, maxSkip_);
        }
      }
      before = pos;
    }
    return kOk;
  }

  // Reads one sector (the last may be short) and gives it its status:
  // rescued, or bad. *bad says which.
  Status SectorRead(uint64_t pos, bool* bad) {
    const uint64_t n = std::min<uint64_t>(bps_, total_ - pos);
    uint64_t good = 0;
    if (Status st = Read(pos, n, &good); st != kOk) return st;
    *bad = good < n;
    job_.map.Set(pos, n, *bad ? kBadSector : kFinished);
    return Step();
  }

  Status Trim() {
    if (Status st = BeginPass(kNonTrimmed, 1, false); st != kOk) return st;
    uint64_t from = 0, pos = 0, length = 0;
    while (job_.map.Next(from, kNonTrimmed, &pos, &length)) {
      const uint64_t end = pos + length;
      uint64_t low = pos, high = end;
      bool bad = false;
      // Forwards from the leading edge up to the first bad sector...
      while (low < high && !bad) {
        if (Status st = SectorRead(low, &bad); st != kOk) return st;
        low += std::min<uint64_t>(bps_, high - low);
      }
      // ...then backwards from the trailing edge up to the last one.
      bad = false;
      while (high > low && !bad) {
        const uint64_t at = high - std::min<uint64_t>(high - low, (high - 1) % bps_ + 1);
        if (Status st = SectorRead(at, &bad); st != kOk) return st;
        high = at;
      }
      if (high > low) job_.map.Set(low, high - low, kNonScraped);
      from = end;
    }
    return kOk;
  }

  // Reads every sector of the stretches in `state` one by one, first to last.
  Status ReadForwards(char state) {
    uint64_t from = 0, pos = 0, length = 0;
    while (job_.map.Next(from, state, &pos, &length)) {
      const uint64_t end = pos + length;
      for (uint64_t at = pos; at < end; at += bps_) {
        bool bad = false;
        if (Status st = SectorRead(at, &bad); st != kOk) return st;
      }
      from = end;
    }
    return kOk;
  }

  Status Scrape() {
    if (Status st = BeginPass(kNonScraped, 1, false); st != kOk) return st;
    return ReadForwards(kNonScraped);
  }

  Status Retry(int32_t pass) {
    const bool backwards = pass % 2 == 0;
    if (Status st = BeginPass(kBadSector, pass, backwards); st != kOk) return st;
    if (!backwards) return ReadForwards(kBadSector);
    uint64_t pos = 0, length = 0;
    uint64_t before = total_;
    while (job_.map.Previous(before, kBadSector, &pos, &length)) {
      for (uint64_t at = pos + length; at > pos;) {
        at -= std::min<uint64_t>(at - pos, (at - 1) % bps_ + 1);
        bool bad = false;
        if (Status st = SectorRead(at, &bad); st != kOk) return st;
      }
      before = pos;
    }
    return kOk;
  }

  // Every phase is done: what was not rescued becomes zeros, the image gets
  // the stretch's length, and the map says the copy is finished.
  Status Finish() {
    for (const MapBlock& b : job_.map.Blocks()) {
      if (b.status == kFinished) continue;
      for (uint64_t at = b.pos; at < b.pos + b.size;) {
        const uint64_t n = std::min(chunk_, b.pos + b.size - at);
        if (Status st = job_.image.WriteAll(at, zeros_.get(), static_cast<size_t>(n)); st != kOk) return Stop(st);
        at += n;
      }
    }
    if (Status st = job_.image.Truncate(total_); st != kOk) return Stop(st);
    job_.map.currentStatus = kFinished;
    UpdateSummary();
    return SaveMap();
  }

  ImageCopyJob& job_;
  SectorDevice& source_;
  const uint32_t bps_;
  uint64_t chunk_ = 0;
  uint64_t total_ = 0;
  uint64_t maxSkip_ = kInitialSkipBytes;
  AlignedBuffer buffer_;
  AlignedBuffer zeros_;
  bool backwards_ = false;
  uint64_t readErrors_ = 0;
  uint64_t t0_ = 0;
  uint64_t lastEstimate_ = 0;
  uint64_t lastSave_ = 0;
  uint64_t doneAtStart_ = 0;
  int32_t secondsLeft_ = -1;
  CalendarTime startTime_{};
};

// Reopens the source without O_DIRECT when the system refuses its
// alignment (some file systems take O_DIRECT opens but not 512-byte reads).
void CheckDirectReads(ImageCopyJob& job, const std::string& node) {
  AlignedBuffer probe = AllocateAligned(job.bytesPerSector);
  if (!probe) return;
  size_t got = 0;
  if (job.disk.ReadAtSome(job.startSector * job.bytesPerSector, probe.get(), job.bytesPerSector, &got) ==
      kErrInvalidParameter)
    job.disk.OpenReadOnly(node);
}

}  // namespace

Status OpenImageCopy(ImageCopyJob& job, int diskIndex, uint64_t startSector, uint64_t sectorCount,
                     const std::string& imagePath) {
  job.disk.Close();
  job.image.Close();
  job.startSector = startSector;
  job.sectorCount = sectorCount;
  job.bytesPerSector = 512;
  std::string node;
  Status st = DiskNodePath(diskIndex, &node);
  if (st != kOk) return st;
  // Creating the image truncates it: never let that happen to the source.
  // The map is replaced at every write: never the image or the source.
  if (OverlapsDevice(imagePath, node)) return kErrInvalidParameter;
  if (!job.mapPath.empty() &&
      (job.mapPath == imagePath || SameFileOrDevice(job.mapPath, imagePath) || OverlapsDevice(job.mapPath, node)))
    return kErrInvalidParameter;
  bool direct = false;
  st = job.disk.OpenReadOnlyDirect(node, &direct);
  if (st != kOk) return st;
  if (job.disk.IsDirectory()) {
    job.disk.Close();
    return kErrDirectory;
  }
  DiskGeometry geometry;
  st = QueryGeometry(job.disk, &geometry);
  if (st != kOk) return st;
  if (geometry.bytesPerSector != 0) job.bytesPerSector = geometry.bytesPerSector;
  uint64_t length = 0;
  const uint64_t diskSectors = QueryLengthBytes(job.disk, &length) == kOk ? length / job.bytesPerSector : 0;
  if (job.sectorCount == 0) {
    job.sectorCount = diskSectors;
    if (job.sectorCount == 0)
      job.sectorCount =
          geometry.cylinders * static_cast<uint64_t>(geometry.tracksPerCylinder) * geometry.sectorsPerTrack;
  }
  // A stretch that runs past the disk's end is copied up to the end.
  if (diskSectors != 0 && (job.startSector > diskSectors || job.sectorCount > diskSectors - job.startSector))
    job.sectorCount = job.startSector < diskSectors ? diskSectors - job.startSector : 0;
  uint64_t offset = job.startSector * job.bytesPerSector;
  if (job.startSector != 0 && offset / job.bytesPerSector != job.startSector) return kErrInvalidParameter;
  if (job.sectorCount > UINT64_MAX / job.bytesPerSector) return kErrInvalidParameter;
  if (direct) CheckDirectReads(job, node);
  st = job.disk.Seek(offset);
  if (st != kOk) return st;
  return PrepareImage(job, imagePath);
}

Status CopyToImage(ImageCopyJob& job, int diskIndex, uint64_t startSector, uint64_t sectorCount,
                   const std::string& imagePath, void* userData) {
  job.userData = userData;
  Status result = OpenImageCopy(job, diskIndex, startSector, sectorCount, imagePath);
  if (result == kOk) {
    SectorDevice source;
    uint64_t length = 0;
    QueryLengthBytes(job.disk, &length);
    source.sectorCount = length ? length / job.bytesPerSector : job.startSector + job.sectorCount;
    source.handle = std::move(job.disk);
    result = Rescuer(job, source).Run();
    const bool shortened = sectorCount != 0 && job.sectorCount < sectorCount;
    if (result == kOk && shortened) result = kErrReadFault;
    CloseDevice(source);
  }
  job.disk.Close();
  job.image.Close();
  return result;
}

Status CopyDeviceToImage(ImageCopyJob& job, SectorDevice& source, uint32_t bytesPerSector, uint64_t startSector,
                         uint64_t sectorCount, const std::string& imagePath, void* userData) {
  job.userData = userData;
  job.image.Close();
  if (bytesPerSector == 0 || (!job.mapPath.empty() && job.mapPath == imagePath)) return kErrInvalidParameter;
  // The device counts 512-byte sectors; the copy counts its own.
  const uint64_t deviceSectors = source.sectorCount * 512 / bytesPerSector;
  job.bytesPerSector = bytesPerSector;
  job.startSector = startSector;
  job.sectorCount = startSector < deviceSectors ? std::min(sectorCount, deviceSectors - startSector) : 0;
  Status result = PrepareImage(job, imagePath);
  if (result == kOk) result = Rescuer(job, source).Run();
  job.image.Close();
  return result;
}

int ImageCopyResult(Status status) {
  if (status == kOk) return kImageComplete;
  if (status == RESULT_CANCELLED) return kImageCancelled;
  return kImageFailed;
}

}  // namespace mendwell
