#include "engine/scan_log_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "device/sector_device.h"
#include "platform/disks.h"
#include "platform/file.h"
#include "platform/fnv.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace mendwell {

namespace {

constexpr size_t kPathField = 520;

void PutUtf16Field(uint8_t* out, const std::string& text) {
  std::memset(out, 0, kPathField);
  std::u16string wide = Utf8ToUtf16(text);
  size_t units = wide.size() < kPathField / 2 - 1 ? wide.size() : kPathField / 2 - 1;
  for (size_t i = 0; i < units; ++i) PutLe16(out + 2 * i, static_cast<uint16_t>(wide[i]));
}

std::string GetUtf16Field(ByteView field) {
  return Utf16LeBytesToUtf8(field.data(), field.size() / 2, true);
}

// Lexically normalised, with exactly one trailing "/".
std::string FolderForm(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p + "/";
}

// Reads an index file: its counter and every complete entry. A missing
// file is an empty index; a failed read keeps what arrived.
void ReadIndexFile(const std::string& path, uint64_t* counter, std::vector<ScanLogEntry>* entries) {
  *counter = 0;
  entries->clear();
  FileHandle file;
  if (file.OpenReadOnly(path) != kOk) return;
  uint64_t size = 0;
  if (file.Size(&size) != kOk || size < kScanLogHeaderSize) return;
  std::vector<uint8_t> data(size);
  uint64_t got = 0;
  ReadWholeFile(file, data.data(), size, &got);
  if (got < kScanLogHeaderSize) return;
  ByteView view(data.data(), got);
  *counter = view.le64(0);
  for (size_t off = kScanLogHeaderSize; view.Has(off, kScanLogEntrySize); off += kScanLogEntrySize)
    entries->push_back(DecodeScanLogEntry(view.Sub(off, kScanLogEntrySize)));
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The files a log keeps beside its records: the store's indexes, and the
// checkpoint states of the professional engines (and their temporaries).
bool IsCompanionName(const std::string& name) {
  return EndsWith(name, kRelationFileSuffix) || EndsWith(name, kFolderNameFileSuffix) ||
         EndsWith(name, kStateFileSuffix) || EndsWith(name, "_State.tmp");
}

// A mark of 0 on either side (an entry from before marks, a medium whose
// start could not be read) says nothing, so it matches.
bool SameMedium(uint32_t saved, uint32_t now) { return saved == 0 || now == 0 || saved == now; }

}  // namespace

void EncodeScanLogEntry(const ScanLogEntry& e, uint8_t out[kScanLogEntrySize]) {
  std::memset(out, 0, kScanLogEntrySize);
  PutLe32(out + 0, static_cast<uint32_t>(e.diskIndex));
  PutLe32(out + 4, e.mediumMark);
  PutLe64(out + 8, e.startSector);
  PutLe64(out + 16, e.sectorCount);
  PutLe64(out + 24, e.resume.extentStart);
  PutLe64(out + 32, e.resume.extentLength);
  PutLe64(out + 40, e.resume.extentOffset);
  PutLe64(out + 48, e.resume.sectorsDone);
  PutLe64(out + 56, e.resume.filesFound);
  PutLe64(out + 64, e.freeBytes);
  PutLe64(out + 72, e.imageTime);
  PutUtf16Field(out + 80, e.imagePath);
  PutUtf16Field(out + 600, e.logFolder);
}

ScanLogEntry DecodeScanLogEntry(ByteView b) {
  ScanLogEntry e;
  e.diskIndex = static_cast<int32_t>(b.le32(0));
  e.mediumMark = b.le32(4);
  e.startSector = b.le64(8);
  e.sectorCount = b.le64(16);
  e.resume.extentStart = b.le64(24);
  e.resume.extentLength = b.le64(32);
  e.resume.extentOffset = b.le64(40);
  e.resume.sectorsDone = b.le64(48);
  e.resume.filesFound = b.le64(56);
  e.freeBytes = b.le64(64);
  e.imageTime = b.le64(72);
  e.imagePath = GetUtf16Field(b.Sub(80, kPathField));
  e.logFolder = GetUtf16Field(b.Sub(600, kPathField));
  return e;
}

std::string MakeLogName(const char* prefix, uint64_t startSector, const CalendarTime& t) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s%lld_%d%d%d%d%2d", prefix, static_cast<long long>(startSector), t.year, t.month,
                t.day, t.hour, t.minute);
  return buf;
}

ScanLogStore::ScanLogStore(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

void ScanLogStore::LoadIndex() {
  counter_ = 0;
  entries_.clear();
  unsaved_.clear();
  // A missing root has nothing to load, and a root that cannot be written
  // is still read, without the lock.
  FileLock lock;
  const bool locked = IsDirectoryPath(root_) && LockIndex(&lock) == kOk;
  ReloadLocked(locked);
  current_ = counter_;
}

Status ScanLogStore::LockIndex(FileLock* lock) const {
  Status st = CreateDirectories(root_);
  if (st != kOk) return st;
  return lock->AcquireFile(LockPath(), FileLock::Wait::kYes);
}

void ScanLogStore::ReloadLocked(bool locked) {
  // A lone "config.tmp" is an interrupted save's index. Only the lock's
  // holder may make it "config": without the lock it may be another run's
  // save in progress, whose own rename would then fail.
  const bool lone = !PathExists(ConfigPath()) && PathExists(TempConfigPath());
  if (lone && locked) RenamePath(TempConfigPath(), ConfigPath());
  uint64_t diskCounter = 0;
  std::vector<ScanLogEntry> disk;
  ReadIndexFile(lone && !locked ? TempConfigPath() : ConfigPath(), &diskCounter, &disk);
  for (const IndexChange& change : unsaved_) ApplyChange(change, disk);
  entries_ = std::move(disk);
  if (diskCounter > counter_) counter_ = diskCounter;
}

Status ScanLogStore::SaveIndex() {
  FileLock lock;
  Status st = LockIndex(&lock);
  if (st != kOk) return st;
  ReloadLocked();
  st = WriteIndexLocked();
  if (st == kOk) unsaved_.clear();
  return st;
}

Status ScanLogStore::WriteIndexLocked() {
  std::vector<uint8_t> data(kScanLogHeaderSize + entries_.size() * kScanLogEntrySize);
  PutLe64(data.data(), counter_);
  for (size_t i = 0; i < entries_.size(); ++i)
    EncodeScanLogEntry(entries_[i], data.data() + kScanLogHeaderSize + i * kScanLogEntrySize);
  FileHandle tmp;
  Status st = tmp.CreateTruncate(TempConfigPath());
  if (st != kOk) return st;
  uint32_t written = 0;
  st = WriteRun(tmp, data.data(), static_cast<uint32_t>(data.size()), 1, &written);
  if (st == kOk && written != data.size()) st = kErrDiskFull;
  // rename() replaces "config" in one step, and on failure the old index
  // stays as it was; ReloadLocked still recovers a lone "config.tmp" left by
  // an older writer that deleted first.
  return ReplaceDurably(tmp, st, TempConfigPath(), ConfigPath());
}

void ScanLogStore::ApplyChange(const IndexChange& change, std::vector<ScanLogEntry>& entries) {
  const ScanLogEntry& c = change.entry;
  if (change.remove) {
    // Only the entry this store removed: another run may since have saved a
    // new entry for a folder with the same number.
    std::string folder = FolderForm(c.logFolder);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (CompareNoCase(FolderForm(it->logFolder), folder) == 0 && it->diskIndex == c.diskIndex &&
          it->startSector == c.startSector && it->sectorCount == c.sectorCount && it->imagePath == c.imagePath) {
        entries.erase(it);
        return;
      }
    }
    return;
  }
  for (ScanLogEntry& e : entries) {
    bool same = (c.imagePath.empty()
                     ? e.diskIndex == c.diskIndex && e.startSector == c.startSector &&
                           e.sectorCount == c.sectorCount && e.freeBytes == c.freeBytes
                     : e.imagePath == c.imagePath && e.imageTime == c.imageTime) &&
                SameMedium(e.mediumMark, c.mediumMark);
    if (same) {
      e.resume = c.resume;
      if (c.mediumMark) e.mediumMark = c.mediumMark;
      return;
    }
  }
  entries.push_back(c);
}

std::string ScanLogStore::CurrentLogFolder() const {
  if (found_) return foundFolder_;
  return FolderOfNumber(current_);
}

bool ScanLogStore::IsIndexed(const std::string& folder) const {
  std::string wanted = FolderForm(folder);
  for (const ScanLogEntry& e : entries_)
    if (CompareNoCase(FolderForm(e.logFolder), wanted) == 0) return true;
  return false;
}

Status ScanLogStore::NewScanFolder() {
  found_ = false;
  foundFolder_.clear();
  FileLock lock;
  Status st = LockIndex(&lock);
  if (st != kOk) {
    current_ = ++counter_;
    return st;
  }
  ReloadLocked();
  // Live folders are few, so the search ends soon; the bound only guards
  // against a data folder filled with numbered names that are not folders.
  constexpr uint32_t kMaxTries = 1u << 16;
  uint64_t number = counter_;
  for (uint32_t tries = 0; tries < kMaxTries; ++tries) {
    ++number;
    st = ClaimFolder(number);
    if (st == kErrAlreadyExists) continue;
    counter_ = current_ = number;
    return st;
  }
  counter_ = current_ = number;
  return kErrAlreadyExists;
}

Status ScanLogStore::ClaimFolder(uint64_t number) {
  const std::string folder = FolderOfNumber(number);
  if (IsIndexed(folder)) return kErrAlreadyExists;  // a resumable scan's log
  const std::string path = folder.substr(0, folder.size() - 1);
  Status made = CreateFolderExclusive(path);
  if (made != kOk && made != kErrAlreadyExists) return made;
  // The index lock is held, so nobody claims this folder between its
  // creation and its lock. A lock that cannot be taken belongs to a live
  // run; a name that is not a plain folder is left alone.
  FileLock claim;
  if (claim.AcquireFolder(path, FileLock::Wait::kNo) != kOk) return kErrAlreadyExists;
  if (made == kErrAlreadyExists) {
    // Left by a run that has ended: start it empty.
    std::vector<std::string> names;
    if (ListFolder(path, &names) != kOk) return kErrAlreadyExists;
    for (const std::string& name : names)
      if (RemoveTree(path + "/" + name) != kOk) return kErrAlreadyExists;
  }
  claims_[AbsolutePath(path)] = std::move(claim);
  return kOk;
}

bool ScanLogStore::IsInsideRoot(const std::string& folder) const {
  // The folder comes from the index file: never delete anything outside the
  // scan-log root, whatever a damaged index says.
  std::string f = AbsolutePath(FolderForm(folder));
  std::string r = AbsolutePath(root_);
  return f.size() > r.size() + 1 && f.compare(0, r.size(), r) == 0 && f[r.size()] == '/' &&
         f.find("/../") == std::string::npos;
}

void ScanLogStore::DeleteLogFolder(const std::string& folder) {
  std::string wanted = FolderForm(folder);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (CompareNoCase(FolderForm(it->logFolder), wanted) == 0) {
      unsaved_.push_back(IndexChange{true, *it});
      entries_.erase(it);
      break;
    }
  }
  if (!IsDirectoryPath(wanted) || !IsInsideRoot(wanted)) return;
  const std::string path = wanted.substr(0, wanted.size() - 1);
  // This store's own folder goes with its lock; any other only when no live
  // run holds it.
  auto own = claims_.find(AbsolutePath(path));
  FileLock other;
  if (own == claims_.end() && other.AcquireFolder(path, FileLock::Wait::kNo) != kOk) return;
  RemoveTree(path);
  if (own != claims_.end()) claims_.erase(own);
}

bool ScanLogStore::FindLogByPrefix(const std::string& prefix, const std::string& folder, std::string* name) {
  std::vector<std::string> names;
  if (ListFolder(folder, &names) != kOk) return false;
  // Name order, not directory order: the answer must not depend on the
  // file system, and the records file sorts before its companions.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n.empty() || n[0] == '.' || IsCompanionName(n)) continue;
    if (n.find(prefix) != std::string::npos) {
      *name = n;
      return true;
    }
  }
  return false;
}

const ScanLogEntry* ScanLogStore::FindEntry(const std::function<bool(const ScanLogEntry&)>& samePlace,
                                            const std::function<bool(const ScanLogEntry&)>& unchanged) {
  // The first entry of the place that still fits the medium is its log;
  // every other entry of the place is of a medium changed since its scan
  // (or of another one now in its place), whose log would list files that
  // are not there, at places that now hold other data: it goes.
  bool found = false;
  std::string kept;
  std::vector<std::string> stale;
  for (const ScanLogEntry& e : entries_) {
    if (!samePlace(e)) continue;
    if (!found && unchanged(e)) {
      found = true;
      kept = FolderForm(e.logFolder);
    } else {
      stale.push_back(FolderForm(e.logFolder));
    }
  }
  // Deleting erases entries, so the kept one is looked up again after.
  for (const std::string& folder : stale)
    if (!found || CompareNoCase(folder, kept) != 0) DeleteLogFolder(folder);
  if (!found) return nullptr;
  for (const ScanLogEntry& e : entries_)
    if (samePlace(e) && CompareNoCase(FolderForm(e.logFolder), kept) == 0) return &e;
  return nullptr;
}

const ScanLogEntry* ScanLogStore::FindPartitionEntry(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                                     uint64_t freeBytes, uint32_t mediumMark) {
  return FindEntry(
      [&](const ScanLogEntry& e) {
        return e.imagePath.empty() && e.diskIndex == diskIndex && e.startSector == startSector &&
               e.sectorCount == sectorCount;
      },
      [&](const ScanLogEntry& e) { return e.freeBytes == freeBytes && SameMedium(e.mediumMark, mediumMark); });
}

const ScanLogEntry* ScanLogStore::FindImageEntry(const std::string& imagePath, uint64_t imageTime,
                                                 uint32_t mediumMark) {
  return FindEntry(
      [&](const ScanLogEntry& e) { return e.imagePath == imagePath; },
      [&](const ScanLogEntry& e) { return e.imageTime == imageTime && SameMedium(e.mediumMark, mediumMark); });
}

bool ScanLogStore::LookupPartition(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                   uint32_t mediumMark, ScanLogEntry* out) {
  const ScanLogEntry* e = FindPartitionEntry(diskIndex, startSector, sectorCount,
                                             PartitionVolumeFreeBytes(diskIndex, startSector), mediumMark);
  found_ = e != nullptr;
  foundFolder_ = e ? e->logFolder : std::string();
  if (e && out) *out = *e;
  return found_;
}

bool ScanLogStore::LookupImage(const std::string& imagePath, uint32_t mediumMark, ScanLogEntry* out) {
  uint64_t time = 0;
  LastWriteFileTime(imagePath, &time);
  const ScanLogEntry* e = FindImageEntry(imagePath, time, mediumMark);
  found_ = e != nullptr;
  foundFolder_ = e ? e->logFolder : std::string();
  if (e && out) *out = *e;
  return found_;
}

Status ScanLogStore::SaveEntry(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                               const ResumePosition& position, const std::string& logFolder,
                               const std::string& imagePath, uint32_t mediumMark) {
  IndexChange change;
  ScanLogEntry& e = change.entry;
  e.diskIndex = imagePath.empty() ? diskIndex : kImageDiskIndex;
  e.mediumMark = mediumMark;
  e.startSector = startSector;
  e.sectorCount = sectorCount;
  e.resume = position;
  if (imagePath.empty())
    e.freeBytes = PartitionVolumeFreeBytes(diskIndex, startSector);
  else
    LastWriteFileTime(imagePath, &e.imageTime);
  e.imagePath = imagePath;
  e.logFolder = logFolder;
  ApplyChange(change, entries_);
  unsaved_.push_back(std::move(change));
  return SaveIndex();
}

std::string DefaultScanLogRoot() { return AppDataFolder() + "/Quarvel Mendwell/ScanLog"; }

ScanLogStore& GetScanLogStore() {
  static ScanLogStore* store = [] {
    auto* s = new ScanLogStore(DefaultScanLogRoot());
    s->LoadIndex();
    return s;
  }();
  return *store;
}

uint64_t PartitionVolumeFreeBytes(int32_t diskIndex, uint64_t startSector) {
  std::string node = PartitionNodeAt(diskIndex, startSector);
  if (node.empty()) return 0;
  uint64_t bytes = 0;
  return VolumeFreeBytes(node, &bytes) == kOk ? bytes : 0;
}

uint32_t MediumMark(SectorDevice& device, uint64_t startSector, uint64_t sectorCount) {
  const uint64_t sectorSize = DeviceSectorSize(device);
  if (sectorCount == 0 || startSector > device.sectorCount || sectorCount > device.sectorCount - startSector)
    return 0;
  uint64_t hash = kFnv1aOffset;
  // The range's boot sector, without the bytes a mounted file system
  // rewrites (the FAT state bytes, exFAT's volume flags and percent in
  // use), and an ext superblock's UUID: not the FATs, FSInfo or the rest of
  // the superblock, which change with every mount or write.
  uint8_t start[2048] = {};
  const size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof start, sectorCount * sectorSize));
  if (ReadVolumeStart(device, startSector, start, length) != kOk) return 0;
  for (size_t volatileByte : {0x25, 0x41, 106, 107, 112}) start[volatileByte] = 0;
  hash = Fnv1a(start, 512, hash);
  // The ext magic alone: the full superblock test lives above this layer,
  // and a stray match only adds 16 stable bytes to the sum.
  if (length >= 2048 && start[1024 + 56] == 0x53 && start[1024 + 57] == 0xEF)
    hash = Fnv1a(start + 1024 + 104, 16, hash);
  // Before a range inside a disk: the disk's MBR (partition table, disk
  // signature) and GPT header (disk GUID, check sum of the partition
  // entries), which other partitions' writes leave alone.
  if (startSector != 0) {
    uint8_t table[512];
    if (ReadVolumeStart(device, 0, table, sizeof table) != kOk) return 0;
    hash = Fnv1a(table, sizeof table, hash);
    if (startSector > 1 && ReadVolumeStart(device, 1, table, sizeof table) == kOk &&
        std::memcmp(table, "EFI PART", 8) == 0)
      hash = Fnv1a(table, 92, hash);
  }
  const uint32_t mark = static_cast<uint32_t>(hash ^ (hash >> 32));
  return mark ? mark : 1;
}

}  // namespace mendwell
