#include "carving/professional_recovery.h"

#include <algorithm>
#include <initializer_list>
#include <map>

#include "engine/file_classification.h"
#include "engine/result_store.h"
#include "engine/store_engine.h"
#include "fat/fat_directory.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_boot_sector.h"
#include "platform/file.h"
#include "platform/fnv.h"
#include "platform/time.h"

namespace mendwell {

namespace {

constexpr uint64_t kEstimateIntervalMs = 5000;
// The carving engine's checkpoint: its record count, beside its log.
// The carving state: magic, u64 record count, u64 checkpoint mark, u64
// FNV-1a of the 24 bytes before it.
constexpr char kCarvingStateMagic[8] = {'M', 'W', 'C', 'A', 'R', 'V', '0', '2'};
constexpr size_t kCarvingStateBytes = 32;

// The name of a checkpoint: every engine's state carries the mark of the
// position saved with it, so a resumed scan uses states that belong
// together and to the saved position.
uint64_t CheckpointMark(const ResumePosition& p) {
  uint8_t bytes[40];
  PutLe64(bytes, p.extentStart);
  PutLe64(bytes + 8, p.extentLength);
  PutLe64(bytes + 16, p.extentOffset);
  PutLe64(bytes + 24, p.sectorsDone);
  PutLe64(bytes + 32, p.filesFound);
  return Fnv1a(bytes, sizeof bytes);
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
  MftRecordBuffer record;  // a FILE record that runs past its block, read again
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
  mediumMark_ = MediumMark(device_, 0, sectorCount_);
  resume_ = GetScanLogStore().LookupImage(path, mediumMark_, &entry_);
  if (Status f = fat_.OpenImage(path, tag); f != kOk) return f;
  if (Status x = exfat_.OpenImage(path, tag); x != kOk) return x;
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
  mediumMark_ = MediumMark(device_, startSector, sectorCount);
  resume_ = GetScanLogStore().LookupPartition(diskIndex, startSector, sectorCount, mediumMark_, &entry_);
  if (Status f = fat_.OpenPartition(diskIndex, startSector, sectorCount, tag); f != kOk) return f;
  if (Status x = exfat_.OpenPartition(diskIndex, startSector, sectorCount, tag); x != kOk) return x;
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
  for (StoreEngine* engine :
       {static_cast<StoreEngine*>(&fat_), static_cast<StoreEngine*>(&exfat_), static_cast<StoreEngine*>(&ntfs_)}) {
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
  exfat_.SetCallbacks(scanProgress, copyProgress, user, kProfessionalScale);
  ntfs_.SetCallbacks(scanProgress, copyProgress, user, kProfessionalScale);
  carving_.SetCallbacks(scanProgress, copyProgress, user, kProfessionalScale);
  return kOk;
}

int32_t CProfessionalRecovery::Report(int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t done,
                                      uint64_t total, uint64_t found) {
  const int32_t bad = static_cast<int32_t>(std::min<uint64_t>(device_.badSectors, INT32_MAX));
  return scanFn_ ? scanFn_(user_, percent, scale, secondsLeft, done, total, found, bad) : 0;
}

Status CProfessionalRecovery::OpenLogs(bool resuming, bool* resumed) {
  *resumed = false;
  if (resuming) {
    std::string carvingLog, fatLog, exfatLog, ntfsLog;
    ScanLogStore::FindLogByPrefix("File_Type_", logFolder_, &carvingLog);
    ScanLogStore::FindLogByPrefix("Pro_Fat_", logFolder_, &fatLog);
    ScanLogStore::FindLogByPrefix("Pro_Exfat_", logFolder_, &exfatLog);
    ScanLogStore::FindLogByPrefix("Pro_Ntfs_", logFolder_, &ntfsLog);
    const std::string carvingPath = logFolder_ + carvingLog;
    Status st = memory_ ? kErrInvalidParameter
                : imagePath_.empty()
                    ? carving_.OpenPartitionWithLog(sectorSize_, diskIndex_, carvingPath, tag_)
                    : carving_.OpenImageWithLog(sectorSize_, carvingPath, tag_, imagePath_);
    if (st != kOk) return st;
    const uint64_t mark = CheckpointMark(entry_.resume);
    bool fat = false, exfat = false, ntfs = false;
    const bool carved = LoadCarvingState(carvingPath, mark);
    if (Status f = fat_.BeginStore(fatLog.c_str(), mark, &fat); f != kOk) return f;
    if (Status x = exfat_.BeginStore(exfatLog.c_str(), mark, &exfat); x != kOk) return x;
    if (Status n = ntfs_.StartLog(ntfsLog.c_str(), mark, &ntfs); n != kOk) return n;
    if (carved && fat && exfat && ntfs) {
      *resumed = true;
      return kOk;
    }
    // A state missing or damaged, or newer than the saved position (the
    // scan stopped between saving the two): what the sweep found cannot be
    // matched to the position, and going on from it would lose or repeat
    // files. The sweep starts over in new logs; the fast phase's results
    // stay.
    // A log that stayed would be found again by the next resume.
    for (StoreEngine* engine : std::initializer_list<StoreEngine*>{&carving_, &fat_, &exfat_, &ntfs_})
      if (Status removed = engine->RemoveLogStore(); removed != kOk) return removed;
    if (Status st = carving_.OpenNewLog(startSector_); st != kOk) return st;
  } else if (Status st = OpenCarving(); st != kOk) {
    return st;
  }
  if (Status f = fat_.BeginStore(nullptr); f != kOk) return f;
  if (Status x = exfat_.BeginStore(nullptr); x != kOk) return x;
  return ntfs_.StartLog(nullptr);
}

Status CProfessionalRecovery::OpenCarving() {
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
  return st;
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
    for (const char* prefix : {"File_Type_", "Pro_Fat_", "Pro_Exfat_", "Pro_Ntfs_"})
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
    exfat_.SetLiveFreeMap(st == kOk && usableMap && live ? &live->freeMap() : nullptr, startSector_);
  }

  // 3. and 4. The professional engines' logs, the FAT layouts of the boot
  // sector, an empty transport-stream list.
  bool resumed = false;
  if (Status st = OpenLogs(resuming, &resumed); st != kOk) return st;
  resuming = resumed;
  fat_.ReadBootLayout();
  context_.tsRanges.clear();

  // 5. The ranges: the free extents, or the whole medium.
  Pass pass;
  pass.block.resize(kCarveBlockBytes);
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
  const uint32_t perBlock = std::max<uint32_t>(1, kCarveBlockBytes / sectorSize_);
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

  // 7. The position and the engines' states, before their trees: a scan
  // continued later cuts their stores back to this point and builds the
  // trees again from everything its sweep met (a folder whose name lies
  // past a cancel is then named, not filed as lost).
  if (Status st = Checkpoint(); st != kOk && result == kOk) result = st;

  // 8. The trees, also after a cancel: what was found so far is listed.
  if (Status st = fat_.FinishTree(); st != kOk && result == kOk) result = st;
  fat_.SetLiveFreeMap(nullptr, 0);
  if (Status st = exfat_.FinishTree(); st != kOk && result == kOk) result = st;
  exfat_.SetLiveFreeMap(nullptr, 0);
  if (Status st = ntfs_.FinishFolders(); st != kOk && st != -1 && result == kOk) result = st;

  if (pass.cancelled) return pass.cancelResult;
  // 9. The final report.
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
  // A bad sector costs itself, not the rest of its block: it is read as
  // zeros, which start nothing, and counted with the device's bad sectors.
  uint32_t bad = 0;
  const Status st = ReadSectorsTolerant(device_, pass.block.data(), absolute, count, sectorSize_, &bad);
  if (st != kOk && st != kErrReadFault) return 0;  // nothing read: the block counts as scanned
  const int64_t carry = Dispatch(pass, pass.block.data(), count, absolute);
  return pass.cancelled ? carry : std::max<int64_t>(0, carry);
}

int64_t CProfessionalRecovery::Dispatch(Pass& pass, const uint8_t* block, uint32_t count, uint64_t absolute) {
  const uint32_t s = sectorSize_;
  // The FILE records a sector may start: their size, and how one is read.
  const NtfsGeometry records = MakeNtfsGeometry(s, 1, startSector_, sectorCount_);
  const uint32_t m = records.recordSize;
  uint64_t i = 0;
  while (i < count) {
    const uint8_t* at = block + i * s;
    const ByteView sector(at, s);
    uint64_t skip = 1;
    if (LooksLikeFileRecord(sector, m)) {
      // A record that runs past the block is read whole from the medium.
      bool whole = true;
      if ((count - i) * static_cast<uint64_t>(s) >= m)
        std::copy(at, at + m, pass.record.begin());
      else
        whole = ReadMftRecord(device_, absolute + i, records, pass.record) == kOk;
      // The NTFS engine itself passes directory records over in this pass.
      if (whole) ntfs_.ExamineRecord(pass.record.data(), pass.record.size(), absolute + i, kExamineRawPass, 0);
    } else if (LooksLikeExfatDirectorySector(at, s) &&
               exfat_.OnSector(ByteView(at, static_cast<size_t>(count - i) * s), absolute + i)) {
      // Entry sets start in it: an exFAT folder's sector.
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

Status CProfessionalRecovery::SaveCarvingState(uint64_t mark) {
  ResultStore* store = carving_.store();
  if (!store || !store->isOpen()) return kOk;
  if (Status st = store->Flush(); st != kOk) return st;
  uint8_t bytes[kCarvingStateBytes];
  std::copy(kCarvingStateMagic, kCarvingStateMagic + 8, bytes);
  PutLe64(bytes + 8, store->RecordCount());
  PutLe64(bytes + 16, mark);
  PutLe64(bytes + 24, Fnv1a(bytes, 24));
  const std::string path = store->recordsPath() + "_State";
  FileHandle file;
  if (Status st = file.CreateTruncate(path + ".tmp"); st != kOk) return st;
  return ReplaceDurably(file, file.WriteAll(0, bytes, sizeof bytes), path + ".tmp", path);
}

bool CProfessionalRecovery::LoadCarvingState(const std::string& logPath, uint64_t mark) {
  FileHandle file;
  uint8_t bytes[kCarvingStateBytes] = {};
  uint64_t size = 0;
  if (file.OpenReadOnly(logPath + "_State") != kOk || file.Size(&size) != kOk || size != sizeof bytes ||
      file.ReadAll(0, bytes, sizeof bytes) != kOk)
    return false;
  const ByteView state(bytes, sizeof bytes);
  ResultStore* store = carving_.store();
  if (!std::equal(kCarvingStateMagic, kCarvingStateMagic + 8, bytes) || state.le64(24) != Fnv1a(bytes, 24) ||
      state.le64(16) != mark || !store || state.le64(8) > store->RecordCount())
    return false;
  // Records carved after the checkpoint are found again by the resumed
  // scan.
  return store->TruncateRecords(state.le64(8)) == kOk;
}

Status CProfessionalRecovery::Checkpoint() {
  Status result = kOk;
  const uint64_t mark = CheckpointMark(position_);
  for (Status st : {fat_.SaveCheckpoint(mark), exfat_.SaveCheckpoint(mark), ntfs_.SaveCheckpoint(mark),
                    SaveCarvingState(mark)})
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
  return GetScanLogStore().SaveEntry(diskIndex_, startSector_, sectorCount_, position_, logFolder_, imagePath_,
                                    mediumMark_);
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
    case kSourceProExfat:
      return &exfat_;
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
  exfat_.ListChildren(nullptr, 0, out);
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
                                     static_cast<IFileRecoveryParse*>(&exfat_),
                                     static_cast<IFileRecoveryParse*>(&ntfs_),
                                     static_cast<IFileRecoveryParse*>(&carving_)}) {
    uint32_t n = 0;
    if (engine && engine->CountFiles(nullptr, 0, &n) == kOk) total += n;
  }
  *count = total;
  return kOk;
}

uint64_t CProfessionalRecovery::GetFoundCount() {
  uint64_t total =
      fat_.GetFoundCount() + exfat_.GetFoundCount() + ntfs_.GetFoundCount() + carving_.GetFoundCount();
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
  exfat_.SetListCallback(fn, user);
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
       {fast_.get(), static_cast<IFileRecoveryParse*>(&fat_), static_cast<IFileRecoveryParse*>(&exfat_),
        static_cast<IFileRecoveryParse*>(&ntfs_)}) {
    if (!engine) continue;
    const size_t first = found.size();
    if (engine->ListByType(filter, found) == 0) result = 0;
    auto* store = dynamic_cast<StoreEngine*>(engine);
    if (!store) continue;
    for (size_t i = first; i < found.size(); ++i) {
      uint64_t sector = 0;
      if (store->FirstDataSector(found[i], sectorSize_, &sector)) starts.emplace(sector, ExtensionOfName(found[i].Name()));
    }
  }
  // 3. Carved files, less the copies of files found above.
  std::vector<FileRecord> carved;
  carving_.ListByType(filter, carved);
  for (FileRecord& record : carved) {
    auto it = starts.find(record.location);
    if (it != starts.end()) {
      const std::string ext = ExtensionOfName(record.Name());
      if (it->second == ext || (it->second == "thm" && ext == "jpg")) continue;
    }
    found.push_back(std::move(record));
  }
  // 4. Files before folders, names without regard to case.
  SortDisplayOrder(found);
  out.insert(out.end(), found.begin(), found.end());
  return result;
}

}  // namespace mendwell
