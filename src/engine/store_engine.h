// StoreEngine: the half of every recovery engine that does not depend on a
// file system. An engine finds files; this base keeps them in a result store
// and answers everything else the engine interface asks from there: opening
// the medium, the callbacks, listings, paths, type queries, recovering a
// file or a whole folder tree into unique names, previews, and walking the
// free space. A file-system engine adds only its decoding: it opens and
// checks its volume, scans it into the store, says where a folder's
// children are filed, copies a file's content, and builds its free map.
//
// Every file copy ends the same way: the content goes through a CopySink;
// a copy that fails or delivers fewer bytes than the file holds removes
// what it wrote (one whose only fault is unreadable sectors stays, zeros
// in their place, and is reported damaged); and the file gets exactly one
// 100 % copy report that carries its outcome (none after a cancel).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/sector_device.h"
#include "engine/copy_sink.h"
#include "engine/engine_interface.h"
#include "engine/free_map.h"
#include "engine/record_details.h"
#include "engine/recovered_file.h"
#include "engine/result_store.h"

namespace mendwell {

// What OpenVolume gets of a volume's start: enough for any boot sector.
inline constexpr size_t kVolumeStartBytes = 4096;

class StoreEngine : public IFileRecoveryParse, public IRecordDetails {
 public:
  // logPrefix: "Fast_", "Pro_Fat_", ...: the start of the engine's log
  // names.
  explicit StoreEngine(const char* logPrefix) : logPrefix_(logPrefix) {}
  ~StoreEngine() override;

  // Open the device, then the volume on it (OpenVolume). An engine that is
  // open already stays as it is (0).
  Status OpenImage(const std::string& path, uint16_t tag) override;
  Status OpenPartition(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  // Binds the engine to a device the caller opened (an image held in
  // memory, for tests and fuzz targets) as OpenImage binds it to a file.
  Status OpenDevice(SectorDevice device, uint16_t tag);

  Status SetCallbacks(ScanProgressFn scanProgress, CopyProgressFn copyProgress, void* user, int32_t scale) override;
  // A log name reopens that log; otherwise a new log "<LogPrefix><start>_
  // <time>" is started and the volume scanned into it. The scan's status,
  // else the status of writing the last records.
  Status Scan(const char* logName) override;
  Status ListChildren(const FileRecord* folder, int32_t depth, std::vector<FileRecord>& out) override;
  Status CountFiles(const FileRecord* folder, int32_t depth, uint32_t* count) override;
  uint64_t GetFoundCount() override;
  Status GetPath(const FileRecord* record, std::string* path) override;
  Status SetListCallback(ListProgressFn fn, void* user) override;
  int32_t ListByType(const std::string& filter, std::vector<FileRecord>& out) override;
  // A file: its folder is created and the file copied. A folder: created,
  // then everything filed below it recreated breadth first; children whose
  // names meet (two deleted short names that read alike) get unique names,
  // as every recovered file does. The first failure, or 0.
  Status Recover(const FileRecord* record, const std::string& destinationPath, int32_t depthBase) override;
  int32_t NextFreeExtent(uint64_t* position, uint64_t* length) override;
  // Pictures go to "tmp.jpg", audio and video to "tmp.avi", documents the
  // previewers open to their own name, all in the scan-log folder; other
  // files (and targets of 260 characters or more) go to the buffer, cut to
  // its size. The progress callback gets chunk reports and one final 100 %
  // report with the outcome (none after a cancel). A file over unreadable
  // sectors is previewed with zeros there: a preview shows what is left.
  // (Recovering it reports it damaged; see CopyToFile.)
  Status Extract(const FileRecord* record, std::string* pathOut, uint8_t* buffer, uint32_t* size,
                 ExtractProgressFn progress, void* user) override;

  // Engines that know where their files lie override this; 50 otherwise.
  Status ByteRuns(const FileRecord&, std::vector<ByteRun>*) override { return kErrNotSupported; }

  // The absolute device sector (sectorSize bytes each) where a file
  // record's data begins, so that the combined engine can hide carved
  // copies of files a file system engine found; false when the record has
  // no data on the medium (resident, empty, unreadable).
  virtual bool FirstDataSector(const FileRecord&, uint32_t /*sectorSize*/, uint64_t* /*sector*/) { return false; }

  // Sectors the free map covers (the volume's own); what lies beyond on the
  // medium belongs to no file system of this engine.
  uint64_t FreeMapLimit() const {
    return std::min(freeMap_.limit, freeMap_.origin + freeMap_.bits * freeMap_.sectorsPerBit);
  }

  const std::string& logName() const { return logName_; }
  ResultStore* store() { return store_.get(); }
  // Closes the log and removes its files, the checkpoint state beside it
  // (and a temporary one) included. 0 or the first removal's error.
  Status RemoveLogStore();
  // The map PrepareFreeMap built (empty before).
  const FreeMap& freeMap() const { return freeMap_; }

 protected:
  // Checks the volume at startSector of device_ (sectors and count in the
  // device's own sectors) and reads what it needs of it; boot holds the
  // volume's first kVolumeStartBytes bytes. 0 makes the engine open.
  virtual Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) = 0;
  // Scans the volume into store_ (forgetting what an earlier scan left in
  // the engine's own state), reporting progress through ReportScan.
  virtual Status ScanVolume() = 0;
  // The key the children of a folder are filed under, the folder seen at
  // `depth`; null is the root.
  virtual uint64_t ChildrenKey(const FileRecord* folder, int32_t depth) = 0;
  // The depth at which a folder given to Recover files its children.
  virtual int32_t ChildrenDepth(const FileRecord& folder) = 0;
  // Copies a file's content to the sink, at most min(size, capacity)
  // bytes, reporting progress through `progress`.
  virtual Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) = 0;

  // The scan progress callback at the engine's scale (0 without one), with
  // the bad sectors the engine's reads have met so far.
  int32_t ReportScan(int32_t percent, int32_t secondsLeft);
  // Progress of a tree walk, whose length is unknown: a walk starts with
  // BeginTreeWalk and calls TreeWalkStep after each folder; every 5 seconds
  // the shown percentage moves one step (from 1 % on the engine's own
  // scale, from 20 % inside the combined engine's fast phase). The
  // callback's answer, 0 to go on.
  void BeginTreeWalk();
  int32_t TreeWalkStep();
  // Appends a folder "LostFolder<number>" standing for a folder whose own
  // entry or record is gone, filed under key with nodeId for its children.
  // Returns the record (valid until the next append) for engine fields.
  FileRecord& AppendLostFolder(uint32_t sourceEngine, uint32_t number, uint32_t nodeId, uint64_t key);
  // Copies one file to path, with its single final copy report. A file
  // over unreadable sectors stays there with zeros in their place and is
  // reported as a read fault, with the count of those sectors beside the
  // report (ReportedDamagedSectors).
  Status CopyToFile(const FileRecord& record, const std::string& path);

  // CopyToFile, when a recovery recorder is installed on the thread
  // (recovered_file.h), hashes the bytes as they are written and tells the
  // recorder about the file, through this, before its final copy report.
  void ReportRecovered(RecoveryRecorder& recorder, const FileRecord& record, const std::string& path, Status status,
                       const FileDigest& digest);

  // Reads the volume's first bytes, then OpenVolume.
  Status OpenAt(uint64_t startSector, uint64_t sectorCount, uint16_t tag);
  // A fresh store on the log named logName, or on a new log of this engine
  // when there is none (null or empty), with the listing callback set.
  Status OpenLogStore(const char* logName);
  // Flushes the store, then brings its files to the disk: a checkpoint that
  // counts the records must not reach the disk before they do, also when
  // the power fails rather than the process. A file not there is passed.
  Status FlushStoreDurably();

  const char* logPrefix_;
  SectorDevice device_;
  bool opened_ = false;
  uint16_t tag_ = 0;
  uint64_t startSector_ = 0;  // as given, in the device's sectors
  std::unique_ptr<ResultStore> store_;
  std::string logName_;
  FreeMap freeMap_;

  ScanProgressFn scanFn_ = nullptr;
  CopyProgressFn copyFn_ = nullptr;
  void* user_ = nullptr;
  int32_t scale_ = 100;
  uint64_t walkReported_ = 0;  // tick of the last tree-walk step
  int32_t walkSteps_ = 0;
  ListProgressFn listFn_ = nullptr;
  void* listUser_ = nullptr;
};

// The preview file a record is extracted to (see StoreEngine::Extract); ""
// when it goes to memory.
std::string PreviewTarget(const FileRecord& record);

}  // namespace mendwell
