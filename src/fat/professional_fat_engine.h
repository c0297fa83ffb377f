// CProfessionalFatRecovery: rebuilds the folder trees of FAT volumes that
// were formatted, re-partitioned or damaged, when neither the FAT nor the
// boot sector can be relied on.
//
// It does not walk a tree from a root. The combined professional engine
// sweeps the medium sector by sector and hands this engine every sector
// that looks like FAT directory data. From the folder starts it sees ("."
// and "..") this engine works out where the data areas of old volumes lay
// (FatLayout values, fat_layout_inference.h), parses each directory sector
// into folders and files, links folders to their parents through ".."
// entries, keeps what it cannot place yet, and at the end of the sweep
// writes the whole tree to its result store. A folder whose own entry was
// never found is named "LostFolder<first cluster>". Files are copied by
// reading their clusters contiguously from the first one: no FAT chain is
// left to follow.
//
// Records are filed as the result store expects: a file under (its
// folder's first cluster, that folder's level), a folder under its
// parent's. The root folder of every volume is filed as cluster 0, so the
// top of the tree is the key (0, 0) whatever the volumes' types (on a
// medium with an old FAT16 and a new FAT32 volume, cluster 2 is an
// ordinary old folder and the new root at once).
//
// A file is intact when its first sector holds what its extension
// promises (CheckFirstSector) and, when the combined engine hands over the
// live volume's free map (SetLiveFreeMap), none of its data as a copy
// reads it lies in space the live volume uses.
//
// Sweep order: BeginStore, ReadBootLayout, OnFolderStartSector /
// OnDirectorySector for every matching sector in disk order, SaveCheckpoint
// at safe points, FinishTree once at the end (also after a cancel), then
// SaveCheckpoint again. Afterwards the interface operations answer queries,
// recovery and previews from the store.
//
// A folder start is placed where its cluster starts under a layout. The
// volume's own boot-sector layout comes first in the layout list, but on a
// re-formatted medium it describes none of the old directory data, and an
// old folder may start where a cluster of the new volume would by chance.
// So, of several fitting layouts, one under which the parent named by ".."
// starts with its own "." is taken, else one other than the boot sector's;
// a folder start that only the boot-sector layout explains, unconfirmed,
// is kept as an anchor too and waits among the pending sectors until the
// end of the sweep, when every layout is known.
//
// Placing a directory sector that is not a folder start, in this order:
//  1. a long-name run cut off at the end of an earlier block that this
//     sector continues (its first entry is the next piece, or the short
//     entry, of that run): the two are parsed as one block; the newest
//     such run is taken, and inside the cluster of step 2 only a run cut
//     off in that cluster;
//  2. within one cluster after the last cluster-aligned directory sector
//     placed (a folder start or a sector placed by step 3): that folder;
//  3. a sector that begins a cluster under one of the layouts, or lies
//     anywhere in a layout's fixed root region (the whole region is one
//     folder): every such layout is checked by the folder determination of
//     the block (a root block at that layout's root, a sub-folder entry
//     whose first sector starts with "." and ".." under it). On a FAT16
//     re-formatted with other clusters, the old root region's later
//     sectors often begin clusters of the new volume and name no folder;
//     they stay in the old root. The first confirmed layout wins,
//     then the first one with nothing to check other than the boot-sector
//     layout; a sector that only the boot-sector layout places without
//     confirmation, or that every layout contradicts, waits;
//  4. otherwise the sector waits among the pending sectors until the end
//     of the sweep. There the same steps run again with every layout
//     known (a boot-sector-only placement is accepted then), then the
//     sector goes to the folder of the last aligned pending sector within
//     one cluster before it, else to the cluster that holds it under the
//     nearest layout (a fixed root region counting as part of a layout).
//
// Memory is bounded whatever the medium's size (professional_fat_state.h):
//  - layouts: 64; beyond that no layout is inferred;
//  - anchors (folder starts no layout explains): the newest 1024 are kept
//    and tried, so folder starts that infer nothing cost at most 1024
//    checks each;
//  - pending sector copies: 16 MiB; beyond that the lowest pending sector
//    is placed at once as the end-of-sweep pass would place it;
//  - long-name tails: the newest 1024;
//  - orphans: 32768; beyond that the oldest is written at once with the
//    layouts known then (dropped when there is none);
//  - folder map: 65536 folders; beyond that an entry whose folder holds no
//    found file yet gives way, or else the new entry is dropped (its folder
//    then shows as a lost folder);
//  - emit map: 131072 folders; beyond that new folders are not listed in
//    the tree (their files stay listed by type);
//  - caches of folder levels and of first sectors read back: fixed sizes.
// Every walk over ".." links and folder-map parents keeps a visited set and
// stops after kMaxFolderLevel steps, so loops on a damaged medium end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/store_engine.h"
#include "fat/fat_boot_sector.h"
#include "fat/fat_directory.h"
#include "fat/fat_layout_inference.h"
#include "fat/fat_recovery_reads.h"
#include "fat/professional_fat_state.h"

namespace mendwell {

class CProfessionalFatRecovery : public StoreEngine {
 public:
  CProfessionalFatRecovery();
  ~CProfessionalFatRecovery() override;

  // The sweep entry points of this engine do the scanning; Scan does
  // nothing.
  Status Scan(const char*) override { return kOk; }
  int32_t NextFreeExtent(uint64_t* position, uint64_t* length) override;
  Status PrepareFreeMap() override { return kOk; }
  bool FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) override {
    return FatRecordFirstSector(record, sectorSize, sector);
  }
  // One run from the first cluster on: the sectors a copy reads.
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override;
  // Stored; 87 while there is no store to hand it to.
  Status SetListCallback(ListProgressFn fn, void* user) override;

  // null: a new log "Pro_Fat_<start>_<time>" in the current log folder;
  // else reopens that log (a file name in the current log folder) and,
  // when a sound checkpoint state of checkpoint `mark` exists beside it,
  // loads that state and cuts the store back to the checkpoint's record
  // count (*restored says whether it did). Empties the in-memory lists
  // first. Returns the open status (or the error of cutting the store back).
  Status BeginStore(const char* logName, uint64_t mark = 0, bool* restored = nullptr);
  // Reads the volume's first 4096 bytes; a FAT boot sector there becomes
  // the first layout, and gives the root cluster. 0, or the read error.
  Status ReadBootLayout();
  // sector: one sector of bytes (the medium's sector size); sectorNumber
  // absolute on the device. A sector that passes IsFolderStart.
  void OnFolderStartSector(ByteView sector, uint64_t sectorNumber);
  // A sector that passes IsPlausibleDirectoryBlock but not IsFolderStart.
  void OnDirectorySector(ByteView sector, uint64_t sectorNumber);
  // Places the pending sectors, writes the folders of the tree and the
  // orphans; the maps are empty afterwards. 0, or the error of writing
  // the records (87 without a store).
  Status FinishTree();
  // Flushes the store and syncs its files, then writes the whole in-memory
  // sweep state, the store's RecordCount() and the caller's name for this
  // checkpoint (`mark`) to "<records file>_State" (through a temporary
  // file, synced, renamed into place). 0 or the error.
  Status SaveCheckpoint(uint64_t mark = 0);

  // The state file beside the store's records ("" without a store).
  std::string CheckpointPath() const;

  // The free map of the live file system on the medium (its deleted-files
  // engine's, positions counted from liveStart, the absolute sector where
  // that volume begins), or null when there is none. A file whose entry
  // lies in the live volume's free space, but whose data would be read
  // from sectors that volume has in use (its clusters, or the reserved
  // sectors and tables before them), is not intact: the live volume wrote
  // its own files and structures there. Only entries seen in free space
  // are judged: an entry in space the live volume uses is its own (a live
  // folder swept with the whole medium). The map must outlive the sweep.
  void SetLiveFreeMap(const FreeMap* map, uint64_t liveStart);

  uint32_t bytesPerSector() const { return bytesPerSector_; }
  const std::vector<FatLayout>& layouts() const { return sweep_.layouts; }
  const ProFatSweepState& sweepState() const { return sweep_; }

 protected:
  Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  Status ScanVolume() override { return kOk; }
  uint64_t ChildrenKey(const FileRecord* folder, int32_t depth) override;
  int32_t ChildrenDepth(const FileRecord& folder) override;
  Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) override;

 private:
  // How well a layout fits a block, from its folder determination.
  enum class Fit { kContradicted, kNeutral, kConfirmed };
  struct Determined {
    uint32_t folder = 0;
    uint64_t sector = 0;
    Fit fit = Fit::kNeutral;
  };
  // The long-name run a parse ended with.
  struct Run {
    bool present = false;
    FatNameTail tail;
  };
  // What the first sector of a cluster says about its folder.
  struct SectorSummary {
    uint64_t sector = UINT64_MAX;
    Status status = kOk;
    bool dotPair = false;      // ". " and ".." at 0 and 32
    bool labelFirst = false;   // first entry a volume label
    uint32_t dotCluster = 0;
    uint32_t dotDotCluster = 0;
  };
  static constexpr uint32_t kUnknownParent = UINT32_MAX;
  static constexpr uint32_t kRootFolder = 0;

  void ResetSweep();
  bool StoreReady() const { return store_ && store_->isOpen(); }
  FatMedium Medium() { return FatMedium{&device_, bytesPerSector_, mediumSectors_}; }

  // Parses a block, then joins an unfinished long-name run with the
  // pending sector that continues it (again and again), or keeps it as a
  // tail.
  void ParseAndJoin(ByteView block, uint32_t folder, uint64_t sector, const FatLayout* layout,
                    const Determined* determined = nullptr);
  void ParseBlock(ByteView block, uint32_t folder, uint64_t sector, const FatLayout* layout,
                  const Determined* determined, Run* run);
  Determined DetermineFolder(ByteView block, uint32_t folder, uint64_t sector, const FatLayout* layout);
  bool AtRootPosition(const FatLayout& layout, uint64_t sector) const;
  // The root folder of every volume is filed as cluster 0 (kRootFolder):
  // its own cluster number may be an ordinary folder of another volume
  // on the medium. A layout's root cluster is the boot sector's for the
  // boot-sector layout, else 2; it is the root only where its first
  // sector does not start with "." and ".." (on FAT12/16, cluster 2 is an
  // ordinary folder).
  uint32_t RootClusterOf(const FatLayout& layout) const;
  bool IsRootFolder(uint32_t cluster, const FatLayout* layout);
  uint32_t CanonicalFolder(uint32_t cluster, const FatLayout* layout);
  // Whether sector lies in the data of folder under layout.
  bool FolderHolds(const FatLayout& layout, uint32_t folder, uint64_t sector);
  // The layout under which cluster's folder starts at sector, -1 when none.
  // Of several, one under which its ".." parent (kUnknownParent: not
  // known) starts with "." naming itself, else one other than the boot
  // sector's; *onlyBoot tells that the choice is the boot sector's layout
  // with nothing to confirm it.
  int ChooseFolderLayout(uint32_t cluster, uint64_t sector, uint32_t parent, bool* onlyBoot);

  // Step 3 of placing a sector: the best cluster-aligned layout and the
  // block's folder under it. acceptBootOnly: a neutral fit of the
  // boot-sector layout places the sector too.
  bool ChooseAlignedPlacement(ByteView block, uint64_t sector, bool acceptBootOnly, int* layoutIndex,
                              uint32_t* cluster, Determined* determined);
  // Places and parses the block by ChooseAlignedPlacement and remembers
  // the placement in *context for the sectors that follow; false when no
  // layout places it.
  bool PlaceAligned(ByteView block, uint64_t sector, bool acceptBootOnly, FatPlacement* context);

  // Long-name tails: the newest tail that `block` (at `sector`) continues,
  // -1 when none. With a context, only a tail cut off inside that
  // context's cluster before this sector.
  int FindTail(ByteView block, uint64_t sector, const FatPlacement* context) const;
  void AddTail(const FatNameTail& tail);
  void JoinTail(size_t tailIndex, ByteView block);
  // The first pending sector that continues the run, or end.
  std::map<uint64_t, std::vector<uint8_t>>::iterator FindPendingContinuation(const FatNameTail& run);

  void AddPending(ByteView block, uint64_t sector);
  // Removes a pending sector (and its index entry) and hands its copy over.
  std::vector<uint8_t> TakePending(std::map<uint64_t, std::vector<uint8_t>>::iterator it);
  // One pending sector, as the end-of-sweep pass places it.
  void PlacePendingSector(uint64_t sector, const std::vector<uint8_t>& bytes);

  void PutFolder(uint32_t cluster, const FileRecord& record, const FatLayout* layout);
  void AddOrphan(const FileRecord& record);
  // Writes a file record under folder with layout. intact: the first-sector
  // check's flag when it is known already.
  void WriteFile(FileRecord record, uint32_t folder, const FatLayout& layout,
                 std::optional<uint32_t> intact = std::nullopt);
  // Registers folder and the folders above it in the emit map.
  void RegisterFolders(uint32_t folder, uint64_t sector, FatLayout layout);
  // The parent of a folder read from its first sector: its ".." (0: the
  // root cluster), or the root cluster when it does not start with "."
  // and "..". False on a read error.
  bool ParentFromFirstSector(const FatLayout& layout, uint32_t cluster, uint32_t* parent);
  // Places an orphan: exactly (its folder's first sector) or, when
  // `nearest`, with the nearest layout. -1 when nothing places it.
  int OrphanLayout(const FileRecord& orphan, bool nearest);
  void WriteOrphan(FatOrphan& orphan, int layoutIndex);
  // Whether the live volume has any of [first, first + count) in use
  // (absolute sectors); false without a live map.
  bool LiveVolumeUses(uint64_t first, uint64_t count) const;
  // Whether a file written under layout would be read from space the live
  // volume uses while its entry lies in the live volume's free space.
  bool OverwrittenByLiveVolume(const FileRecord& record, const FatLayout& layout) const;

  uint32_t Level(uint32_t cluster, const FatLayout& layout);
  // FindFolderHighWord, remembered.
  uint16_t FolderHighWord(const FatLayout& layout, uint16_t lowWord);
  const SectorSummary& Summary(uint64_t sector);
  void RememberSummary(ByteView bytes, uint64_t sector);

  uint32_t bytesPerSector_ = 512;
  uint64_t volumeStart_ = 0;
  uint64_t sectorCount_ = 0;
  uint64_t mediumSectors_ = 0;  // the whole medium, in bytesPerSector_ units

  ProFatSweepState sweep_;
  const FreeMap* liveMap_ = nullptr;
  uint64_t liveStart_ = 0;
  // Pending sectors by the checksum their first entry carries (a long-name
  // piece's checksum byte, or a live short entry's LongNameChecksum), for
  // joining runs.
  std::array<std::set<uint64_t>, 256> pendingByChecksum_;
  size_t folderEvictCursor_ = 0;

  struct LevelKey {
    FatLayout layout;
    uint32_t cluster;
    bool operator==(const LevelKey&) const = default;
  };
  struct LevelKeyHash {
    size_t operator()(const LevelKey& k) const;
  };
  // Folder levels from ".." links, by layout (each layout has its own root).
  std::vector<std::pair<FatLayout, FolderLevels>> levels_;
  std::unordered_map<LevelKey, uint16_t, LevelKeyHash> highWords_;
  static constexpr size_t kSummarySlots = 4096;
  std::vector<SectorSummary> summaries_;

  std::vector<uint8_t> readBuffer_;  // one sector
  std::vector<uint8_t> joinBuffer_;  // a run and the pending sector that continues it
  std::vector<uint8_t> tailBuffer_;  // a tail and the swept sector that continues it
};

}  // namespace mendwell
