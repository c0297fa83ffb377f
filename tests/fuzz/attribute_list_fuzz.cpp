// Fuzz target: $ATTRIBUTE_LIST lookups. The input is an MFT of 1024-byte
// records (512-byte sectors, one sector per cluster, the MFT one run from
// cluster 0), so every list entry names a record that the input may hold:
// extension records, lists naming their own record or each other. Each of
// the first 128 records is looked up as the engines do it, following lists.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/attribute_runs.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_entry.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1024 || size > (256u << 10)) return 0;
  SectorDevice device;
  if (fuzz::OpenInputDevice(device, data, size) != kOk) return 0;
  NtfsVolume volume;
  volume.device = &device;
  volume.geometry = MakeNtfsGeometry(512, 1, 0, size / 512);
  volume.mftRuns.push_back(NtfsRun{size / 512, 0, false});
  volume.attributeLists = AttributeLists::kFollow;
  const uint64_t records = std::min<uint64_t>(size / 1024, 128);
  for (uint64_t number = 0; number < records; ++number) {
    const uint64_t sector = volume.RecordSector(number);
    for (uint32_t type : {kAttrData, kAttrFileName, kAttrIndexAllocation}) {
      NtfsRunlist runs;
      FindAttributeRuns(volume, sector, type, runs);
    }
    std::vector<uint8_t> value;
    ReadResidentData(volume, sector, &value);
    NtfsStandardTimes times;
    ReadStandardTimes(volume, sector, &times);
    MftRecordBuffer buffer{};
    if (ReadFixedRecord(device, sector, volume.geometry, buffer) != kOk) continue;
    const ByteView record(buffer.data(), volume.geometry.recordSize);
    for (uint32_t type : {kAttrData, kAttrFileName}) {
      const auto listed = ListedAttributes(volume, record, sector, type, 64);
      if (listed.size() > 64) std::abort();
    }
    FileRecord entry;
    NtfsEntryLinks links;
    if (FillEntryFromRecord(record, sector, kEntryModeFiles, volume, &entry, &links, true))
      CheckEntryContentInRecord(volume, entry, record);
  }
  return 0;
}
