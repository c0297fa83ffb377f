#include "fat/fat_recovery_reads.h"

#include <algorithm>
#include <vector>

#include "carving/signature_catalogue.h"
#include "engine/visited_numbers.h"
#include "fat/fat_directory.h"
#include "platform/byte_view.h"

namespace mendwell {

namespace {

Status ReadOneSector(const FatMedium& medium, uint64_t sector, std::vector<uint8_t>& buffer) {
  if (medium.device == nullptr) return kErrInvalidHandle;
  buffer.assign(medium.bytesPerSector, 0);
  uint32_t got = 0;
  Status st = ReadSectors(*medium.device, buffer.data(), sector, 1, medium.bytesPerSector, &got);
  if (st == kOk && got == 0) st = kErrReadFault;
  return st;
}

// Tries the high-word candidates in order; fits(sector bytes, sector) decides.
// *answerFits, when given, receives whether the sector of the answer fits,
// if it was read: true for a candidate found, the verdict on high word 0
// otherwise.
template <typename Fits>
uint16_t SearchHighWord(const FatMedium& medium, const FatLayout& layout, uint16_t lowWord, Fits fits,
                        std::optional<bool>* answerFits = nullptr) {
  std::vector<uint8_t> buffer;
  for (uint32_t h = 0; h < kHighWordCandidates; ++h) {
    uint64_t sector = ClusterToSector(layout, (h << 16) | lowWord);
    if (sector > medium.endSector) break;
    if (ReadOneSector(medium, sector, buffer) != kOk) break;
    const bool fit = fits(ByteView(buffer.data(), buffer.size()), sector);
    if (answerFits && (h == 0 || fit)) *answerFits = fit;
    if (fit) return static_cast<uint16_t>(h);
  }
  return 0;
}

}  // namespace

std::string_view NameExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

uint16_t FindFolderHighWord(const FatMedium& medium, const FatLayout& layout, uint16_t lowWord) {
  return SearchHighWord(medium, layout, lowWord,
                        [](ByteView s, uint64_t) { return s.Equals(0, ". ") && s.Equals(32, ".."); });
}

uint16_t FindFileHighWord(const FatMedium& medium, const FatLayout& layout, uint16_t lowWord, std::string_view name,
                          std::optional<uint32_t>* intact) {
  std::string_view ext = NameExtension(name);
  if (ext.empty()) return 0;
  std::optional<bool> fits;
  const uint16_t high = SearchHighWord(
      medium, layout, lowWord,
      [&](ByteView s, uint64_t sector) {
        return ContentMatchesExtension(s, medium.bytesPerSector, ext, medium.device, sector);
      },
      &fits);
  // CheckFirstSector reads the same sector and judges it the same way
  // (clusters below 2 it takes as intact unread).
  if (intact && fits && ((static_cast<uint32_t>(high) << 16) | lowWord) >= 2) *intact = *fits ? 1 : 0;
  return high;
}

bool FatRecordFirstSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) {
  if (sectorSize == 0 || record.clusterSize <= 0 || record.isFolder) return false;
  const uint64_t base = record.origin + record.dataStart;
  if (record.nodeId == 0) {
    if (base < kAssumedRootSectors) return false;
    *sector = base - kAssumedRootSectors;
    return true;
  }
  if (record.nodeId < 2) return false;
  *sector = base + static_cast<uint64_t>(record.nodeId - 2) * (static_cast<uint32_t>(record.clusterSize) / sectorSize);
  return true;
}

uint32_t CheckFirstSector(const FatMedium& medium, const FileRecord& record, uint32_t sectorsPerCluster) {
  if (record.nodeId < 2) return 1;
  std::string_view ext = NameExtension(record.Name());
  if (ext.empty()) return 1;
  uint64_t sector = record.origin + record.dataStart + static_cast<uint64_t>(record.nodeId - 2) * sectorsPerCluster;
  std::vector<uint8_t> buffer;
  if (ReadOneSector(medium, sector, buffer) != kOk) return 1;
  return ContentMatchesExtension(ByteView(buffer.data(), buffer.size()), medium.bytesPerSector, ext, medium.device,
                                 sector)
             ? 1
             : 0;
}

Status FolderLevel(const FatMedium& medium, const FatLayout& layout, uint32_t rootCluster, uint32_t cluster,
                   FolderLevelMode mode, uint32_t* level, FolderLevels* known) {
  *level = 0;
  if (mode == FolderLevelMode::kProfessional && cluster == 0) return kOk;
  if (known) {
    if (const FolderLevels::Known* k = known->Find(cluster)) {
      *level = k->level;
      return kOk;
    }
  }
  if (medium.device == nullptr || medium.bytesPerSector == 0) return kErrInvalidHandle;
  uint32_t count = std::max<uint32_t>(1, 4096 / medium.bytesPerSector);
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * medium.bytesPerSector);
  // The folders read, in walk order: the i-th was met at level i.
  std::vector<uint32_t> path;
  VisitedNumbers visited;
  // The depth below the folder the walk began at, before the level bound,
  // and whether the walk tells the levels of the folders it passed.
  uint64_t depth = 0;
  bool exact = false;
  Status st = kOk;
  uint32_t c = cluster;
  while (*level < kMaxFolderLevel) {
    depth = *level;
    if (c == rootCluster) {
      exact = true;
      break;
    }
    if (const FolderLevels::Known* k = known && c != cluster ? known->Find(c) : nullptr; k && k->exact) {
      depth += k->level;
      *level = static_cast<uint32_t>(std::min<uint64_t>(depth, kMaxFolderLevel));
      exact = true;
      break;
    }
    path.push_back(c);
    visited.Add(c);
    uint32_t got = 0;
    st = ReadSectors(*medium.device, buffer.data(), FolderStartSector(layout, c), count, medium.bytesPerSector, &got);
    if (st == kOk && got == 0) st = kErrReadFault;
    if (st != kOk) break;
    ByteView data(buffer.data(), buffer.size());
    exact = true;
    if (data.u8(11) == kFatAttrVolumeLabel) break;
    if (!(data.u8(0) == '.' && data.Equals(32, ".."))) {
      if (mode == FolderLevelMode::kProfessional) depth = ++*level;
      break;
    }
    depth = ++*level;
    uint32_t parent = (static_cast<uint32_t>(data.le16(52)) << 16) | data.le16(58);
    // ".." of 0 names the root folder.
    if (parent == 0 || c == 0) break;
    exact = false;
    if (visited.Contains(parent)) break;
    c = parent;
  }
  if (known) {
    // A level at the bound is sure for the folder the walk began at.
    known->Remember(cluster, *level, exact || *level == kMaxFolderLevel);
    if (exact)
      for (size_t i = 1; i < path.size(); ++i)
        known->Remember(path[i], static_cast<uint32_t>(std::min<uint64_t>(depth - i, kMaxFolderLevel)), true);
  }
  return st;
}

}  // namespace mendwell
