#include "carving/professional_recovery.h"

#include <algorithm>
#include <map>

#include "engine/result_store.h"
#include "engine/store_engine.h"
#include "fat/fat_directory.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/time.h"

namespace mendwell {

namespace {

constexpr uint32_t kBlockBytes = 0x10000;
// What an NTFS file record near a block's end is read again with.
constexpr uint32_t kRecordReadBytes = 8192;
constexpr uint64_t kEstimateIntervalMs = 5000;
// The carving engine's checkpoint: its record count, beside its log.
constexpr char kCarvingStateMagic[8] = {'M', 'W', 'C', 'A', 'R', 'V', '0', '1'};

std::string ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

// The FILE-record test of the raw pass: "FILE", bytes in use and allocated
// size that fit the expected record size m, and an update sequence number
// repeated at the end of the sector.
bool LooksLikeFileRecord(ByteView sector, uint32_t m) {
  return sector.Equals(0, "FILE") && sector.le32(24) <= m && sector.le32(28) == m &&
         sector.le16(48) == sector.le16(sector.size() - 2);
}

}  // namespace

struct CProfessionalRecovery::Pass {
  std::vector<uint8_t> block;
  std::vector<uint8_t> record;
  uint64_t total = 0;
  uint64_t scanned = 0;
  uint64_t carved = 0;  // files found so far, for the carving engine's reports
  int32_t secondsLeft = -1;
  bool cancelled = false;
  Status cancelResult = kOk;
};

CProfessionalRecovery::CProfessionalRecovery(std::unique_ptr<IFileRecoveryParse> fastEngine, bool wholeMedium)
    : fast_(std::move(fastEngine)), wholeMedium_(wholeMedium), carving_(&context_) {}

CProfessionalRecovery::~CProfessionalRecovery() {
  fast_.reset();
  CloseDevice(device_);
}

Status CProfessionalRecovery::OpenImage(const std::string& path, uint16_t tag) {
  Status st = OpenImageDevice(device_, path);
  if (st != kOk) return st;
  tag_ = tag;
  sectorSize_ = DeviceSectorSize(device_);
  diskIndex_ = kImageDiskIndex;
  startSector_ = 0;
  sectorCount_ = device_.sectorCount;
  imagePath_ = path;
  resume_ = GetScanLogStore().LookupImage(path, &entry_);
  if (Status f = fat_.OpenImage(path, tag); f != kOk) return f;
  return ntfs_.OpenImage(path, tag);
}

Status CProfessionalRecovery::OpenPartition(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                            uint16_t tag) {
  Status st = OpenDiskDevice(device_, diskIndex);
  if (st != kOk) return st;
  if (startSector > device_.sectorCount || sectorCount > device_.sectorCount - startSector)
    return kErrInvalidParameter;
  tag_ = tag;
  sectorSize_ = DeviceSectorSize(device_);
  diskIndex_ = diskIndex;
  startSector_ = startSector;
  sectorCount_ = sectorCount;
  resume_ = GetScanLogStore().LookupPartition(diskIndex, startSector, sectorCount, &entry_);
  if (Status f = fat_.OpenPartition(diskIndex, startSector, sectorCount, tag); f != kOk) return f;
  return ntfs_.OpenPartition(diskIndex, startSector, sectorCount, tag);
}

Status CProfessionalRecovery::OpenMemory(std::shared_ptr<const std::vector<uint8_t>> bytes, uint16_t tag) {
  Status st = OpenMemoryDevice(device_, bytes);
  if (st != kOk) return st;
  memory_ = bytes;
  tag_ = tag;
  sectorSize_ = 512;
  startSector_ = 0;
  sectorCount_ = device_.sectorCount;
  checkpoints_ = false;
  for (StoreEngine* engine : {static_cast<StoreEngine*>(&fat_), static_cast<StoreEngine*>(&ntfs_)}) {
    SectorDevice own;
    OpenMemoryDevice(own, bytes);
    if (Status e = engine->OpenDevice(std::move(own), tag); e != kOk) return e;
  }
  return kOk;
}

Status CProfessionalRecovery::SetCallbacks(ScanProgressFn scanProgress, CopyProgressFn copyProgress, void* user,
                                           int32_t) {
  scanFn_ = scanProgress;
  copyFn_ = copyProgress;
  user_ = user;
  if (fast_) fast_->SetCallbacks(scanProgress, copyProgress, user, kFastPhaseScale);
  fat_.SetCallbacks(scanProgress, copyProgress, user, kProfessionalScale);
  ntfs_.SetCallbacks(scanProgress, copyProgress, user, kProfessionalScale);
  carving_.SetCallbacks(scanProgress, copyProgress, user, kProfessionalScale);
  return kOk;
}

int32_t CProfessionalRecovery::Report(int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t done,
                                      uint64_t total, uint64_t found) {
  return scanFn_ ? scanFn_(user_, percent, scale, secondsLeft, done, total, found, 0) : 0;
}

Status CProfessionalRecovery::OpenLogs(bool resuming) {
  if (resuming) {
    std::string carvingLog, fatLog, ntfsLog;
    ScanLogStore::FindLogByPrefix("File_Type_", logFolder_, &carvingLog);
    ScanLogStore::FindLogByPrefix("Pro_Fat_", logFolder_, &fatLog);
    ScanLogStore::FindLogByPrefix("Pro_Ntfs_", logFolder_, &ntfsLog);
    const std::string carvingPath = logFolder_ + carvingLog;
    Status st = memory_ ? kErrInvalidParameter
                : imagePath_.empty()
                    ? carving_.OpenPartitionWithLog(sectorSize_, diskIndex_, carvingPath, tag_)
                    : carving_.OpenImageWithLog(sectorSize_, carvingPath, tag_, imagePath_);
    if (st != kOk) return st;
    LoadCarvingState(carvingPath);
    if (Status f = fat_.BeginStore(fatLog.c_str()); f != kOk) return f;
    return ntfs_.StartLog(ntfsLog.c_str());
  }
  Status st;
  if (memory_) {
    SectorDevice own;
    OpenMemoryDevice(own, memory_);
    st = carving_.OpenDevice(std::move(own), tag_);
  } else if (imagePath_.empty()) {
    st = carving_.OpenPartition(diskIndex_, startSector_, sectorCount_, tag_);
  } else {
    st = carving_.OpenImage(imagePath_, tag_);
  }
  if (st != kOk) return st;
  if (Status f = fat_.BeginStore(nullptr); f != kOk) return f;
  return ntfs_.StartLog(nullptr);
}

Status CProfessionalRecovery::Scan(const char*) {
  ScanLogStore& logs = GetScanLogStore();
  // 1. The log folder: the earlier scan's when continuing it, whose logs
  // must all be there; else a new one.
  bool resuming = resume_ && checkpoints_;
  if (resuming) {
    logFolder_ = entry_.logFolder;
    if (!logFolder_.empty() && logFolder_.back() != '/') logFolder_ += '/';
    std::string name;
    for (const char* prefix : {"File_Type_", "Pro_Fat_", "Pro_Ntfs_"})
      if (!ScanLogStore::FindLogByPrefix(prefix, logFolder_, &name)) resuming = false;
    if (!resuming) logs.DeleteLogFolder(entry_.logFolder);
  }
  if (!resuming) {
    if (Status st = logs.NewScanFolder(); st != kOk) return st;
    logFolder_ = logs.CurrentLogFolder();
  }
  resume_ = false;

  // 2. The fast phase: deleted files of the live file system, and its map
  // of free space. A file system too damaged to scan is no reason to stop:
  // its sectors are all read instead, which is what a deep scan is for.
  bool freeSpaceOnly = false;
  if (fast_) {
    fast_->SetCallbacks(scanFn_, nullptr, user_, kFastPhaseScale);
    std::string fastLog;
    if (resuming) ScanLogStore::FindLogByPrefix("Fast_", logFolder_, &fastLog);
    const bool usableMap = fast_->PrepareFreeMap() == kOk;
    Status st = fast_->Scan(resuming && !fastLog.empty() ? fastLog.c_str() : nullptr);
    if (st == RESULT_CANCELLED) {
      if (!resuming) logs.DeleteLogFolder(logFolder_);
      return st;
    }
    freeSpaceOnly = st == kOk && usableMap && !wholeMedium_;
    // Old NTFS files whose clusters the file system now in place uses were
    // overwritten since: they are not offered as intact.
    if (st == kOk && usableMap)
      ntfs_.SetInUseProbe([this](uint64_t first, uint64_t count) { return InUseNow(first, count); });
    // Old FAT files whose data lies where the live volume keeps its own
    // are not intact.
    auto* live = dynamic_cast<StoreEngine*>(fast_.get());
    fat_.SetLiveFreeMap(st == kOk && usableMap && live ? &live->freeMap() : nullptr, startSector_);
  }

  // 3. and 4. The professional engines' logs, the FAT layouts of the boot
  // sector, an empty transport-stream list.
  if (Status st = OpenLogs(resuming); st != kOk) return st;
  fat_.ReadBootLayout();
  context_.tsRanges.clear();

  // 5. The ranges: the free extents, or the whole medium.
  Pass pass;
  pass.block.resize(kBlockBytes);
  pass.record.resize(kRecordReadBytes);
  uint64_t rangeStart = 0, rangeLength = sectorCount_, offset = 0;
  // The free extents of the volume, then whatever of the medium lies past
  // the volume's end (an image larger than its file system, the rest of a
  // disk): no file system claims it, so it is free too.
  uint64_t tailStart = sectorCount_;
  if (auto* mapped = dynamic_cast<StoreEngine*>(fast_.get()); mapped && mapped->FreeMapLimit() > 0)
    tailStart = std::min(sectorCount_, mapped->FreeMapLimit());
  auto nextExtent = [&](uint64_t* p, uint64_t* length) {
    if (*p < tailStart) {
      fast_->NextFreeExtent(p, length);
      if (*length != 0) return;
    }
    *p = std::max(*p, tailStart);
    *length = *p < sectorCount_ ? sectorCount_ - *p : 0;
  };
  if (freeSpaceOnly) {
    pass.total = 0;
    uint64_t p = 0, length = 0;
    for (;;) {
      nextExtent(&p, &length);
      if (length == 0) break;
      pass.total += length;
      p += length;
    }
    rangeStart = 0;
    nextExtent(&rangeStart, &rangeLength);
  } else {
    pass.total = sectorCount_;
  }
  if (resuming) {
    rangeStart = entry_.resume.extentStart;
    rangeLength = entry_.resume.extentLength;
    offset = entry_.resume.extentOffset;
    pass.scanned = entry_.resume.sectorsDone;
    foundBefore_ = entry_.resume.filesFound;
  }
  position_.filesFound = GetFoundCount() + foundBefore_;

  // 6. One read of every range, block by block.
  const uint64_t started = TickMs();
  uint64_t lastEstimate = started, lastCheckpoint = started;
  const uint32_t perBlock = std::max<uint32_t>(1, kBlockBytes / sectorSize_);
  Status result = kOk;
  while (rangeLength > 0 && !pass.cancelled) {
    while (offset < rangeLength) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(perBlock, rangeLength - offset));
      // The carving engine's own reports, while it measures, show the same
      // count as the pass's.
      pass.carved = position_.filesFound;
      const int64_t carry = ScanBlock(pass, startSector_ + rangeStart + offset, n);
      const uint64_t advanced = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(n) + carry));
      pass.scanned += std::min(advanced, rangeLength - offset);
      offset += advanced;
      position_ = ResumePosition{rangeStart, rangeLength, offset, pass.scanned, GetFoundCount() + foundBefore_};
      if (pass.cancelled) break;
      const uint64_t now = TickMs();
      if (now - lastEstimate >= kEstimateIntervalMs) {
        lastEstimate = now;
        const uint64_t seconds = (now - started) / 1000;
        uint64_t speed = seconds ? static_cast<uint64_t>(sectorSize_) * pass.scanned / seconds : 1;
        if (speed == 0) speed = 1;
        const uint64_t left = pass.total > pass.scanned ? pass.total - pass.scanned : 0;
        pass.secondsLeft = static_cast<int32_t>(std::min<uint64_t>(left * sectorSize_ / speed, INT32_MAX));
      }
      if (now - lastCheckpoint >= checkpointMs_) {
        lastCheckpoint = now;
        Checkpoint();
      }
      if (scanFn_) {
        const uint64_t percent = pass.total ? std::min<uint64_t>(pass.scanned * 100 / pass.total, 100) : 100;
        const int32_t answer = Report(static_cast<int32_t>(percent) + 10, kProfessionalScale, pass.secondsLeft,
                                      pass.scanned, pass.total, position_.filesFound);
        if (answer != 0) {
          pass.cancelled = true;
          pass.cancelResult = answer;
          break;
        }
      }
    }
    if (pass.cancelled || !freeSpaceOnly) break;
    rangeStart += rangeLength;
    offset = 0;
    nextExtent(&rangeStart, &rangeLength);
  }
  if (!pass.cancelled) position_ = ResumePosition{rangeStart, 0, 0, pass.scanned, GetFoundCount() + foundBefore_};

  // 7. The trees, also after a cancel: what was found so far is listed.
  if (Status st = fat_.FinishTree(); st != kOk && result == kOk) result = st;
  fat_.SetLiveFreeMap(nullptr, 0);
  if (Status st = ntfs_.FinishFolders(); st != kOk && st != -1 && result == kOk) result = st;

  // 9. The position (and the engines' states after their trees) so that
  // the scan can be continued.
  if (Status st = Checkpoint(); st != kOk && result == kOk) result = st;
  if (pass.cancelled) return pass.cancelResult;
  // 8. The final report.
  if (result == kOk && scanFn_) Report(100, 100, 0, 0, 0, 0);
  return result;
}

bool CProfessionalRecovery::InUseNow(uint64_t first, uint64_t count) {
  // Outside the file system's sectors the map says nothing.
  if (!fast_ || first < startSector_ || first - startSector_ >= sectorCount_) return false;
  uint64_t at = first - startSector_;
  const uint64_t end = at + std::min(count, sectorCount_ - at);
  // Free extents are maximal: one that ends inside the range is followed by
  // sectors in use, so this takes at most two lookups.
  while (at < end) {
    uint64_t position = at, length = 0;
    fast_->NextFreeExtent(&position, &length);
    if (position < at) return false;  // past the file system's end
    if (position > at) return true;   // the sectors before the next free run are in use
    // Past the map, or in use up to its end: the lookup does not tell the
    // two apart, and only a sure answer marks a file overwritten.
    if (length == 0) return false;
    at += length;
  }
  return false;
}

int64_t CProfessionalRecovery::ScanBlock(Pass& pass, uint64_t absolute, uint32_t count) {
  uint32_t got = 0;
  ReadSectors(device_, pass.block.data(), absolute, count, sectorSize_, &got);
  // Sectors that cannot be read count as scanned: a bad area ends only
  // its own block.
  if (got == 0) return 0;
  // The carry of the sectors that arrived, made relative to the block.
  const int64_t carry = Dispatch(pass, pass.block.data(), got, absolute);
  const int64_t unread = static_cast<int64_t>(count) - static_cast<int64_t>(got);
  return pass.cancelled ? carry - unread : std::max<int64_t>(0, carry - unread);
}

int64_t CProfessionalRecovery::Dispatch(Pass& pass, const uint8_t* block, uint32_t count, uint64_t absolute) {
  const uint32_t s = sectorSize_;
  const uint32_t m = s > 512 ? s : 2 * s;
  uint64_t i = 0;
  while (i < count) {
    const uint8_t* at = block + i * s;
    const ByteView sector(at, s);
    uint64_t skip = 1;
    if (LooksLikeFileRecord(sector, m)) {
      // A record that runs past the block is read whole from the medium.
      size_t have = 0;
      if ((count - i) * static_cast<uint64_t>(s) >= m) {
        std::copy(at, at + m, pass.record.begin());
        have = m;
      } else {
        uint32_t read = 0;
        ReadSectors(device_, pass.record.data(), absolute + i,
                    static_cast<uint32_t>(std::min<uint64_t>(kRecordReadBytes / s, device_.sectorCount - (absolute + i))),
                    s, &read);
        have = static_cast<size_t>(read) * s;
      }
      if (have >= m && !(pass.record[22] & 0x02)) ntfs_.ExamineRecord(pass.record.data(), have, absolute + i, 0, 0);
    } else if (IsFolderStart(sector)) {
      fat_.OnFolderStartSector(sector, absolute + i);
    } else if (IsPlausibleDirectoryBlock(sector)) {
      fat_.OnDirectorySector(sector, absolute + i);
    } else {
      Status st = carving_.ExamineSector(s, sector, absolute + i, pass.scanned, pass.total, pass.secondsLeft, &device_,
                                         &skip, &pass.carved);
      if (st == RESULT_CANCELLED) {
        pass.cancelled = true;
        pass.cancelResult = RESULT_CANCELLED;
        // The saved position is the sector being measured.
        return -static_cast<int64_t>(count - i);
      }
    }
    i += skip;
  }
  return static_cast<int64_t>(i - count);
}

Status CProfessionalRecovery::SaveCarvingState() {
  ResultStore* store = carving_.store();
  if (!store || !store->isOpen()) return kOk;
  if (Status st = store->Flush(); st != kOk) return st;
  uint8_t bytes[16];
  std::copy(kCarvingStateMagic, kCarvingStateMagic + 8, bytes);
  PutLe64(bytes + 8, store->RecordCount());
  const std::string path = store->recordsPath() + "_State";
  FileHandle file;
  if (Status st = file.CreateTruncate(path + ".tmp"); st != kOk) return st;
  return ReplaceDurably(file, file.WriteAll(0, bytes, sizeof bytes), path + ".tmp", path);
}

void CProfessionalRecovery::LoadCarvingState(const std::string& logPath) {
  FileHandle file;
  uint8_t bytes[16] = {};
  if (file.OpenReadOnly(logPath + "_State") != kOk || file.ReadAll(0, bytes, sizeof bytes) != kOk) return;
  if (!std::equal(kCarvingStateMagic, kCarvingStateMagic + 8, bytes)) return;
  // Records carved after the checkpoint are found again by the resumed
  // scan.
  if (ResultStore* store = carving_.store()) store->TruncateRecords(ByteView(bytes, sizeof bytes).le64(8));
}

Status CProfessionalRecovery::Checkpoint() {
  Status result = kOk;
  for (Status st : {fat_.SaveCheckpoint(), ntfs_.SaveCheckpoint(), SaveCarvingState()})
    if (st != kOk && result == kOk) result = st;
  if (fast_) {
    if (auto* store = dynamic_cast<StoreEngine*>(fast_.get()); store && store->store()) store->store()->Flush();
  }
  // The position is saved only once everything before it is on disk.
  if (result != kOk) return result;
  return SavePosition();
}

Status CProfessionalRecovery::SavePosition() {
  if (!checkpoints_) return kOk;
  return GetScanLogStore().SaveEntry(diskIndex_, startSector_, sectorCount_, position_, logFolder_, imagePath_);
}

IFileRecoveryParse* CProfessionalRecovery::OwnerOf(const FileRecord& record) {
  switch (record.sourceEngine) {
    case kSourceFastNtfs:
    case kSourceFastFat:
    case kSourceFastExfat:
      return fast_.get();
    case kSourceProNtfs:
      return &ntfs_;
    case kSourceProFat:
      return &fat_;
    case kSourceCarving:
      return &carving_;
  }
  return nullptr;
}

Status CProfessionalRecovery::ListChildren(const FileRecord* folder, int32_t depth, std::vector<FileRecord>& out) {
  if (folder) {
    if (folder->sourceEngine == kSourceCarving) return kOk;
    IFileRecoveryParse* owner = OwnerOf(*folder);
    return owner ? owner->ListChildren(folder, depth, out) : kOk;
  }
  if (depth != 0) return kErrInvalidParameter;
  const size_t first = out.size();
  if (fast_) fast_->ListChildren(nullptr, 0, out);
  fat_.ListChildren(nullptr, 0, out);
  ntfs_.ListChildren(nullptr, 0, out);
  carving_.ListChildren(nullptr, 0, out);
  std::vector<FileRecord> mine(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  SortDisplayOrder(mine);
  std::copy(mine.begin(), mine.end(), out.begin() + static_cast<std::ptrdiff_t>(first));
  return kOk;
}

Status CProfessionalRecovery::CountFiles(const FileRecord* folder, int32_t depth, uint32_t* count) {
  if (!count) return kErrInvalidParameter;
  if (folder) {
    *count = 0;
    IFileRecoveryParse* owner = folder->sourceEngine == kSourceCarving ? nullptr : OwnerOf(*folder);
    return owner ? owner->CountFiles(folder, depth, count) : kOk;
  }
  if (depth != 0) return kErrInvalidParameter;
  uint32_t total = 0;
  for (IFileRecoveryParse* engine : {fast_.get(), static_cast<IFileRecoveryParse*>(&fat_),
                                     static_cast<IFileRecoveryParse*>(&ntfs_),
                                     static_cast<IFileRecoveryParse*>(&carving_)}) {
    uint32_t n = 0;
    if (engine && engine->CountFiles(nullptr, 0, &n) == kOk) total += n;
  }
  *count = total;
  return kOk;
}

uint64_t CProfessionalRecovery::GetFoundCount() {
  uint64_t total = fat_.GetFoundCount() + ntfs_.GetFoundCount() + carving_.GetFoundCount();
  return fast_ ? total + fast_->GetFoundCount() : total;
}

Status CProfessionalRecovery::GetPath(const FileRecord* record, std::string* path) {
  if (!record || !path) return kErrInvalidParameter;
  path->clear();
  if (record->sourceEngine == kSourceCarving) return kOk;
  IFileRecoveryParse* owner = OwnerOf(*record);
  return owner ? owner->GetPath(record, path) : kOk;
}

Status CProfessionalRecovery::Recover(const FileRecord* record, const std::string& destinationPath,
                                      int32_t depthBase) {
  if (!record) return kErrInvalidParameter;
  IFileRecoveryParse* owner = OwnerOf(*record);
  return owner ? owner->Recover(record, destinationPath, depthBase) : kErrInvalidParameter;
}

Status CProfessionalRecovery::Extract(const FileRecord* record, std::string* pathOut, uint8_t* buffer,
                                      uint32_t* size, ExtractProgressFn progress, void* user) {
  if (!record) return kErrInvalidParameter;
  IFileRecoveryParse* owner = OwnerOf(*record);
  return owner ? owner->Extract(record, pathOut, buffer, size, progress, user) : kErrInvalidParameter;
}

Status CProfessionalRecovery::ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) {
  IRecordDetails* details = RecordDetailsOf(OwnerOf(record));
  return details ? details->ByteRuns(record, runs) : kErrNotSupported;
}

OriginalTimes CProfessionalRecovery::TimesOf(const FileRecord& record) {
  IRecordDetails* details = RecordDetailsOf(OwnerOf(record));
  return details ? details->TimesOf(record) : DefaultOriginalTimes(record);
}

Status CProfessionalRecovery::SetListCallback(ListProgressFn fn, void* user) {
  listFn_ = fn;
  listUser_ = user;
  if (fast_) fast_->SetListCallback(fn, user);
  fat_.SetListCallback(fn, user);
  ntfs_.SetListCallback(fn, user);
  carving_.SetListCallback(fn, user);
  return kOk;
}

int32_t CProfessionalRecovery::ListByType(const std::string& filter, std::vector<FileRecord>& out) {
  // 1. and 2. The file-system engines' files, and where each one's data
  // starts on the medium.
  std::vector<FileRecord> found;
  int32_t result = 1;
  std::map<uint64_t, std::string> starts;
  for (IFileRecoveryParse* engine :
       {fast_.get(), static_cast<IFileRecoveryParse*>(&fat_), static_cast<IFileRecoveryParse*>(&ntfs_)}) {
    if (!engine) continue;
    const size_t first = found.size();
    if (engine->ListByType(filter, found) == 0) result = 0;
    auto* store = dynamic_cast<StoreEngine*>(engine);
    if (!store) continue;
    for (size_t i = first; i < found.size(); ++i) {
      uint64_t sector = 0;
      if (store->FirstDataSector(found[i], sectorSize_, &sector)) starts.emplace(sector, ExtensionOf(found[i].Name()));
    }
  }
  // 3. Carved files, less the copies of files found above.
  std::vector<FileRecord> carved;
  carving_.ListByType(filter, carved);
  for (FileRecord& record : carved) {
    auto it = starts.find(record.location);
    if (it != starts.end()) {
      const std::string ext = ExtensionOf(record.Name());
      if (CompareNoCase(it->second, ext) == 0 || (CompareNoCase(it->second, "thm") == 0 && CompareNoCase(ext, "jpg") == 0))
        continue;
    }
    found.push_back(std::move(record));
  }
  // 4. Files before folders, names without regard to case.
  SortDisplayOrder(found);
  out.insert(out.end(), found.begin(), found.end());
  return result;
}

}  // namespace mendwell
