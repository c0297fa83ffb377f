// The carving engine: finds files by their content alone, on media whose
// file system is gone or damaged.
//
// It does not walk the medium itself (Scan does nothing): the deep-scan
// driver reads the medium and hands it every sector that no file-system
// engine claimed, one ExamineSector call per sector. A recognised file
// start is measured by the size rules, stored as one record named
// "<first sector>.<extension>" in the root of the engine's result store,
// and the caller is told how many sectors to skip. Afterwards the engine
// lists its records and copies them out (Recover, Extract) from the sector
// runs they occupy: carved files are taken to be contiguous.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "carving/carve_context.h"
#include "carving/signature_catalogue.h"
#include "device/sector_device.h"
#include "engine/store_engine.h"

namespace mendwell {

// What IdentifyFile found.
struct CarvedFile {
  FileTypeCode code = FileTypeCode::kNone;
  std::string name;   // "%lld.%s": first sector and carved extension
  uint64_t size = 0;  // bytes
  bool intact = true;  // false when the file's structure was found damaged or cut short
  ResumeRule resume = ResumeRule::kAfterFile;
};

class CFileTypeRecovery : public StoreEngine {
 public:
  // context: the carving context shared with a combined engine; null makes
  // the engine use its own. The context's scratch buffer is allocated here
  // when missing.
  explicit CFileTypeRecovery(CarveContext* context = nullptr);
  ~CFileTypeRecovery() override;

  Status SetCallbacks(ScanProgressFn scanProgress, CopyProgressFn copyProgress, void* user, int32_t scale) override;
  // Nothing to walk: the deep-scan driver hands over the sectors.
  Status Scan(const char*) override { return kOk; }
  Status ListChildren(const FileRecord* folder, int32_t depth, std::vector<FileRecord>& out) override;
  Status CountFiles(const FileRecord* folder, int32_t depth, uint32_t* count) override;
  Status GetPath(const FileRecord*, std::string*) override { return kOk; }
  int32_t NextFreeExtent(uint64_t*, uint64_t*) override { return 0; }
  Status PrepareFreeMap() override { return kOk; }
  // Carved files are contiguous: one run from their first sector.
  Status ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) override;

  // Resume openers of the deep scan: open the medium and reopen the store
  // on the log of an interrupted scan (a full path), so that the files it
  // carved stay listed and new ones are added. 0 or the first error.
  Status OpenPartitionWithLog(uint32_t sectorSize, int32_t diskIndex, const std::string& logPath, uint16_t tag);
  Status OpenImageWithLog(uint32_t sectorSize, const std::string& logPath, uint16_t tag, const std::string& imagePath);
  // A new, empty log in the current log folder in place of the open one
  // (whose files the caller has removed); the medium stays open.
  Status OpenNewLog(uint64_t startSector);

  // Recognises and measures the file that starts in `sector` (absolute
  // sector `firstSector`, read through `reader`). 0 with *found filled, 87
  // when no carvable file starts there, RESULT_CANCELLED when the progress
  // callback stopped the measuring.
  Status IdentifyFile(uint32_t sectorSize, SectorDevice* reader, ByteView sector, uint64_t firstSector,
                      uint64_t progressBase, uint64_t progressTotal, int32_t secondsLeft, uint64_t filesFound,
                      CarvedFile* found);

  // One sector of the deep scan. 0: a file was carved, its record stored,
  // *skip set to the sectors to go on after (1 for types whose size came
  // from a header field, else the file's sectors) and *filesFound raised by
  // one. 87: nothing carvable starts here; RESULT_CANCELLED: stopped while
  // measuring. On non-zero results *skip and *filesFound stay unchanged.
  Status ExamineSector(uint32_t sectorSize, ByteView sector, uint64_t firstSector, uint64_t progressBase,
                       uint64_t progressTotal, int32_t secondsLeft, SectorDevice* reader, uint64_t* skip,
                       uint64_t* filesFound);

  // The file the last successful ExamineSector carved.
  const CarvedFile& lastCarved() const { return lastCarved_; }
  CarveContext& context() { return *context_; }
  uint32_t sectorSize() const { return sectorSize_; }

 protected:
  // Opens a new store for the medium: carved files need no volume.
  Status OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) override;
  Status ScanVolume() override { return kOk; }
  uint64_t ChildrenKey(const FileRecord*, int32_t) override { return 0; }
  int32_t ChildrenDepth(const FileRecord&) override { return 0; }
  // Carved files are taken to be contiguous: the run from their first
  // sector.
  Status CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) override;

 private:
  Status ReopenStore(const std::string& logPath);

  CarveContext ownContext_;
  CarvedFile lastCarved_;
  CarveContext* context_;
  uint64_t sectorCount_ = 0;
  uint32_t sectorSize_ = 512;
};

}  // namespace mendwell
