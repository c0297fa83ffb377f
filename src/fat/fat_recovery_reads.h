// Recovery routines that read single sectors of the medium: the high-word
// search for deleted FAT32 entries, the first-sector check that gives a
// found file its `intact` flag, and the folder level under which the result
// store files a folder's children.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "device/sector_device.h"
#include "engine/file_record.h"
#include "fat/fat_boot_sector.h"
#include "platform/status.h"

namespace mendwell {

// Where the recovery reads go.
struct FatMedium {
  SectorDevice* device = nullptr;
  uint32_t bytesPerSector = 512;
  // End of the area the engine was opened on (volume start + sector count);
  // the high-word search reads nothing beyond it.
  uint64_t endSector = 0;
};

// High words tried by the high-word search: 0, 1, ... 256.
inline constexpr uint32_t kHighWordCandidates = 257;

// Walks of ".." links stop after this many levels.
inline constexpr uint32_t kMaxFolderLevel = 1024;

// The extension of a name: the text after its last '.', empty without one.
std::string_view NameExtension(std::string_view name);

// FAT32 may clear the high word of a deleted entry's first cluster, so the
// likely high words are tried in order, reading the first sector of cluster
// (h << 16 | lowWord) under layout. A folder fits when that sector begins
// with '.', a space, and ".." at byte 32. The search stops at the first fit,
// at a sector beyond medium.endSector (a sector exactly there is still
// read) and at a failed read. Returns the high word found, 0 without one.
uint16_t FindFolderHighWord(const FatMedium& medium, const FatLayout& layout, uint16_t lowWord);

// The same for a file named `name`: a candidate fits when its first sector
// passes ContentMatchesExtension for the name's extension. A name without
// an extension is not searched (0). With `intact`, it also receives the
// flag CheckFirstSector gives a file named `name` whose first cluster is
// the one the search answers, when the search has read and judged that
// cluster's first sector already; otherwise it is left empty.
uint16_t FindFileHighWord(const FatMedium& medium, const FatLayout& layout, uint16_t lowWord, std::string_view name,
                          std::optional<uint32_t>* intact = nullptr);

// The `intact` flag of a found file: 0 only when its name has an extension,
// the first sector of its first cluster (origin + dataStart + (nodeId - 2) x
// sectorsPerCluster, the record's fields) can be read, and it does not carry
// the signature of that extension; otherwise 1 (also for a first cluster
// below 2).
uint32_t CheckFirstSector(const FatMedium& medium, const FileRecord& record, uint32_t sectorsPerCluster);

// The absolute sector (sectorSize bytes each) of a FAT file record's first
// cluster: origin + dataStart + (nodeId - 2) x its cluster's sectors, or
// the fixed root region (32 sectors before the data area) for cluster 0.
// False for a record without a usable cluster size.
bool FatRecordFirstSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector);

enum class FolderLevelMode {
  // Fast engine: a folder whose data does not begin with "." and ".." ends
  // the walk with the level unchanged; cluster 0 is the fixed root region
  // of the layout.
  kFast,
  // Professional engine: such a folder adds one level; cluster 0 is level 0
  // at once. (The caller answers 0 itself when it has no layout.)
  kProfessional,
};

// The levels earlier FolderLevel walks found, for walks under one layout,
// root cluster and mode, so that a folder's first sector is read once
// however many folders below it ask. A walk that meets a folder whose
// level it knows adds its own steps to that level instead of reading on,
// and afterwards knows the levels of the folders it passed as well. A walk
// that ended in a ring of ".." links, at a read error or at the level
// bound keeps only the level of the folder it began at, and no other walk
// stops there: the levels of the folders it passed depend on where it
// began.
class FolderLevels {
 public:
  struct Known {
    uint32_t level = 0;
    bool exact = false;  // the level a walk from this folder finds; other walks may stop here
  };
  const Known* Find(uint32_t cluster) const {
    auto it = known_.find(cluster);
    return it == known_.end() ? nullptr : &it->second;
  }
  // The first level remembered for a folder stays.
  void Remember(uint32_t cluster, uint32_t level, bool exact) { known_.try_emplace(cluster, Known{level, exact}); }
  size_t size() const { return known_.size(); }
  void Clear() { known_.clear(); }

 private:
  std::unordered_map<uint32_t, Known> known_;
};

// The depth of a folder below the root (the root 0, a folder right under it
// 1), found by following ".." entries from the folder's first 4096 bytes
// under layout. The walk ends at rootCluster, at a first entry that is a
// volume label (a root folder), at a cluster seen before, at a ".." of 0
// (the root) and after kMaxFolderLevel levels. A read error ends the walk
// and is returned, *level holding the depth counted so far. With `known`,
// a folder whose level it holds is answered from it (0), and the walk
// stops at the folders it holds, and fills it.
Status FolderLevel(const FatMedium& medium, const FatLayout& layout, uint32_t rootCluster, uint32_t cluster,
                   FolderLevelMode mode, uint32_t* level, FolderLevels* known = nullptr);

}  // namespace mendwell
