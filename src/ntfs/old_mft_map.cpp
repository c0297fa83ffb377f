#include "ntfs/old_mft_map.h"

#include <algorithm>

namespace mendwell {

namespace {

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool UsableSpc(uint32_t sectorsPerCluster, uint32_t bytesPerSector) {
  return bytesPerSector != 0 && IsPowerOfTwo(sectorsPerCluster) &&
         static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector <= kMaxNtfsClusterBytes;
}

}  // namespace

void OldMft::Index() {
  extents_.clear();
  // Unsigned arithmetic throughout: hostile deltas wrap to sectors the
  // reader refuses, never to undefined behaviour.
  uint64_t covered = 0;
  uint64_t cluster = 0;
  for (const NtfsRun& run : runs) {
    if (covered >= validSectors) break;
    cluster += static_cast<uint64_t>(run.offset);
    // Sectors past the initialized size hold nothing of this MFT.
    const uint64_t sectors = std::min(run.length * sectorsPerCluster, validSectors - covered);
    // Holes hold no records; a run of length 0 covers nothing.
    if (!run.sparse && sectors != 0) extents_.push_back({covered, sectors, origin + cluster * sectorsPerCluster});
    covered += sectors;
  }
}

bool OldMft::Covers(uint64_t sector) const {
  for (const Extent& e : extents_)
    if (sector >= e.absolute && sector - e.absolute < e.sectors) return true;
  return false;
}

bool OldMft::RecordSector(uint64_t number, uint32_t sectorsPerRecord, uint64_t* sector) const {
  const uint64_t v = number * sectorsPerRecord;
  auto after = std::upper_bound(extents_.begin(), extents_.end(), v,
                                [](uint64_t value, const Extent& e) { return value < e.firstSector; });
  if (after == extents_.begin()) return false;
  const Extent& e = *(after - 1);
  if (v - e.firstSector >= e.sectors) return false;
  *sector = e.absolute + (v - e.firstSector);
  return true;
}

void OldMftMap::Clear() {
  mfts_.clear();
  keys_.clear();
}

bool OldMftMap::Register(uint64_t key, const NtfsRunlist& runs, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                         uint64_t partitionStart, uint64_t validBytes) {
  if (runs.empty() || mfts_.size() >= kMaxOldMfts || !UsableSpc(sectorsPerCluster, bytesPerSector)) return false;
  const uint64_t validSectors = validBytes == UINT64_MAX ? UINT64_MAX : validBytes / bytesPerSector;
  if (validSectors == 0) return false;
  const NtfsRun& first = runs.front();
  if (first.sparse || first.offset < 0) return false;
  const uint64_t firstCluster = static_cast<uint64_t>(first.offset);
  if (firstCluster > key / sectorsPerCluster) return false;  // cluster 0 would lie before sector 0
  const uint64_t before = firstCluster * sectorsPerCluster;
  OldMft mft;
  mft.recordZeroSector = key;
  mft.origin = before == 0 ? partitionStart : key - before;
  mft.sectorsPerCluster = sectorsPerCluster;
  mft.validSectors = validSectors;
  mft.runs = runs;
  mft.Index();
  keys_[key] = static_cast<uint32_t>(mfts_.size());
  mfts_.push_back(std::move(mft));
  return true;
}

RecordPlacement OldMftMap::Locate(uint64_t sector, uint32_t number, uint32_t sectorsPerRecord,
                                  uint32_t sectorsPerCluster) const {
  RecordPlacement p;
  p.sectorsPerCluster = sectorsPerCluster;
  for (const auto& [key, index] : keys_) {
    uint64_t expected = 0;
    if (mfts_[index].RecordSector(number, sectorsPerRecord, &expected) && expected == sector) {
      p.mft = index;
      return p;
    }
  }
  // Exactly the record's own sector for its number, whatever the cluster
  // size: rounding the MFT's start to a cluster would misplace every parent
  // whenever the assumed cluster size is not the volume's.
  const uint64_t v = static_cast<uint64_t>(number) * sectorsPerRecord;
  p.mftStart = sector >= v ? sector - v : kNoSector;
  return p;
}

bool OldMftMap::RecordSector(const RecordPlacement& placement, uint32_t number, uint32_t sectorsPerRecord,
                             uint64_t* sector) const {
  if (placement.mft != kNoMft)
    return placement.mft < mfts_.size() && mfts_[placement.mft].RecordSector(number, sectorsPerRecord, sector);
  if (placement.mftStart == kNoSector) return false;
  const uint64_t v = static_cast<uint64_t>(number) * sectorsPerRecord;
  if (v > kNoSector - 1 - placement.mftStart) return false;
  *sector = placement.mftStart + v;
  return true;
}

bool OldMftMap::ForeignRecordAt(uint64_t sector, const RecordPlacement& placement) const {
  if (placement.mft < mfts_.size() && mfts_[placement.mft].Covers(sector)) return false;
  for (const auto& [key, index] : keys_)
    if (index != placement.mft && mfts_[index].Covers(sector)) return true;
  return false;
}

uint64_t OldMftMap::Origin(const RecordPlacement& placement, uint64_t partitionStart) const {
  return placement.mft < mfts_.size() ? mfts_[placement.mft].origin : partitionStart;
}

bool OldMftMap::Restore(std::vector<OldMft> mfts, std::map<uint64_t, uint32_t> keys) {
  if (mfts.size() > kMaxOldMfts || keys.size() > mfts.size()) return false;
  for (const auto& [key, index] : keys)
    if (index >= mfts.size() || mfts[index].recordZeroSector != key) return false;
  for (OldMft& mft : mfts) mft.Index();
  mfts_ = std::move(mfts);
  keys_ = std::move(keys);
  return true;
}

uint32_t DefaultProfessionalSpc(uint64_t sectorCount) {
  // Size in MiB over (bytes per sector / 512) is sectorCount / 2048.
  constexpr uint64_t kPerMiB = 2048;
  if (sectorCount > 7 * kPerMiB && sectorCount <= 512 * kPerMiB) return 1;
  if (sectorCount > 512 * kPerMiB && sectorCount <= 1024 * kPerMiB) return 2;
  if (sectorCount > 1024 * kPerMiB && sectorCount <= 2048 * kPerMiB) return 4;
  return 8;
}

uint32_t SpcFromAttribute(ByteView attribute, uint32_t bytesPerSector) {
  if (bytesPerSector == 0 || attribute.u8(0x08) == 0 || attribute.le64(0x10) != 0) return 0;
  NtfsRunlist runs;
  DecodeRunlist(attribute, runs);
  const uint64_t clusters = RunlistClusters(runs);
  const uint64_t sectors = attribute.le64(0x28) / bytesPerSector;
  if (clusters == 0 || sectors % clusters != 0) return 0;
  const uint64_t spc = sectors / clusters;
  return spc <= UINT32_MAX && UsableSpc(static_cast<uint32_t>(spc), bytesPerSector) ? static_cast<uint32_t>(spc) : 0;
}

}  // namespace mendwell
