#include "ntfs/professional_ntfs_engine.h"

#include <algorithm>

#include "engine/visited_numbers.h"
#include "engine/scan_log_store.h"
#include "engine/store_queries.h"
#include "ntfs/attribute_runs.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_entry.h"
#include "ntfs/ntfs_file_copy.h"
#include "ntfs/ntfs_file_details.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/time.h"

namespace mendwell {

namespace {

// A state file larger than this cannot come from this engine's limits.
constexpr uint64_t kMaxStateFileBytes = 64ull << 20;

// Whether the header offsets are what a parent walk accepts of a folder
// record: first attribute and bytes in use inside the record, in order.
bool WalkableOffsets(const MftRecordHeader& h, uint32_t recordSize) {
  return h.firstAttribute < recordSize && h.bytesInUse < recordSize && h.firstAttribute <= h.bytesInUse;
}

// The first extent of an MFT's $DATA, as its record 0 holds it: the runs,
// the cluster size they imply (0 when none) and the initialized size, up to
// which the MFT's records were written. False when the record has no
// non-resident $DATA.
bool MftDataExtent(ByteView record, uint32_t bytesPerSector, NtfsRunlist* runs, uint32_t* spc, uint64_t* validBytes) {
  AttributeWalk walk = LookupWalk(record, kStopAtFreeFill);
  NtfsAttribute a;
  while (walk.Next(&a)) {
    if (a.type != kAttrData) continue;
    if (!a.nonResident || a.length < 0x40) return false;
    DecodeRunlist(a.bytes, *runs);
    *spc = SpcFromAttribute(a.bytes, bytesPerSector);
    *validBytes = a.bytes.le64(0x38);
    return true;
  }
  return false;
}

int32_t ClusterBytes(uint32_t bytesPerSector, uint32_t sectorsPerCluster) {
  return static_cast<int32_t>(std::min<uint64_t>(uint64_t{bytesPerSector} * sectorsPerCluster, INT32_MAX));
}

}  // namespace

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery() : StoreEngine("Pro_Ntfs_") {
  volume_.attributeLists = AttributeLists::kStop;
  volume_.sourceEngine = kSourceProNtfs;
}

CProfessionalNtfsRecovery::~CProfessionalNtfsRecovery() = default;

Status CProfessionalNtfsRecovery::OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount,
                                             uint16_t tag) {
  if (boot.size() == 0) return kErrReadFault;
  // The sweep hands over sectors of the device; records are read in them.
  bps_ = DeviceSectorSize(device_);
  if (bps_ < 512 || bps_ > 4096 || (bps_ & (bps_ - 1)) != 0) return kErrInvalidParameter;
  recordSize_ = NtfsRecordSize(bps_);
  sectorsPerRecord_ = NtfsSectorsPerRecord(bps_);
  partitionStart_ = startSector;
  partitionSectors_ = sectorCount;
  spc_ = DefaultProfessionalSpc(sectorCount);
  volume_.device = &device_;
  volume_.geometry = MakeNtfsGeometry(bps_, spc_, startSector, sectorCount);
  volume_.driveLetter = tag;
  mftMap_.Clear();
  openedMftMap_.Clear();
  bootMftKey_ = kNoSector;
  parentCache_.clear();
  cycleBreaks_.clear();
  items_.clear();
  itemNumbers_.clear();

  // The current volume's MFT, when the start holds an NTFS boot sector.
  NtfsBootSector bs;
  if (ParseNtfsBootSector(boot, &bs) != kOk || bs.bytesPerSector % bps_ != 0) return kOk;
  const uint32_t spc = bs.sectorsPerCluster * (bs.bytesPerSector / bps_);
  if (bs.mftCluster > (UINT64_MAX - startSector) / spc) return kOk;
  const uint64_t mftSector = startSector + bs.mftCluster * spc;
  if (ReadFixedRecord(device_, mftSector, volume_.geometry, parentBuffer_) != kOk) return kOk;
  NtfsRunlist runs;
  uint32_t ownSpc = 0;
  uint64_t validBytes = 0;
  if (MftDataExtent(ByteView(parentBuffer_.data(), recordSize_), bps_, &runs, &ownSpc, &validBytes) &&
      mftMap_.Register(mftSector, runs, spc, bps_, partitionStart_, validBytes))
    bootMftKey_ = mftSector;
  openedMftMap_ = mftMap_;
  return kOk;
}

Status CProfessionalNtfsRecovery::Scan(const char*) { return kOk; }

int32_t CProfessionalNtfsRecovery::NextFreeExtent(uint64_t*, uint64_t* length) {
  if (length) *length = 0;
  return 0;
}

Status CProfessionalNtfsRecovery::ListChildren(const FileRecord* folder, int32_t depth,
                                                std::vector<FileRecord>& out) {
  if (!folder && depth == 0) return QueryChildren(store_.get(), 0, out);
  return StoreEngine::ListChildren(folder, depth, out);
}

Status CProfessionalNtfsRecovery::GetPath(const FileRecord* record, std::string* path) {
  if (!store_) return kErrInvalidParameter;
  return StoreEngine::GetPath(record, path);
}

Status CProfessionalNtfsRecovery::SetListCallback(ListProgressFn fn, void* user) {
  StoreEngine::SetListCallback(fn, user);
  return store_ ? kOk : kErrInvalidParameter;
}

Status CProfessionalNtfsRecovery::StartLog(const char* logName, uint64_t mark, bool* restored) {
  if (restored) *restored = false;
  if (!opened_) return kErrInvalidParameter;
  // What an earlier sweep learnt goes: a new log starts afresh, a resumed
  // one from its state.
  items_.clear();
  itemNumbers_.clear();
  mftMap_ = openedMftMap_;
  spc_ = DefaultProfessionalSpc(partitionSectors_);
  parentCache_.clear();
  cycleBreaks_.clear();
  Status st = OpenLogStore(logName);
  if (st != kOk || !logName || !*logName) return st;

  // The state of the last checkpoint, when there is a sound one.
  FileHandle file;
  uint64_t size = 0;
  if (file.OpenReadOnly(store_->recordsPath() + kProNtfsStateSuffix) != kOk || file.Size(&size) != kOk ||
      size > kMaxStateFileBytes)
    return kOk;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  ProNtfsState state;
  if (file.ReadAll(0, bytes.data(), bytes.size()) != kOk ||
      !DecodeProNtfsState(ByteView(bytes.data(), bytes.size()), kMaxProFolderItems, kMaxCycleBreaks, &state) ||
      state.bytesPerSector != bps_ || state.mark != mark ||
      !mftMap_.Restore(std::move(state.mfts), std::move(state.keys)))
    return kOk;
  if (restored) *restored = true;
  if (state.sectorsPerCluster != 0 && uint64_t{state.sectorsPerCluster} * bps_ <= kMaxNtfsClusterBytes)
    spc_ = state.sectorsPerCluster;
  for (const ProNtfsFolderItem& item : state.items)
    if (itemNumbers_.insert(item.number).second) items_.push_back(item);
  cycleBreaks_.insert(state.cycleBreaks.begin(), state.cycleBreaks.end());
  // Records written after the checkpoint belong to the part of the sweep
  // that is scanned again.
  if (state.recordCount < store_->RecordCount()) return store_->TruncateRecords(state.recordCount);
  return kOk;
}

Status CProfessionalNtfsRecovery::SaveCheckpoint(uint64_t mark) {
  // The state counts the records: they must reach the disk before it does,
  // also when the power fails rather than the process.
  if (Status st = FlushStoreDurably(); st != kOk) return st;
  ProNtfsState state;
  state.bytesPerSector = bps_;
  state.sectorsPerCluster = spc_;
  state.recordCount = store_->RecordCount();
  state.mark = mark;
  state.mfts = mftMap_.mfts();
  state.keys = mftMap_.keys();
  state.items = items_;
  state.cycleBreaks.assign(cycleBreaks_.begin(), cycleBreaks_.end());
  std::sort(state.cycleBreaks.begin(), state.cycleBreaks.end());
  return WriteProNtfsState(store_->recordsPath() + kProNtfsStateSuffix, state);
}

Status CProfessionalNtfsRecovery::ExamineRecord(uint8_t* record, size_t size, uint64_t sector, int32_t mode,
                                                uint32_t number) {
  if (!record || size < recordSize_ || !store_ || (mode != kExamineRawPass && mode != kExamineFolderPass))
    return kErrInvalidParameter;
  return Examine(record, sector, mode, number, nullptr);
}

Status CProfessionalNtfsRecovery::Examine(uint8_t* bytes, uint64_t sector, int32_t mode, uint32_t number,
                                          const RecordPlacement* known) {
  const ByteView record(bytes, recordSize_);
  const bool folderPass = mode == kExamineFolderPass;
  const bool directory = (record.le16(0x16) & kRecordDirectory) != 0;
  if (!folderPass && directory) return kOk;  // folders come from the parent walks
  if (!IsFileRecord(record)) {
    if (folderPass) AddLostFolder(number);
    return kNtfsNotFileRecord;
  }
  ApplyFixups(bytes, recordSize_, volume_.geometry.Fixups());
  const MftRecordHeader h = ReadMftRecordHeader(record);
  if (folderPass && number == 0) number = h.recordNumber;
  if (h.bytesInUse > recordSize_ || h.firstAttribute > recordSize_ || h.firstAttribute > h.bytesInUse) {
    if (folderPass) AddLostFolder(number);
    return kErrInvalidParameter;
  }
  // A folder item's record holds its folder only when it is what the parent
  // walks accepted as that folder; anything else leaves its children in a
  // lost folder, so that they stay reachable.
  if (folderPass && (!directory || h.recordNumber != number || !WalkableOffsets(h, recordSize_))) {
    AddLostFolder(number);
    return kOk;
  }
  // A record with no attribute in use makes no entry; in the folder pass
  // it holds no folder, and its children go to a lost folder.
  if (h.firstAttribute == h.bytesInUse) {
    if (folderPass) AddLostFolder(number);
    return kOk;
  }
  if (h.recordNumber == 0) {
    if (!folderPass) RegisterMftRecord(record, sector);
    return kOk;
  }
  if (h.recordNumber <= kLastSystemRecord) return kOk;

  FileRecord entry;
  NtfsEntryLinks links;
  if (!FillEntryFromRecord(record, sector, mode, volume_, &entry, &links, false)) {
    if (folderPass) AddLostFolder(number);
    return kOk;
  }
  if (!folderPass) UpdateSpc(record);
  // The metadata files filed in $Extend ($ObjId, $Quota, $Reparse, ...)
  // are the file system's own, not the user's, and hold no data to copy.
  if (!folderPass && links.parentRecord == kExtendRecord) return kOk;
  const RecordPlacement placement =
      known ? *known : mftMap_.Locate(sector, h.recordNumber, sectorsPerRecord_, spc_);
  entry.driveLetter = tag_;
  entry.sourceEngine = kSourceProNtfs;
  entry.clusterSize = ClusterBytes(bps_, placement.sectorsPerCluster);
  entry.nodeId = h.recordNumber;
  entry.location = sector;
  entry.origin = mftMap_.Origin(placement, partitionStart_);
  uint64_t key = FolderKey(kRootFolderRecord, 0);
  // A folder whose parent chain runs in a circle is shown at the root.
  if (!folderPass || !cycleBreaks_.count(h.recordNumber)) {
    uint32_t node = links.parentRecord;
    const uint32_t depth = ParentWalk(links.parentRecord, placement, &node);
    key = FolderKey(node, depth);
  }
  if (!folderPass) {
    entry.intact = CheckEntryContentInRecord(volume_, entry, record);
    const auto boot = mftMap_.keys().find(bootMftKey_);
    const bool liveNow = (h.flags & kRecordInUse) && boot != mftMap_.keys().end() && placement.mft == boot->second;
    if (entry.intact && inUse_ && !liveNow && DataInUseNow(record, entry)) entry.intact = 0;
  }

  FileRecord& slot = store_->AppendRecord();
  const uint32_t id = slot.recordId;
  slot = entry;
  slot.recordId = id;
  // A folder is shown under its displayed (Win32) name, also in paths.
  const std::string name(entry.Name());
  store_->AddRelation(key, id, entry.nodeId, folderPass ? name.c_str() : nullptr);
  return kOk;
}

void CProfessionalNtfsRecovery::RegisterMftRecord(ByteView record, uint64_t sector) {
  NtfsFileName name;
  if (!FirstFileName(record, &name) || CompareNoCase(name.name, "$MFT") != 0) return;
  // The MFT's first extent always stays in its base record, also when an
  // attribute list places later ones elsewhere.
  NtfsRunlist runs;
  uint32_t own = 0;
  uint64_t validBytes = 0;
  if (!MftDataExtent(record, bps_, &runs, &own, &validBytes)) return;
  const uint32_t spc = own ? own : spc_;
  const uint64_t validSectors = validBytes / bps_;
  const auto known = mftMap_.keys().find(sector);
  if (known != mftMap_.keys().end()) {
    const OldMft& mft = mftMap_.mfts()[known->second];
    const bool same = mft.sectorsPerCluster == spc && mft.validSectors == validSectors && mft.runs.size() == runs.size() &&
                      std::equal(runs.begin(), runs.end(), mft.runs.begin(), [](const NtfsRun& x, const NtfsRun& y) {
                        return x.length == y.length && x.offset == y.offset && x.sparse == y.sparse;
                      });
    if (same) return;  // met again (the boot sector's MFT): nothing new
  }
  mftMap_.Register(sector, runs, spc, bps_, partitionStart_, validBytes);
}

void CProfessionalNtfsRecovery::UpdateSpc(ByteView record) {
  AttributeWalk walk = LookupWalk(record, kStopAtFreeFill);
  NtfsAttribute a;
  while (walk.Next(&a)) {
    if (a.type == kAttrAttributeList) return;
    if (a.type != kAttrData) continue;
    if (a.nonResident)
      if (uint32_t spc = SpcFromAttribute(a.bytes, bps_)) spc_ = spc;
    return;
  }
}

bool CProfessionalNtfsRecovery::ReadParent(uint32_t number, const RecordPlacement& placement, ParentInfo* info) {
  uint64_t sector = 0;
  if (!mftMap_.RecordSector(placement, number, sectorsPerRecord_, &sector)) return false;
  auto cached = parentCache_.find(sector);
  if (cached == parentCache_.end()) {
    ParentInfo read;
    if (ReadFixedRecord(device_, sector, volume_.geometry, parentBuffer_) == kOk) {
      const ByteView record(parentBuffer_.data(), recordSize_);
      const MftRecordHeader h = ReadMftRecordHeader(record);
      read.number = h.recordNumber;
      NtfsFileName name;
      if ((h.flags & kRecordDirectory) && WalkableOffsets(h, recordSize_) && FirstFileName(record, &name)) {
        read.folder = true;
        read.parent = name.parentRecord;
      }
    }
    if (parentCache_.size() >= kParentCacheEntries) parentCache_.clear();
    cached = parentCache_.emplace(sector, read).first;
  }
  *info = cached->second;
  return info->folder && info->number == number;
}

uint32_t CProfessionalNtfsRecovery::ParentWalk(uint32_t parent, const RecordPlacement& placement,
                                               uint32_t* node) {
  *node = parent;
  uint32_t depth = 0;
  VisitedNumbers visited;
  // A folder whose parent closes a circle, or that ends an endless chain, is
  // remembered: every later walk ends there too, so each folder keeps one
  // depth whatever record its walk started from, and that folder is shown at
  // the root with everything below it.
  auto breakAt = [&](uint32_t n) {
    if (cycleBreaks_.size() < kMaxCycleBreaks) cycleBreaks_.insert(n);
  };
  uint32_t p = parent;
  while (p != kRootFolderRecord) {
    visited.Add(p);
    // The record at the folder's place is another volume's: the folder is
    // gone, and what it held is shown in a lost folder of its own, apart
    // from that volume's folder of the same number.
    if (ForeignFolder(p, placement)) {
      AddFolderItem(p | kForeignFolderBit, placement);
      if (depth == 0) *node = p | kForeignFolderBit;
      ++depth;
      break;
    }
    AddFolderItem(p, placement);
    ++depth;
    if (cycleBreaks_.count(p)) break;
    ParentInfo info;
    if (!ReadParent(p, placement, &info)) break;
    if (visited.Contains(info.parent) || depth >= kMaxProFolderDepth) {
      if (info.parent != kRootFolderRecord) breakAt(p);
      break;
    }
    p = info.parent;
  }
  return depth;
}

bool CProfessionalNtfsRecovery::ForeignFolder(uint32_t number, const RecordPlacement& placement) const {
  uint64_t sector = 0;
  return mftMap_.RecordSector(placement, number, sectorsPerRecord_, &sector) &&
         mftMap_.ForeignRecordAt(sector, placement);
}

void CProfessionalNtfsRecovery::AddFolderItem(uint32_t number, const RecordPlacement& placement) {
  if (items_.size() >= kMaxProFolderItems || !itemNumbers_.insert(number).second) return;
  items_.push_back({number, placement});
}

void CProfessionalNtfsRecovery::AddLostFolder(uint32_t node) {
  const uint32_t number = node & ~kForeignFolderBit;
  // The volume's own system folders ($Extend) hold only its metadata files.
  if (number <= kLastSystemRecord) return;
  AppendLostFolder(kSourceProNtfs, number, node, FolderKey(kRootFolderRecord, 0)).clusterSize =
      ClusterBytes(bps_, spc_);
}

bool CProfessionalNtfsRecovery::DataInUseNow(ByteView record, const FileRecord& entry) const {
  const uint64_t clusterBytes = entry.clusterSize > 0 ? static_cast<uint64_t>(entry.clusterSize) : 0;
  if (clusterBytes < bps_ || clusterBytes % bps_ != 0) return false;
  const uint64_t sectorsPerCluster = clusterBytes / bps_;
  NtfsRunlist runs;
  AttributeWalk walk = LookupWalk(record, kStopAtFreeFill);
  NtfsAttribute a;
  while (walk.Next(&a)) {
    if (a.type == kAttrAttributeList) return false;
    if (a.type != kAttrData || a.nameLength != 0) continue;
    // Resident data lives in the record; a later extent cannot be placed.
    if (!a.nonResident || a.length < 0x40 || a.bytes.le64(0x10) != 0) return false;
    DecodeRunlist(a.bytes, runs);
    break;
  }
  // Only the clusters that hold the file's bytes.
  uint64_t left = entry.size / clusterBytes + (entry.size % clusterBytes ? 1 : 0);
  uint64_t cluster = 0;
  for (const NtfsRun& run : runs) {
    if (left == 0) break;
    cluster += static_cast<uint64_t>(run.offset);
    const uint64_t n = std::min(run.length, left);
    left -= n;
    if (run.sparse || n == 0) continue;
    // Clusters that place the run past any medium say nothing about it.
    if (cluster > (UINT64_MAX - entry.origin) / clusterBytes || n > UINT64_MAX / clusterBytes) return false;
    if (inUse_(entry.origin + cluster * sectorsPerCluster, n * sectorsPerCluster)) return true;
  }
  return false;
}

Status CProfessionalNtfsRecovery::FinishFolders() {
  if (!store_) return kErrInvalidParameter;
  Status first = kOk;
  // The list grows while it is read: a folder's own walk may meet folders
  // not listed yet. Every number enters it once.
  for (size_t i = 0; i < items_.size(); ++i) {
    const ProNtfsFolderItem item = items_[i];
    uint64_t sector = 0;
    if ((item.number & kForeignFolderBit) ||
        !mftMap_.RecordSector(item.placement, item.number, sectorsPerRecord_, &sector)) {
      AddLostFolder(item.number);
      continue;
    }
    // A number that places its record off the medium names no folder.
    if (sector >= device_.sectorCount || device_.sectorCount - sector < sectorsPerRecord_) {
      AddLostFolder(item.number);
      continue;
    }
    // One unreadable folder record loses that folder's name, not the names
    // of the folders after it.
    Status st = ReadMftRecord(device_, sector, volume_.geometry, folderBuffer_);
    if (st != kOk) {
      if (first == kOk) first = st;
      AddLostFolder(item.number);
      continue;
    }
    Examine(folderBuffer_.data(), sector, kExamineFolderPass, item.number, &item.placement);
  }
  items_.clear();
  itemNumbers_.clear();
  return first;
}

uint64_t CProfessionalNtfsRecovery::ChildrenKey(const FileRecord* folder, int32_t depth) {
  const uint32_t node = folder && folder->nodeId != 0 ? folder->nodeId : kRootFolderRecord;
  return FolderKey(node, static_cast<uint32_t>(depth));
}

int32_t CProfessionalNtfsRecovery::ChildrenDepth(const FileRecord& folder) {
  return static_cast<int32_t>(DepthOf(folder) + 1);
}

uint32_t CProfessionalNtfsRecovery::DepthOf(const FileRecord& folder) {
  if (!store_) return 0;
  // A folder's depth is the depth part of the key it is filed under.
  for (const auto& [key, ids] : store_->relations())
    if (std::find(ids.begin(), ids.end(), folder.recordId) != ids.end()) return static_cast<uint32_t>(key >> 32);
  return 0;
}

Status CProfessionalNtfsRecovery::CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) {
  return CopyFileContent(volume_, record, sink, progress);
}

Status CProfessionalNtfsRecovery::ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) {
  return FileByteRuns(volume_, record, runs);
}

OriginalTimes CProfessionalNtfsRecovery::TimesOf(const FileRecord& record) { return NtfsOriginalTimes(volume_, record); }

}  // namespace mendwell
