#include "carving/file_type_recovery.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <vector>

#include "engine/file_classification.h"
#include "carving/size_rules.h"
#include "engine/recovery_paths.h"
#include "engine/scan_log_store.h"
#include "engine/store_queries.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/time.h"

namespace mendwell {

namespace {

std::string CarvedName(uint64_t firstSector, std::string_view extension) {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 ".%.*s", static_cast<int64_t>(firstSector),
                static_cast<int>(extension.size()), extension.data());
  return text;
}

// The folder part of a path ("" when it has none).
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

CFileTypeRecovery::CFileTypeRecovery(CarveContext* context) : StoreEngine("File_Type_"), context_(context ? context : &ownContext_) {
  context_->AllocateScratch();
  // One range per carved transport stream; reserved so that measuring
  // rarely grows the list.
  context_->tsRanges.reserve(256);
}

CFileTypeRecovery::~CFileTypeRecovery() = default;

Status CFileTypeRecovery::ReopenStore(const std::string& logPath) {
  store_ = std::make_unique<ResultStore>();
  store_->SetListCallback(listFn_, listUser_);
  std::string folder = ParentOf(logPath);
  return store_->OpenStoreIn(folder.empty() ? "." : folder, BaseName(logPath));
}

Status CFileTypeRecovery::OpenVolume(ByteView, uint64_t startSector, uint64_t sectorCount, uint16_t) {
  sectorCount_ = sectorCount;
  return OpenNewLog(startSector);
}

Status CFileTypeRecovery::OpenNewLog(uint64_t startSector) {
  store_ = std::make_unique<ResultStore>();
  store_->SetListCallback(listFn_, listUser_);
  return store_->OpenStore(MakeLogName(logPrefix_, startSector, LocalNow()));
}

Status CFileTypeRecovery::OpenPartitionWithLog(uint32_t sectorSize, int32_t diskIndex, const std::string& logPath,
                                               uint16_t tag) {
  tag_ = tag;
  sectorSize_ = sectorSize ? sectorSize : 512;
  Status st = OpenDiskDevice(device_, diskIndex);
  Status storeSt = ReopenStore(logPath);
  opened_ = st == kOk && storeSt == kOk;
  return st != kOk ? st : storeSt;
}

Status CFileTypeRecovery::OpenImageWithLog(uint32_t sectorSize, const std::string& logPath, uint16_t tag,
                                           const std::string& imagePath) {
  tag_ = tag;
  sectorSize_ = sectorSize ? sectorSize : 512;
  Status st = OpenImageDevice(device_, imagePath);
  Status storeSt = ReopenStore(logPath);
  opened_ = st == kOk && storeSt == kOk;
  return st != kOk ? st : storeSt;
}

Status CFileTypeRecovery::SetCallbacks(ScanProgressFn scanProgress, CopyProgressFn copyProgress, void* user,
                                       int32_t scale) {
  StoreEngine::SetCallbacks(scanProgress, copyProgress, user, scale);
  context_->progress = scanProgress;
  context_->progressUser = user;
  context_->progressScale = scale;
  return kOk;
}

// Carved files have no folders: only the top level lists anything.
Status CFileTypeRecovery::ListChildren(const FileRecord* folder, int32_t depth, std::vector<FileRecord>& out) {
  return folder || depth != 0 ? kOk : QueryChildren(store_.get(), 0, out);
}

Status CFileTypeRecovery::CountFiles(const FileRecord* folder, int32_t depth, uint32_t* count) {
  if (folder || depth != 0) {
    if (count) *count = 0;
    return kOk;
  }
  return QueryCount(store_.get(), 0, count);
}

Status CFileTypeRecovery::IdentifyFile(uint32_t sectorSize, SectorDevice* reader, ByteView sector,
                                       uint64_t firstSector, uint64_t progressBase, uint64_t progressTotal,
                                       int32_t secondsLeft, uint64_t filesFound, CarvedFile* found) {
  CarveContext& c = *context_;
  c.sectorSize = sectorSize;
  c.reader = reader;
  c.startSector = firstSector;
  c.currentSector = firstSector;
  c.progressBase = progressBase;
  c.progressTotal = progressTotal ? progressTotal : 1;
  c.secondsLeft = secondsLeft;
  c.filesFound = filesFound;

  const Detection detected = DetectFileType(sector, c);
  const FileTypeCode code = detected.code;
  c.tsFlag = true;
  c.mtsFlag = false;
  if (code == FileTypeCode::kNone || detected.entry->sizeRule == SizeRule::kNone) return kErrInvalidParameter;
  if (code != FileTypeCode::kTs) c.tsFlag = false;
  if (code == FileTypeCode::kMts) c.mtsFlag = true;

  found->code = code;
  found->name = CarvedName(firstSector, ExtensionOf(code));
  c.cancelResult = kOk;
  const Measurement measured = MeasureFile(c, *detected.entry, code, sector);
  found->size = measured.size;
  found->intact = measured.intact;
  found->resume = detected.entry->resume;
  return c.cancelResult == RESULT_CANCELLED ? RESULT_CANCELLED : kOk;
}

Status CFileTypeRecovery::ExamineSector(uint32_t sectorSize, ByteView sector, uint64_t firstSector,
                                        uint64_t progressBase, uint64_t progressTotal, int32_t secondsLeft,
                                        SectorDevice* reader, uint64_t* skip, uint64_t* filesFound) {
  if (sectorSize == 0) return kErrInvalidParameter;
  sectorSize_ = sectorSize;
  CarvedFile found;
  Status st = IdentifyFile(sectorSize, reader, sector, firstSector, progressBase, progressTotal, secondsLeft,
                           filesFound ? *filesFound : 0, &found);
  if (st != kOk) return st;

  if (store_) {
    FileRecord& record = store_->AppendRecord();
    record.driveLetter = tag_;
    record.sourceEngine = kSourceCarving;
    record.isFolder = 0;
    record.intact = found.intact ? 1 : 0;
    record.nodeId = 0;
    record.clusterSize = -1;
    record.size = found.size;
    record.dataStart = 0;
    record.location = firstSector;
    record.SetName(found.name);
    store_->AddRelation(0, record.recordId, 0, nullptr);
  }
  if (skip) {
    if (found.resume == ResumeRule::kNextSector)
      *skip = 1;
    else
      *skip = std::max<uint64_t>(1, found.size / sectorSize + (found.size % sectorSize ? 1 : 0));
  }
  if (filesFound) ++*filesFound;
  lastCarved_ = std::move(found);
  return kOk;
}

Status CFileTypeRecovery::ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) {
  AppendByteRun(runs, {0, record.location * sectorSize_, record.size});
  return kOk;
}

Status CFileTypeRecovery::CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) {
  return CopySectorRun(device_, record.location, sectorSize_, std::min(record.size, sink.Capacity()), sink, progress);
}

}  // namespace mendwell
