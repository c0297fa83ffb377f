// CProfessionalExfatRecovery: rebuilds the folder trees of exFAT volumes
// that were formatted over (as exFAT with another cluster size, as FAT32,
// or by anything else that left their directory clusters in place).
//
// Like the professional FAT engine it does not walk a tree from a root. The
// combined professional engine sweeps the medium and hands this engine
// every sector that passes LooksLikeExfatDirectorySector; the engine keeps
// every entry set that starts in it and is valid by its set checksum (in
// use or deleted) as an item: name, attributes, times, first cluster, data
// and valid data lengths, and the sector it was found in.
//
// exFAT folders have no "." and ".." entries: a folder is known only by the
// entry set in its parent, which names its first cluster and its length. So
// where the cluster heap lay is inferred from what the sweep saw. A sector
// whose first entry begins a valid set (or holds the allocation bitmap or
// the volume label, as a root folder starts) may be the start of a folder;
// a folder item names a first cluster c. Each pair votes, for every power
// of two spc (sectors per cluster), for the heap start s - (c - 2) x spc.
// The best layout (two votes at least) is kept, and others with at least
// half its votes (InferExfatLayouts). Pairs that belong together all vote
// for the same layout; chance pairs scatter.
//
// At the end of the sweep (FinishTree) every item is placed: into the
// folder whose clusters (first cluster and data length, read as contiguous
// clusters under a layout) hold the sector it was found in, the first
// layout that places it winning; else into the root, when that sector lies
// in the first cluster of a root folder seen (a folder start holding the
// bitmap or label entries); else into a lost folder: the items that no
// folder holds are grouped by runs of directory sectors at most one cluster
// apart, and each group becomes "LostFolder<n>" at the top of the tree.
// Folders are written only when they lead to a file. A folder whose later
// clusters lie apart from its first one keeps only the items of its first
// clusters; the others form lost folders, and a set that runs from one of
// its clusters into the next is not found.
//
// Copies read the data contiguously from the first cluster, up to the valid
// data length, and zeros after it: a NoFatChain file is contiguous by
// definition, and after a format no FAT is left for the others. A file is
// intact when its first sector holds what its extension promises and, with
// the live volume's free map (SetLiveFreeMap), none of its data lies in
// space the live volume uses.
//
// Memory is bounded whatever the medium's size: items kProExfatMaxItems
// (later sets are counted and dropped), folder starts kProExfatMaxStarts,
// root starts kProExfatMaxRoots; the vote takes at most kProExfatMaxVotes
// pairs per cluster size. Every walk up the tree stops after
// kProExfatMaxLevel steps, so parent links that form a ring end.
//
// Sweep order: BeginStore, OnSector for every candidate sector in disk
// order, SaveCheckpoint at safe points, FinishTree once at the end (also
// after a cancel), then SaveCheckpoint again. The checkpoint ("<records
// file>_State") holds the items and starts seen so far, so a resumed sweep
// goes on from them; every record is written by FinishTree from the items,
// so a resumed sweep's FinishTree writes the whole tree again in place of
// the earlier one. Its format (little-endian): "MWPXFAT2", u32 bytes per
// sector, u32 0, u64 checkpoint mark, u64 dropped sets, u64 item, start and
// root counts; per item u64 sector, u32 first cluster, u16 attributes,
// u8 flags, u8 in use, u64 data and valid lengths, u64 created, modified
// and accessed, u16 name length and the UTF-8 name; the starts and roots
// (u64 each); u64 FNV-1a of every byte before it. A file that does not
// decode exactly is not used.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store_engine.h"
#include "exfat/exfat_directory.h"

namespace mendwell {

inline constexpr size_t kProExfatMaxItems = 500000;
inline constexpr size_t kProExfatMaxStarts = 65536;
inline constexpr size_t kProExfatMaxRoots = 256;
inline constexpr size_t kProExfatMaxLayouts = 8;
inline constexpr uint64_t kProExfatMaxVotes = 1u << 21;
inline constexpr uint32_t kProExfatMaxLevel = 64;

// The cheap first test of the sweep: some 32-byte entry of the sector is a
// File entry (in use or deleted) with 2 to 18 secondaries, followed by a
// Stream Extension of the same in-use state (or by the sector's end), or
// the sector starts with a bitmap or label entry. No allocation.
bool LooksLikeExfatDirectorySector(const uint8_t* sector, uint32_t size);

// Where a volume's cluster heap lay: its first sector (absolute, in the
// medium's sectors) and sectors per cluster.
struct ExfatHeapLayout {
  uint64_t heapStart = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t votes = 0;

  bool operator==(const ExfatHeapLayout& o) const {
    return heapStart == o.heapStart && sectorsPerCluster == o.sectorsPerCluster;
  }
  // First sector of cluster c (c >= 2).
  uint64_t ClusterSector(uint32_t c) const { return heapStart + static_cast<uint64_t>(c - 2) * sectorsPerCluster; }
};

// One entry set found by the sweep.
struct ExfatSweepItem {
  uint64_t sector = 0;  // absolute sector holding the File entry
  uint32_t firstCluster = 0;
  uint16_t attributes = 0;
  uint8_t flags = 0;  // the stream's flags
  uint8_t inUse = 0;
  uint64_t dataLength = 0;
  uint64_t validLength = 0;
  uint64_t created = 0, modified = 0, accessed = 0;
  std::string name;

  bool IsFolder() const { return (attributes & kExfatAttrFolder) != 0; }
};

// A folder's entry set as the sweep saw it: the folder's first cluster and
// the sector its set lies in (in its parent folder).
struct ExfatFolderSeen {
  uint32_t cluster = 0;
  uint64_t sector = 0;
  auto operator<=>(const ExfatFolderSeen&) const = default;
};

// The layouts the pairs of (folder start sector, folder first cluster) vote
// for, best first: at most kProExfatMaxLayouts, the best with two votes or
// more, the others with three or more and at least half the best's; no
// sector per cluster count above maxSectorsPerCluster. A layout loses a
// vote for every folder it puts into its own first cluster (its entry set
// lies in its parent), and one shifted by up to four clusters from a better
// one with the same cluster size is not taken. Pairs beyond kProExfatMaxVotes per cluster size are
// sampled evenly.
std::vector<ExfatHeapLayout> InferExfatLayouts(const std::vector<uint64_t>& starts,
                                               const std::vector<ExfatFolderSeen>& folders,
                                               uint32_t maxSectorsPerCluster);

class CProfessionalExfatRecovery : public StoreEngine {
 public:
  CProfessionalExfatRecovery();
  ~CProfessionalExfatRecovery() override;

  Status Scan(const char*) override { return kOk; }
  int32_t NextFreeExtent(uint64_t*, uint64_t* length) override {
    if (length) *length = 0;
    return 0;
  }
  Status PrepareFreeMap() override { return kOk; }
  bool FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) override;
  // The sectors a copy reads from the first cluster on, up to the valid
  // data length; the rest reads as zeros (a sparse run).
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override;

  // null: a new log "Pro_Exfat_<start>_<time>"; else reopens that log and
  // loads the checkpoint state of checkpoint `mark` beside it when it is
  // sound (see the class comment); *restored says whether it did.
  Status BeginStore(const char* logName, uint64_t mark = 0, bool* restored = nullptr);
  // bytes: the swept sector and whatever follows it in the block read
  // (at least one sector); sectorNumber absolute. True when an entry set
  // starts in the sector (the caller then hands the sector to no other
  // engine).
  bool OnSector(ByteView bytes, uint64_t sectorNumber);
  // Infers the layouts, places the items, writes folders and files. The
  // items are kept (a later FinishTree of a resumed sweep places them
  // again into a fresh store).
  Status FinishTree();
  // The items, starts and roots, named `mark` by the caller.
  Status SaveCheckpoint(uint64_t mark = 0);
  std::string CheckpointPath() const;
  void SetLiveFreeMap(const FreeMap* map, uint64_t liveStart) {
    liveMap_ = map;
    liveStart_ = liveStart;
  }

  const std::vector<ExfatHeapLayout>& layouts() const { return layouts_; }
  uint64_t droppedSets() const { return dropped_; }

 protected:
  Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  Status ScanVolume() override { return kOk; }
  uint64_t ChildrenKey(const FileRecord* folder, int32_t depth) override;
  int32_t ChildrenDepth(const FileRecord& folder) override;
  Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) override;

 private:
  void AddItem(const ExfatEntrySet& set, uint64_t sector);
  bool StoreReady() const { return store_ && store_->isOpen(); }
  bool LiveVolumeUses(uint64_t first, uint64_t count) const;
  uint32_t CheckFirstSector(const FileRecord& record);
  // The valid data length of a file, from its entry set on the medium.
  uint64_t ValidLength(const FileRecord& record);

  uint32_t bytesPerSector_ = 512;
  uint64_t mediumSectors_ = 0;
  std::vector<ExfatSweepItem> items_;
  std::vector<uint64_t> starts_;  // sectors that may start a folder
  std::vector<uint64_t> roots_;   // sectors that start a root folder
  uint64_t dropped_ = 0;
  std::vector<ExfatHeapLayout> layouts_;
  const FreeMap* liveMap_ = nullptr;
  uint64_t liveStart_ = 0;
  std::vector<ExfatEntrySet> found_;  // reused by OnSector
  std::vector<uint8_t> readBuffer_;
};

}  // namespace mendwell
