#include "fat/fat_folder_chains.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "fat/fat_directory.h"
#include "fat/fat_recovery_reads.h"

namespace mendwell {

namespace {

// Free clusters are read in runs of up to this many bytes.
constexpr uint32_t kRunBytes = 256 * 1024;

bool AllZero(ByteView b) {
  for (size_t i = 0; i < b.size(); ++i)
    if (b.u8(i) != 0) return false;
  return true;
}

}  // namespace

bool IsFolderStartBlock(ByteView block) {
  if (!IsFolderStart(block)) return false;
  ByteView rest = block.Sub(2 * kFatDirEntrySize);
  return rest.u8(0) == 0 ? AllZero(rest) : IsPlausibleDirectoryBlock(rest);
}

bool IsDeletedContinuationBlock(ByteView block) {
  if (block.u8(0) != kFatDeletedMark || IsFolderStart(block)) return false;
  if (!IsPlausibleDirectoryBlock(block)) return false;
  for (size_t at = 0; at + kFatDirEntrySize <= block.size(); at += kFatDirEntrySize) {
    uint8_t first = block.u8(at);
    if (first == 0) break;
    if (first != kFatDeletedMark) return false;
  }
  return true;
}

void FatFolderChains::Reset(SectorDevice* device, const FatGeometry& geometry, FatWindow* window) {
  device_ = device;
  geometry_ = geometry;
  window_ = window;
  limit_ = window && window->IsOpen() ? window->ClusterLimit() : 0;
  clusterBytes_ = geometry.ClusterBytes();
  highUsed_ = highKnown_ = nextFreeHint_ = 0;
  for (Bits* bits : {&used_, &accounted_, &claimed_, &examined_, &directory_}) bits->Resize(limit_);
  owner_.clear();
  dotdot_.clear();
  directories_.clear();
  chains_.clear();
  searching_.clear();
  run_.clear();
  runFirst_ = runCount_ = 0;
  examinedCount_ = 0;
  walkBudget_ = kWalkStepsPerCluster * static_cast<uint64_t>(limit_) + (1u << 20);
  if (limit_ == 0 || clusterBytes_ == 0) {
    limit_ = 0;
    return;
  }
  const bool fat32 = geometry_.IsFat32();
  for (uint32_t c = 2; c < limit_; ++c) {
    uint32_t v = 0;
    // An entry that cannot be read is taken as in use: nothing is looked
    // for there.
    if (window_->ReadFatEntry(c, &v) != kOk) v = 1;
    if (fat32) v &= 0x0FFFFFFF;
    if (v != 0) {
      used_.Set(c);
      highUsed_ = c + 1;
    }
  }
  if (fat32 && device_) {
    // The FSInfo sector keeps where the allocator will look next.
    std::vector<uint8_t> sector(geometry_.bytesPerSector);
    uint32_t got = 0;
    if (ReadSectors(*device_, sector.data(), geometry_.volumeStart, 1, geometry_.bytesPerSector, &got) == kOk) {
      uint16_t infoSector = ByteView(sector.data(), sector.size()).le16(48);
      if (infoSector != 0 && infoSector < geometry_.reservedSectors &&
          ReadSectors(*device_, sector.data(), geometry_.volumeStart + infoSector, 1, geometry_.bytesPerSector,
                      &got) == kOk) {
        ByteView info(sector.data(), sector.size());
        uint32_t hint = info.le32(492);
        if (info.Equals(0, "RRaA") && info.Equals(484, "rrAa") && hint >= 2 && hint < limit_) nextFreeHint_ = hint;
      }
    }
  }
}

bool FatFolderChains::Claim(uint32_t cluster, uint32_t owner) {
  if (cluster < 2 || cluster >= limit_) return true;
  if (claimed_.Test(cluster)) {
    auto it = owner_.find(cluster);
    return it != owner_.end() && it->second == owner;
  }
  claimed_.Set(cluster);
  owner_[cluster] = owner;
  NoteHigh(cluster);
  return true;
}

bool FatFolderChains::IsClaimed(uint32_t cluster) const { return claimed_.Test(cluster); }

uint32_t FatFolderChains::OwnerOf(uint32_t cluster) const {
  auto it = owner_.find(cluster);
  return it == owner_.end() ? 0 : it->second;
}

bool FatFolderChains::IsFree(uint32_t cluster) const {
  return cluster >= 2 && cluster < limit_ && !used_.Test(cluster);
}

void FatFolderChains::NoteFileData(uint32_t firstCluster, uint64_t size) {
  if (size == 0 || firstCluster < 2 || firstCluster >= limit_) return;
  const uint64_t count = (size + clusterBytes_ - 1) / clusterBytes_;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(limit_, firstCluster + count));
  uint32_t c = firstCluster;
  for (; c < end && c % 64 != 0; ++c) accounted_.Set(c);
  for (; c + 64 <= end; c += 64) accounted_.SetWord(c / 64);
  for (; c < end; ++c) accounted_.Set(c);
  NoteHigh(end - 1);
}

bool FatFolderChains::Interesting(uint32_t c) const {
  if (used_.Test(c) || accounted_.Test(c)) return false;
  return !examined_.Test(c) || directory_.Test(c) || claimed_.Test(c);
}

bool FatFolderChains::ReadCluster(uint32_t cluster, std::vector<uint8_t>* buffer) {
  // Every cluster of the last run was read there; one found to hold
  // directory entries was read whole.
  if (cluster >= runFirst_ && cluster - runFirst_ < runCount_ && directory_.Test(cluster)) {
    const auto at = run_.begin() + static_cast<std::ptrdiff_t>(cluster - runFirst_) * clusterBytes_;
    buffer->assign(at, at + clusterBytes_);
    return true;
  }
  buffer->assign(clusterBytes_, 0);
  // A cluster with a bad sector is not taken for directory data; the bad
  // sectors are counted with the device's.
  uint32_t bad = 0;
  return ReadSectorsTolerant(*device_, buffer->data(), ClusterToSector(geometry_.Layout(), cluster),
                             geometry_.sectorsPerCluster, geometry_.bytesPerSector, &bad) == kOk &&
         bad == 0;
}

void FatFolderChains::Classify(uint32_t cluster, ByteView block) {
  FreeDirectory dir;
  if (IsFolderStartBlock(block)) {
    dir.kind = FreeClusterKind::kFolderStart;
    dotdot_.try_emplace(cluster, geometry_.EntryCluster(block.le16(32 + 20), block.le16(32 + 26)));
  } else if (IsDeletedContinuationBlock(block)) {
    dir.kind = FreeClusterKind::kContinuation;
    if (block.u8(11) == kFatAttrLongName)
      dir.leadChecksum = block.u8(13);
    else
      std::memcpy(dir.leadShortName, block.data(), 11);
  } else {
    return;
  }
  directory_.Set(cluster);
  directories_[cluster] = dir;
}

uint32_t FatFolderChains::Examine(uint32_t first, uint32_t maxClusters) {
  uint32_t n = 0;
  while (n < maxClusters && first + n < limit_) {
    uint32_t c = first + n;
    if (used_.Test(c) || accounted_.Test(c) || claimed_.Test(c) || examined_.Test(c)) break;
    ++n;
  }
  if (n == 0) return 0;
  const uint32_t bps = geometry_.bytesPerSector;
  const uint32_t spc = geometry_.sectorsPerCluster;
  run_.assign(static_cast<size_t>(n) * clusterBytes_, 0);
  uint32_t badCount = 0;
  std::vector<uint32_t> bad;  // sector indexes within the run
  Status st = ReadSectorsTolerant(*device_, run_.data(), ClusterToSector(geometry_.Layout(), first), n * spc, bps,
                                  &badCount, &bad);
  runFirst_ = first;
  runCount_ = n;
  for (uint32_t i = 0; i < n; ++i) {
    examined_.Set(first + i);
    ++examinedCount_;
    // Clusters that could not be read whole are not looked at.
    if (st != kOk && bad.empty()) continue;
    if (std::any_of(bad.begin(), bad.end(), [&](uint32_t b) { return b / spc == i; })) continue;
    Classify(first + i, ByteView(run_.data() + static_cast<size_t>(i) * clusterBytes_, clusterBytes_));
  }
  return n;
}

bool FatFolderChains::IsInside(uint32_t x, uint32_t ancestor) const {
  for (uint32_t step = 0; step < kMaxFolderLevel && x >= 2; ++step) {
    if (x == ancestor) return true;
    auto it = dotdot_.find(x);
    if (it == dotdot_.end() || it->second == x) return false;
    x = it->second;
  }
  return false;
}

bool FatFolderChains::ContinuesLongName(const FreeDirectory& dir, NameTail tail, bool strict) {
  if (tail.checksum < 0) return false;
  if (dir.leadChecksum >= 0) return dir.leadChecksum == tail.checksum;
  uint8_t name[11];
  std::memcpy(name, dir.leadShortName, 11);
  if (name[0] != kFatDeletedMark) return LongNameChecksum(ByteView(name, 11)) == tail.checksum;
  // A short name made from a long one begins with its first character, in
  // upper case.
  const uint16_t unit = tail.firstUnit;
  if (unit < 0x80 && std::isalnum(unit)) {
    name[0] = static_cast<uint8_t>(std::toupper(unit));
    return LongNameChecksum(ByteView(name, 11)) == tail.checksum;
  }
  if (strict) return false;
  for (int first = 0x20; first < 0x100; ++first) {
    name[0] = static_cast<uint8_t>(first);
    if (LongNameChecksum(ByteView(name, 11)) == tail.checksum) return true;
  }
  return false;
}

uint32_t FatFolderChains::FindNext(uint32_t owner, uint32_t current, NameTail tail) {
  const uint32_t runClusters = std::max<uint32_t>(1, kRunBytes / clusterBytes_);
  const uint64_t end = std::min<uint64_t>(limit_, static_cast<uint64_t>(current) + 1 + kMaxSearchSpan);
  uint64_t readBytes = 0;
  for (uint64_t pos = static_cast<uint64_t>(current) + 1; pos < end;) {
    if (walkBudget_ == 0) return 0;
    --walkBudget_;
    // Whole words of clusters that need no look: in use, data of found
    // files, or read before and found plain.
    if (pos % 64 == 0) {
      const uint32_t w = static_cast<uint32_t>(pos / 64);
      uint64_t skip = used_.Word(w) | accounted_.Word(w) | (examined_.Word(w) & ~directory_.Word(w) & ~claimed_.Word(w));
      if (skip == ~uint64_t{0}) {
        pos += 64;
        continue;
      }
    }
    const uint32_t c = static_cast<uint32_t>(pos++);
    if (!Interesting(c)) continue;
    if (claimed_.Test(c)) {
      // A cluster this folder's tree already owns is stepped over; one of
      // another folder means this folder was complete before it.
      auto it = owner_.find(c);
      if (it != owner_.end() && (it->second == owner || IsInside(it->second, owner))) continue;
      if (tail.checksum >= 0) continue;  // a name cut in two: the folder goes on
      return 0;
    }
    if (!examined_.Test(c)) {
      if (readBytes >= kMaxSearchReadBytes) return 0;
      uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(
          runClusters, std::max<uint64_t>(1, (kMaxSearchReadBytes - readBytes) / clusterBytes_)));
      readBytes += static_cast<uint64_t>(Examine(c, want)) * clusterBytes_;
      if (!directory_.Test(c)) continue;
    }
    auto dir = directories_.find(c);
    if (dir == directories_.end()) continue;
    if (dir->second.kind == FreeClusterKind::kFolderStart) {
      auto parent = dotdot_.find(c);
      if (parent != dotdot_.end() && (parent->second == owner || IsInside(parent->second, owner))) {
        // A folder made inside this one: its clusters and files came
        // before this folder's next cluster.
        if (searching_.size() < kMaxNesting) {
          searching_.push_back(tail);
          Chain(c);
          searching_.pop_back();
        }
        continue;
      }
      if (tail.checksum >= 0) continue;
      return 0;
    }
    if (tail.checksum >= 0) {
      // A cluster that ends inside a long name goes on with its pieces or
      // its short entry.
      if (!ContinuesLongName(dir->second, tail, false)) continue;
    } else {
      // This folder's cluster was full to the brim. A cluster that goes on
      // with the long name an enclosing folder's cluster ended inside is
      // that folder's: this one was complete.
      for (const NameTail& outer : searching_)
        if (ContinuesLongName(dir->second, outer, true)) return 0;
    }
    return c;
  }
  return 0;
}

const std::vector<uint32_t>& FatFolderChains::Chain(uint32_t first, std::vector<uint8_t>* bytes) {
  if (bytes) bytes->clear();
  // Elements of an unordered_map keep their address when it grows, so the
  // reference stays good while folders inside are followed.
  auto [it, inserted] = chains_.try_emplace(first);
  std::vector<uint32_t>& chain = it->second;
  if (!inserted || first < 2 || first >= limit_ || !Claim(first, first)) return chain;
  const uint32_t slots = clusterBytes_ / kFatDirEntrySize;
  const uint32_t maxClusters = std::max<uint32_t>(1, kMaxFolderEntries / std::max<uint32_t>(1, slots));
  std::vector<uint8_t> buffer;
  uint32_t current = first;
  while (ReadCluster(current, &buffer)) {
    chain.push_back(current);
    if (bytes) bytes->insert(bytes->end(), buffer.begin(), buffer.end());
    ByteView block(buffer.data(), buffer.size());
    if (current == first) {
      // Only a folder's start, or a cluster that passes as a later one, is
      // followed: anything else was written over.
      if (IsFolderStart(block))
        dotdot_.try_emplace(first, geometry_.EntryCluster(block.le16(32 + 20), block.le16(32 + 26)));
      else if (!IsDeletedContinuationBlock(block))
        break;
    }
    bool ended = false;
    NameTail tail;
    for (size_t at = 0; at + kFatDirEntrySize <= block.size(); at += kFatDirEntrySize) {
      ByteView e = block.Sub(at);
      if (e.u8(0) == 0) {
        ended = true;
        break;
      }
      if (!IsPlausibleEntry(e)) {
        tail = NameTail{};
        continue;
      }
      const uint8_t attr = e.u8(11);
      if (attr == kFatAttrLongName) {
        tail = NameTail{e.u8(13), e.le16(1)};
        continue;
      }
      tail = NameTail{};
      // The files written after this cluster was given out: their data lies
      // on the way to the folder's next cluster.
      if ((attr & kFatAttrArchive) && !(attr & (kFatAttrFolder | kFatAttrVolumeLabel))) {
        uint32_t data = geometry_.EntryCluster(e.le16(20), e.le16(26));
        if (data > current) NoteFileData(data, e.le32(28));
      }
    }
    if (ended || chain.size() >= maxClusters) break;
    uint32_t next = FindNext(first, current, tail);
    if (next == 0 || !Claim(next, first)) break;
    current = next;
  }
  return chain;
}

bool FatFolderChains::SweepSome(uint32_t* cursor, uint32_t clusters) {
  const uint32_t bound = HighWaterMark();
  const uint32_t runClusters = std::max<uint32_t>(1, kRunBytes / std::max<uint32_t>(1, clusterBytes_));
  uint64_t pos = std::max<uint32_t>(*cursor, 2);
  uint32_t work = 0;
  while (pos < bound && work < clusters) {
    ++work;
    if (pos % 64 == 0) {
      const uint32_t w = static_cast<uint32_t>(pos / 64);
      if ((used_.Word(w) | accounted_.Word(w) | examined_.Word(w) | claimed_.Word(w)) == ~uint64_t{0}) {
        pos += 64;
        continue;
      }
    }
    const uint32_t c = static_cast<uint32_t>(pos);
    if (used_.Test(c) || accounted_.Test(c) || examined_.Test(c) || claimed_.Test(c)) {
      ++pos;
      continue;
    }
    uint32_t n = Examine(c, std::min<uint32_t>(runClusters, bound - c));
    work += n;
    pos += std::max<uint32_t>(n, 1);
  }
  *cursor = static_cast<uint32_t>(std::min<uint64_t>(pos, bound));
  return pos < bound;
}

std::vector<uint32_t> FatFolderChains::UnclaimedDirectories() const {
  std::vector<uint32_t> out;
  for (const auto& [cluster, dir] : directories_)
    if (!claimed_.Test(cluster)) out.push_back(cluster);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint32_t> FatFolderChains::ChainStarts() const {
  std::vector<uint32_t> out;
  for (const auto& [first, chain] : chains_)
    if (!chain.empty()) out.push_back(first);
  std::sort(out.begin(), out.end());
  return out;
}

FreeClusterKind FatFolderChains::KindOf(uint32_t cluster) const {
  auto it = directories_.find(cluster);
  return it == directories_.end() ? FreeClusterKind::kOther : it->second.kind;
}

uint32_t FatFolderChains::HighWaterMark() const {
  return std::min(limit_, std::max({highUsed_, highKnown_, nextFreeHint_ + 1}));
}

}  // namespace mendwell
