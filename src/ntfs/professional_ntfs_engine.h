// CProfessionalNtfsRecovery: rebuilds the files and folders of NTFS volumes
// that were formatted over or damaged, from FILE records found anywhere on
// the medium.
//
// It walks no MFT. The combined professional engine sweeps the medium and
// hands over every sector that looks like the FILE record of a file
// (ExamineRecord, raw pass); each becomes a file entry of the result store,
// placed below the folders its $FILE_NAME parent references lead to. To
// read those parents the engine needs the old MFT a record belongs to: it
// learns the MFTs from the "$MFT" records it meets and from the current
// boot sector (OldMftMap), and takes a record that none of them holds to lie
// in an MFT that runs contiguously around it. The cluster size comes from
// the records themselves. Each entry keeps the origin and cluster size of
// its own volume, so records of several old volumes on one medium are each
// read back at the right place. After the sweep, FinishFolders turns the
// parent folders met into folder entries, or into "LostFolder<number>" at
// the root when their record is gone. A parent's record is also gone when
// its place now holds a valid record of another volume's MFT (a new volume
// whose MFT took the place of the old one's first records): the directory
// found there is that volume's, whatever its number. The lost folder that
// stands for such a parent is told apart from that directory, which may be
// listed too, by kForeignFolderBit in its node number.
//
// Attribute lists are never followed: the extension records they name can
// only be placed through an MFT runlist, which an entry does not keep. Such
// files are listed; their content is unavailable.
//
// Limits (memory stays bounded whatever the medium holds):
//   - kMaxProFolderItems parent folders wait for the folder pass (24 bytes
//     each, plus a hash-set entry: about 30 MiB when full); parents met
//     beyond it get no folder entry, and their files stay reachable through
//     type listings only.
//   - kMaxOldMfts MFTs (old_mft_map.h).
//   - kParentCacheEntries parent records are remembered (a few bytes each);
//     the cache is emptied when full.
//   - kMaxProFolderDepth folders per parent walk; kMaxCycleBreaks folders
//     whose parent chain runs in a circle.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/store_engine.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_file_copy.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/old_mft_map.h"
#include "ntfs/professional_ntfs_state.h"

namespace mendwell {

inline constexpr size_t kMaxProFolderItems = size_t{1} << 19;
inline constexpr size_t kParentCacheEntries = size_t{1} << 16;
inline constexpr size_t kMaxCycleBreaks = size_t{1} << 16;
inline constexpr uint32_t kMaxProFolderDepth = 1024;
// In the node number of a lost folder that stands for a parent whose place
// holds another volume's record (the number of the folder is the rest).
inline constexpr uint32_t kForeignFolderBit = 0x80000000u;

// ExamineRecord modes.
inline constexpr int32_t kExamineRawPass = 0;
inline constexpr int32_t kExamineFolderPass = 1;

class CProfessionalNtfsRecovery : public StoreEngine {
 public:
  CProfessionalNtfsRecovery();
  ~CProfessionalNtfsRecovery() override;

  // Nothing to do: the combined engine drives the sweep. 0.
  Status Scan(const char* logName) override;
  int32_t NextFreeExtent(uint64_t* position, uint64_t* length) override;
  Status PrepareFreeMap() override { return kOk; }
  bool FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) override {
    return NtfsRecordFirstSector(volume_, record, sectorSize, sector);
  }
  // A null folder with depth 0 lists the store's top level: its smallest key,
  // the root's (5, 0) once anything sits at the root.
  Status ListChildren(const FileRecord* folder, int32_t depth, std::vector<FileRecord>& out) override;
  // 87 without a store.
  Status GetPath(const FileRecord* record, std::string* path) override;
  // Keeps the callback; 87 without a store.
  Status SetListCallback(ListProgressFn fn, void* user) override;
  // Where a found file's bytes lie, at its own origin and cluster size,
  // and the times of its record's $STANDARD_INFORMATION.
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override;
  OriginalTimes TimesOf(const FileRecord& record) override;

  // null or empty: a new log "Pro_Ntfs_<start>_<time>" in the current log
  // folder; else reopens that log (a file name in the current log folder)
  // and, when a sound checkpoint state of checkpoint `mark` exists beside
  // it, loads that state and cuts the store back to the checkpoint's record
  // count (ResultStore::TruncateRecords); *restored says whether it did.
  // Starts from the sweep state the volume was opened with (no folder
  // items, the boot sector's MFT only, the default cluster size), which a
  // loaded state replaces. 0 or the store's error; a damaged state file is
  // ignored.
  Status StartLog(const char* logName, uint64_t mark = 0, bool* restored = nullptr);
  // record: at least `size` bytes (>= the record size) holding one FILE
  // record, fixups not yet applied (applied in place); sector absolute on
  // the device; mode 0 raw pass (directory records are skipped, number not
  // used), 1 folder pass (number: the folder the record should hold).
  // 0, 87 (record offsets inconsistent, size too small, no log started) or
  // -1 (not a FILE record).
  Status ExamineRecord(uint8_t* record, size_t size, uint64_t sector, int32_t mode, uint32_t number);
  // The folder pass: every folder item (also those appended while it runs)
  // becomes a folder entry, or a lost folder when its record cannot be read
  // or is not that folder (also when the number places it off the medium).
  // The items are then done (emptied). 0, or the first read error (the pass
  // goes on past it).
  Status FinishFolders();
  // Flushes the store and syncs its files, then writes the in-memory state
  // (folder items with their placements, the MFT map, the current SPC, the
  // folders where walks end in a circle, the store's RecordCount(), the
  // caller's name for this checkpoint) to "<records file>_State" beside the
  // records file: temporary file, fsync, rename. 0 or the error (87
  // without a log).
  Status SaveCheckpoint(uint64_t mark = 0);
  // Whether any of `count` sectors from the absolute sector `first` is in
  // use by the file system now on the medium.
  using InUseProbe = std::function<bool(uint64_t first, uint64_t count)>;
  // With a probe (null: none), a file the raw pass finds is not intact when
  // clusters that hold its data are in use by the file system now on the
  // medium: that file system wrote them after the file, unless the file is
  // one of its own live files (a record in use in the MFT of the boot
  // sector at the medium's start).
  void SetInUseProbe(InUseProbe probe) { inUse_ = std::move(probe); }

  // The size of a FILE record: 1024 bytes for 512-byte sectors, else one
  // sector.
  uint32_t RecordSize() const { return recordSize_; }

  uint32_t bytesPerSector() const { return bps_; }
  uint32_t sectorsPerCluster() const { return spc_; }
  const OldMftMap& mftMap() const { return mftMap_; }
  const std::vector<ProNtfsFolderItem>& folderItems() const { return items_; }

 protected:
  Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  Status ScanVolume() override { return kOk; }
  uint64_t ChildrenKey(const FileRecord* folder, int32_t depth) override;
  int32_t ChildrenDepth(const FileRecord& folder) override;
  Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) override;

 private:
  // What a parent walk needs of a folder record, read once per sector.
  struct ParentInfo {
    bool folder = false;  // a readable directory FILE record with consistent offsets and a $FILE_NAME
    uint32_t number = 0;  // its own number (0x2C)
    uint32_t parent = 0;  // of its first $FILE_NAME
  };

  Status Examine(uint8_t* record, uint64_t sector, int32_t mode, uint32_t number, const RecordPlacement* known);
  void RegisterMftRecord(ByteView record, uint64_t sector);
  void UpdateSpc(ByteView record);
  bool ReadParent(uint32_t number, const RecordPlacement& placement, ParentInfo* info);
  bool ForeignFolder(uint32_t number, const RecordPlacement& placement) const;
  // The folders from `parent` up to the root or to where the walk ends, each
  // made a folder item; returns their number (the depth of the key a child
  // of `parent` is filed under) and sets *node to the node of that key:
  // `parent`, or `parent` with kForeignFolderBit when its place holds
  // another volume's record.
  uint32_t ParentWalk(uint32_t parent, const RecordPlacement& placement, uint32_t* node);
  void AddFolderItem(uint32_t number, const RecordPlacement& placement);
  // "LostFolder<number>" at the root; node: the number, with
  // kForeignFolderBit for a parent whose place holds another volume's record.
  void AddLostFolder(uint32_t node);
  bool DataInUseNow(ByteView record, const FileRecord& entry) const;
  uint32_t DepthOf(const FileRecord& folder);

  NtfsVolume volume_;  // device, sector and record sizes; lists not followed
  uint32_t bps_ = 512;
  uint32_t recordSize_ = 1024;
  uint32_t sectorsPerRecord_ = 2;
  uint64_t partitionStart_ = 0;
  uint64_t partitionSectors_ = 0;
  uint32_t spc_ = 8;

  OldMftMap mftMap_;
  OldMftMap openedMftMap_;  // the map as the volume was opened (its boot MFT)
  uint64_t bootMftKey_ = kNoSector;  // record 0 of the boot sector's MFT
  InUseProbe inUse_;
  std::vector<ProNtfsFolderItem> items_;
  std::unordered_set<uint32_t> itemNumbers_;
  std::unordered_map<uint64_t, ParentInfo> parentCache_;
  std::unordered_set<uint32_t> cycleBreaks_;
  MftRecordBuffer parentBuffer_;  // parent records of the walks
  MftRecordBuffer folderBuffer_;  // the record of the folder pass
};

}  // namespace mendwell
