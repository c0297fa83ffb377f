#include "exfat/professional_exfat_engine.h"

#include <algorithm>
#include <string_view>

#include "carving/signature_catalogue.h"
#include "platform/file.h"
#include "platform/fnv.h"

namespace mendwell {

namespace {

// A set is at most 19 entries: its bytes past the sector it starts in.
constexpr uint32_t kMaxSetBytes = (kExfatMaxSecondaries + 1) * kExfatEntrySize;
// The largest cluster exFAT allows.
constexpr uint64_t kMaxClusterBytes = 32ull << 20;
constexpr char kStateMagic[8] = {'M', 'W', 'P', 'X', 'F', 'A', 'T', '2'};
constexpr size_t kStateHeaderBytes = 56;
// A name in the state file is at most this long (255 UTF-16 units as UTF-8).
constexpr uint32_t kMaxStateName = 1024;
constexpr size_t kItemFixedBytes = 8 + 4 + 2 + 1 + 1 + 8 + 8 + 24 + 2;
constexpr uint32_t kNoFolder = UINT32_MAX;

// Sectors that hold `bytes`, without the wrap of (bytes + size - 1) / size
// for a length near 2^64.
uint64_t SectorsFor(uint64_t bytes, uint32_t sectorBytes) { return bytes / sectorBytes + (bytes % sectorBytes != 0); }

std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// A root folder's start: the allocation bitmap and up-case table entries
// among its first three entries.
bool IsRootStart(ByteView sector) {
  bool bitmap = false, upcase = false;
  for (size_t i = 0; i < 3 && sector.Has(i * kExfatEntrySize, kExfatEntrySize); ++i) {
    const size_t at = i * kExfatEntrySize;
    const uint8_t t = sector.u8(at);
    if (t == kExfatBitmapEntry && sector.u8(at + 1) <= 1 && sector.le32(at + 20) >= 2) bitmap = true;
    if (t == kExfatUpcaseEntry && sector.le32(at + 20) >= 2 && sector.le64(at + 24) != 0 &&
        sector.le64(at + 24) <= 0x20000)
      upcase = true;
  }
  return bitmap && upcase;
}

void PutString(std::vector<uint8_t>& out, const std::string& s) {
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(s.size(), kMaxStateName));
  out.push_back(static_cast<uint8_t>(n));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.insert(out.end(), s.begin(), s.begin() + n);
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool LooksLikeExfatDirectorySector(const uint8_t* sector, uint32_t size) {
  if (size < kExfatEntrySize) return false;
  if ((sector[0] == kExfatLabelEntry || sector[0] == kExfatBitmapEntry) && IsRootStart(ByteView(sector, size)))
    return true;
  for (uint32_t o = 0; o + kExfatEntrySize <= size; o += kExfatEntrySize) {
    const uint8_t t = sector[o];
    if ((t & 0x7F) != kExfatTypeFile) continue;
    const uint8_t n = sector[o + 1];
    if (n < 2 || n > kExfatMaxSecondaries) continue;
    if (o + 2 * kExfatEntrySize > size) return true;
    const uint8_t t2 = sector[o + kExfatEntrySize];
    if ((t2 & 0x7F) == kExfatTypeStream && (t2 & kExfatInUse) == (t & kExfatInUse)) return true;
  }
  return false;
}

std::vector<ExfatHeapLayout> InferExfatLayouts(const std::vector<uint64_t>& starts,
                                               const std::vector<ExfatFolderSeen>& folders,
                                               uint32_t maxSectorsPerCluster) {
  std::vector<ExfatHeapLayout> candidates;
  if (starts.empty() || folders.empty()) return candidates;
  // Pairs beyond the budget: every k-th start is taken.
  const uint64_t pairs = static_cast<uint64_t>(starts.size()) * folders.size();
  const uint64_t stride = std::max<uint64_t>(1, (pairs + kProExfatMaxVotes - 1) / kProExfatMaxVotes);
  std::vector<uint64_t> heaps;
  for (uint64_t spc = 1; spc <= maxSectorsPerCluster; spc *= 2) {
    heaps.clear();
    for (const ExfatFolderSeen& f : folders) {
      if (f.cluster < 2) continue;
      const uint64_t offset = static_cast<uint64_t>(f.cluster - 2) * spc;
      for (size_t i = 0; i < starts.size(); i += static_cast<size_t>(stride))
        if (starts[i] >= offset) heaps.push_back(starts[i] - offset);
    }
    std::sort(heaps.begin(), heaps.end());
    for (size_t i = 0; i < heaps.size();) {
      size_t j = i;
      while (j < heaps.size() && heaps[j] == heaps[i]) ++j;
      if (j - i >= 2)
        candidates.push_back(ExfatHeapLayout{heaps[i], static_cast<uint32_t>(spc), static_cast<uint32_t>(j - i)});
      i = j;
    }
  }
  // A folder's entry set lies in its parent, never in its own clusters. A
  // chain of folders, each entry in the folder before, votes as well for
  // the layout shifted by one cluster, which puts every such entry into its
  // own folder: each folder that a layout puts into itself costs a vote.
  auto order = [](const ExfatHeapLayout& a, const ExfatHeapLayout& b) {
    if (a.votes != b.votes) return a.votes > b.votes;
    if (a.sectorsPerCluster != b.sectorsPerCluster) return a.sectorsPerCluster > b.sectorsPerCluster;
    return a.heapStart < b.heapStart;
  };
  std::sort(candidates.begin(), candidates.end(), order);
  if (candidates.size() > 4 * kProExfatMaxLayouts) candidates.resize(4 * kProExfatMaxLayouts);
  for (ExfatHeapLayout& layout : candidates) {
    uint32_t inside = 0;
    for (const ExfatFolderSeen& f : folders) {
      if (f.cluster < 2) continue;
      const uint64_t first = layout.ClusterSector(f.cluster);
      if (f.sector >= first && f.sector - first < layout.sectorsPerCluster) ++inside;
    }
    layout.votes = layout.votes > inside ? layout.votes - inside : 0;
  }
  std::sort(candidates.begin(), candidates.end(), order);
  // Beside the best layout, only one with as much as half its votes (and
  // three at least): a few chance pairs must not place folders into
  // folders of another volume.
  // Nor one shifted by a few clusters from a better one: the chain votes
  // for the shift the other way too (the layout under which each folder's
  // entry lies in the first cluster of its own child).
  const uint32_t best = candidates.empty() ? 0 : candidates[0].votes;
  std::vector<ExfatHeapLayout> kept;
  for (const ExfatHeapLayout& c : candidates) {
    if (c.votes < 2 || (!kept.empty() && (c.votes < 3 || c.votes * 2 < best))) break;
    const bool shifted = std::any_of(kept.begin(), kept.end(), [&](const ExfatHeapLayout& k) {
      const uint64_t d = c.heapStart > k.heapStart ? c.heapStart - k.heapStart : k.heapStart - c.heapStart;
      return k.sectorsPerCluster == c.sectorsPerCluster && d % c.sectorsPerCluster == 0 &&
             d <= 4ull * c.sectorsPerCluster;
    });
    if (!shifted) kept.push_back(c);
  }
  candidates = std::move(kept);
  if (candidates.size() > kProExfatMaxLayouts) candidates.resize(kProExfatMaxLayouts);
  return candidates;
}

CProfessionalExfatRecovery::CProfessionalExfatRecovery() : StoreEngine("Pro_Exfat_") {}

CProfessionalExfatRecovery::~CProfessionalExfatRecovery() = default;

Status CProfessionalExfatRecovery::OpenVolume(ByteView, uint64_t, uint64_t, uint16_t) {
  // Any medium will do: the sweep decides what it holds.
  bytesPerSector_ = DeviceSectorSize(device_);
  mediumSectors_ = device_.sectorCount;
  return kOk;
}

std::string CProfessionalExfatRecovery::CheckpointPath() const {
  return store_ ? store_->recordsPath() + "_State" : std::string();
}

bool CProfessionalExfatRecovery::FirstDataSector(const FileRecord& record, uint32_t sectorSize, uint64_t* sector) {
  if (sectorSize == 0 || record.isFolder || record.size == 0 || record.nodeId < 2 || record.clusterSize <= 0)
    return false;
  const uint64_t byte = record.dataStart * bytesPerSector_ +
                        static_cast<uint64_t>(record.nodeId - 2) * static_cast<uint32_t>(record.clusterSize);
  *sector = byte / sectorSize;
  return true;
}

Status CProfessionalExfatRecovery::BeginStore(const char* logName, uint64_t mark, bool* restored) {
  if (restored) *restored = false;
  items_.clear();
  starts_.clear();
  roots_.clear();
  layouts_.clear();
  dropped_ = 0;
  Status st = OpenLogStore(logName);
  if (st != kOk) return st;
  if (!logName || !*logName) return kOk;
  // The state (see the class comment). A damaged one, one of another
  // sector size or of another checkpoint is not trusted.
  FileHandle file;
  uint64_t size = 0;
  std::vector<uint8_t> bytes;
  if (file.OpenReadOnly(CheckpointPath()) == kOk && file.Size(&size) == kOk && size >= kStateHeaderBytes + 8 &&
      size <= (1ull << 31)) {
    bytes.resize(static_cast<size_t>(size));
    if (file.ReadAll(0, bytes.data(), bytes.size()) != kOk) bytes.clear();
  }
  const size_t body = bytes.size() >= 8 ? bytes.size() - 8 : 0;
  ByteView v(bytes.data(), body);
  std::vector<ExfatSweepItem> items;
  std::vector<uint64_t> starts, roots;
  bool good = body >= kStateHeaderBytes && Fnv1a(bytes.data(), body) == ByteView(bytes.data(), bytes.size()).le64(body) &&
              v.Equals(0, std::string_view(kStateMagic, 8)) && v.le32(8) == bytesPerSector_ && v.le64(16) == mark;
  uint64_t dropped = 0, nItems = 0, nStarts = 0, nRoots = 0;
  if (good) {
    dropped = v.le64(24);
    nItems = v.le64(32);
    nStarts = v.le64(40);
    nRoots = v.le64(48);
    good = nItems <= kProExfatMaxItems && nStarts <= kProExfatMaxStarts && nRoots <= kProExfatMaxRoots;
  }
  size_t at = kStateHeaderBytes;
  for (uint64_t i = 0; good && i < nItems; ++i) {
    if (!v.Has(at, kItemFixedBytes)) {
      good = false;
      break;
    }
    ExfatSweepItem item;
    item.sector = v.le64(at);
    item.firstCluster = v.le32(at + 8);
    item.attributes = v.le16(at + 12);
    item.flags = v.u8(at + 14);
    item.inUse = v.u8(at + 15);
    item.dataLength = v.le64(at + 16);
    item.validLength = v.le64(at + 24);
    item.created = v.le64(at + 32);
    item.modified = v.le64(at + 40);
    item.accessed = v.le64(at + 48);
    const uint16_t n = v.le16(at + 56);
    at += kItemFixedBytes;
    if (n > kMaxStateName || !v.Has(at, n)) {
      good = false;
      break;
    }
    item.name.assign(reinterpret_cast<const char*>(v.data() + at), n);
    at += n;
    items.push_back(std::move(item));
  }
  for (uint64_t i = 0; good && i < nStarts + nRoots; ++i) {
    if (!v.Has(at, 8)) {
      good = false;
      break;
    }
    (i < nStarts ? starts : roots).push_back(v.le64(at));
    at += 8;
  }
  if (good && at == body) {
    if (restored) *restored = true;
    items_ = std::move(items);
    starts_ = std::move(starts);
    roots_ = std::move(roots);
    dropped_ = dropped;
  }
  // Every record of this engine is written by FinishTree from the items:
  // what an earlier FinishTree wrote is written again.
  if (store_->RecordCount() > 0) return store_->TruncateRecords(0);
  return kOk;
}

Status CProfessionalExfatRecovery::SaveCheckpoint(uint64_t mark) {
  Status st = FlushStoreDurably();
  if (st != kOk) return st;
  std::vector<uint8_t> out(kStateMagic, kStateMagic + 8);
  out.push_back(static_cast<uint8_t>(bytesPerSector_));
  out.push_back(static_cast<uint8_t>(bytesPerSector_ >> 8));
  out.push_back(static_cast<uint8_t>(bytesPerSector_ >> 16));
  out.push_back(static_cast<uint8_t>(bytesPerSector_ >> 24));
  out.resize(16, 0);
  Put64(out, mark);
  Put64(out, dropped_);
  Put64(out, items_.size());
  Put64(out, starts_.size());
  Put64(out, roots_.size());
  for (const ExfatSweepItem& item : items_) {
    Put64(out, item.sector);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(item.firstCluster >> (8 * i)));
    out.push_back(static_cast<uint8_t>(item.attributes));
    out.push_back(static_cast<uint8_t>(item.attributes >> 8));
    out.push_back(item.flags);
    out.push_back(item.inUse);
    Put64(out, item.dataLength);
    Put64(out, item.validLength);
    Put64(out, item.created);
    Put64(out, item.modified);
    Put64(out, item.accessed);
    PutString(out, item.name);
  }
  for (uint64_t s : starts_) Put64(out, s);
  for (uint64_t s : roots_) Put64(out, s);
  Put64(out, Fnv1a(out.data(), out.size()));
  const std::string path = CheckpointPath();
  FileHandle file;
  if ((st = file.CreateTruncate(path + ".tmp")) != kOk) return st;
  return ReplaceDurably(file, file.WriteAll(0, out.data(), out.size()), path + ".tmp", path);
}

// ---------------------------------------------------------------------------
// The sweep

void CProfessionalExfatRecovery::AddItem(const ExfatEntrySet& set, uint64_t sector) {
  if (items_.size() >= kProExfatMaxItems) {
    ++dropped_;
    return;
  }
  ExfatSweepItem item;
  item.sector = sector;
  item.firstCluster = set.stream.firstCluster;
  item.attributes = set.attributes;
  item.flags = set.stream.flags;
  item.inUse = set.inUse ? 1 : 0;
  item.dataLength = set.stream.dataLength;
  item.validLength = set.ValidBytes();
  item.created = set.created;
  item.modified = set.modified;
  item.accessed = set.accessed;
  item.name = set.name;
  items_.push_back(std::move(item));
}

bool CProfessionalExfatRecovery::OnSector(ByteView bytes, uint64_t sectorNumber) {
  if (!StoreReady() || bytes.size() < bytesPerSector_) return false;
  const uint32_t s = bytesPerSector_;
  ByteView view = bytes.Sub(0, std::min<size_t>(bytes.size(), s + kMaxSetBytes));
  found_.clear();
  const size_t cut = FindExfatEntrySets(view, &found_);
  if (cut < s && view.size() < s + kMaxSetBytes) {
    // A set that runs past the bytes handed over: read on from the medium.
    const uint32_t count = static_cast<uint32_t>(
        std::min<uint64_t>((s + kMaxSetBytes + s - 1) / s, mediumSectors_ > sectorNumber ? mediumSectors_ - sectorNumber : 0));
    readBuffer_.assign(static_cast<size_t>(count) * s, 0);
    uint32_t got = 0;
    if (count > 0 && ReadSectors(device_, readBuffer_.data(), sectorNumber, count, s, &got) == kOk && got > 0) {
      found_.clear();
      FindExfatEntrySets(ByteView(readBuffer_.data(), static_cast<size_t>(got) * s), &found_);
    }
  }
  bool any = false;
  for (const ExfatEntrySet& set : found_) {
    if (set.offset >= s) break;
    if (set.offset == 0 && starts_.size() < kProExfatMaxStarts) starts_.push_back(sectorNumber);
    AddItem(set, sectorNumber);
    any = true;
  }
  if (IsRootStart(view)) {
    if (roots_.size() < kProExfatMaxRoots) roots_.push_back(sectorNumber);
    any = true;
  }
  return any;
}

// ---------------------------------------------------------------------------
// The tree

bool CProfessionalExfatRecovery::LiveVolumeUses(uint64_t first, uint64_t count) const {
  if (!liveMap_ || count == 0 || first + count <= liveStart_) return false;
  const uint64_t from = first > liveStart_ ? first - liveStart_ : 0;
  return liveMap_->Uses(from, first + count - liveStart_ - from);
}

uint32_t CProfessionalExfatRecovery::CheckFirstSector(const FileRecord& record) {
  const std::string_view ext = ExtensionOf(record.Name());
  uint64_t at = 0;
  if (!FirstDataSector(record, bytesPerSector_, &at)) return 1;
  if (at >= mediumSectors_) return 0;
  if (ext.empty()) return 1;
  readBuffer_.assign(bytesPerSector_, 0);
  uint32_t got = 0;
  if (ReadSectors(device_, readBuffer_.data(), at, 1, bytesPerSector_, &got) != kOk || got == 0) return 1;
  return ContentMatchesExtension(ByteView(readBuffer_.data(), readBuffer_.size()), bytesPerSector_, ext, &device_, at)
             ? 1
             : 0;
}

Status CProfessionalExfatRecovery::FinishTree() {
  if (!StoreReady()) return kErrInvalidParameter;
  if (store_->RecordCount() > 0)
    if (Status st = store_->TruncateRecords(0); st != kOk) return st;
  const size_t n = items_.size();
  const uint32_t maxSpc = static_cast<uint32_t>(std::max<uint64_t>(1, kMaxClusterBytes / bytesPerSector_));

  // 1. The layouts, from folder starts and folders' first clusters.
  std::vector<ExfatFolderSeen> folderClusters;
  for (const ExfatSweepItem& item : items_)
    if (item.IsFolder() && item.firstCluster >= 2) folderClusters.push_back(ExfatFolderSeen{item.firstCluster, item.sector});
  std::sort(folderClusters.begin(), folderClusters.end());
  folderClusters.erase(std::unique(folderClusters.begin(), folderClusters.end()), folderClusters.end());
  std::vector<uint64_t> starts = starts_;
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  layouts_ = InferExfatLayouts(starts, folderClusters, maxSpc);

  // 2. The sectors each folder's clusters cover under each layout.
  struct Range {
    uint64_t start, end;
    uint32_t item;
  };
  std::vector<std::vector<Range>> ranges(layouts_.size());
  for (size_t l = 0; l < layouts_.size(); ++l) {
    const ExfatHeapLayout& layout = layouts_[l];
    const uint64_t clusterBytes = static_cast<uint64_t>(layout.sectorsPerCluster) * bytesPerSector_;
    for (size_t i = 0; i < n; ++i) {
      const ExfatSweepItem& item = items_[i];
      if (!item.IsFolder() || item.firstCluster < 2) continue;
      const uint64_t length = std::min(std::max<uint64_t>(item.dataLength, 1), kExfatMaxDirectoryBytes);
      const uint64_t start = layout.ClusterSector(item.firstCluster);
      if (start >= mediumSectors_) continue;
      const uint64_t clusters = (length + clusterBytes - 1) / clusterBytes;
      ranges[l].push_back(Range{start, start + clusters * layout.sectorsPerCluster, static_cast<uint32_t>(i)});
    }
    std::sort(ranges[l].begin(), ranges[l].end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  }

  // 3. Each item's parent: a folder item, the root, or a lost group.
  enum class Place : uint8_t { kFolder, kRoot, kLost };
  std::vector<Place> place(n, Place::kLost);
  std::vector<uint32_t> parent(n, kNoFolder);
  std::vector<int> layoutOf(n, -1);
  const uint32_t rootSpan = layouts_.empty() ? 8 : layouts_[0].sectorsPerCluster;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t s = items_[i].sector;
    for (size_t l = 0; l < layouts_.size() && place[i] == Place::kLost; ++l) {
      const std::vector<Range>& r = ranges[l];
      auto it = std::upper_bound(r.begin(), r.end(), s, [](uint64_t v, const Range& x) { return v < x.start; });
      // The nearest folders that start before the sector; a few steps back
      // find one that still reaches it.
      for (int step = 0; step < 16 && it != r.begin(); ++step) {
        --it;
        if (it->end > s && it->item != i) {
          place[i] = Place::kFolder;
          parent[i] = it->item;
          layoutOf[i] = static_cast<int>(l);
          break;
        }
      }
    }
    if (place[i] != Place::kLost) continue;
    for (uint64_t root : roots_)
      if (s >= root && s - root < rootSpan) place[i] = Place::kRoot;
  }

  // Lost groups: runs of unplaced items' sectors at most a cluster apart.
  std::vector<uint32_t> lostOrder;
  for (size_t i = 0; i < n; ++i)
    if (place[i] == Place::kLost) lostOrder.push_back(static_cast<uint32_t>(i));
  std::sort(lostOrder.begin(), lostOrder.end(),
            [&](uint32_t a, uint32_t b) { return items_[a].sector < items_[b].sector; });
  std::vector<uint32_t> groupOf(n, kNoFolder);
  std::vector<uint64_t> groupSector;  // first sector of each group
  for (size_t k = 0; k < lostOrder.size(); ++k) {
    const uint32_t i = lostOrder[k];
    if (k == 0 || items_[i].sector - items_[lostOrder[k - 1]].sector > rootSpan) groupSector.push_back(items_[i].sector);
    groupOf[i] = static_cast<uint32_t>(groupSector.size() - 1);
  }

  // 4. Which folders lead to a file, and their levels. A walk up that runs
  // too long or meets itself puts the folder at the top as a lost one.
  std::vector<uint8_t> emit(n, 0), groupEmit(groupSector.size(), 0);
  std::vector<uint32_t> level(n, 0);
  std::vector<uint8_t> levelKnown(n, 0);
  std::vector<uint32_t> chain;
  auto levelOf = [&](uint32_t i) -> uint32_t {
    // The folders met on the walk up from i whose levels are not known yet.
    chain.clear();
    uint32_t v = i;
    uint32_t top = 0;  // level of the folder the walk ended at
    for (;;) {
      if (levelKnown[v]) {
        top = level[v];
        break;
      }
      if (chain.size() >= kProExfatMaxLevel || std::find(chain.begin(), chain.end(), v) != chain.end()) {
        // A ring, or a chain too long: its last folder goes to the top.
        place[chain.back()] = Place::kRoot;
        top = 0;
        break;
      }
      chain.push_back(v);
      if (place[v] == Place::kRoot) break;
      if (place[v] == Place::kLost) {
        top = 1;
        break;
      }
      v = parent[v];
    }
    for (size_t k = chain.size(); k-- > 0;) {
      level[chain[k]] = ++top;
      levelKnown[chain[k]] = 1;
    }
    return level[i];
  };
  for (size_t i = 0; i < n; ++i) {
    if (items_[i].IsFolder()) continue;
    uint32_t v = static_cast<uint32_t>(i);
    for (uint32_t step = 0; step <= kProExfatMaxLevel; ++step) {
      if (place[v] == Place::kLost) {
        groupEmit[groupOf[v]] = 1;
        break;
      }
      if (place[v] == Place::kRoot) break;
      v = parent[v];
      if (emit[v]) break;
      emit[v] = 1;
    }
  }

  // Levels first: cutting a ring moves a folder to the top, and every key
  // must be taken after that.
  for (size_t i = 0; i < n; ++i)
    if (items_[i].IsFolder() && emit[i]) levelOf(static_cast<uint32_t>(i));

  // 5. The records: lost groups, folders, files.
  const ExfatHeapLayout* best = layouts_.empty() ? nullptr : &layouts_[0];
  std::vector<uint32_t> groupNode(groupSector.size(), 0);
  for (size_t g = 0; g < groupSector.size(); ++g) {
    groupNode[g] = UINT32_MAX - static_cast<uint32_t>(g);
    if (!groupEmit[g]) continue;
    // Named by the cluster its first sector lies in, else by the sector.
    uint64_t number = groupSector[g];
    if (best && groupSector[g] >= best->heapStart)
      number = (groupSector[g] - best->heapStart) / best->sectorsPerCluster + 2;
    AppendLostFolder(kSourceProExfat, static_cast<uint32_t>(std::min<uint64_t>(number, UINT32_MAX - 1)),
                     groupNode[g], FolderKey(0, 0));
  }
  auto parentKey = [&](uint32_t i) -> uint64_t {
    switch (place[i]) {
      case Place::kRoot:
        return FolderKey(0, 0);
      case Place::kLost:
        return FolderKey(groupNode[groupOf[i]], 1);
      case Place::kFolder:
        break;
    }
    const uint32_t p = parent[i];
    return FolderKey(items_[p].firstCluster, levelOf(p));
  };
  auto fill = [&](FileRecord& r, const ExfatSweepItem& item, int layoutIndex) {
    r.driveLetter = tag_;
    r.sourceEngine = kSourceProExfat;
    r.nodeId = item.firstCluster;
    r.deleted = item.inUse ? 0 : 1;
    r.created = item.created;
    r.modified = item.modified;
    r.accessed = item.accessed;
    r.location = item.sector;
    r.origin = 0;
    const ExfatHeapLayout* layout =
        layoutIndex >= 0 ? &layouts_[static_cast<size_t>(layoutIndex)] : best;
    if (layout) {
      r.dataStart = layout->heapStart;
      r.clusterSize = static_cast<int32_t>(static_cast<uint64_t>(layout->sectorsPerCluster) * bytesPerSector_);
    } else {
      r.clusterSize = -1;
    }
    r.SetName(item.name);
  };
  for (size_t i = 0; i < n; ++i) {
    if (!items_[i].IsFolder() || !emit[i]) continue;
    const uint64_t key = parentKey(static_cast<uint32_t>(i));
    FileRecord& slot = store_->AppendRecord();
    const uint32_t id = slot.recordId;
    fill(slot, items_[i], layoutOf[i]);
    slot.recordId = id;
    slot.isFolder = 1;
    slot.intact = 1;
    store_->AddRelation(key, id, items_[i].firstCluster, items_[i].name.c_str());
  }
  for (size_t i = 0; i < n; ++i) {
    if (items_[i].IsFolder()) continue;
    const uint64_t key = parentKey(static_cast<uint32_t>(i));
    FileRecord record;
    fill(record, items_[i], layoutOf[i]);
    record.size = items_[i].dataLength;
    record.intact = record.clusterSize > 0 ? CheckFirstSector(record) : 0;
    uint64_t first = 0;
    if (record.intact && liveMap_ && !LiveVolumeUses(record.location, 1) &&
        FirstDataSector(record, bytesPerSector_, &first) &&
        LiveVolumeUses(first, SectorsFor(record.size, bytesPerSector_)))
      record.intact = 0;
    FileRecord& slot = store_->AppendRecord();
    const uint32_t id = slot.recordId;
    slot = record;
    slot.recordId = id;
    store_->AddRelation(key, id, record.nodeId, nullptr);
  }
  return store_->Flush();
}

// ---------------------------------------------------------------------------
// Listings and copies

uint64_t CProfessionalExfatRecovery::ChildrenKey(const FileRecord* folder, int32_t depth) {
  return FolderKey(folder ? folder->nodeId : 0, static_cast<uint32_t>(depth));
}

int32_t CProfessionalExfatRecovery::ChildrenDepth(const FileRecord& folder) {
  if (store_)
    for (const auto& [key, ids] : store_->relations())
      if (std::find(ids.begin(), ids.end(), folder.recordId) != ids.end()) return static_cast<int32_t>((key >> 32) + 1);
  return 1;
}

uint64_t CProfessionalExfatRecovery::ValidLength(const FileRecord& record) {
  // Read again from the entry set, where it still is; the whole size when
  // the set is gone.
  const uint32_t count = static_cast<uint32_t>(
      std::min<uint64_t>((bytesPerSector_ + kMaxSetBytes + bytesPerSector_ - 1) / bytesPerSector_,
                         record.location < mediumSectors_ ? mediumSectors_ - record.location : 0));
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * bytesPerSector_);
  uint32_t got = 0;
  if (count == 0 || ReadSectors(device_, bytes.data(), record.location, count, bytesPerSector_, &got) != kOk)
    return record.size;
  std::vector<ExfatEntrySet> sets;
  FindExfatEntrySets(ByteView(bytes.data(), static_cast<size_t>(got) * bytesPerSector_), &sets);
  for (const ExfatEntrySet& set : sets)
    if (set.offset < bytesPerSector_ && set.stream.firstCluster == record.nodeId &&
        set.stream.dataLength == record.size)
      return set.ValidBytes();
  return record.size;
}

Status CProfessionalExfatRecovery::ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) {
  if (record.isFolder || record.size == 0) return kOk;
  uint64_t first = 0;
  if (record.clusterSize <= 0 || !FirstDataSector(record, bytesPerSector_, &first)) return kErrReadFault;
  // A file that runs past the medium is not copied either.
  if (first >= mediumSectors_ || SectorsFor(record.size, bytesPerSector_) > mediumSectors_ - first)
    return kErrReadFault;
  // The copy reads from the first cluster on, up to the valid data length.
  const uint64_t valid = std::min(record.size, ValidLength(record));
  if (valid > 0) AppendByteRun(runs, {0, first * bytesPerSector_, valid, ByteRunKind::kData});
  if (valid < record.size) AppendByteRun(runs, {valid, 0, record.size - valid, ByteRunKind::kSparse});
  return kOk;
}

Status CProfessionalExfatRecovery::CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) {
  const uint64_t total = std::min(record.size, sink.Capacity());
  if (total == 0) return kOk;
  uint64_t first = 0;
  if (record.clusterSize <= 0 || !FirstDataSector(record, bytesPerSector_, &first)) return kErrReadFault;
  if (first >= mediumSectors_ || SectorsFor(total, bytesPerSector_) > mediumSectors_ - first)
    return kErrReadFault;
  // Past the valid data length the file reads as zeros.
  const uint64_t valid = std::min(total, ValidLength(record));
  if (Status st = CopySectorRun(device_, first, bytesPerSector_, valid, sink, progress); st != kOk) return st;
  return CopyZeros(sink, total - valid, valid, total, progress);
}

}  // namespace mendwell
