#include "exfat/fast_exfat_engine.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "carving/signature_catalogue.h"
#include "platform/time.h"

namespace mendwell {

namespace {

// Bytes copied at once.
constexpr uint64_t kCopyChunkBytes = 1u << 20;

// The text after a name's last '.', empty without one.
std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

CFastExfatRecovery::CFastExfatRecovery() : StoreEngine("Fast_") {}

Status CFastExfatRecovery::OpenVolume(ByteView boot, uint64_t startSector, uint64_t sectorCount, uint16_t) {
  if (boot.size() == 0) return kErrReadFault;
  return volume_.Open(&device_, boot, startSector, sectorCount);
}

uint32_t CFastExfatRecovery::DepthOf(uint32_t folderCluster) const {
  auto it = folders_.find(folderCluster);
  return it == folders_.end() ? 0 : it->second.depth;
}

void CFastExfatRecovery::FillFromSet(const ExfatEntrySet& set, uint64_t streamSector, FileRecord* record) const {
  record->driveLetter = tag_;
  record->sourceEngine = kSourceFastExfat;
  record->nodeId = set.stream.firstCluster;
  record->clusterSize = static_cast<int32_t>(volume_.clusterBytes());
  record->created = set.created;
  record->accessed = set.accessed;
  record->modified = set.modified;
  record->dataStart = volume_.heapSector();
  record->location = streamSector;
  record->origin = volume_.startSector();
  record->SetName(set.name);
}

uint32_t CFastExfatRecovery::CheckFirstSector(const FileRecord& record) {
  const std::string_view ext = ExtensionOf(record.Name());
  if (ext.empty() || record.size == 0 || !volume_.IsCluster(record.nodeId)) return 1;
  std::vector<uint8_t> sector(volume_.unit());
  const uint64_t at = volume_.ClusterSector(record.nodeId);
  if (volume_.ReadVolume(at - volume_.startSector(), 1, sector.data()) != kOk) return 1;
  return ContentMatchesExtension(ByteView(sector.data(), sector.size()), volume_.unit(), ext, &device_, at) ? 1 : 0;
}

void CFastExfatRecovery::AddToEmitList(uint32_t folderCluster) {
  uint32_t c = folderCluster;
  // Each step adds a folder not yet listed, so parent links that form a
  // ring still end.
  while (emitted_.insert(c).second) {
    emitList_.push_back(c);
    auto it = folders_.find(c);
    if (it == folders_.end()) break;
    c = it->second.parent;
  }
}

Status CFastExfatRecovery::ScanVolume() {
  queue_.clear();
  visited_.clear();
  folders_.clear();
  emitList_.clear();
  emitted_.clear();
  // Folders are told apart by their first cluster, but their data may
  // overlap: a crafted volume whose folders all start at other clusters and
  // claim the largest length would have the volume read once per folder.
  // On a real volume the folders' data, old and new, adds up to less than
  // the volume, so the walk reads at most twice its size (and 64 MiB).
  directoryBytesRead_ = 0;
  directoryBudget_ = 2 * volume_.sectorCount() * volume_.unit() + (64u << 20);
  const uint32_t root = volume_.boot().rootCluster;
  queue_.push_back(root);
  BeginTreeWalk();
  if (int32_t r = ReportScan(1, -1)) return r;
  while (!queue_.empty() && directoryBytesRead_ < directoryBudget_) {
    const uint32_t cluster = queue_.front();
    queue_.pop_front();
    if (!visited_.insert(cluster).second) continue;
    // A root that cannot be read is a damaged volume, not an empty one; an
    // unreadable folder further down only loses its own entries.
    if (Status st = ReadFolder(cluster); st != kOk && cluster == root) return st;
    if (int32_t r = TreeWalkStep()) return r;
  }
  if (int32_t r = ReportScan(80, 10)) return r;

  // The folders that lead to the files found, each once.
  for (uint32_t cluster : emitList_) {
    auto it = folders_.find(cluster);
    if (it == folders_.end()) continue;  // the root has no record
    const Folder& folder = it->second;
    FileRecord& slot = store_->AppendRecord();
    const uint32_t id = slot.recordId;
    slot = folder.record;
    slot.recordId = id;
    const std::string name(folder.record.Name());
    store_->AddRelation(FolderKey(folder.parent, DepthOf(folder.parent)), id, folder.record.nodeId, name.c_str());
  }
  return ReportScan(100, 0);
}

Status CFastExfatRecovery::ReadFolder(uint32_t cluster) {
  std::vector<uint8_t> bytes;
  std::vector<ExfatClusterRun> runs;
  bool inDeletedFolder = false;
  uint32_t depth = 0;
  Status st;
  if (auto it = folders_.find(cluster); it != folders_.end()) {
    inDeletedFolder = it->second.record.deleted != 0;
    depth = it->second.depth;
    st = volume_.ReadDirectory(it->second.stream, &bytes, &runs, directoryBudget_ - directoryBytesRead_);
  } else {
    st = volume_.ReadRootDirectory(&bytes, &runs);
  }
  directoryBytesRead_ += bytes.size();
  if (st != kOk) return st;
  ByteView view(bytes.data(), bytes.size());
  for (size_t offset = 0; offset + kExfatEntrySize <= view.size();) {
    const uint8_t type = view.u8(offset);
    if ((type & 0x7F) != kExfatTypeFile) {
      offset += kExfatEntrySize;
      continue;
    }
    // Names are decoded only for what is reported or walked.
    const bool folder = (view.le16(offset + 4) & kExfatAttrFolder) != 0;
    const bool report = !(type & kExfatInUse) || inDeletedFolder;
    ExfatEntrySet set;
    if (DecodeExfatEntrySet(view, offset, &set, folder || report) != ExfatSetResult::kValid) {
      offset += kExfatEntrySize;
      continue;
    }
    offset += static_cast<size_t>(set.entryCount) * kExfatEntrySize;
    const uint64_t streamSector = volume_.SectorOfOffset(runs, set.streamOffset);
    if (set.IsFolder()) {
      const uint32_t child = set.stream.firstCluster;
      if (!volume_.IsCluster(child) || visited_.count(child)) continue;
      Folder f;
      FillFromSet(set, streamSector, &f.record);
      f.record.isFolder = 1;
      f.record.deleted = !set.inUse || inDeletedFolder;
      f.record.intact = 1;
      f.stream = set.stream;
      f.parent = cluster;
      f.depth = depth + 1;
      // Two entries naming one cluster: a live folder wins over a deleted
      // one, whose cluster it has taken. The folder is walked once.
      auto [it, added] = folders_.try_emplace(child, f);
      if (added)
        queue_.push_back(child);
      else if (it->second.record.deleted && !f.record.deleted)
        it->second = f;
      continue;
    }
    if (!report) continue;
    FileRecord& slot = store_->AppendRecord();
    const uint32_t id = slot.recordId;
    FillFromSet(set, streamSector, &slot);
    slot.recordId = id;
    slot.deleted = 1;
    slot.size = set.stream.dataLength;
    store_->AddRelation(FolderKey(cluster, depth), id, set.stream.firstCluster, nullptr);
    // The slot stays valid until the next append: finish it first.
    slot.intact = CheckFirstSector(slot);
    AddToEmitList(cluster);
  }
  return kOk;
}

uint64_t CFastExfatRecovery::ChildrenKey(const FileRecord* folder, int32_t depth) {
  return FolderKey(folder ? folder->nodeId : volume_.boot().rootCluster, static_cast<uint32_t>(depth));
}

int32_t CFastExfatRecovery::ChildrenDepth(const FileRecord& folder) {
  if (store_)
    for (const auto& [key, ids] : store_->relations())
      if (std::find(ids.begin(), ids.end(), folder.recordId) != ids.end()) return static_cast<int32_t>((key >> 32) + 1);
  return 1;
}

Status CFastExfatRecovery::FindStream(const FileRecord& record, ExfatStreamEntry* stream) {
  const uint64_t start = volume_.startSector();
  if (record.location < start) return kErrFileNotFound;
  std::vector<uint8_t> sector(volume_.unit());
  if (Status st = volume_.ReadVolume(record.location - start, 1, sector.data()); st != kOk)
    return st == kErrInvalidParameter ? kErrFileNotFound : st;
  ByteView view(sector.data(), sector.size());
  bool found = false;
  for (size_t off = 0; off + kExfatEntrySize <= view.size(); off += kExfatEntrySize) {
    ExfatStreamEntry e;
    if (!DecodeExfatStreamEntry(view.Sub(off, kExfatEntrySize), &e)) continue;
    if (e.firstCluster != record.nodeId || e.dataLength < record.size) continue;
    if (!found || e.dataLength == record.size) *stream = e;
    found = true;
    if (e.dataLength == record.size) break;
  }
  return found ? kOk : kErrFileNotFound;
}

Status CFastExfatRecovery::CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) {
  const uint64_t total = std::min(record.size, sink.Capacity());
  if (total == 0) return kOk;
  ExfatStreamEntry stream;
  if (Status st = FindStream(record, &stream); st != kOk) return st;
  // Past the valid data length the file reads as zeros.
  const uint64_t valid = std::min({stream.validDataLength, stream.dataLength, total});
  const std::vector<ExfatClusterRun> runs = volume_.FileClusters(stream, valid);
  const uint64_t cb = volume_.clusterBytes();
  const uint32_t perRead = static_cast<uint32_t>(std::max<uint64_t>(1, kCopyChunkBytes / cb));
  std::vector<uint8_t> buffer(static_cast<size_t>(perRead * cb));
  uint64_t done = 0;
  for (const ExfatClusterRun& run : runs) {
    for (uint32_t at = 0; at < run.count && done < valid;) {
      const uint64_t needed = (valid - done + cb - 1) / cb;
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>({perRead, run.count - at, needed}));
      // A read that fails fails the file: writing what arrived would shift
      // every later byte.
      if (volume_.ReadClusters(run.first + at, count, buffer.data()) != kOk) return kErrReadFault;
      const uint64_t take = std::min<uint64_t>(count * cb, valid - done);
      if (Status st = sink.Write(buffer.data(), static_cast<size_t>(take)); st != kOk) return st;
      done += take;
      at += count;
      if (int32_t answer = progress.ReportBytes(done, total)) return answer;
    }
  }
  // Clusters that end before the data does (the volume's end): no more data.
  if (done < valid) return kErrReadFault;
  return CopyZeros(sink, total - done, done, total, progress);
}

Status CFastExfatRecovery::ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) {
  if (!opened_ || record.isFolder || record.size == 0) return kOk;
  ExfatStreamEntry stream;
  if (Status st = FindStream(record, &stream); st != kOk) return st;
  const uint64_t valid = std::min({stream.validDataLength, stream.dataLength, record.size});
  const uint64_t cb = volume_.clusterBytes();
  uint64_t done = 0;
  for (const ExfatClusterRun& run : volume_.FileClusters(stream, valid)) {
    if (done >= valid) break;
    const uint64_t take = std::min<uint64_t>(run.count * cb, valid - done);
    AppendByteRun(runs, {done, volume_.ClusterSector(run.first) * volume_.unit(), take});
    done += take;
  }
  // Clusters that end before the data does: the copy fails there too.
  if (done < valid) return kErrReadFault;
  AppendByteRun(runs, {done, 0, record.size - done, ByteRunKind::kSparse});
  return kOk;
}

bool CFastExfatRecovery::FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) {
  if (!opened_ || sectorSize == 0 || record.isFolder || record.size == 0 || record.nodeId < 2 ||
      record.clusterSize <= 0)
    return false;
  const uint64_t byte = (record.origin + record.dataStart) * volume_.unit() +
                        static_cast<uint64_t>(record.nodeId - 2) * static_cast<uint32_t>(record.clusterSize);
  *sector = byte / sectorSize;
  return true;
}

Status CFastExfatRecovery::PrepareFreeMap() {
  if (!opened_) return kErrInvalidParameter;
  if (Status st = volume_.LoadBitmap(); st != kOk) return st;
  const uint64_t clusters = volume_.lastCluster() - 1;
  freeMap_.Reset(volume_.heapSector(), volume_.clusterSectors(), volume_.sectorCount(), clusters);
  // The bitmap has the free map's layout: bit n for cluster n + 2.
  const std::vector<uint8_t>& bitmap = volume_.bitmap();
  std::memcpy(freeMap_.used.data(), bitmap.data(), std::min(bitmap.size(), freeMap_.used.size()));
  if (clusters % 8 && !freeMap_.used.empty()) freeMap_.used.back() &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
  return kOk;
}

}  // namespace mendwell
