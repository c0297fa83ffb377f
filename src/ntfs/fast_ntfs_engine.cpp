#include "ntfs/fast_ntfs_engine.h"

#include <algorithm>
#include <deque>
#include <set>

#include "engine/visited_numbers.h"
#include "engine/scan_log_store.h"
#include "ntfs/attribute_runs.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_entry.h"
#include "platform/time.h"

namespace mendwell {

namespace {

constexpr uint64_t kEstimateIntervalMs = 5000;
constexpr uint32_t kNotDirectory = 0xFFFFFFFEu;

// The parent record of a record's first $FILE_NAME.
bool FirstFileNameParent(ByteView record, uint32_t* parent) {
  NtfsFileName name;
  if (!FirstFileName(record, &name)) return false;
  *parent = name.parentRecord;
  return true;
}

}  // namespace

CFastNtfsRecovery::CFastNtfsRecovery() : StoreEngine("Fast_") {}

CFastNtfsRecovery::~CFastNtfsRecovery() = default;

Status CFastNtfsRecovery::OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t tag) {
  if (boot.size() == 0) return kErrReadFault;
  NtfsBootSector bs;
  if (ParseNtfsBootSector(boot, &bs) != kOk) return kErrInvalidParameter;
  const uint32_t deviceSector = DeviceSectorSize(device_);
  // Device and image sizes come in the device's sectors (512 bytes for an
  // image); the volume counts in its own, which may be larger.
  volumeStart_ = startSector * deviceSector / bs.bytesPerSector;
  sectorCount_ = sectorCount * deviceSector / bs.bytesPerSector;
  Status mftResult = kOk;
  Status st = OpenNtfsVolume(device_, boot, volumeStart_, sectorCount_, &volume_, &mftStart_, &mftResult);
  if (st != kOk) return st;
  // Without the MFT's own record there is nothing to walk: a damaged
  // volume, not an empty one.
  if (mftResult != kOk || volume_.mftRuns.empty())
    return mftResult > 0 && mftResult != kErrInvalidParameter ? mftResult : kErrDiskCorrupt;
  volume_.driveLetter = tag;
  volume_.sourceEngine = kSourceFastNtfs;
  return kOk;
}

Status CFastNtfsRecovery::ScanVolume() {
  pendingFiles_.clear();
  directories_.clear();
  reusedFolders_.clear();
  lookedUp_.clear();
  cycleBreaks_.clear();
  folderList_.clear();
  inFolderList_.clear();
  passRecords_ = 0;
  Status st = MftPass();
  // Parent links that run in a circle are cut first, each at the folder
  // whose parent closes the circle: that folder is then shown at the root,
  // and every walk ends, giving each folder one depth whatever file its
  // walk started from.
  for (const PendingFile& file : pendingFiles_) {
    uint32_t cycleAt = kNoParent;
    ParentWalk(file.parent, false, &cycleAt);
    if (cycleAt != kNoParent) cycleBreaks_.insert(cycleAt);
  }
  // Files found before a failure still get their place in the tree.
  for (const PendingFile& file : pendingFiles_) {
    if (!ParentStillHolds(file.parent, file.parentSequence)) {
      // The folder is gone and its record holds another folder now: the
      // file goes to a lost folder, not under that other folder.
      reusedFolders_.insert(file.parent);
      store_->AddRelation(FolderKey(file.parent | kReusedFolderBit, 1), file.recordId, file.number, nullptr);
      continue;
    }
    uint32_t depth = ParentWalk(file.parent, true, nullptr);
    store_->AddRelation(FolderKey(file.parent, depth), file.recordId, file.number, nullptr);
  }
  pendingFiles_.clear();
  // An MFT that runs past the end of the medium: the volume is cut short.
  if (st != kOk) return st == kErrInvalidParameter ? kErrDiskCorrupt : st;
  FolderPass();
  for (uint32_t number : reusedFolders_) AddLostFolder(number, number | kReusedFolderBit);
  return ReportScan(100, 0);
}

Status CFastNtfsRecovery::MftPass() {
  const NtfsGeometry& g = volume_.geometry;
  const uint32_t bps = g.bytesPerSector;
  const uint32_t spc = g.sectorsPerCluster;
  const uint32_t spr = g.sectorsPerRecord;
  scanBuffer_.resize(static_cast<size_t>(g.recordSize) * kMftChunkRecords);

  const uint64_t start = TickMs();
  uint64_t lastEstimate = start;
  int32_t secondsLeft = -1;
  // An MFT holds no more sectors than its volume: a damaged runlist that
  // claims more (huge holes, runs that repeat the same clusters) is walked
  // only that far.
  const uint64_t limit = sectorCount_;
  const uint64_t total = std::min(RunlistClusters(volume_.mftRuns) * spc, limit);
  uint64_t done = 0;
  uint64_t mftSector = 0;  // sectors of the MFT before the current chunk
  uint64_t cluster = 0;
  for (const NtfsRun& run : volume_.mftRuns) {
    if (mftSector >= limit) break;
    cluster += static_cast<uint64_t>(run.offset);
    const uint64_t runSectors = std::min(run.length * spc, limit - mftSector);
    if (run.sparse) {
      // A hole holds no records: passed in one step.
      mftSector += runSectors;
      passRecords_ = mftSector / spr;
      done += runSectors;
      continue;
    }
    const uint64_t runSector = volumeStart_ + cluster * spc;
    uint64_t remaining = runSectors * bps;
    uint64_t readInRun = 0;  // sectors
    while (remaining > 0) {
      const uint64_t chunk = std::min<uint64_t>(remaining, scanBuffer_.size());
      const uint32_t sectors = static_cast<uint32_t>(chunk / bps);
      // A bad sector costs the records it holds, not the scan: the rest
      // of the chunk is read sector by sector.
      uint32_t badCount = 0;
      Status st = ReadSectorsTolerant(device_, scanBuffer_.data(), runSector + readInRun, sectors, bps, &badCount,
                                      &badSectors_);
      if (st != kOk && st != kErrReadFault) return st;
      // Records at whole multiples of the record size from the MFT's
      // start; one split between two runs cannot be read whole.
      uint64_t number = (mftSector + spr - 1) / spr;
      auto bad = badSectors_.begin();
      for (; (number + 1) * spr <= mftSector + sectors; ++number) {
        uint64_t at = number * spr - mftSector;
        while (bad != badSectors_.end() && *bad < at) ++bad;
        if (bad != badSectors_.end() && *bad < at + spr) continue;
        FilterRecord(scanBuffer_.data() + at * bps, number, runSector + readInRun + at);
      }
      readInRun += sectors;
      mftSector += sectors;
      passRecords_ = mftSector / spr;
      done += sectors;
      remaining -= chunk;

      uint64_t now = TickMs();
      if (now - lastEstimate >= kEstimateIntervalMs && scale_ == 100) {
        lastEstimate = now;
        uint64_t seconds = (now - start) / 1000;
        uint64_t rate = seconds ? done * bps / seconds : 0;
        if (rate == 0) rate = 1;
        secondsLeft = static_cast<int32_t>(std::min<uint64_t>((total - std::min(done, total)) * bps / rate, INT32_MAX));
      }
      if (scanFn_) {
        int32_t percent = total ? static_cast<int32_t>(std::min<uint64_t>(done * 100 / total, 100)) : 100;
        if (int32_t r = ReportScan(percent, secondsLeft)) return r;
      }
    }
  }
  return kOk;
}

void CFastNtfsRecovery::FilterRecord(uint8_t* bytes, uint64_t number, uint64_t sector) {
  const uint32_t size = volume_.geometry.recordSize;
  ByteView record(bytes, size);
  if (number > UINT32_MAX || !IsFileRecord(record)) return;
  const uint16_t flags = record.le16(0x16);
  if (flags & kRecordDirectory) {
    // Directories (live or deleted) are what the parent walk reads: keep
    // the parent of each so that the walk needs no reads of its own.
    ApplyFixups(bytes, size, volume_.geometry.Fixups());
    uint32_t parent = kNoParent;
    FirstFileNameParent(record, &parent);
    directories_[static_cast<uint32_t>(number)] = DirectoryInfo{parent, record.le16(0x10), (flags & kRecordInUse) != 0};
    return;
  }
  if (flags != 0 || number <= kLastSystemRecord) return;
  ApplyFixups(bytes, size, volume_.geometry.Fixups());
  FileRecord entry;
  NtfsEntryLinks links;
  if (!FillEntryFromRecord(record, sector, kEntryModeFiles, volume_, &entry, &links)) return;
  // The record's place in the MFT names it; the number in its header may
  // be damaged.
  entry.nodeId = static_cast<uint32_t>(number);
  FileRecord& slot = store_->AppendRecord();
  uint32_t id = slot.recordId;
  slot = entry;
  slot.recordId = id;
  pendingFiles_.push_back({id, static_cast<uint32_t>(number), links.parentRecord, links.parentSequence});
}

bool CFastNtfsRecovery::ParentStillHolds(uint32_t parent, uint16_t sequence) const {
  auto known = directories_.find(parent);
  // Without a sequence, or for records that are no directory of the pass,
  // the walk decides as before (a non-directory makes a lost folder).
  if (sequence == 0 || known == directories_.end() || parent == kRootFolderRecord) return true;
  // Freeing a record raises its sequence number by one; a deleted folder
  // therefore carries the reference's number or the next one.
  const DirectoryInfo& d = known->second;
  if (d.inUse) return d.sequence == sequence;
  return d.sequence == sequence || d.sequence == static_cast<uint16_t>(sequence + 1);
}

bool CFastNtfsRecovery::DirectoryParent(uint32_t number, uint32_t* parent) {
  if (cycleBreaks_.count(number)) return false;
  auto known = directories_.find(number);
  if (known != directories_.end()) {
    *parent = known->second.parent;
    return true;
  }
  // Every record the pass read whole is known; others are read once.
  if (number < passRecords_) return false;
  auto cached = lookedUp_.find(number);
  if (cached == lookedUp_.end()) {
    uint32_t value = kNotDirectory;
    MftRecordBuffer buffer;
    if (ReadFixedRecord(device_, volume_.RecordSector(number), volume_.geometry, buffer) == kOk) {
      ByteView record(buffer.data(), volume_.geometry.recordSize);
      if (record.le16(0x16) & kRecordDirectory) {
        value = kNoParent;
        FirstFileNameParent(record, &value);
      }
    }
    cached = lookedUp_.emplace(number, value).first;
  }
  if (cached->second == kNotDirectory) return false;
  *parent = cached->second;
  return true;
}

uint32_t CFastNtfsRecovery::ParentWalk(uint32_t parent, bool listFolders, uint32_t* cycleAt) {
  uint32_t depth = 0;
  VisitedNumbers visited;
  uint32_t p = parent;
  while (p != kRootFolderRecord && depth < kMaxFolderDepth) {
    visited.Add(p);
    if (listFolders && inFolderList_.insert(p).second) folderList_.push_back(p);
    ++depth;
    uint32_t q = kNoParent;
    if (!DirectoryParent(p, &q) || q == kNoParent) break;
    if (visited.Contains(q)) {
      if (cycleAt) *cycleAt = p;
      break;
    }
    p = q;
  }
  return depth;
}

void CFastNtfsRecovery::AddLostFolder(uint32_t number, uint32_t nodeId) {
  AppendLostFolder(kSourceFastNtfs, number, nodeId, FolderKey(kRootFolderRecord, 0)).clusterSize = -1;
}

void CFastNtfsRecovery::FolderPass() {
  const NtfsGeometry& g = volume_.geometry;
  MftRecordBuffer buffer;
  // The list grows while it is read (a folder's own walk may meet folders
  // not yet listed); every number enters it once.
  for (size_t i = 0; i < folderList_.size(); ++i) {
    const uint32_t number = folderList_[i];
    const uint64_t sector = volume_.RecordSector(number);
    ReadMftRecord(device_, sector, g, buffer);
    ByteView record(buffer.data(), g.recordSize);
    if (!IsFileRecord(record)) {
      AddLostFolder(number, number);
      continue;
    }
    ApplyFixups(buffer.data(), g.recordSize, g.Fixups());
    FileRecord entry;
    NtfsEntryLinks links;
    // A record that now holds a file, or a directory record that makes no
    // entry (no name, a system or extension record), still has files below
    // it: they go under a lost folder named by its number.
    if (!(record.le16(0x16) & kRecordDirectory) ||
        !FillEntryFromRecord(record, sector, kEntryModeFolders, volume_, &entry, &links)) {
      AddLostFolder(number, number);
      continue;
    }
    entry.nodeId = number;
    uint32_t depth = ParentWalk(links.parentRecord, true, nullptr);
    uint64_t key = cycleBreaks_.count(number) ? FolderKey(kRootFolderRecord, 0) : FolderKey(links.parentRecord, depth);
    FileRecord& slot = store_->AppendRecord();
    uint32_t id = slot.recordId;
    slot = entry;
    slot.recordId = id;
    // The folder is shown under its displayed (Win32) name, also in paths.
    std::string name(entry.Name());
    store_->AddRelation(key, id, number, name.c_str());
  }
}

uint64_t CFastNtfsRecovery::ChildrenKey(const FileRecord* folder, int32_t depth) {
  uint32_t node = folder && folder->nodeId != 0 ? folder->nodeId : kRootFolderRecord;
  return FolderKey(node, static_cast<uint32_t>(depth));
}

uint32_t CFastNtfsRecovery::DepthOf(const FileRecord& folder) {
  // A folder's depth is the depth part of the key it is filed under.
  for (const auto& [key, ids] : store_->relations())
    if (std::find(ids.begin(), ids.end(), folder.recordId) != ids.end()) return static_cast<uint32_t>(key >> 32);
  return 0;
}

Status CFastNtfsRecovery::CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) {
  return CopyFileContent(volume_, record, sink, progress);
}

bool CFastNtfsRecovery::FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) {
  return NtfsRecordFirstSector(volume_, record, sectorSize, sector);
}

Status CFastNtfsRecovery::PrepareFreeMap() {
  if (!opened_) return kErrInvalidParameter;
  constexpr uint32_t kBitmapRecord = 6;
  const uint64_t sector = volume_.RecordSector(kBitmapRecord);
  MftRecordBuffer buffer;
  Status st = ReadFixedRecord(device_, sector, volume_.geometry, buffer);
  if (st != kOk) return st;
  const ByteView record = RecordBytes(buffer, volume_.geometry);
  NtfsRunlist runs;
  st = FindAttributeRuns(volume_, record, sector, kAttrData, runs);
  if (st != kOk) return st;
  AttributeWalk walk = LookupWalk(record, kStopAtFreeFill);
  NtfsAttribute a;
  bool found = false;
  uint64_t dataSize = 0;
  while (walk.Next(&a)) {
    if (a.type != kAttrData) continue;
    dataSize = a.nonResident ? a.DataSize() : a.ResidentValueLength();
    found = true;
    break;
  }
  if (!found) return kErrInvalidParameter;
  // One bit per cluster of the volume is all the map can hold; a larger
  // size or runlist comes from a damaged record.
  const uint64_t clusters = sectorCount_ / std::max<uint32_t>(volume_.geometry.sectorsPerCluster, 1);
  const uint64_t limit = std::min<uint64_t>(dataSize, clusters / 8 + 1);
  std::vector<uint8_t> bitmap;
  ReadRunlistBytes(volume_, runs, limit, &bitmap);  // unreadable runs stay zero
  const uint64_t bytes = std::min<uint64_t>(limit, bitmap.size());
  bitmap.resize(static_cast<size_t>(bytes));
  freeMap_.Reset(0, volume_.geometry.sectorsPerCluster, sectorCount_, 0);
  freeMap_.used = std::move(bitmap);
  freeMap_.bits = bytes * 8;
  return kOk;
}

}  // namespace mendwell
