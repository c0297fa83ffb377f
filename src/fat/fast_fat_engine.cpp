#include "fat/fast_fat_engine.h"

#include <algorithm>
#include <cstring>

#include "engine/scan_log_store.h"
#include "platform/time.h"

namespace mendwell {

namespace {

// Clusters the sweep for lost folders looks at between two progress checks.
constexpr uint32_t kSweepSlice = 1u << 16;

}  // namespace

CFastFatRecovery::CFastFatRecovery() : StoreEngine("Fast_") {}

CFastFatRecovery::~CFastFatRecovery() { window_.Close(); }

Status CFastFatRecovery::OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t) {
  if (boot.size() == 0) return kErrReadFault;
  if (!FatGeometryFromBootSector(boot, startSector, &geometry_)) return kErrInvalidParameter;
  const uint32_t deviceSector = DeviceSectorSize(device_);
  volumeStart_ = startSector;
  // Image sizes are counted in 512-byte sectors; the volume's own sectors
  // may be larger.
  sectorCount_ = sectorCount * deviceSector / geometry_.bytesPerSector;
  window_.Open(&device_, geometry_);
  return kOk;
}

Status CFastFatRecovery::ScanVolume() {
  scanQueue_.clear();
  visited_.clear();
  folderMap_.clear();
  emitList_.clear();
  emitted_.clear();
  levels_.clear();
  lostTree_.clear();
  chains_.Reset(&device_, geometry_, &window_);
  const uint32_t root = geometry_.IsFat32() ? geometry_.rootCluster : 0;
  scanQueue_.push_back(root);
  BeginTreeWalk();
  if (int32_t r = ReportScan(1, -1)) return r;
  if (int32_t r = WalkQueue()) return r;
  if (int32_t r = WalkLostFolders()) return r;
  if (int32_t r = ReportScan(80, 10)) return r;

  // The folders that lead to the files found, each once.
  for (uint32_t cluster : emitList_) {
    auto it = folderMap_.find(cluster);
    if (it == folderMap_.end()) continue;  // the root has no record
    FileRecord record = it->second;
    uint32_t parent = record.recordId;
    FileRecord& slot = store_->AppendRecord();
    uint32_t id = slot.recordId;
    slot = record;
    slot.recordId = id;
    std::string name(record.Name());
    store_->AddRelation(FolderKey(parent, LevelOf(parent)), id, record.nodeId, name.c_str());
  }
  return ReportScan(100, 0);
}

int32_t CFastFatRecovery::WalkQueue() {
  const uint32_t root = geometry_.IsFat32() ? geometry_.rootCluster : 0;
  while (!scanQueue_.empty()) {
    uint32_t cluster = scanQueue_.front();
    scanQueue_.pop_front();
    if (!visited_.insert(cluster).second) continue;
    // A root folder that cannot be read is a damaged volume, not an empty
    // one; an unreadable folder further down only loses its own entries.
    // (A root beyond the end of the medium means the volume is cut short.)
    if (Status st = ReadFolder(cluster); st != kOk && cluster == root)
      return st == kErrInvalidParameter ? kErrDiskCorrupt : st;
    if (int32_t r = TreeWalkStep()) return r;
  }
  return 0;
}

int32_t CFastFatRecovery::WalkLostFolders() {
  // Free directory clusters that no folder reached: their folders' entries
  // were overwritten, or lie in clusters the searches could not place.
  uint32_t cursor = 0;
  for (bool more = true; more;) {
    more = chains_.SweepSome(&cursor, kSweepSlice);
    if (int32_t r = TreeWalkStep()) return r;
  }
  // And folders followed while searching inside others whose entries the
  // walk never read (an entry that named another cluster).
  std::vector<uint32_t> lost = chains_.UnclaimedDirectories();
  for (uint32_t first : chains_.ChainStarts())
    if (!visited_.count(first)) lost.push_back(first);
  std::sort(lost.begin(), lost.end());
  const uint32_t root = geometry_.IsFat32() ? geometry_.rootCluster : 0;
  for (uint32_t cluster : lost) {
    // A lost folder found earlier may have taken this cluster into its tree.
    if (visited_.count(cluster) || (chains_.IsClaimed(cluster) && chains_.OwnerOf(cluster) != cluster)) continue;
    FileRecord record;
    record.driveLetter = tag_;
    record.sourceEngine = kSourceFastFat;
    record.isFolder = 1;
    record.deleted = 1;
    record.intact = 1;
    record.nodeId = cluster;
    record.clusterSize = static_cast<int32_t>(geometry_.ClusterBytes());
    record.dataStart = geometry_.dataStart;
    record.recordId = root;  // listed at the top, one level below the root
    record.SetName("LostFolder" + std::to_string(cluster));
    folderMap_[cluster] = record;
    lostTree_.insert(cluster);
    levels_[cluster] = 1;
    scanQueue_.push_back(cluster);
    if (int32_t r = WalkQueue()) return r;
  }
  return 0;
}

uint32_t CFastFatRecovery::LevelOf(uint32_t cluster) {
  auto it = levels_.find(cluster);
  if (it != levels_.end()) return it->second;
  uint32_t level = 0;
  FolderLevel(Medium(), geometry_.Layout(), geometry_.rootCluster, cluster, FolderLevelMode::kFast, &level);
  levels_.emplace(cluster, level);
  return level;
}

void CFastFatRecovery::AddToEmitList(uint32_t folderCluster) {
  uint32_t c = folderCluster;
  // Each step adds a cluster not yet listed, so a damaged tree whose parent
  // links form a ring still ends.
  while (emitted_.insert(c).second) {
    emitList_.push_back(c);
    auto it = folderMap_.find(c);
    if (it == folderMap_.end()) break;
    uint32_t parent = it->second.recordId;
    if (parent == c || parent <= geometry_.rootCluster) break;
    c = parent;
  }
}

void CFastFatRecovery::FillFromEntry(const FatDirEntry& entry, const std::string& name, uint32_t firstCluster,
                                     FileRecord* record) const {
  record->driveLetter = tag_;
  record->sourceEngine = kSourceFastFat;
  record->nodeId = firstCluster;
  record->clusterSize = static_cast<int32_t>(geometry_.ClusterBytes());
  record->created = DecodeCreationTime(entry);
  record->accessed = DecodeAccessDate(entry);
  record->modified = DecodeModificationTime(entry);
  record->dataStart = geometry_.dataStart;
  record->SetName(name);
}

Status CFastFatRecovery::ReadFolder(uint32_t startCluster) {
  const uint32_t bps = geometry_.bytesPerSector;
  const bool fixedRoot = startCluster == 0 && !geometry_.IsFat32();
  bool inDeletedFolder = false;
  bool viaMap = false;
  if (auto it = folderMap_.find(startCluster); it != folderMap_.end()) {
    inDeletedFolder = it->second.deleted != 0;
    viaMap = true;
  }
  const bool inLostTree = lostTree_.count(startCluster) != 0;
  // A lost folder may begin with any of its clusters, not only its first.
  const bool checkStart = viaMap && !(inLostTree && chains_.KindOf(startCluster) == FreeClusterKind::kContinuation);
  // A folder whose first cluster is free has lost its chain with its entry:
  // its later clusters are looked for among the free ones.
  const bool scattered = !fixedRoot && chains_.IsFree(startCluster);
  std::vector<uint32_t> chain;
  if (scattered) {
    chain = chains_.Chain(startCluster);
    if (chain.empty()) return kOk;  // another folder's cluster
  }
  uint32_t folderCluster = startCluster;  // f: the key its entries are filed under
  FatLongNamePieces pieces;
  std::vector<uint8_t> buffer;
  std::vector<uint32_t> badSectors;
  uint32_t cluster = startCluster;
  std::set<uint32_t> seen;
  for (uint32_t step = 0; step <= window_.MaxChainLength(); ++step) {
    if (scattered) {
      if (step >= chain.size()) break;
      cluster = chain[step];
    } else if (!seen.insert(cluster).second) {
      break;
    }
    uint32_t sectors = fixedRoot ? geometry_.rootSectors : geometry_.sectorsPerCluster;
    uint64_t first = FolderStartSector(geometry_.Layout(), cluster);
    buffer.assign(static_cast<size_t>(sectors) * bps, 0);
    // A bad sector loses the entries it holds, not the rest of the folder:
    // the cluster is read again sector by sector and its bad sectors are
    // passed over. Only a folder whose start cannot be read at all counts
    // as unreadable.
    uint32_t badCount = 0;
    Status st = ReadSectorsTolerant(device_, buffer.data(), first, sectors, bps, &badCount, &badSectors);
    if (st != kOk && (st != kErrReadFault || badCount == sectors)) {
      if (step == 0) return st;
      if (st != kErrReadFault) return kOk;
    }
    auto isBad = [&](size_t offset) {
      return std::binary_search(badSectors.begin(), badSectors.end(), static_cast<uint32_t>(offset / bps));
    };
    ByteView data(buffer.data(), buffer.size());
    // A folder reached through an entry must begin with "." and "..". Only
    // its first cluster is checked: later clusters hold plain entries.
    if (checkStart && step == 0 && !isBad(0) && !(geometry_.IsFat32() && cluster == geometry_.rootCluster)) {
      if (!(data.u8(0) == '.' && data.u8(1) == ' ' && (data.u8(11) & kFatAttrFolder) && data.u8(32) == '.' &&
            data.u8(33) == '.'))
        return kOk;
    }
    // Each cluster's entries are read once per scan, whichever chains lead
    // to it (a cluster is taken only once it is read as this folder's).
    if (!scattered && !chains_.Claim(cluster, startCluster)) return kOk;
    for (size_t off = 0; off + kFatDirEntrySize <= data.size(); off += kFatDirEntrySize) {
      if (isBad(off)) {
        pieces.Clear();
        continue;
      }
      ByteView raw = data.Sub(off);
      if (raw.u8(0) == 0) return kOk;  // end of the folder
      if (!IsPlausibleEntry(raw)) {
        pieces.Clear();
        continue;
      }
      FatDirEntry entry = DecodeFatDirEntry(raw);
      if (entry.IsLongName()) {
        if (!pieces.Add(raw)) return kOk;  // a twentieth piece: not a folder after all
        continue;
      }
      uint32_t firstCluster = geometry_.IsFat32() ? entry.FirstCluster() : entry.clusterLow;
      if (entry.IsFolder()) {
        std::string name = pieces.empty() ? ShortNameText(entry, true) : LongNameText(pieces);
        pieces.Clear();
        if (entry.IsDotDotEntry()) continue;
        if (entry.IsDotEntry()) {
          folderCluster = firstCluster;
          continue;
        }
        if (geometry_.IsFat32() && entry.IsDeleted() && entry.clusterHigh == 0)
          firstCluster |= static_cast<uint32_t>(FindFolderHighWord(Medium(), geometry_.Layout(), entry.clusterLow))
                          << 16;
        FileRecord record;
        FillFromEntry(entry, name, firstCluster, &record);
        record.isFolder = 1;
        record.deleted = entry.IsDeleted() || inDeletedFolder;
        record.intact = 1;
        record.recordId = folderCluster;  // the parent cluster, until the record is written
        if (firstCluster != 0 && firstCluster != folderCluster) {
          scanQueue_.push_back(firstCluster);
          folderMap_[firstCluster] = record;
          // Inside a lost folder, levels count from where the lost folder is
          // listed.
          if (inLostTree && !visited_.count(firstCluster)) {
            lostTree_.insert(firstCluster);
            levels_[firstCluster] = LevelOf(folderCluster) + 1;
          }
        }
        continue;
      }
      if (entry.IsFile() && (entry.IsDeleted() || inDeletedFolder)) {
        std::string name = pieces.empty() ? ShortNameText(entry, false) : LongNameText(pieces);
        if (geometry_.IsFat32() && entry.IsDeleted() && entry.clusterHigh == 0)
          firstCluster |=
              static_cast<uint32_t>(FindFileHighWord(Medium(), geometry_.Layout(), entry.clusterLow, name)) << 16;
        chains_.NoteFileData(firstCluster, entry.size);
        FileRecord& slot = store_->AppendRecord();
        uint32_t id = slot.recordId;
        FillFromEntry(entry, name, firstCluster, &slot);
        slot.recordId = id;
        slot.deleted = 1;
        slot.size = entry.size;
        slot.location = first + off / bps;
        slot.origin = volumeStart_;
        store_->AddRelation(FolderKey(folderCluster, LevelOf(folderCluster)), id, firstCluster, nullptr);
        // The slot stays valid until the next append: finish it first.
        slot.intact = CheckFirstSector(Medium(), slot, geometry_.sectorsPerCluster);
        AddToEmitList(folderCluster);
      }
      pieces.Clear();
    }
    if (fixedRoot) return kOk;
    if (!scattered) {
      uint32_t next = window_.NextCluster(cluster);
      if (next == 0 || next == cluster) return kOk;
      cluster = next;
    }
  }
  return kOk;
}

int32_t CFastFatRecovery::ChildrenDepth(const FileRecord& folder) {
  const uint32_t level = LevelOf(folder.nodeId);
  // A lost folder, and a folder inside one, files its children one below
  // the level it is listed at, which its ".." links do not tell (after a
  // scan log is reopened the levels of this scan are gone).
  if (store_ && store_->relations().count(FolderKey(folder.nodeId, level)) == 0) {
    for (const auto& [key, ids] : store_->relations()) {
      if (std::find(ids.begin(), ids.end(), folder.recordId) == ids.end()) continue;
      const uint32_t below = static_cast<uint32_t>(key >> 32) + 1;
      if (store_->relations().count(FolderKey(folder.nodeId, below))) return static_cast<int32_t>(below);
      break;
    }
  }
  return static_cast<int32_t>(level);
}

uint64_t CFastFatRecovery::ChildrenKey(const FileRecord* folder, int32_t depth) {
  if (folder) return FolderKey(folder->nodeId, static_cast<uint32_t>(depth));
  return FolderKey(geometry_.IsFat32() ? geometry_.rootCluster : 0, static_cast<uint32_t>(depth));
}

uint64_t CFastFatRecovery::ClusterSector(uint64_t dataStart, uint64_t origin, uint32_t cluster) const {
  return origin + dataStart + static_cast<uint64_t>(cluster - 2) * geometry_.sectorsPerCluster;
}

uint32_t CFastFatRecovery::NextDataCluster(uint32_t cluster) {
  uint32_t next = window_.NextCluster(cluster);
  if (next != 0) return next;
  // The chain ended before the file did: a deleted file's later clusters
  // were taken by another file, so its data most likely goes on in the
  // next free cluster.
  for (uint32_t c = cluster + 1; c < window_.ClusterLimit(); ++c) {
    uint32_t value = 1;
    if (window_.ReadFatEntry(c, &value) != kOk) return 0;
    if (value == 0) return c;
  }
  return 0;
}

Status CFastFatRecovery::CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) {
  const uint32_t bps = geometry_.bytesPerSector;
  const uint64_t total = std::min(record.size, sink.Capacity());
  if (total == 0) return kOk;
  if (record.clusterSize <= 0 || static_cast<uint32_t>(record.clusterSize) > kMaxCopyClusterBytes)
    return kErrClusterTooLarge;
  const uint32_t clusterBytes = static_cast<uint32_t>(record.clusterSize);
  const uint32_t sectors = clusterBytes / bps;
  if (sectors == 0 || record.nodeId < 2) return kErrReadFault;
  std::vector<uint8_t> buffer(clusterBytes);
  uint64_t left = total;
  uint32_t cluster = record.nodeId;
  std::set<uint32_t> used;
  while (left > 0) {
    if (cluster < 2 || !used.insert(cluster).second) return kErrReadFault;  // no more data, or a loop
    const uint64_t take = std::min<uint64_t>(clusterBytes, left);
    // Sectors of the cluster that cannot be read are zeros, so that every
    // later byte keeps its offset; the sink counts them and the file is
    // reported damaged.
    if (Status st = ReadForCopy(device_, buffer.data(), ClusterSector(record.dataStart, record.origin, cluster),
                                sectors, bps, take, sink);
        st != kOk)
      return st;
    if (Status st = sink.Write(buffer.data(), static_cast<size_t>(take)); st != kOk) return st;
    left -= take;
    if (int32_t answer = progress.ReportBytes(total - left, total)) return answer;
    if (left > 0) cluster = NextDataCluster(cluster);
  }
  return kOk;
}

Status CFastFatRecovery::ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) {
  const uint32_t bps = geometry_.bytesPerSector;
  if (!opened_ || record.isFolder || record.size == 0) return kOk;
  if (record.clusterSize <= 0 || static_cast<uint32_t>(record.clusterSize) > kMaxCopyClusterBytes)
    return kErrClusterTooLarge;
  const uint32_t clusterBytes = static_cast<uint32_t>(record.clusterSize);
  if (clusterBytes / bps == 0 || record.nodeId < 2) return kErrReadFault;
  uint64_t done = 0;
  uint32_t cluster = record.nodeId;
  std::set<uint32_t> used;
  while (done < record.size) {
    if (cluster < 2 || !used.insert(cluster).second) return kErrReadFault;
    const uint64_t take = std::min<uint64_t>(clusterBytes, record.size - done);
    AppendByteRun(runs, {done, ClusterSector(record.dataStart, record.origin, cluster) * bps, take});
    done += take;
    if (done < record.size) cluster = NextDataCluster(cluster);
  }
  return kOk;
}

Status CFastFatRecovery::PrepareFreeMap() {
  if (!opened_) return kErrInvalidParameter;
  // Whichever total-sector field the volume uses (small volumes leave the
  // 32-bit one 0).
  const uint64_t total = geometry_.totalSectors;
  const uint64_t spc = geometry_.sectorsPerCluster;
  const uint64_t n = total > geometry_.dataStart ? (total - geometry_.dataStart + spc - 1) / spc : 0;
  freeMap_.Reset(geometry_.dataStart, spc, sectorCount_, n);
  for (uint64_t i = 2; i < n; ++i) {
    uint32_t v = 0;
    if (window_.ReadFatEntry(static_cast<uint32_t>(i), &v) != kOk) continue;
    if (v == 0) continue;
    freeMap_.MarkUsed(i - 2);
    if (!window_.IsEndOfChain(v)) {
      uint32_t target = geometry_.IsFat32() ? (v & 0x0FFFFFFF) : v;
      if (target < 2 || target - 2 >= n) break;
      freeMap_.MarkUsed(target - 2);
    }
  }
  return kOk;
}

}  // namespace mendwell
