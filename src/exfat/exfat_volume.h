// An opened exFAT volume: which boot sector describes it, where its FAT,
// allocation bitmap and cluster heap lie on the device, and the reads that
// follow a file's clusters.
//
// Reads are made in the device's own sectors (512 bytes for image files),
// which the volume's sectors (512 to 4096 bytes) are whole multiples of.
// Nothing is read outside the volume: a volume whose boot sector claims
// more clusters than its area holds is walked only as far as the area
// reaches, so that every walk is bounded by the medium's real size.
#pragma once

#include <cstdint>
#include <vector>

#include "device/sector_device.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_directory.h"
#include "platform/byte_view.h"
#include "platform/status.h"

namespace mendwell {

// Consecutive clusters.
struct ExfatClusterRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

// How a file's clusters were found (see ExfatVolume::FileClusters).
enum class ExfatClusterSource {
  kContiguous,       // NoFatChain: the clusters follow each other
  kFatChain,         // the FAT chain, intact
  kThroughFreeSpace  // the chain is gone: from the first cluster on through free clusters
};

class ExfatVolume {
 public:
  // Binds the volume at startSector (device sectors) of device, sectorCount
  // device sectors long; `first` holds its first bytes. The main boot
  // sector is taken when its region's checksum holds, else a backup whose
  // checksum holds, else whichever of the two is a valid boot sector
  // (main first). 87 without a valid boot sector, or when the volume's
  // sectors are not whole multiples of the device's; a failed read of the
  // boot region otherwise only costs the checksum test.
  Status Open(SectorDevice* device, ByteView first, uint64_t startSector, uint64_t sectorCount);

  const ExfatBootSector& boot() const { return boot_; }
  bool usedBackup() const { return usedBackup_; }
  // Device sector size and the volume's area in device sectors.
  uint32_t unit() const { return unit_; }
  uint64_t startSector() const { return start_; }
  uint64_t sectorCount() const { return sectors_; }
  // The cluster heap's first sector, relative to the volume, and the
  // sectors of one cluster, both in device sectors.
  uint64_t heapSector() const { return heap_; }
  uint32_t clusterSectors() const { return clusterUnits_; }
  uint32_t clusterBytes() const { return boot_.ClusterBytes(); }
  // The highest cluster whose sectors lie inside the volume's area (1 when
  // none does).
  uint32_t lastCluster() const { return lastCluster_; }
  bool IsCluster(uint64_t c) const { return c >= 2 && c <= lastCluster_; }

  // Absolute device sector of a cluster's first sector.
  uint64_t ClusterSector(uint32_t cluster) const {
    return start_ + heap_ + static_cast<uint64_t>(cluster - 2) * clusterUnits_;
  }

  // Reads `count` device sectors at `sector` of the volume (relative). 87
  // when the run passes the volume's end, 30 when fewer sectors arrive.
  Status ReadVolume(uint64_t sector, uint32_t count, uint8_t* out);
  // Reads `count` clusters from `first` into out (count x clusterBytes()).
  Status ReadClusters(uint32_t first, uint32_t count, uint8_t* out);

  // The FAT entry of a cluster (of the active FAT), through a window of
  // the FAT. 87 for a cluster the FAT does not hold.
  Status ReadFatEntry(uint32_t cluster, uint32_t* value);

  // Reads the allocation bitmap named in the root directory (once; later
  // calls answer from memory). 0 when it is there; otherwise the reason
  // (2 without a bitmap entry, 87 when it is too short, a read error).
  Status LoadBitmap();
  bool HasBitmap() const { return !bitmap_.empty(); }
  // Whether the bitmap marks a cluster in use (false without a bitmap).
  bool IsAllocated(uint32_t cluster) const {
    const uint64_t bit = static_cast<uint64_t>(cluster) - 2;
    return cluster >= 2 && bit / 8 < bitmap_.size() && (bitmap_[bit / 8] >> (bit % 8) & 1);
  }
  const std::vector<uint8_t>& bitmap() const { return bitmap_; }

  // The clusters of a file or folder whose stream entry is given, enough
  // for `bytes` bytes, as runs:
  // - NoFatChain: the contiguous clusters from the first;
  // - otherwise the FAT chain when it is intact: every link a cluster of
  //   the volume, ending (0xFFFFFFFF) exactly after the clusters the data
  //   length needs, and for a deleted entry no cluster marked in use;
  // - otherwise, for a deleted entry, the first cluster and the free
  //   clusters after it in order (deletion leaves the clusters free, and
  //   the gaps are usually the live files written between); for an entry
  //   in use, the contiguous clusters.
  // The runs stop at the end of the volume, so they may hold fewer bytes
  // than asked; none when the first cluster is no cluster of the volume.
  std::vector<ExfatClusterRun> FileClusters(const ExfatStreamEntry& stream, uint64_t bytes,
                                            ExfatClusterSource* source = nullptr);

  // The bytes of a directory, at most kExfatMaxDirectoryBytes: the root
  // (its FAT chain to the end, each cluster once) or a folder by its
  // stream entry (FileClusters). A cluster that cannot be read ends it; 0
  // unless nothing could be read. *runs (when given) gets the clusters
  // read, for SectorOfOffset.
  Status ReadRootDirectory(std::vector<uint8_t>* out, std::vector<ExfatClusterRun>* runs = nullptr);
  // maxBytes caps what is read of a folder (a caller's budget).
  Status ReadDirectory(const ExfatStreamEntry& stream, std::vector<uint8_t>* out,
                       std::vector<ExfatClusterRun>* runs = nullptr, uint64_t maxBytes = kExfatMaxDirectoryBytes);
  // The absolute device sector holding byte `offset` of data laid out in
  // `runs`; 0 past their end.
  uint64_t SectorOfOffset(const std::vector<ExfatClusterRun>& runs, uint64_t offset) const;

  // The root directory's allocation-bitmap and up-case entries: first
  // cluster and length (0 when not found).
  struct SystemFile {
    uint32_t firstCluster = 0;
    uint64_t length = 0;
    uint32_t checksum = 0;  // up-case table only
  };
  Status FindSystemFiles(SystemFile* bitmap, SystemFile* upcase);

 private:
  Status ReadRuns(const std::vector<ExfatClusterRun>& runs, uint64_t bytes, std::vector<uint8_t>* out);
  bool ChainIsIntact(const ExfatStreamEntry& stream, uint64_t clusters, std::vector<ExfatClusterRun>* runs);

  SectorDevice* device_ = nullptr;
  ExfatBootSector boot_;
  bool usedBackup_ = false;
  uint32_t unit_ = 512;
  uint32_t ratio_ = 1;  // device sectors per volume sector
  uint64_t start_ = 0;
  uint64_t sectors_ = 0;
  uint64_t heap_ = 0;
  uint32_t clusterUnits_ = 1;
  uint32_t lastCluster_ = 1;
  uint64_t fatSector_ = 0;   // the active FAT, relative, device sectors
  uint64_t fatEntries_ = 0;  // entries the FAT holds

  std::vector<uint8_t> window_;  // FAT bytes from entry windowFirst_ on
  uint64_t windowFirst_ = 0;
  bool bitmapTried_ = false;
  Status bitmapStatus_ = kOk;
  std::vector<uint8_t> bitmap_;
};

}  // namespace mendwell
