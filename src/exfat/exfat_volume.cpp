#include "exfat/exfat_volume.h"

#include <algorithm>
#include <unordered_set>

namespace mendwell {

namespace {

// Both boot regions at the largest sector size.
constexpr size_t kBootRegionsBytes = 2 * kExfatBootRegionSectors * 4096;
// FAT bytes held at once.
constexpr size_t kFatWindowBytes = 4u << 20;
// Bytes read at once when following runs.
constexpr uint64_t kReadChunkBytes = 1u << 20;

void AppendCluster(std::vector<ExfatClusterRun>* runs, uint32_t cluster) {
  if (!runs->empty() && runs->back().first + runs->back().count == cluster)
    ++runs->back().count;
  else
    runs->push_back({cluster, 1});
}

}  // namespace

Status ExfatVolume::Open(SectorDevice* device, ByteView first, uint64_t startSector, uint64_t sectorCount) {
  device_ = device;
  start_ = startSector;
  unit_ = DeviceSectorSize(*device);
  if (unit_ < 512) return kErrInvalidParameter;

  // Both boot regions, as far as the volume and the medium hold them.
  std::vector<uint8_t> regions(kBootRegionsBytes / unit_ * unit_);
  uint32_t units = static_cast<uint32_t>(std::min<uint64_t>(regions.size() / unit_, sectorCount));
  uint32_t got = 0;
  ReadSectors(*device, regions.data(), startSector, units, unit_, &got);
  regions.resize(static_cast<size_t>(got) * unit_);
  ByteView all(regions.data(), regions.size());
  if (all.size() < 512) all = first;

  ExfatBootSector main, backup;
  const bool mainOk = DecodeExfatBootSector(all.Sub(0, 512), &main);
  bool backupOk = false;
  for (uint8_t shift = 9; shift <= 12 && !backupOk; ++shift) {
    const size_t at = static_cast<size_t>(kExfatBackupBootSector) << shift;
    backupOk = DecodeExfatBootSector(all.Sub(at, 512), &backup) && backup.bytesPerSectorShift == shift;
  }
  auto checksumHolds = [&](const ExfatBootSector& b, size_t at) {
    return ExfatBootRegionChecksumMatches(all.Sub(at), b.BytesPerSector());
  };
  if (mainOk && checksumHolds(main, 0)) {
    boot_ = main;
  } else if (backupOk && checksumHolds(backup, static_cast<size_t>(kExfatBackupBootSector) * backup.BytesPerSector())) {
    boot_ = backup;
    usedBackup_ = true;
  } else if (mainOk) {
    boot_ = main;
  } else if (backupOk) {
    boot_ = backup;
    usedBackup_ = true;
  } else {
    return kErrInvalidParameter;
  }

  const uint32_t bps = boot_.BytesPerSector();
  if (bps < unit_ || bps % unit_ != 0) return kErrInvalidParameter;
  ratio_ = bps / unit_;
  const uint64_t claimed = boot_.volumeLength <= UINT64_MAX / ratio_ ? boot_.volumeLength * ratio_ : UINT64_MAX;
  sectors_ = std::min(sectorCount, claimed);
  heap_ = static_cast<uint64_t>(boot_.clusterHeapOffset) * ratio_;
  clusterUnits_ = boot_.SectorsPerCluster() * ratio_;
  const uint64_t inArea = heap_ < sectors_ ? (sectors_ - heap_) / clusterUnits_ : 0;
  lastCluster_ = static_cast<uint32_t>(std::min<uint64_t>(boot_.clusterCount, inArea) + 1);
  fatSector_ = (boot_.fatOffset + static_cast<uint64_t>(boot_.ActiveFat()) * boot_.fatLength) * ratio_;
  fatEntries_ = std::min<uint64_t>(static_cast<uint64_t>(boot_.clusterCount) + 2,
                                   static_cast<uint64_t>(boot_.fatLength) * bps / 4);
  window_.clear();
  windowFirst_ = 0;
  bitmapTried_ = false;
  bitmap_.clear();
  return kOk;
}

Status ExfatVolume::ReadVolume(uint64_t sector, uint32_t count, uint8_t* out) {
  if (!device_ || sector > sectors_ || count > sectors_ - sector) return kErrInvalidParameter;
  uint32_t got = 0;
  Status st = ReadSectors(*device_, out, start_ + sector, count, unit_, &got);
  if (st == kOk && got != count) st = kErrReadFault;
  return st;
}

Status ExfatVolume::ReadClusters(uint32_t first, uint32_t count, uint8_t* out) {
  if (count == 0) return kOk;
  if (!IsCluster(first) || count > lastCluster_ - first + 1) return kErrInvalidParameter;
  const uint64_t units = static_cast<uint64_t>(count) * clusterUnits_;
  if (units > UINT32_MAX) return kErrInvalidParameter;
  return ReadVolume(heap_ + static_cast<uint64_t>(first - 2) * clusterUnits_, static_cast<uint32_t>(units), out);
}

Status ExfatVolume::ReadFatEntry(uint32_t cluster, uint32_t* value) {
  if (cluster >= fatEntries_) return kErrInvalidParameter;
  const uint64_t perUnit = unit_ / 4;
  if (cluster < windowFirst_ || cluster - windowFirst_ >= window_.size() / 4) {
    const uint64_t firstUnit = cluster / perUnit;
    const uint64_t fatUnits = (fatEntries_ + perUnit - 1) / perUnit;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kFatWindowBytes / unit_, fatUnits - firstUnit));
    window_.resize(static_cast<size_t>(count) * unit_);
    if (Status st = ReadVolume(fatSector_ + firstUnit, count, window_.data()); st != kOk) {
      window_.clear();
      return st;
    }
    windowFirst_ = firstUnit * perUnit;
  }
  *value = ByteView(window_.data(), window_.size()).le32(static_cast<size_t>(cluster - windowFirst_) * 4);
  return kOk;
}

Status ExfatVolume::FindSystemFiles(SystemFile* bitmap, SystemFile* upcase) {
  std::vector<uint8_t> root;
  if (Status st = ReadRootDirectory(&root); st != kOk) return st;
  ByteView view(root.data(), root.size());
  bool bitmapFound = false;
  for (size_t off = 0; off + kExfatEntrySize <= view.size(); off += kExfatEntrySize) {
    const uint8_t type = view.u8(off);
    if (type == 0) break;
    SystemFile f{view.le32(off + 20), view.le64(off + 24), 0};
    // With two FATs each has its bitmap; bit 0 of the flags says whose.
    if (type == kExfatBitmapEntry && bitmap && !bitmapFound && (view.u8(off + 1) & 1) == boot_.ActiveFat()) {
      *bitmap = f;
      bitmapFound = true;
    } else if (type == kExfatUpcaseEntry && upcase && upcase->firstCluster == 0) {
      f.checksum = view.le32(off + 4);
      *upcase = f;
    }
  }
  return kOk;
}

Status ExfatVolume::LoadBitmap() {
  if (bitmapTried_) return bitmapStatus_;
  bitmapTried_ = true;
  SystemFile file;
  bitmapStatus_ = FindSystemFiles(&file, nullptr);
  if (bitmapStatus_ != kOk) return bitmapStatus_;
  if (file.firstCluster == 0) return bitmapStatus_ = kErrFileNotFound;
  // One bit per cluster the volume's area holds.
  const uint64_t need = (static_cast<uint64_t>(lastCluster_) - 1 + 7) / 8;
  if (file.length < need) return bitmapStatus_ = kErrInvalidParameter;
  ExfatStreamEntry stream;
  stream.inUse = true;
  stream.firstCluster = file.firstCluster;
  stream.dataLength = need;
  stream.validDataLength = need;
  std::vector<uint8_t> bytes;
  bitmapStatus_ = ReadRuns(FileClusters(stream, need), need, &bytes);
  if (bitmapStatus_ == kOk && bytes.size() < need) bitmapStatus_ = kErrReadFault;
  if (bitmapStatus_ == kOk) bitmap_ = std::move(bytes);
  return bitmapStatus_;
}

bool ExfatVolume::ChainIsIntact(const ExfatStreamEntry& stream, uint64_t clusters, std::vector<ExfatClusterRun>* runs) {
  runs->clear();
  if (clusters > static_cast<uint64_t>(lastCluster_) - 1) return false;
  uint32_t c = stream.firstCluster;
  for (uint64_t n = 1;; ++n) {
    // A deleted entry's clusters are free unless another file took them.
    if (!stream.inUse && IsAllocated(c)) return false;
    AppendCluster(runs, c);
    uint32_t next = 0;
    if (ReadFatEntry(c, &next) != kOk) return false;
    // A chain that loops never reaches its end, so it fails here.
    if (n == clusters) return next == kExfatEndOfChain;
    if (!IsCluster(next)) return false;
    c = next;
  }
}

std::vector<ExfatClusterRun> ExfatVolume::FileClusters(const ExfatStreamEntry& stream, uint64_t bytes,
                                                       ExfatClusterSource* source) {
  std::vector<ExfatClusterRun> runs;
  ExfatClusterSource how = ExfatClusterSource::kContiguous;
  const uint64_t clusters = bytes / clusterBytes() + (bytes % clusterBytes() != 0);
  const uint32_t first = stream.firstCluster;
  if (clusters > 0 && IsCluster(first)) {
    const uint64_t available = static_cast<uint64_t>(lastCluster_) - first + 1;
    bool done = false;
    if (!stream.NoFatChain()) {
      LoadBitmap();
      if (ChainIsIntact(stream, clusters, &runs)) {
        how = ExfatClusterSource::kFatChain;
        done = true;
      } else if (!stream.inUse && HasBitmap()) {
        how = ExfatClusterSource::kThroughFreeSpace;
        runs.clear();
        AppendCluster(&runs, first);
        uint64_t taken = 1;
        for (uint64_t c = static_cast<uint64_t>(first) + 1; taken < clusters && c <= lastCluster_; ++c) {
          if (IsAllocated(static_cast<uint32_t>(c))) continue;
          AppendCluster(&runs, static_cast<uint32_t>(c));
          ++taken;
        }
        done = true;
      }
    }
    if (!done) {
      runs.assign(1, {first, static_cast<uint32_t>(std::min(clusters, available))});
    }
  }
  if (source) *source = how;
  return runs;
}

Status ExfatVolume::ReadRuns(const std::vector<ExfatClusterRun>& runs, uint64_t bytes, std::vector<uint8_t>* out) {
  out->clear();
  const uint64_t cb = clusterBytes();
  uint64_t held = 0;
  for (const ExfatClusterRun& run : runs) held += run.count * cb;
  const uint64_t want = std::min(bytes, held);
  out->resize(static_cast<size_t>((want + cb - 1) / cb * cb));
  const uint32_t perRead = static_cast<uint32_t>(std::max<uint64_t>(1, kReadChunkBytes / cb));
  uint64_t at = 0;
  for (const ExfatClusterRun& run : runs) {
    for (uint32_t done = 0; done < run.count && at < want;) {
      const uint64_t needed = (want - at + cb - 1) / cb;
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>({perRead, run.count - done, needed}));
      if (Status st = ReadClusters(run.first + done, count, out->data() + at); st != kOk) {
        // What was read stands; nothing read is a failure.
        out->resize(static_cast<size_t>(at));
        return at == 0 ? st : kOk;
      }
      at += count * cb;
      done += count;
    }
  }
  out->resize(static_cast<size_t>(want));
  return kOk;
}

uint64_t ExfatVolume::SectorOfOffset(const std::vector<ExfatClusterRun>& runs, uint64_t offset) const {
  for (const ExfatClusterRun& run : runs) {
    const uint64_t length = static_cast<uint64_t>(run.count) * clusterBytes();
    if (offset < length) return ClusterSector(run.first) + offset / unit_;
    offset -= length;
  }
  return 0;
}

Status ExfatVolume::ReadRootDirectory(std::vector<uint8_t>* out, std::vector<ExfatClusterRun>* runsOut) {
  // The root has no stream entry: its FAT chain is all there is.
  std::vector<ExfatClusterRun> runs;
  std::unordered_set<uint32_t> seen;
  const uint64_t most = kExfatMaxDirectoryBytes / clusterBytes();
  uint32_t c = boot_.rootCluster;
  while (IsCluster(c) && seen.size() < most && seen.insert(c).second) {
    AppendCluster(&runs, c);
    uint32_t next = 0;
    if (ReadFatEntry(c, &next) != kOk) break;
    c = next;
  }
  if (runs.empty()) return kErrInvalidParameter;
  Status st = ReadRuns(runs, seen.size() * static_cast<uint64_t>(clusterBytes()), out);
  if (runsOut) *runsOut = std::move(runs);
  return st;
}

Status ExfatVolume::ReadDirectory(const ExfatStreamEntry& stream, std::vector<uint8_t>* out,
                                  std::vector<ExfatClusterRun>* runsOut, uint64_t maxBytes) {
  // The clusters of the whole folder (a FAT chain is intact only when it
  // ends where the length says), of which the first maxBytes are read.
  const uint64_t bytes = std::min(stream.dataLength, kExfatMaxDirectoryBytes);
  std::vector<ExfatClusterRun> runs = FileClusters(stream, bytes);
  if (runs.empty() || maxBytes == 0) return kErrInvalidParameter;
  Status st = ReadRuns(runs, std::min(bytes, maxBytes), out);
  if (runsOut) *runsOut = std::move(runs);
  return st;
}

}  // namespace mendwell
