// CProfessionalRecovery: the engine behind the formatted-partition and deep
// scans. To the rest of the program it is one engine; inside it runs four:
//
//   - the deleted-files engine of the medium's file system (when it has one),
//     which finds deleted files through the live file system and tells which
//     sectors are free;
//   - the professional FAT, exFAT and NTFS engines, which rebuild old folder
//     trees from FAT directory sectors, exFAT entry sets and NTFS file
//     records found anywhere;
//   - the carving engine, which recognises files by their content.
//
// Its scan reads the free space (or, with `wholeMedium`, all of it) once, in
// 64 KiB blocks, and hands each sector to at most one of the four
// professional engines. The results of the four are merged; carved copies of
// files a file-system engine found are hidden.
//
// A record's details (byte runs, times) come from the engine that found it,
// as its copy does.
//
// Resuming: the scan-log index remembers, per medium, the log folder and how
// far a scan got. A scan saves its position when it ends (finished,
// cancelled) and at a checkpoint at least every 30 seconds, after every
// engine has flushed its records and saved its state, so that a scan killed
// outright resumes from its last checkpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carving/carve_context.h"
#include "carving/file_type_recovery.h"
#include "device/sector_device.h"
#include "engine/engine_interface.h"
#include "engine/record_details.h"
#include "engine/resumable_scan.h"
#include "engine/scan_log_store.h"
#include "exfat/professional_exfat_engine.h"
#include "fat/professional_fat_engine.h"
#include "ntfs/professional_ntfs_engine.h"

namespace mendwell {

// Progress scale of the combined engine: its fast phase shows 0 to 9 %, its
// own pass 9 to 99 %.
inline constexpr int32_t kProfessionalScale = 90;
// The fast engine reports at this scale.
inline constexpr int32_t kFastPhaseScale = 9;
// Seconds between two checkpoints of a running scan.
inline constexpr uint64_t kCheckpointIntervalMs = 30000;

class CProfessionalRecovery : public IFileRecoveryParse, public IResumableScan, public IRecordDetails {
 public:
  // fastEngine: the deleted-files engine of the medium, opened already, or
  // null when the medium holds no file system it can read. wholeMedium:
  // carve all of the medium, not only its free space.
  CProfessionalRecovery(std::unique_ptr<IFileRecoveryParse> fastEngine, bool wholeMedium);
  ~CProfessionalRecovery() override;

  Status OpenImage(const std::string& path, uint16_t tag) override;
  Status OpenPartition(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  // Opens an image held in memory (tests and fuzz targets) as OpenImage
  // opens a file, but without an entry in the scan-log index: its scans
  // cannot be resumed.
  Status OpenMemory(std::shared_ptr<const std::vector<uint8_t>> bytes, uint16_t tag);
  Status SetCallbacks(ScanProgressFn scanProgress, CopyProgressFn copyProgress, void* user, int32_t scale) override;
  Status Scan(const char* logName) override;
  Status ListChildren(const FileRecord* folder, int32_t depth, std::vector<FileRecord>& out) override;
  Status CountFiles(const FileRecord* folder, int32_t depth, uint32_t* count) override;
  uint64_t GetFoundCount() override;
  Status GetPath(const FileRecord* record, std::string* path) override;
  Status Recover(const FileRecord* record, const std::string& destinationPath, int32_t depthBase) override;
  int32_t NextFreeExtent(uint64_t*, uint64_t*) override { return 0; }
  Status SetListCallback(ListProgressFn fn, void* user) override;
  int32_t ListByType(const std::string& filter, std::vector<FileRecord>& out) override;
  Status PrepareFreeMap() override { return kOk; }
  Status Extract(const FileRecord* record, std::string* pathOut, uint8_t* buffer, uint32_t* size,
                 ExtractProgressFn progress, void* user) override;

  // Through the engine that found the record (50 when it has no details).
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override;
  OriginalTimes TimesOf(const FileRecord& record) override;

  bool HasResumableLog() const override { return resume_; }
  std::string ResumableLogFolder() const override { return entry_.logFolder; }
  void ClearResumeMark() override { resume_ = false; }

  // Where the last scan stopped (also after a cancel): what the index holds.
  const ResumePosition& position() const { return position_; }
  // How often a running scan saves a checkpoint (kCheckpointIntervalMs
  // unless changed; tests take every block).
  void SetCheckpointInterval(uint64_t milliseconds) { checkpointMs_ = milliseconds; }

 private:
  // The pass over one range of sectors; false when it was cancelled.
  struct Pass;
  // The engine that owns a record, by its source engine; null for none.
  IFileRecoveryParse* OwnerOf(const FileRecord& record);
  // Opens the professional engines' logs: those of the resumed scan when
  // resuming and every engine's state belongs to the saved position, else
  // new ones (*resumed says which).
  Status OpenLogs(bool resuming, bool* resumed);
  // Opens the carving engine on the medium, with a new log.
  Status OpenCarving();
  // Reads and dispatches one block; returns the carry (see Dispatch).
  int64_t ScanBlock(Pass& pass, uint64_t absolute, uint32_t count);
  // Hands each sector of a block to one engine. The carry is how far the
  // last skip ran past the block, or minus the sectors left unexamined
  // after a cancel.
  int64_t Dispatch(Pass& pass, const uint8_t* block, uint32_t count, uint64_t absolute);
  // Flushes every engine, saves their states and the position.
  Status Checkpoint();
  Status SavePosition();
  Status SaveCarvingState(uint64_t mark);
  // Cuts the carving store back to the records of checkpoint `mark`; false
  // when its state is missing, damaged or of another checkpoint.
  bool LoadCarvingState(const std::string& logPath, uint64_t mark);
  int32_t Report(int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t done, uint64_t total,
                 uint64_t found);
  // Whether any of `count` sectors from the absolute `first` is in use by
  // the medium's file system, by the fast engine's map of free space.
  bool InUseNow(uint64_t first, uint64_t count);

  std::unique_ptr<IFileRecoveryParse> fast_;
  bool wholeMedium_;
  CarveContext context_;
  CProfessionalFatRecovery fat_;
  CProfessionalExfatRecovery exfat_;
  CProfessionalNtfsRecovery ntfs_;
  CFileTypeRecovery carving_;

  SectorDevice device_;
  uint16_t tag_ = 0;
  uint32_t sectorSize_ = 512;
  int32_t diskIndex_ = kImageDiskIndex;
  uint64_t startSector_ = 0;
  uint64_t sectorCount_ = 0;
  std::string imagePath_;
  uint32_t mediumMark_ = 0;  // tells this medium's index entry from another's in its place
  std::shared_ptr<const std::vector<uint8_t>> memory_;  // OpenMemory's bytes

  bool resume_ = false;
  ScanLogEntry entry_;  // the index entry of an earlier scan of this medium
  std::string logFolder_;
  ResumePosition position_;
  uint64_t foundBefore_ = 0;  // files found before a resume
  bool checkpoints_ = true;   // false for a medium without an index entry
  uint64_t checkpointMs_ = kCheckpointIntervalMs;

  ScanProgressFn scanFn_ = nullptr;
  CopyProgressFn copyFn_ = nullptr;
  void* user_ = nullptr;
  ListProgressFn listFn_ = nullptr;
  void* listUser_ = nullptr;
};

}  // namespace mendwell
