// Fuzz target: the NTFS boot sector, and a volume opened on it: the input
// is the medium (boot sector first), so the MFT lookup of record 0 reads
// whatever the fuzzed boot sector points at.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "ntfs/attribute_runs.h"
#include "ntfs/ntfs_boot_sector.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (1u << 20)) return 0;
  const ByteView boot(data, 512);
  IsNtfsBootSector(boot);
  NtfsBootSector fields;
  if (ParseNtfsBootSector(boot, &fields) != kOk) return 0;
  const NtfsGeometry geometry = MakeNtfsGeometry(fields.bytesPerSector, fields.sectorsPerCluster, 0, size / 512);
  if (geometry.recordSize == 0 || geometry.sectorsPerRecord == 0) std::abort();
  geometry.Fixups();
  MftStartSector(fields, 0);
  SectorDevice device;
  if (fuzz::OpenInputDevice(device, data, size) != kOk) return 0;
  NtfsVolume volume;
  uint64_t mftStart = 0;
  Status mftResult = kOk;
  if (OpenNtfsVolume(device, boot, 0, size / fields.bytesPerSector, &volume, &mftStart, &mftResult) != kOk) return 0;
  for (uint64_t number : {0ull, 5ull, 1000ull, 0xFFFFFFFFull}) volume.RecordSector(number);
  return 0;
}
