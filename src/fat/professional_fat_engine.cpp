#include "fat/professional_fat_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "engine/scan_log_store.h"
#include "engine/visited_numbers.h"
#include "fat/fast_fat_engine.h"
#include "platform/time.h"

namespace mendwell {

namespace {

constexpr size_t kMaxCachedLevels = 65536;
// Folders whose entry is deleted and whose cluster lost its high word try
// this many clusters; nothing else is bounded by it.
constexpr size_t kEntryBytes = kFatDirEntrySize;

// The ordinal the entry after a run's last piece must carry: -1 when it
// cannot be told (a deleted piece), 0 when the short entry must follow.
int NextOrdinal(const FatNameTail& run) {
  if (run.length < kEntryBytes) return -1;
  const uint8_t ordinal = run.bytes[run.length - kEntryBytes];
  if (ordinal == kFatDeletedMark) return -1;
  return (ordinal & 0x3F) - 1;
}

// The checksum a sector's first entry offers to a run it may continue: a
// long-name piece's checksum byte, or a live short entry's LongNameChecksum.
bool ContinuationChecksum(ByteView block, uint8_t* checksum) {
  const uint8_t first = block.u8(0);
  if (first == 0 || IsFolderStart(block)) return false;
  if (block.u8(11) == kFatAttrLongName) {
    *checksum = block.u8(13);
    return true;
  }
  if (first == kFatDeletedMark) return false;
  *checksum = LongNameChecksum(block.Sub(0, 11));
  return true;
}

// Whether a long-name piece may follow the run (ordinals descend by one on
// disk; a deleted piece tells nothing).
bool OrdinalFits(int expected, uint8_t ordinal) {
  if (expected < 0 || ordinal == kFatDeletedMark) return true;
  return expected > 0 && (ordinal & 0x40) == 0 && (ordinal & 0x3F) == expected;
}

void FillStamps(const FatDirEntry& entry, FileRecord* record) {
  record->created = DecodeCreationTime(entry);
  record->accessed = DecodeAccessDate(entry);
  record->modified = DecodeModificationTime(entry);
}

}  // namespace

size_t CProfessionalFatRecovery::LevelKeyHash::operator()(const LevelKey& k) const {
  uint64_t h = k.layout.volumeStart * 0x9E3779B97F4A7C15ull;
  h ^= (static_cast<uint64_t>(k.layout.dataStart) << 32 | k.layout.sectorsPerCluster) + 0x7F4A7C15ull + (h << 6);
  h ^= (static_cast<uint64_t>(k.cluster) << 16 | k.layout.rootSectors) + (h >> 2);
  return static_cast<size_t>(h);
}

CProfessionalFatRecovery::CProfessionalFatRecovery() : StoreEngine("Pro_Fat_") {
  summaries_.resize(kSummarySlots);
}

CProfessionalFatRecovery::~CProfessionalFatRecovery() = default;

Status CProfessionalFatRecovery::OpenVolume(ByteView, uint64_t startSector, uint64_t, uint16_t) {
  // Any medium will do: the sweep decides what it holds.
  bytesPerSector_ = DeviceSectorSize(device_);
  volumeStart_ = startSector;
  // The whole medium: an old volume may reach past the partition it is
  // opened on.
  mediumSectors_ = device_.sectorCount;
  sectorCount_ = mediumSectors_;
  ResetSweep();
  return kOk;
}

void CProfessionalFatRecovery::ResetSweep() {
  sweep_.Clear();
  for (auto& bucket : pendingByChecksum_) bucket.clear();
  levels_.clear();
  highWords_.clear();
  for (SectorSummary& s : summaries_) s = SectorSummary();
  folderEvictCursor_ = 0;
}

int32_t CProfessionalFatRecovery::NextFreeExtent(uint64_t*, uint64_t* length) {
  if (length) *length = 0;
  return 0;
}

Status CProfessionalFatRecovery::SetListCallback(ListProgressFn fn, void* user) {
  StoreEngine::SetListCallback(fn, user);
  return store_ ? kOk : kErrInvalidParameter;
}

std::string CProfessionalFatRecovery::CheckpointPath() const {
  return store_ ? store_->recordsPath() + "_State" : std::string();
}

Status CProfessionalFatRecovery::BeginStore(const char* logName, uint64_t mark, bool* restored) {
  if (restored) *restored = false;
  ResetSweep();
  Status st = OpenLogStore(logName);
  if (st != kOk) return st;
  if (!logName || !*logName) return kOk;
  ProFatCheckpointHeader header;
  ProFatSweepState state;
  // A damaged state, one of another medium or of another checkpoint is not
  // trusted.
  if (!ReadSweepCheckpoint(CheckpointPath(), bytesPerSector_, &header, &state) ||
      header.volumeStart != volumeStart_ || header.mark != mark)
    return kOk;
  if (restored) *restored = true;
  sweep_ = std::move(state);
  for (const auto& [sector, bytes] : sweep_.pending) {
    uint8_t checksum = 0;
    if (ContinuationChecksum(ByteView(bytes.data(), bytes.size()), &checksum))
      pendingByChecksum_[checksum].insert(sector);
  }
  // Records appended after the checkpoint belong to sectors the resumed
  // sweep reads again.
  if (header.recordCount < store_->RecordCount()) return store_->TruncateRecords(header.recordCount);
  return kOk;
}

Status CProfessionalFatRecovery::ReadBootLayout() {
  std::vector<uint8_t> boot(kVolumeStartBytes);
  Status st = ReadVolumeStart(device_, volumeStart_, boot.data(), boot.size());
  if (st != kOk) return st;
  ByteView b(boot.data(), boot.size());
  if (!IsFatBootSector(b)) return kOk;
  FatGeometry g;
  if (!FatGeometryFromBootSector(b, volumeStart_, &g)) return kOk;
  // The sweep counts in the medium's sectors; a volume with larger
  // logical sectors is converted.
  if (g.bytesPerSector < bytesPerSector_ || g.bytesPerSector % bytesPerSector_ != 0) return kOk;
  const uint64_t ratio = g.bytesPerSector / bytesPerSector_;
  FatLayout layout = g.Layout();
  if (static_cast<uint64_t>(layout.dataStart) * ratio > UINT32_MAX) return kOk;
  layout.sectorsPerCluster = static_cast<uint32_t>(layout.sectorsPerCluster * ratio);
  layout.dataStart = static_cast<uint32_t>(layout.dataStart * ratio);
  layout.rootSectors = static_cast<uint32_t>(layout.rootSectors * ratio);
  // A restored checkpoint already holds it.
  if (sweep_.bootLayout) return kOk;
  sweep_.rootCluster = g.IsFat32() ? std::max<uint32_t>(g.rootCluster, 2) : 0;
  std::erase(sweep_.layouts, layout);
  sweep_.layouts.insert(sweep_.layouts.begin(), layout);
  if (sweep_.layouts.size() > kProFatMaxLayouts) sweep_.layouts.pop_back();
  sweep_.bootLayout = true;
  levels_.clear();
  return kOk;
}

// ---------------------------------------------------------------------------
// The sweep

int CProfessionalFatRecovery::ChooseFolderLayout(uint32_t cluster, uint64_t sector, uint32_t parent, bool* onlyBoot) {
  int best = -1, bestRank = 0, fits = 0;
  for (size_t i = 0; i < sweep_.layouts.size(); ++i) {
    const FatLayout& layout = sweep_.layouts[i];
    if (!HasLayout(layout) || FolderStartSector(layout, cluster) != sector) continue;
    ++fits;
    const int rank = sweep_.bootLayout && i == 0 ? 1 : 2;
    if (rank > bestRank) {
      best = static_cast<int>(i);
      bestRank = rank;
    }
  }
  // Of several layouts, or the boot sector's alone: one under which the
  // parent that ".." names starts with its own "." entry is confirmed.
  if ((fits > 1 || bestRank == 1) && parent != kUnknownParent && parent >= 2 && parent != cluster) {
    for (size_t i = 0; i < sweep_.layouts.size(); ++i) {
      const FatLayout& layout = sweep_.layouts[i];
      if (!HasLayout(layout) || FolderStartSector(layout, cluster) != sector) continue;
      const SectorSummary& up = Summary(FolderStartSector(layout, parent));
      if (up.status == kOk && up.dotPair && up.dotCluster == parent) {
        best = static_cast<int>(i);
        bestRank = 3;
        break;
      }
    }
  }
  if (onlyBoot) *onlyBoot = bestRank == 1;
  return best;
}

void CProfessionalFatRecovery::OnFolderStartSector(ByteView sector, uint64_t sectorNumber) {
  if (!StoreReady()) return;
  const ByteView block = sector.Sub(0, bytesPerSector_);
  RememberSummary(block, sectorNumber);
  const uint32_t cluster = (static_cast<uint32_t>(block.le16(20)) << 16) | block.le16(26);
  const uint32_t parent = (static_cast<uint32_t>(block.le16(52)) << 16) | block.le16(58);
  bool onlyBoot = false;
  int index = ChooseFolderLayout(cluster, sectorNumber, parent, &onlyBoot);
  // A folder start that no layout explains is an anchor; so is one that
  // only the volume's own boot sector explains, unconfirmed: on a
  // re-formatted medium that fit is often chance. "." always names a data
  // cluster: 0 and 1 anchor nothing.
  if ((index < 0 || onlyBoot) && cluster >= 2) {
    const FatAnchor anchor{cluster, sectorNumber};
    if (sweep_.layouts.size() < kProFatMaxLayouts) {
      for (const FatAnchor& other : sweep_.anchors) {
        FatLayout inferred;
        if (InferLayout(other, anchor, volumeStart_, &inferred) &&
            std::find(sweep_.layouts.begin(), sweep_.layouts.end(), inferred) == sweep_.layouts.end()) {
          sweep_.layouts.push_back(inferred);
          break;
        }
      }
    }
    sweep_.anchors.push_back(anchor);
    if (sweep_.anchors.size() > kProFatMaxAnchors) sweep_.anchors.pop_front();
    index = ChooseFolderLayout(cluster, sectorNumber, parent, &onlyBoot);
  }
  // The sectors after a folder start belong to its cluster, whether or not
  // it can be placed now.
  if (index < 0 || onlyBoot) sweep_.continuation = FatPlacement();
  if (index < 0) {
    ParseAndJoin(block, cluster, sectorNumber, nullptr);
    return;
  }
  if (onlyBoot) {
    // Decided at the end of the sweep, when every layout is known.
    AddPending(block, sectorNumber);
    return;
  }
  const FatLayout layout = sweep_.layouts[static_cast<size_t>(index)];
  sweep_.continuation = FatPlacement{true, layout, cluster, sectorNumber};
  ParseAndJoin(block, cluster, sectorNumber, &layout);
}

void CProfessionalFatRecovery::OnDirectorySector(ByteView sector, uint64_t sectorNumber) {
  if (!StoreReady()) return;
  const ByteView block = sector.Sub(0, bytesPerSector_);
  RememberSummary(block, sectorNumber);
  const FatPlacement context = sweep_.continuation;
  const bool inContext =
      context.valid && sectorNumber - context.sector <= context.layout.sectorsPerCluster;
  // Inside a cluster only a run cut off earlier in that cluster is joined;
  // elsewhere any run may go on (a folder's next cluster can lie anywhere).
  const int tail = FindTail(block, sectorNumber, inContext ? &context : nullptr);
  if (tail >= 0) {
    JoinTail(static_cast<size_t>(tail), block);
    return;
  }
  if (inContext) {
    ParseAndJoin(block, context.cluster, context.sector, &context.layout);
    return;
  }
  if (!PlaceAligned(block, sectorNumber, false, &sweep_.continuation)) AddPending(block, sectorNumber);
}

bool CProfessionalFatRecovery::PlaceAligned(ByteView block, uint64_t sector, bool acceptBootOnly,
                                            FatPlacement* context) {
  int index = -1;
  uint32_t cluster = 0;
  Determined determined;
  if (!ChooseAlignedPlacement(block, sector, acceptBootOnly, &index, &cluster, &determined)) return false;
  const FatLayout layout = sweep_.layouts[static_cast<size_t>(index)];
  *context = FatPlacement{true, layout, cluster, sector};
  ParseAndJoin(block, cluster, sector, &layout, &determined);
  return true;
}

bool CProfessionalFatRecovery::ChooseAlignedPlacement(ByteView block, uint64_t sector, bool acceptBootOnly,
                                                      int* layoutIndex, uint32_t* cluster, Determined* determined) {
  int bestRank = -1;
  for (size_t i = 0; i < sweep_.layouts.size(); ++i) {
    const FatLayout layout = sweep_.layouts[i];
    uint32_t c = 0;
    // A fixed root region is one folder from its first sector to its last:
    // any of its sectors is placed in it, not only the first.
    if (!AlignedCluster(layout, sector, &c)) {
      if (layout.rootSectors == 0 || !ClusterRangeHolds(layout, 0, sector)) continue;
      c = kRootFolder;
    }
    Determined d = DetermineFolder(block, c, sector, &layout);
    const bool boot = sweep_.bootLayout && i == 0;
    const int rank = d.fit == Fit::kConfirmed ? 3 : d.fit == Fit::kNeutral ? (boot ? 1 : 2) : 0;
    if (rank > bestRank) {
      bestRank = rank;
      *layoutIndex = static_cast<int>(i);
      *cluster = c;
      *determined = d;
    }
    if (rank == 3) break;
  }
  if (bestRank <= 0) return false;
  return bestRank >= 2 || acceptBootOnly;
}

bool CProfessionalFatRecovery::AtRootPosition(const FatLayout& layout, uint64_t sector) const {
  if (sector == ClusterToSector(layout, 2)) return true;
  if (sweep_.rootCluster >= 2 && sector == ClusterToSector(layout, sweep_.rootCluster)) return true;
  const uint64_t area = DataAreaStart(layout);
  return layout.rootSectors != 0 && sector < area && area - sector <= layout.rootSectors;
}

uint32_t CProfessionalFatRecovery::RootClusterOf(const FatLayout& layout) const {
  return sweep_.bootLayout && !sweep_.layouts.empty() && layout == sweep_.layouts[0] ? sweep_.rootCluster : 2;
}

bool CProfessionalFatRecovery::IsRootFolder(uint32_t cluster, const FatLayout* layout) {
  if (cluster == kRootFolder) return true;
  if (!layout || !HasLayout(*layout) || cluster < 2 || cluster != RootClusterOf(*layout)) return false;
  // On FAT12/16 cluster 2 is an ordinary folder, which starts with "." and "..".
  const SectorSummary& first = Summary(FolderStartSector(*layout, cluster));
  return !(first.status == kOk && first.dotPair);
}

uint32_t CProfessionalFatRecovery::CanonicalFolder(uint32_t cluster, const FatLayout* layout) {
  return IsRootFolder(cluster, layout) ? kRootFolder : cluster;
}

bool CProfessionalFatRecovery::FolderHolds(const FatLayout& layout, uint32_t folder, uint64_t sector) {
  if (folder != kRootFolder) return ClusterRangeHolds(layout, folder, sector);
  const uint32_t root = RootClusterOf(layout);
  return ClusterRangeHolds(layout, 0, sector) || (root >= 2 && ClusterRangeHolds(layout, root, sector));
}

CProfessionalFatRecovery::Determined CProfessionalFatRecovery::DetermineFolder(ByteView block, uint32_t folder,
                                                                               uint64_t sector,
                                                                               const FatLayout* layout) {
  Determined d{folder, sector, Fit::kNeutral};
  if (block.u8(0) != 0 && block.u8(11) == kFatAttrVolumeLabel) {
    // A root folder: right only where that layout keeps its root.
    d.folder = kRootFolder;
    if (layout) {
      d.fit = AtRootPosition(*layout, sector) ? Fit::kConfirmed : Fit::kContradicted;
      d.sector = DataAreaStart(*layout);
    }
    return d;
  }
  if (block.u8(0) == '.' && block.Equals(32, "..")) {
    d.folder = (static_cast<uint32_t>(block.le16(20)) << 16) | block.le16(26);
    d.fit = Fit::kConfirmed;
    return d;
  }
  if (!layout) return d;
  d.folder = CanonicalFolder(folder, layout);
  if (const SectorSummary& first = Summary(FolderStartSector(*layout, folder)); first.status == kOk && first.dotPair) {
    d.fit = Fit::kConfirmed;
    return d;
  }
  // A sub-folder's first sector names this folder in its "..".
  bool triedLive = false;
  FatLongNamePieces pieces;
  const size_t entries = block.size() / kEntryBytes;
  for (size_t n = 0; n < entries; ++n) {
    const ByteView raw = block.Sub(n * kEntryBytes);
    if (raw.u8(0) == 0) break;
    if (!IsPlausibleEntry(raw)) {
      pieces.Clear();
      continue;
    }
    const FatDirEntry e = DecodeFatDirEntry(raw);
    if (e.IsLongName()) {
      if (!pieces.Add(raw)) break;
      continue;
    }
    if (!e.IsFolder()) {
      pieces.Clear();
      continue;
    }
    const bool empty = pieces.empty() ? ShortNameText(e, true).empty() : LongNameText(pieces).empty();
    pieces.Clear();
    if (empty || e.IsDotEntry()) continue;
    uint32_t cluster = e.FirstCluster();
    if (e.IsDeleted() && e.clusterHigh == 0)
      cluster |= static_cast<uint32_t>(FolderHighWord(*layout, e.clusterLow)) << 16;
    if (!e.IsDeleted()) triedLive = true;
    const SectorSummary& sub = Summary(FolderStartSector(*layout, cluster));
    if (sub.status != kOk) break;
    if (sub.dotPair) {
      // ".." of 0 is how FAT32 names the root folder.
      d.folder = CanonicalFolder(sub.dotDotCluster, layout);
      d.fit = Fit::kConfirmed;
      return d;
    }
  }
  d.fit = triedLive ? Fit::kContradicted : Fit::kNeutral;
  return d;
}

void CProfessionalFatRecovery::ParseAndJoin(ByteView block, uint32_t folder, uint64_t sector, const FatLayout* layout,
                                            const Determined* determined) {
  Run run;
  ParseBlock(block, folder, sector, layout, determined, &run);
  // Each join consumes a pending sector, so this ends.
  while (run.present) {
    auto it = FindPendingContinuation(run.tail);
    if (it == sweep_.pending.end()) {
      AddTail(run.tail);
      return;
    }
    joinBuffer_.assign(run.tail.bytes.begin(), run.tail.bytes.begin() + run.tail.length);
    const std::vector<uint8_t> continuation = TakePending(it);
    joinBuffer_.insert(joinBuffer_.end(), continuation.begin(), continuation.end());
    const FatLayout joinedLayout = run.tail.layout;
    Run next;
    ParseBlock(ByteView(joinBuffer_.data(), joinBuffer_.size()), run.tail.cluster, run.tail.sector,
               HasLayout(joinedLayout) ? &joinedLayout : nullptr, nullptr, &next);
    run = next;
  }
}

void CProfessionalFatRecovery::ParseBlock(ByteView block, uint32_t folder, uint64_t sector, const FatLayout* layout,
                                          const Determined* determined, Run* run) {
  run->present = false;
  const Determined d = determined ? *determined : DetermineFolder(block, folder, sector, layout);
  uint32_t f = d.folder;
  const uint64_t s = d.sector;
  uint64_t counter = s;
  FatLongNamePieces pieces;
  size_t runStart = 0;
  uint8_t runChecksum = 0;
  const size_t entries = block.size() / kEntryBytes;
  for (size_t n = 0; n < entries; ++n) {
    const size_t offset = n * kEntryBytes;
    if (offset != 0 && offset % bytesPerSector_ == 0) ++counter;
    const ByteView raw = block.Sub(offset);
    if (raw.u8(0) == 0) return;  // the end of the folder
    if (!IsPlausibleEntry(raw)) {
      pieces.Clear();
      continue;
    }
    const FatDirEntry e = DecodeFatDirEntry(raw);
    if (e.IsLongName()) {
      if (pieces.empty()) {
        runStart = offset;
        runChecksum = raw.u8(13);
      }
      // A twentieth piece: not a name after all; the block ends here.
      if (!pieces.Add(raw)) return;
      continue;
    }
    if (!e.IsFolder() && !e.IsFile()) {
      pieces.Clear();
      continue;
    }
    const std::string name = pieces.empty() ? ShortNameText(e, e.IsFolder()) : LongNameText(pieces);
    pieces.Clear();
    if (name.empty()) continue;
    uint32_t cluster = e.FirstCluster();
    if (e.IsFolder()) {
      if (e.IsDotDotEntry()) continue;
      if (e.IsDotEntry()) {
        f = cluster;
        sweep_.hasLastFolderStart = true;
        sweep_.lastFolderStart = FatAnchor{cluster, counter};
        continue;
      }
      if (layout && e.IsDeleted() && e.clusterHigh == 0)
        cluster |= static_cast<uint32_t>(FolderHighWord(*layout, e.clusterLow)) << 16;
      FileRecord record;
      record.driveLetter = tag_;
      record.sourceEngine = kSourceProFat;
      record.isFolder = 1;
      record.intact = 1;
      record.nodeId = cluster;
      FillStamps(e, &record);
      record.location = counter;
      record.recordId = f;  // the parent, until the record is written
      record.SetName(name);
      if (cluster != 0 && cluster != f) PutFolder(cluster, record, layout);
      continue;
    }
    // The search reads the first sector the intact check looks at.
    std::optional<uint32_t> intact;
    if (layout && e.IsDeleted() && e.clusterHigh == 0)
      cluster |= static_cast<uint32_t>(FindFileHighWord(Medium(), *layout, e.clusterLow, name, &intact)) << 16;
    FileRecord record;
    record.nodeId = cluster;
    FillStamps(e, &record);
    record.size = e.size;
    record.location = counter;
    record.SetName(name);
    if (layout) {
      WriteFile(record, f, *layout, intact);
    } else {
      record.recordId = f;
      AddOrphan(record);
    }
    RegisterFolders(f, s, layout ? *layout : kNoFatLayout);
  }
  // Cut off by the end of the block: the rest of the name follows
  // elsewhere.
  if (!pieces.empty() && block.size() - runStart <= kProFatMaxRunBytes) {
    run->present = true;
    FatNameTail& t = run->tail;
    t.checksum = runChecksum;
    t.layout = layout ? *layout : kNoFatLayout;
    t.cluster = f;
    t.sector = s;
    t.length = static_cast<uint16_t>(block.size() - runStart);
    std::memcpy(t.bytes.data(), block.data() + runStart, t.length);
  }
}

// ---------------------------------------------------------------------------
// Long-name tails and pending sectors

int CProfessionalFatRecovery::FindTail(ByteView block, uint64_t sector, const FatPlacement* context) const {
  if (sweep_.tails.empty()) return -1;
  const uint8_t first = block.u8(0);
  const bool longName = block.u8(11) == kFatAttrLongName;
  const uint8_t shortChecksum = LongNameChecksum(block.Sub(0, 11));
  // The newest first: a run is most often continued by the next sector.
  for (size_t i = sweep_.tails.size(); i-- > 0;) {
    const FatNameTail& t = sweep_.tails[i];
    if (context && (t.sector < context->sector || t.sector > sector)) continue;
    const int expected = NextOrdinal(t);
    if (longName && block.u8(13) == t.checksum && OrdinalFits(expected, first)) return static_cast<int>(i);
    if (first == kFatDeletedMark && sector - t.sector < t.layout.sectorsPerCluster) return static_cast<int>(i);
    if (!longName && shortChecksum == t.checksum && expected <= 0) return static_cast<int>(i);
  }
  return -1;
}

void CProfessionalFatRecovery::AddTail(const FatNameTail& tail) {
  if (sweep_.tails.size() >= kProFatMaxTails) sweep_.tails.pop_front();
  sweep_.tails.push_back(tail);
}

void CProfessionalFatRecovery::JoinTail(size_t tailIndex, ByteView block) {
  const FatNameTail tail = sweep_.tails[tailIndex];
  sweep_.tails.erase(sweep_.tails.begin() + static_cast<std::ptrdiff_t>(tailIndex));
  // A run parsed before its layout was known may have one now.
  FatLayout layout = tail.layout;
  if (!HasLayout(layout)) {
    const int index = ChooseFolderLayout(tail.cluster, tail.sector, kUnknownParent, nullptr);
    if (index >= 0) layout = sweep_.layouts[static_cast<size_t>(index)];
  }
  tailBuffer_.assign(tail.bytes.begin(), tail.bytes.begin() + tail.length);
  tailBuffer_.insert(tailBuffer_.end(), block.data(), block.data() + block.size());
  ParseAndJoin(ByteView(tailBuffer_.data(), tailBuffer_.size()), tail.cluster, tail.sector,
               HasLayout(layout) ? &layout : nullptr);
}

std::map<uint64_t, std::vector<uint8_t>>::iterator CProfessionalFatRecovery::FindPendingContinuation(
    const FatNameTail& run) {
  const int expected = NextOrdinal(run);
  for (uint64_t sector : pendingByChecksum_[run.checksum]) {
    auto it = sweep_.pending.find(sector);
    if (it == sweep_.pending.end()) continue;
    const ByteView b(it->second.data(), it->second.size());
    if (b.u8(11) == kFatAttrLongName) {
      if (b.u8(13) != run.checksum || !OrdinalFits(expected, b.u8(0))) continue;
      if (HasLayout(run.layout) && !FolderHolds(run.layout, run.cluster, sector)) continue;
      return it;
    }
    if (b.u8(0) == kFatDeletedMark || expected > 0) continue;
    return it;
  }
  return sweep_.pending.end();
}

std::vector<uint8_t> CProfessionalFatRecovery::TakePending(std::map<uint64_t, std::vector<uint8_t>>::iterator it) {
  uint8_t checksum = 0;
  if (ContinuationChecksum(ByteView(it->second.data(), it->second.size()), &checksum))
    pendingByChecksum_[checksum].erase(it->first);
  std::vector<uint8_t> bytes = std::move(it->second);
  sweep_.pending.erase(it);
  return bytes;
}

void CProfessionalFatRecovery::AddPending(ByteView block, uint64_t sector) {
  if (auto old = sweep_.pending.find(sector); old != sweep_.pending.end()) TakePending(old);
  // At the bound the oldest (lowest) pending sector is placed now, as the
  // end of the sweep would place it.
  const size_t limit = std::max<size_t>(1, ProFatMaxPendingSectors(bytesPerSector_));
  while (sweep_.pending.size() >= limit) {
    auto oldest = sweep_.pending.begin();
    const uint64_t number = oldest->first;
    const std::vector<uint8_t> bytes = TakePending(oldest);
    PlacePendingSector(number, bytes);
  }
  std::vector<uint8_t> copy(bytesPerSector_, 0);
  std::memcpy(copy.data(), block.data(), std::min<size_t>(block.size(), copy.size()));
  uint8_t checksum = 0;
  if (ContinuationChecksum(ByteView(copy.data(), copy.size()), &checksum)) pendingByChecksum_[checksum].insert(sector);
  sweep_.pending.emplace(sector, std::move(copy));
}

void CProfessionalFatRecovery::PlacePendingSector(uint64_t sector, const std::vector<uint8_t>& bytes) {
  const ByteView block(bytes.data(), bytes.size());
  if (IsFolderStart(block)) {
    // A folder start that waited: placed with the layout that fits it best
    // now, or left to the orphan passes.
    const uint32_t cluster = (static_cast<uint32_t>(block.le16(20)) << 16) | block.le16(26);
    const uint32_t parent = (static_cast<uint32_t>(block.le16(52)) << 16) | block.le16(58);
    const int index = ChooseFolderLayout(cluster, sector, parent, nullptr);
    if (index < 0) {
      ParseAndJoin(block, cluster, sector, nullptr);
      return;
    }
    const FatLayout layout = sweep_.layouts[static_cast<size_t>(index)];
    sweep_.pendingPass = FatPlacement{true, layout, cluster, sector};
    ParseAndJoin(block, cluster, sector, &layout);
    return;
  }
  const int tail = FindTail(block, sector, nullptr);
  if (tail >= 0) {
    JoinTail(static_cast<size_t>(tail), block);
    return;
  }
  if (PlaceAligned(block, sector, true, &sweep_.pendingPass)) return;
  // Within a cluster of the last aligned pending sector: that folder.
  const FatPlacement context = sweep_.pendingPass;
  if (context.valid && sector - context.sector <= context.layout.sectorsPerCluster) {
    ParseAndJoin(block, context.cluster, sector, &context.layout);
    return;
  }
  const int nearest = NearestLayout(sweep_.layouts, sweep_.bootLayout, sector);
  if (nearest < 0) return;  // no layout at all: nothing can place it
  const FatLayout layout = sweep_.layouts[static_cast<size_t>(nearest)];
  uint32_t cluster = 0;
  if (!ContainingCluster(layout, sector, &cluster)) return;
  ParseAndJoin(block, cluster, FolderStartSector(layout, cluster), &layout);
}

// ---------------------------------------------------------------------------
// Folders, files and orphans

void CProfessionalFatRecovery::PutFolder(uint32_t cluster, const FileRecord& record, const FatLayout* layout) {
  const FatFolderEntry entry{record, layout ? *layout : kNoFatLayout};
  auto it = sweep_.folders.find(cluster);
  if (it != sweep_.folders.end()) {
    it->second = entry;  // a later entry for the same folder replaces the earlier one
    return;
  }
  if (sweep_.folders.size() >= kProFatMaxFolders) {
    // Give way: a folder that holds no found item yet loses its name only
    // if an item turns up in it later.
    auto cur = sweep_.folders.lower_bound(static_cast<uint32_t>(std::min<uint64_t>(folderEvictCursor_, UINT32_MAX)));
    bool freed = false;
    for (int step = 0; step < 64 && !freed; ++step) {
      if (cur == sweep_.folders.end()) cur = sweep_.folders.begin();
      if (sweep_.emit.count(cur->first) == 0) {
        folderEvictCursor_ = static_cast<uint64_t>(cur->first) + 1;
        sweep_.folders.erase(cur);
        freed = true;
      } else {
        ++cur;
      }
    }
    if (!freed) return;
  }
  sweep_.folders.emplace(cluster, entry);
}

void CProfessionalFatRecovery::AddOrphan(const FileRecord& record) {
  if (sweep_.orphans.size() >= kProFatMaxOrphans) {
    FatOrphan oldest = sweep_.orphans.front();
    sweep_.orphans.pop_front();
    int index = OrphanLayout(oldest.record, false);
    if (index < 0) index = OrphanLayout(oldest.record, true);
    if (index >= 0) {
      RegisterFolders(oldest.record.recordId, oldest.record.location, sweep_.layouts[static_cast<size_t>(index)]);
      WriteOrphan(oldest, index);
    }
  }
  sweep_.orphans.push_back(FatOrphan{record, false});
}

void CProfessionalFatRecovery::WriteFile(FileRecord record, uint32_t folder, const FatLayout& layout,
                                         std::optional<uint32_t> intact) {
  record.driveLetter = tag_;
  record.sourceEngine = kSourceProFat;
  record.isFolder = 0;
  record.clusterSize = static_cast<int32_t>(static_cast<uint64_t>(bytesPerSector_) * layout.sectorsPerCluster);
  record.dataStart = layout.dataStart;
  record.origin = layout.volumeStart;
  record.intact = intact ? *intact : CheckFirstSector(Medium(), record, layout.sectorsPerCluster);
  if (record.intact && OverwrittenByLiveVolume(record, layout)) record.intact = 0;
  const uint32_t level = Level(folder, layout);
  FileRecord& slot = store_->AppendRecord();
  const uint32_t id = slot.recordId;
  slot = record;
  slot.recordId = id;
  store_->AddRelation(FolderKey(folder, level), id, record.nodeId, nullptr);
}

void CProfessionalFatRecovery::SetLiveFreeMap(const FreeMap* map, uint64_t liveStart) {
  liveMap_ = map;
  liveStart_ = liveStart;
}

bool CProfessionalFatRecovery::LiveVolumeUses(uint64_t first, uint64_t count) const {
  if (!liveMap_ || count == 0 || first + count <= liveStart_) return false;
  const uint64_t from = first > liveStart_ ? first - liveStart_ : 0;
  return liveMap_->Uses(from, first + count - liveStart_ - from);
}

bool CProfessionalFatRecovery::OverwrittenByLiveVolume(const FileRecord& record, const FatLayout& layout) const {
  if (!liveMap_ || record.size == 0 || record.nodeId < 2 || !HasLayout(layout)) return false;
  if (LiveVolumeUses(record.location, 1)) return false;
  // The data as a copy reads it: contiguous from the first cluster.
  const uint64_t first = DataAreaStart(layout) + static_cast<uint64_t>(record.nodeId - 2) * layout.sectorsPerCluster;
  return LiveVolumeUses(first, (record.size + bytesPerSector_ - 1) / bytesPerSector_);
}

void CProfessionalFatRecovery::WriteOrphan(FatOrphan& orphan, int layoutIndex) {
  const uint32_t folder = orphan.record.recordId;
  WriteFile(orphan.record, folder, sweep_.layouts[static_cast<size_t>(layoutIndex)]);
  orphan.resolved = true;
}

int CProfessionalFatRecovery::OrphanLayout(const FileRecord& orphan, bool nearest) {
  if (nearest) return NearestLayout(sweep_.layouts, sweep_.bootLayout, orphan.location);
  return ChooseFolderLayout(orphan.recordId, orphan.location, kUnknownParent, nullptr);
}

bool CProfessionalFatRecovery::ParentFromFirstSector(const FatLayout& layout, uint32_t cluster, uint32_t* parent) {
  const SectorSummary& first = Summary(FolderStartSector(layout, cluster));
  if (first.status != kOk) return false;
  *parent = first.dotPair && !first.labelFirst ? CanonicalFolder(first.dotDotCluster, &layout) : kRootFolder;
  return true;
}

void CProfessionalFatRecovery::RegisterFolders(uint32_t folder, uint64_t sector, FatLayout layout) {
  VisitedNumbers visited;
  uint32_t v = folder;
  uint64_t t = sector;
  for (uint32_t step = 0; step < kMaxFolderLevel; ++step) {
    if (v < 2) return;  // the root (or no folder at all)
    if (visited.Contains(v)) return;
    auto it = sweep_.emit.find(v);
    if (it == sweep_.emit.end()) {
      if (sweep_.emit.size() >= kProFatMaxEmitted) return;
      sweep_.emit.emplace(v, FatEmitEntry{layout, t});
    } else if (HasLayout(it->second.layout)) {
      return;  // listed before, together with the folders above it
    } else if (HasLayout(layout)) {
      it->second = FatEmitEntry{layout, t};
    }
    uint32_t parent = 0;
    if (auto known = sweep_.folders.find(v); known != sweep_.folders.end()) {
      parent = known->second.record.recordId;
      t = known->second.record.location;
      // An entry parsed before its layout was known goes on with the
      // layout of the folder below it.
      if (HasLayout(known->second.layout)) layout = known->second.layout;
    } else {
      if (!HasLayout(layout) || !ParentFromFirstSector(layout, v, &parent)) return;
      t = FolderStartSector(layout, parent);
    }
    if (parent == v) return;
    visited.Add(v);
    v = parent;
  }
}

Status CProfessionalFatRecovery::FinishTree() {
  if (!StoreReady()) return kErrInvalidParameter;
  // 1. The pending sectors, in sector order, with every layout known now.
  while (!sweep_.pending.empty()) {
    auto oldest = sweep_.pending.begin();
    const uint64_t number = oldest->first;
    const std::vector<uint8_t> bytes = TakePending(oldest);
    PlacePendingSector(number, bytes);
  }

  // Where each orphan goes: exactly (a layout that puts its folder's first
  // sector where its entry was seen, layouts in order) or with the nearest
  // layout. Their folders join the tree before it is written.
  std::vector<int> exact(sweep_.orphans.size(), -1), nearest(sweep_.orphans.size(), -1);
  for (size_t i = 0; i < sweep_.orphans.size(); ++i) {
    const FileRecord& r = sweep_.orphans[i].record;
    exact[i] = OrphanLayout(r, false);
    if (exact[i] < 0) nearest[i] = OrphanLayout(r, true);
    const int index = exact[i] >= 0 ? exact[i] : nearest[i];
    if (index >= 0) RegisterFolders(r.recordId, r.location, sweep_.layouts[static_cast<size_t>(index)]);
  }

  // A folder is filed under the folder its entry was found in, which may
  // not be the one its ".." named when its items were found.
  std::vector<std::pair<uint32_t, const FatFolderEntry*>> named;
  for (const auto& [v, mark] : sweep_.emit)
    if (auto known = sweep_.folders.find(v); known != sweep_.folders.end()) named.emplace_back(v, &known->second);
  for (const auto& [v, entry] : named) {
    FatLayout layout = entry->layout;
    if (!HasLayout(layout)) layout = sweep_.emit.at(v).layout;
    RegisterFolders(entry->record.recordId, entry->record.location, layout);
  }

  // 2. The folders that hold found items.
  std::unordered_set<uint32_t> written;  // by an earlier FinishTree of this log
  for (const FolderNameEntry& e : store_->folderNames()) written.insert(e.nodeId);
  for (const auto& [v, mark] : sweep_.emit) {
    if (written.count(v)) continue;
    auto known = sweep_.folders.find(v);
    if (known != sweep_.folders.end()) {
      const FileRecord& record = known->second.record;
      const uint32_t parent = record.recordId;
      FatLayout layout = known->second.layout;
      for (size_t i = 0; !HasLayout(layout) && i < sweep_.layouts.size(); ++i)
        if (FolderHolds(sweep_.layouts[i], parent, record.location)) layout = sweep_.layouts[i];
      if (!HasLayout(layout)) continue;
      const uint32_t level = Level(parent, layout);
      FileRecord& slot = store_->AppendRecord();
      const uint32_t id = slot.recordId;
      slot = record;
      slot.intact = 1;
      slot.recordId = id;
      const std::string name(record.Name());
      store_->AddRelation(FolderKey(parent, level), id, v, name.c_str());
      continue;
    }
    // The folder's own entry was never found.
    FatLayout layout = mark.layout;
    for (size_t i = 0; !HasLayout(layout) && i < sweep_.layouts.size(); ++i)
      if (ClusterRangeHolds(sweep_.layouts[i], v, mark.sector)) layout = sweep_.layouts[i];
    if (!HasLayout(layout)) continue;
    uint32_t parent = kRootFolder;
    if (!ParentFromFirstSector(layout, v, &parent) || parent == v) parent = kRootFolder;
    AppendLostFolder(kSourceProFat, v, v, FolderKey(parent, Level(parent, layout)));
  }
  sweep_.emit.clear();
  sweep_.folders.clear();

  // 3. and 4. The orphans: the exact ones layout by layout, then the rest.
  for (size_t layout = 0; layout < sweep_.layouts.size(); ++layout)
    for (size_t i = 0; i < sweep_.orphans.size(); ++i)
      if (exact[i] == static_cast<int>(layout)) WriteOrphan(sweep_.orphans[i], exact[i]);
  for (size_t i = 0; i < sweep_.orphans.size(); ++i)
    if (nearest[i] >= 0) WriteOrphan(sweep_.orphans[i], nearest[i]);
  std::erase_if(sweep_.orphans, [](const FatOrphan& o) { return o.resolved; });
  return store_->Flush();
}

Status CProfessionalFatRecovery::SaveCheckpoint(uint64_t mark) {
  // The records the state counts must be on the disk before the state is.
  if (Status st = FlushStoreDurably(); st != kOk) return st;
  ProFatCheckpointHeader header;
  header.bytesPerSector = bytesPerSector_;
  header.volumeStart = volumeStart_;
  header.recordCount = store_->RecordCount();
  header.mark = mark;
  return WriteSweepCheckpoint(CheckpointPath(), header, sweep_);
}

// ---------------------------------------------------------------------------
// Reads

uint32_t CProfessionalFatRecovery::Level(uint32_t cluster, const FatLayout& layout) {
  if (!HasLayout(layout) || cluster == kRootFolder) return 0;
  FolderLevels* known = nullptr;
  size_t remembered = 0;
  for (auto& [under, levels] : levels_) {
    if (under == layout) known = &levels;
    remembered += levels.size();
  }
  if (remembered >= kMaxCachedLevels) {
    levels_.clear();
    known = nullptr;
  }
  if (!known) known = &levels_.emplace_back(layout, FolderLevels()).second;
  if (const FolderLevels::Known* k = known->Find(cluster)) return k->level;
  uint32_t level = 0;
  // The walk stops at the root's cluster only where that cluster is the
  // root; a ".." of 0 ends it everywhere.
  const uint32_t root = RootClusterOf(layout);
  FolderLevel(Medium(), layout, IsRootFolder(root, &layout) ? root : kRootFolder, cluster,
              FolderLevelMode::kProfessional, &level, known);
  return level;
}

uint16_t CProfessionalFatRecovery::FolderHighWord(const FatLayout& layout, uint16_t lowWord) {
  // The same deleted entry is looked at by the folder determination and by
  // the parse, under each layout that may place its block.
  const LevelKey key{layout, lowWord};
  if (auto it = highWords_.find(key); it != highWords_.end()) return it->second;
  const uint16_t high = FindFolderHighWord(Medium(), layout, lowWord);
  if (highWords_.size() >= kMaxCachedLevels) highWords_.clear();
  highWords_.emplace(key, high);
  return high;
}

void CProfessionalFatRecovery::RememberSummary(ByteView bytes, uint64_t sector) {
  SectorSummary& s = summaries_[sector % kSummarySlots];
  s.sector = sector;
  s.status = kOk;
  s.dotPair = bytes.u8(0) == '.' && bytes.u8(1) == ' ' && bytes.Equals(32, "..");
  s.labelFirst = bytes.u8(11) == kFatAttrVolumeLabel;
  s.dotCluster = (static_cast<uint32_t>(bytes.le16(20)) << 16) | bytes.le16(26);
  s.dotDotCluster = (static_cast<uint32_t>(bytes.le16(52)) << 16) | bytes.le16(58);
}

const CProfessionalFatRecovery::SectorSummary& CProfessionalFatRecovery::Summary(uint64_t sector) {
  SectorSummary& s = summaries_[sector % kSummarySlots];
  if (s.sector == sector) return s;
  readBuffer_.assign(bytesPerSector_, 0);
  uint32_t got = 0;
  Status st = sector < mediumSectors_
                  ? ReadSectors(device_, readBuffer_.data(), sector, 1, bytesPerSector_, &got)
                  : kErrInvalidParameter;
  if (st == kOk && got == 0) st = kErrReadFault;
  RememberSummary(ByteView(readBuffer_.data(), readBuffer_.size()), sector);
  s.status = st;
  if (st != kOk) s.dotPair = s.labelFirst = false;
  return s;
}

// ---------------------------------------------------------------------------
// Listings and copies

uint64_t CProfessionalFatRecovery::ChildrenKey(const FileRecord* folder, int32_t depth) {
  return FolderKey(folder ? folder->nodeId : 0, static_cast<uint32_t>(depth));
}

int32_t CProfessionalFatRecovery::ChildrenDepth(const FileRecord& folder) {
  if (!store_) return 0;
  const ResultStore::RelationIndex& relations = store_->relations();
  // Children lie one level below the key the folder itself is filed under.
  int64_t filed = -1;
  for (const auto& [key, ids] : relations)
    if (std::find(ids.begin(), ids.end(), folder.recordId) != ids.end()) {
      filed = static_cast<int64_t>(key >> 32);
      break;
    }
  if (filed >= 0 && relations.count(FolderKey(folder.nodeId, static_cast<uint32_t>(filed + 1))))
    return static_cast<int32_t>(filed + 1);
  for (const auto& [key, ids] : relations)
    if (static_cast<uint32_t>(key) == folder.nodeId) return static_cast<int32_t>(key >> 32);
  return filed >= 0 ? static_cast<int32_t>(filed + 1) : 0;
}

Status CProfessionalFatRecovery::CopyContent(const FileRecord& record, CopySink& sink, const CopyProgress& progress) {
  const uint64_t total = std::min(record.size, sink.Capacity());
  if (total == 0) return kOk;
  if (record.clusterSize <= 0 || static_cast<uint32_t>(record.clusterSize) > kMaxCopyClusterBytes)
    return kErrClusterTooLarge;
  const uint32_t sectorsPerCluster = static_cast<uint32_t>(record.clusterSize) / bytesPerSector_;
  if (sectorsPerCluster == 0 || record.nodeId < 2) return kErrReadFault;
  // No FAT chain to follow: the clusters are read one after the other.
  const uint64_t first =
      record.origin + record.dataStart + static_cast<uint64_t>(record.nodeId - 2) * sectorsPerCluster;
  return CopySectorRun(device_, first, bytesPerSector_, total, sink, progress);
}

Status CProfessionalFatRecovery::ByteRuns(const FileRecord& record, std::vector<ByteRun>* runs) {
  if (record.isFolder || record.size == 0) return kOk;
  if (record.clusterSize <= 0 || static_cast<uint32_t>(record.clusterSize) > kMaxCopyClusterBytes)
    return kErrClusterTooLarge;
  const uint32_t sectorsPerCluster = static_cast<uint32_t>(record.clusterSize) / bytesPerSector_;
  if (sectorsPerCluster == 0 || record.nodeId < 2) return kErrReadFault;
  // The copy reads the clusters one after the other from the first.
  const uint64_t first =
      record.origin + record.dataStart + static_cast<uint64_t>(record.nodeId - 2) * sectorsPerCluster;
  AppendByteRun(runs, {0, first * bytesPerSector_, record.size});
  return kOk;
}

}  // namespace mendwell
