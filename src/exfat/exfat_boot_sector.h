// The exFAT boot region: the main boot sector at sector 0 and its backup at
// sector 12, each the first of a 12-sector region whose last sector repeats
// a checksum of the eleven before it.
//
// Boot sector fields (offsets in the sector, little-endian):
//   3   8  file-system name "EXFAT   "
//   11  53 zero (where a FAT boot sector keeps its parameters)
//   64  8  partition offset (sectors of the medium; informational)
//   72  8  volume length in sectors
//   80  4  FAT offset in sectors      84  4  FAT length in sectors
//   88  4  cluster heap offset        92  4  cluster count
//   96  4  first cluster of the root directory
//   100 4  volume serial number       104 2  revision (major.minor)
//   106 2  volume flags: bit 0 the active FAT (with two FATs)
//   108 1  log2 of bytes per sector (9..12)
//   109 1  log2 of sectors per cluster (clusters at most 32 MiB)
//   110 1  number of FATs (1, or 2 for TexFAT)
//   112 1  percent in use             510 2  0x55 0xAA
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_view.h"

namespace mendwell {

// Sectors of one boot region (boot sector, extended boot sectors, OEM
// parameters, reserved, checksum); the backup region follows at sector 12.
inline constexpr uint32_t kExfatBootRegionSectors = 12;
inline constexpr uint32_t kExfatBackupBootSector = 12;
// The cluster that ends a FAT chain, and the one marking a bad cluster.
inline constexpr uint32_t kExfatEndOfChain = 0xFFFFFFFF;
inline constexpr uint32_t kExfatBadCluster = 0xFFFFFFF7;

struct ExfatBootSector {
  uint64_t partitionOffset = 0;
  uint64_t volumeLength = 0;  // sectors
  uint32_t fatOffset = 0;     // sectors from the volume start
  uint32_t fatLength = 0;     // sectors of one FAT
  uint32_t clusterHeapOffset = 0;
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t revision = 0;
  uint16_t volumeFlags = 0;
  uint8_t bytesPerSectorShift = 0;
  uint8_t sectorsPerClusterShift = 0;
  uint8_t numberOfFats = 0;
  uint8_t percentInUse = 0;

  uint32_t BytesPerSector() const { return 1u << bytesPerSectorShift; }
  uint32_t SectorsPerCluster() const { return 1u << sectorsPerClusterShift; }
  uint32_t ClusterBytes() const { return 1u << (bytesPerSectorShift + sectorsPerClusterShift); }
  // Which FAT (and allocation bitmap) is in use: the second only on a
  // volume with two whose flags say so.
  uint32_t ActiveFat() const { return numberOfFats == 2 && (volumeFlags & 1) ? 1 : 0; }
  // The highest cluster number the heap holds (clusters start at 2).
  uint64_t LastCluster() const { return static_cast<uint64_t>(clusterCount) + 1; }
};

// Decodes a boot sector and checks that it describes a volume that can be
// walked: the name, the zero field, the signature, sector and cluster
// sizes in range, one or two FATs, FAT, heap and root directory inside the
// volume and in order, and a FAT large enough for the clusters. False (and
// *out unspecified) otherwise.
bool DecodeExfatBootSector(ByteView sector, ExfatBootSector* out);

// The classifier's test on a volume's first bytes: a valid main boot
// sector, or, when the main one is damaged, a valid backup at sector 12
// that lies inside `first` (volumes of 512- and 1024-byte sectors).
bool IsExfatVolumeStart(ByteView first);

// The boot checksum over the first 11 sectors of a boot region, leaving
// out the volume flags (bytes 106, 107) and the percent in use (byte 112),
// which change without the checksum being rewritten. Bytes past the view
// count as absent.
uint32_t ExfatBootChecksum(ByteView region, uint32_t bytesPerSector);

// True when sector 11 of a boot region holds its checksum in every one of
// its 32-bit slots.
bool ExfatBootRegionChecksumMatches(ByteView region, uint32_t bytesPerSector);

}  // namespace mendwell
