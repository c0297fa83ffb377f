// CFastNtfsRecovery: the deleted-files engine for NTFS volumes whose MFT is
// still in place.
//
// Its scan reads the whole MFT in chunks of 1024 records and reports every
// FILE record that is neither in use nor a directory. Each such file is
// placed below the folders its $FILE_NAME parent references lead to; the
// folders met on the way are reported after the pass, and a folder whose
// record is gone or now holds a file becomes "LostFolder<record>" at the
// root, so its files stay reachable. Recovery copies a file's resident value
// or its clusters; for the combined professional engine it also maps the
// clusters $Bitmap marks in use.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/store_engine.h"
#include "ntfs/ntfs_file_copy.h"
#include "ntfs/ntfs_file_details.h"
#include "ntfs/ntfs_volume.h"

namespace mendwell {

// Records per MFT read of the scan.
inline constexpr uint32_t kMftChunkRecords = 1024;
// The parent walk gives up after this many folders: deeper chains exist only
// on damaged volumes, and each walk must stay short.
inline constexpr uint32_t kMaxFolderDepth = 1024;

class CFastNtfsRecovery : public StoreEngine {
 public:
  CFastNtfsRecovery();
  ~CFastNtfsRecovery() override;

  Status PrepareFreeMap() override;
  bool FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) override;
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override {
    return FileByteRuns(volume_, record, runs);
  }
  OriginalTimes TimesOf(const FileRecord& record) override { return NtfsOriginalTimes(volume_, record); }

  const NtfsVolume& volume() const { return volume_; }

 protected:
  Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  Status ScanVolume() override;
  uint64_t ChildrenKey(const FileRecord* folder, int32_t depth) override;
  // A folder files its children one level below its own depth.
  int32_t ChildrenDepth(const FileRecord& folder) override { return static_cast<int32_t>(DepthOf(folder) + 1); }
  Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) override;

 private:
  // What the parent walk needs of a directory record: the parent of its
  // first $FILE_NAME (kNoParent when it has none).
  static constexpr uint32_t kNoParent = 0xFFFFFFFFu;
  // A deleted file of the MFT pass waiting for its place in the tree.
  struct PendingFile {
    uint32_t recordId;
    uint32_t number;
    uint32_t parent;
    uint16_t parentSequence;
  };
  // A directory record of the MFT pass.
  struct DirectoryInfo {
    uint32_t parent;    // of its first $FILE_NAME, kNoParent without one
    uint16_t sequence;  // its sequence number now
    bool inUse;
  };
  // Lost folders for files whose folder record now holds another folder
  // are told apart from that folder by this bit in their node number.
  static constexpr uint32_t kReusedFolderBit = 0x80000000u;
  // Whether a file's parent reference still names the folder it was
  // written for: a record reused since carries another sequence number.
  bool ParentStillHolds(uint32_t parent, uint16_t sequence) const;

  Status MftPass();
  void FilterRecord(uint8_t* record, uint64_t number, uint64_t sector);
  bool DirectoryParent(uint32_t number, uint32_t* parent);
  // The parent walk from a $FILE_NAME's parent reference: the number of
  // folders met before the root, a record that is no readable directory, a
  // folder met twice or kMaxFolderDepth. listFolders adds the folders met
  // to the folder list; *cycleAt receives the folder whose parent was met
  // before.
  uint32_t ParentWalk(uint32_t parent, bool listFolders, uint32_t* cycleAt);
  void FolderPass();
  // "LostFolder<number>" at the root, its children filed under nodeId.
  void AddLostFolder(uint32_t number, uint32_t nodeId);
  uint32_t DepthOf(const FileRecord& folder);

  uint64_t volumeStart_ = 0;    // in the volume's sectors
  uint64_t sectorCount_ = 0;    // in the volume's sectors
  uint64_t mftStart_ = 0;
  NtfsVolume volume_;
  std::vector<uint8_t> scanBuffer_;
  std::vector<uint32_t> badSectors_;  // of the chunk in scanBuffer_

  // Scan state.
  std::vector<PendingFile> pendingFiles_;
  std::unordered_map<uint32_t, DirectoryInfo> directories_;
  std::set<uint32_t> reusedFolders_;  // parent records reused by another folder
  std::unordered_map<uint32_t, uint32_t> lookedUp_;      // records read outside the pass
  uint64_t passRecords_ = 0;                             // records the pass has read
  std::unordered_set<uint32_t> cycleBreaks_;             // folders whose parent link closes a circle
  std::vector<uint32_t> folderList_;
  std::unordered_set<uint32_t> inFolderList_;
};

}  // namespace mendwell
