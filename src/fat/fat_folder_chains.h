// The clusters of deleted FAT folders whose cluster chains are gone, and the
// directory clusters in free space that no folder reaches.
//
// Deleting a folder frees its chain in the FAT, so a deleted folder that
// held more than one cluster of entries can only be followed past its first
// cluster by looking at free clusters. Three things the volume tells make
// that a short walk rather than a read of the free space:
//   - what the folder's own entries say: a cluster filled to its end (no
//     end-of-folder mark) has a successor; a cluster that ends inside a
//     long name has a successor that goes on with that long name;
//   - allocation order: FAT gives out the next free cluster after the last
//     one it gave, and a folder grows when a new entry no longer fits, so
//     its next cluster comes after the data of the files its current
//     cluster lists and after the folders made inside it (with their own
//     files and later clusters), usually right after the data of the file
//     whose entry opens the next cluster;
//   - the cluster itself: it is free in the FAT, passes the directory-block
//     test and every entry in it is deleted.
// So the search walks forward from the folder's current cluster, skips
// without reading what is in use, what holds data of files already found
// and what was read before, follows the folders made inside the folder
// when it meets their first clusters, and takes the first cluster that
// passes. Meeting a directory cluster of a folder from outside the tree
// ends the search when the folder's last cluster ends between two entries:
// it was full to the brim when that folder was made. (One that ends inside
// a long name certainly goes on, so the search steps over such clusters.)
// A cluster full to the brim of a folder met inside another also ends its
// search at a cluster that goes on with the long name the enclosing
// folder's cluster ended inside.
//
// Bounds, per scan: every free cluster is read at most once by the searches
// and the sweep together (runs of such clusters are read in one request);
// one search walks at most kMaxSearchSpan clusters and reads at most
// kMaxSearchReadBytes, and all searches together take at most
// kWalkStepsPerCluster steps per cluster of the volume; each cluster joins
// at most one folder; one folder has at most 65,536 entries (2 MiB of
// clusters), as FAT allows; folders inside folders are followed at most
// kMaxNesting deep; ".." walks stop after kMaxFolderLevel steps. The sweep
// for unclaimed directory clusters covers the free clusters below the
// volume's high-water mark (the highest cluster the FAT marks in use, that
// a found entry names, or, on FAT32, that the allocator's next-free hint
// names): FAT gives clusters out in rising order, so what lies above that
// mark has not been given out since the volume was last filled that far.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "device/sector_device.h"
#include "fat/fat_boot_sector.h"
#include "fat/fat_window.h"
#include "platform/byte_view.h"

namespace mendwell {

// How far one search for a folder's next cluster may go.
inline constexpr uint32_t kMaxSearchSpan = 1u << 22;           // clusters walked
inline constexpr uint64_t kMaxSearchReadBytes = 64ull << 20;   // bytes read
// Steps all searches of one scan may take together, per cluster of the
// volume (a step passes one cluster, or 64 that need no look).
inline constexpr uint64_t kWalkStepsPerCluster = 16;
// How deep folders made inside a folder are followed during its search.
inline constexpr uint32_t kMaxNesting = 64;
// The most entries a FAT folder can hold.
inline constexpr uint32_t kMaxFolderEntries = 65536;

// What a free cluster holds, as far as directories go.
enum class FreeClusterKind : uint8_t {
  kOther,         // data, zeros, or nothing that passes the tests
  kContinuation,  // a later cluster of a deleted folder: entries, all deleted
  kFolderStart,   // the first cluster of a folder: "." and ".." first
};

// A free cluster that passes the continuation test: its first entry is
// deleted, the block passes IsPlausibleDirectoryBlock, every entry up to
// the end-of-folder mark is deleted, and it does not begin with "." and "..".
bool IsDeletedContinuationBlock(ByteView block);
// A folder's first cluster: "." and "..", then directory entries or nothing.
bool IsFolderStartBlock(ByteView block);

class FatFolderChains {
 public:
  // Binds to a volume for one scan and forgets the previous one: reads the
  // FAT through `window` to learn which clusters are in use, and the FAT32
  // next-free hint. device and window must outlive the scan.
  void Reset(SectorDevice* device, const FatGeometry& geometry, FatWindow* window);

  // Gives `cluster` to the folder whose first cluster is `owner`, so that no
  // other folder reads its entries. False when another folder has it.
  // Clusters outside the data area are not tracked (true).
  bool Claim(uint32_t cluster, uint32_t owner);
  bool IsClaimed(uint32_t cluster) const;
  // The first cluster of the folder that claimed `cluster`, 0 for none.
  uint32_t OwnerOf(uint32_t cluster) const;
  // The data of a file found in a folder: `size` bytes from `firstCluster`
  // on, taken as contiguous. Searches and the sweep step over it unread.
  void NoteFileData(uint32_t firstCluster, uint64_t size);
  bool IsFree(uint32_t cluster) const;

  // The clusters of the deleted folder whose first cluster is `first` (free
  // in the FAT), in order, the first one first, found as the header says.
  // Memoized: a second call returns the same list. Empty when `first` is
  // already another folder's, or lies outside the data area. Each cluster
  // of the list was read whole; when the list is found by this call and
  // `bytes` is given, it receives their bytes, one cluster after the other
  // (at most 2 MiB), so that the folder's entries need not be read again.
  const std::vector<uint32_t>& Chain(uint32_t first, std::vector<uint8_t>* bytes = nullptr);

  // The sweep for directory clusters no folder claimed: reads free clusters
  // that nothing accounts for, below the high-water mark, from *cursor on,
  // at most `clusters` of them. False once the sweep is through.
  bool SweepSome(uint32_t* cursor, uint32_t clusters);
  // The directory clusters found so far that no folder has claimed, in
  // rising order: folder starts and continuations.
  std::vector<uint32_t> UnclaimedDirectories() const;
  // The first clusters of the folders followed so far (Chain, and the
  // folders met inside others during searches), in rising order.
  std::vector<uint32_t> ChainStarts() const;
  FreeClusterKind KindOf(uint32_t cluster) const;
  uint32_t HighWaterMark() const;

  // Clusters read by searches and the sweep (each at most once).
  uint64_t clustersExamined() const { return examinedCount_; }
  uint32_t clusterLimit() const { return limit_; }

 private:
  class Bits {
   public:
    void Resize(uint32_t n) { words_.assign((static_cast<size_t>(n) + 63) / 64, 0); }
    bool Test(uint32_t i) const { return i / 64 < words_.size() && ((words_[i / 64] >> (i % 64)) & 1); }
    void Set(uint32_t i) {
      if (i / 64 < words_.size()) words_[i / 64] |= uint64_t{1} << (i % 64);
    }
    void SetWord(uint32_t w) {
      if (w < words_.size()) words_[w] = ~uint64_t{0};
    }
    uint64_t Word(uint32_t w) const { return w < words_.size() ? words_[w] : 0; }
    size_t words() const { return words_.size(); }

   private:
    std::vector<uint64_t> words_;
  };

  // How a folder's cluster ends: inside a long name (the checksum its pieces
  // carry and the first character of the last piece, which begins the name
  // when the short entry comes next) or between entries (checksum -1).
  struct NameTail {
    int checksum = -1;
    uint16_t firstUnit = 0;
  };
  // The next cluster of the folder `owner` whose last cluster so far is
  // `current` and ends with `tail`; 0 when there is none.
  uint32_t FindNext(uint32_t owner, uint32_t current, NameTail tail);
  // Reads and classifies the run of unread free clusters from `first` on
  // (at most maxClusters). The clusters read.
  uint32_t Examine(uint32_t first, uint32_t maxClusters);
  void Classify(uint32_t cluster, ByteView block);
  // Whether the folder starting at x lies inside the folder starting at
  // `ancestor` (or is it), by the ".." links read from their first clusters.
  bool IsInside(uint32_t x, uint32_t ancestor) const;
  // Whether a cluster needs a look during a walk (not in use, not data of a
  // found file, not read and found plain).
  bool Interesting(uint32_t cluster) const;
  bool ReadCluster(uint32_t cluster, std::vector<uint8_t>* buffer);
  void NoteHigh(uint32_t cluster) {
    if (cluster + 1 > highKnown_) highKnown_ = cluster + 1;
  }

  SectorDevice* device_ = nullptr;
  FatGeometry geometry_;
  FatWindow* window_ = nullptr;
  uint32_t limit_ = 0;           // one past the highest data cluster
  uint32_t clusterBytes_ = 0;
  uint32_t highUsed_ = 0;        // one past the highest cluster in use
  uint32_t highKnown_ = 0;       // one past the highest cluster found named
  uint32_t nextFreeHint_ = 0;    // FAT32 FSInfo, 0 when unknown

  // A free cluster found to hold directory entries.
  struct FreeDirectory {
    FreeClusterKind kind = FreeClusterKind::kOther;
    // The first entry: the checksum of a long-name piece (-1 for a short
    // entry) and, for a short entry, its 11 name bytes.
    int leadChecksum = -1;
    uint8_t leadShortName[11] = {};
  };
  // Whether a cluster found free goes on with the long name that `tail`
  // ends inside: its first entry is a piece of that name, or the short
  // entry it belongs to. A deleted short entry has lost its first byte;
  // when the name's first character is an ASCII letter or digit that byte
  // is known, otherwise any byte is tried unless `strict`, and then the
  // answer is no.
  static bool ContinuesLongName(const FreeDirectory& dir, NameTail tail, bool strict);

  Bits used_, accounted_, claimed_, examined_, directory_;
  std::unordered_map<uint32_t, uint32_t> owner_;    // claimed cluster -> folder's first cluster
  std::unordered_map<uint32_t, uint32_t> dotdot_;   // folder start -> its ".." cluster
  std::unordered_map<uint32_t, FreeDirectory> directories_;  // directory clusters found free
  std::unordered_map<uint32_t, std::vector<uint32_t>> chains_;
  // The folders whose searches are under way, outermost first: a folder
  // met inside one is followed before the outer search goes on.
  std::vector<NameTail> searching_;
  // The run of clusters Examine read last: a cluster a search has just
  // found is taken from it when its folder claims it.
  std::vector<uint8_t> run_;
  uint32_t runFirst_ = 0;
  uint32_t runCount_ = 0;
  uint64_t examinedCount_ = 0;
  uint64_t walkBudget_ = 0;  // steps the searches of this scan may still take
};

}  // namespace mendwell
