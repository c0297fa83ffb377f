// CFastExfatRecovery: the deleted-files engine for exFAT volumes (SDXC
// cards, large USB sticks, camera cards) whose boot region, FAT and
// directories are still in place.
//
// Its scan walks the folder tree from the root, breadth first, reading every
// folder it can reach (deleted ones too), and reports every entry set whose
// in-use bit is clear and every file inside a deleted folder, with the name,
// times and sizes its entries keep; then the folders that lead to them, so
// they can be shown as a tree. Recovery copies contiguous files (NoFatChain)
// exactly, follows a FAT chain while it is intact and otherwise reads on
// from the first cluster through the free clusters; bytes past the valid
// data length read as zeros. For the combined engine it maps the clusters
// the allocation bitmap marks in use.
//
// Records (FileRecord fields as this engine fills them):
//   nodeId       first cluster (folders: their children are filed under
//                (first cluster, the folder's depth below the root))
//   clusterSize  bytes per cluster
//   size         data length
//   dataStart    the cluster heap's first sector, relative to the volume
//   origin       the volume's first sector
//   location     the sector that holds the entry set's Stream Extension:
//                a copy reads it again for the NoFatChain flag and the
//                valid data length
// Sectors are the device's (512 bytes for image files).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "engine/store_engine.h"
#include "exfat/exfat_directory.h"
#include "exfat/exfat_volume.h"

namespace mendwell {

class CFastExfatRecovery : public StoreEngine {
 public:
  CFastExfatRecovery();

  Status PrepareFreeMap() override;
  bool FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) override;
  // The clusters a copy reads, up to the valid data length; the rest of the
  // file reads as zeros (a sparse run).
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override;

  const ExfatVolume& volume() const { return volume_; }
  // Bytes the last scan read as folder data (see ScanVolume).
  uint64_t directoryBytesRead() const { return directoryBytesRead_; }

 protected:
  Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  Status ScanVolume() override;
  uint64_t ChildrenKey(const FileRecord* folder, int32_t depth) override;
  // The depth below the root of the folder (one more than the depth of the
  // key it is filed under).
  int32_t ChildrenDepth(const FileRecord& folder) override;
  Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) override;

 private:
  struct Folder {
    FileRecord record;  // what is written for it, recordId aside
    ExfatStreamEntry stream;
    uint32_t parent = 0;  // first cluster of the folder holding it
    uint32_t depth = 0;   // below the root (the root is 0)
  };

  // Files the entries of the folder whose first cluster is given; the
  // status of reading it.
  Status ReadFolder(uint32_t cluster);
  void FillFromSet(const ExfatEntrySet& set, uint64_t streamSector, FileRecord* record) const;
  void AddToEmitList(uint32_t folderCluster);
  uint32_t DepthOf(uint32_t folderCluster) const;
  // The stream entry a record's location names again: the one in that
  // sector whose first cluster is the record's and whose data length holds
  // its size (the exact size preferred). 2 when there is none.
  Status FindStream(const FileRecord& record, ExfatStreamEntry* stream);
  uint32_t CheckFirstSector(const FileRecord& record);

  ExfatVolume volume_;
  std::deque<uint32_t> queue_;
  std::set<uint32_t> visited_;
  std::map<uint32_t, Folder> folders_;  // by first cluster
  std::vector<uint32_t> emitList_;
  std::set<uint32_t> emitted_;
  uint64_t directoryBytesRead_ = 0;
  uint64_t directoryBudget_ = 0;
};

}  // namespace mendwell
