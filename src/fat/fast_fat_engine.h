// CFastFatRecovery: the deleted-files engine for FAT12/16/32 volumes whose
// boot sector and FAT are still in place.
//
// Its scan walks the folder tree from the root, breadth first, reading every
// folder it can reach (deleted ones too: a deleted folder whose chain the
// FAT no longer holds is followed through the free clusters, see
// fat_folder_chains.h), and reports every deleted file and every file inside
// a deleted folder. Directory clusters in free space that no folder reached
// are then listed as lost folders, "LostFolder<cluster>" at the top, with
// the folders found inside them. Last come the folders that lead to the
// files found, so they can be shown as a tree. Recovery follows each file's
// cluster chain and, where deletion erased it, takes the data to continue
// through free clusters. For the combined professional engine it also maps
// the clusters the FAT marks in use, so that carving looks at free space
// only.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/store_engine.h"
#include "fat/fat_boot_sector.h"
#include "fat/fat_directory.h"
#include "fat/fat_folder_chains.h"
#include "fat/fat_recovery_reads.h"
#include "fat/fat_window.h"

namespace mendwell {

// Clusters larger than this are refused when copying (status 29).
inline constexpr uint32_t kMaxCopyClusterBytes = 104857600;

class CFastFatRecovery : public StoreEngine {
 public:
  CFastFatRecovery();
  ~CFastFatRecovery() override;

  Status PrepareFreeMap() override;
  bool FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) override {
    return FatRecordFirstSector(record, sectorSize, sector);
  }
  // The clusters CopyContent reads: the chain, continued through free
  // clusters where deletion cut it.
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override;

  const FatGeometry& geometry() const { return geometry_; }
  // What the last scan learnt of the free clusters and the deleted folders
  // in them.
  const FatFolderChains& folderChains() const { return chains_; }

 protected:
  Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  Status ScanVolume() override;
  uint64_t ChildrenKey(const FileRecord* folder, int32_t depth) override;
  // The children of a folder are filed under its level, its depth below
  // the root (for a lost folder: one below the root, where it is listed).
  int32_t ChildrenDepth(const FileRecord& folder) override;
  Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) override;

 private:
  // Reads the folders in the scan queue until it is empty, with progress
  // reports; a callback's stop value, else 0.
  int32_t WalkQueue();
  // A progress report when 5 s have passed since the last one; its answer.
  // Files the entries of one folder; the status of reading it.
  Status ReadFolder(uint32_t cluster);
  // Lists the directory clusters in free space that no folder reached as
  // lost folders, and walks them. A callback's stop value, else 0.
  int32_t WalkLostFolders();
  // The fields folder and file records share, from a directory entry.
  void FillFromEntry(const FatDirEntry& entry, const std::string& name, uint32_t firstCluster,
                     FileRecord* record) const;
  uint32_t LevelOf(uint32_t cluster);
  void AddToEmitList(uint32_t folderCluster);
  uint64_t ClusterSector(uint64_t dataStart, uint64_t origin, uint32_t cluster) const;
  uint32_t NextDataCluster(uint32_t cluster);
  FatMedium Medium() { return FatMedium{&device_, geometry_.bytesPerSector, volumeStart_ + sectorCount_}; }

  uint64_t volumeStart_ = 0;
  uint64_t sectorCount_ = 0;  // in the volume's sectors
  FatGeometry geometry_;
  FatWindow window_;

  std::deque<uint32_t> scanQueue_;
  std::set<uint32_t> visited_;
  std::map<uint32_t, FileRecord> folderMap_;  // recordId holds the parent cluster while waiting
  std::vector<uint32_t> emitList_;
  std::set<uint32_t> emitted_;
  std::unordered_map<uint32_t, uint32_t> levels_;
  FatFolderChains chains_;
  // Lost folders and the folders found inside them: their levels come from
  // where they are listed, not from their ".." links.
  std::set<uint32_t> lostTree_;
};

}  // namespace mendwell
