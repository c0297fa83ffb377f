// Where the FILE records of old NTFS volumes lie on a medium.
//
// A formatted medium may hold the MFTs of several volumes that lived on it.
// Each MFT met through its "$MFT" record (or through the current boot
// sector) is kept with its runlist, its cluster size and its volume origin
// (the absolute sector of its cluster 0). A record found anywhere is placed
// in the first MFT, by ascending sector of record 0, whose runlist maps its
// number exactly to the sector it was found at; a record that no known MFT
// holds is taken to lie in an MFT that runs contiguously around it.
//
// An MFT holds records only up to its initialized size: the clusters it has
// allocated beyond that were never written by its volume and still hold
// what was there before, typically the records of an older volume whose MFT
// lay at the same place. Up to that size, on the other hand, every record
// is its volume's own, so a parent looked up there for a record of another
// volume is not that record's parent (ForeignRecordAt).
//
// Memory: at most kMaxOldMfts MFTs are kept (replaced ones included, since
// placements made earlier still refer to them); further ones are ignored and
// their records are placed as contiguous MFTs.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ntfs/runlist.h"
#include "platform/byte_view.h"

namespace mendwell {

inline constexpr size_t kMaxOldMfts = 64;
// Cluster sizes NTFS can have: 512 bytes to 2 MiB.
inline constexpr uint32_t kMaxNtfsClusterBytes = 2u << 20;
// No placement: an MFT index that names none, and a sector that is none.
inline constexpr uint32_t kNoMft = 0xFFFFFFFFu;
inline constexpr uint64_t kNoSector = UINT64_MAX;

// One MFT of an old volume.
struct OldMft {
  uint64_t recordZeroSector = 0;  // absolute sector of its record 0 (the map key)
  uint64_t origin = 0;            // absolute sector of its volume's cluster 0
  uint32_t sectorsPerCluster = 0;
  // Sectors of the MFT that hold its records (its $DATA's initialized size
  // over the sector size); UINT64_MAX: the runs' whole length.
  uint64_t validSectors = UINT64_MAX;
  NtfsRunlist runs;

  // The absolute sector of record `number`; false when no run maps it (a
  // hole, past the runlist or past the valid sectors).
  bool RecordSector(uint64_t number, uint32_t sectorsPerRecord, uint64_t* sector) const;
  // Whether the absolute sector lies in the MFT's valid sectors.
  bool Covers(uint64_t sector) const;

  // Precomputes the extents RecordSector searches; called whenever the
  // fields above change.
  void Index();

 private:
  struct Extent {
    uint64_t firstSector;  // of the MFT's own sectors (record N starts at N x sectors per record)
    uint64_t sectors;
    uint64_t absolute;     // device sector of firstSector
  };
  std::vector<Extent> extents_;
};

// Where one found record's volume is: the MFT its parents are looked up in,
// and the cluster size its entry gets.
struct RecordPlacement {
  uint32_t mft = kNoMft;           // index into OldMftMap::mfts(), or kNoMft: a contiguous MFT
  uint32_t sectorsPerCluster = 0;  // cluster size of the entry, in sectors
  uint64_t mftStart = kNoSector;   // contiguous MFT: absolute sector of its record 0
};

class OldMftMap {
 public:
  void Clear();

  // Enters the MFT whose record 0 lies at `key`, with the runlist of its
  // $DATA and that attribute's initialized size in bytes (UINT64_MAX: the
  // runs' whole length), replacing one entered at the same key. Its origin
  // is key - first run's cluster x SPC (the partition start when that
  // product is 0). Refused (false): an empty runlist, a first run that is
  // sparse or lies before cluster 0 or past the key, a cluster size outside
  // 1 to kMaxNtfsClusterBytes / BPS sectors, an initialized size that holds
  // no sector, or kMaxOldMfts already entered.
  bool Register(uint64_t key, const NtfsRunlist& runs, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                uint64_t partitionStart, uint64_t validBytes = UINT64_MAX);

  // Places the record numbered `number` found at `sector`: in the first MFT
  // (ascending key) that maps it exactly there, else in a contiguous MFT
  // starting number x sectors per record before it (kNoSector when that
  // would lie before sector 0). The entry's cluster size is `sectorsPerCluster`.
  RecordPlacement Locate(uint64_t sector, uint32_t number, uint32_t sectorsPerRecord,
                         uint32_t sectorsPerCluster) const;

  // The absolute sector of record `number` of the placement's MFT; false
  // when it maps nowhere.
  bool RecordSector(const RecordPlacement& placement, uint32_t number, uint32_t sectorsPerRecord,
                    uint64_t* sector) const;

  // Whether the record at `sector`, looked up for a record placed by
  // `placement`, belongs to another volume: the placement's own MFT does not
  // cover the sector, and another MFT of the map (by current key) holds it
  // among its valid records.
  bool ForeignRecordAt(uint64_t sector, const RecordPlacement& placement) const;

  // The volume origin of a placement: its MFT's, or the partition start for
  // a contiguous MFT.
  uint64_t Origin(const RecordPlacement& placement, uint64_t partitionStart) const;

  // Every MFT entered, in entry order (placements refer to these indexes),
  // and the current key -> index map.
  const std::vector<OldMft>& mfts() const { return mfts_; }
  const std::map<uint64_t, uint32_t>& keys() const { return keys_; }

  // Replaces the content by a saved one. False (and nothing changed) when
  // it is inconsistent: too many MFTs, a key naming no MFT or one whose
  // record 0 lies elsewhere.
  bool Restore(std::vector<OldMft> mfts, std::map<uint64_t, uint32_t> keys);

 private:
  std::vector<OldMft> mfts_;
  std::map<uint64_t, uint32_t> keys_;
};

// The cluster size, in sectors, assumed for a volume of `sectorCount`
// sectors until a record tells better: 1 above 14336 sectors up to 1048576
// (7 to 512 MiB of 512-byte sectors), 2 up to 2097152, 4 up to 4194304, else
// 8. The limits are sector counts whatever the sector size, so volumes of
// larger sectors get proportionally larger limits in bytes.
uint32_t DefaultProfessionalSpc(uint64_t sectorCount);

// The cluster size, in sectors of bytesPerSector, that a non-resident
// attribute implies: its allocated size over the clusters its runs cover.
// 0 when it implies none that NTFS can have: no runs, an extent that does
// not start at VCN 0, or a size that is not a power-of-two number of
// sectors up to kMaxNtfsClusterBytes.
uint32_t SpcFromAttribute(ByteView attribute, uint32_t bytesPerSector);

}  // namespace mendwell
