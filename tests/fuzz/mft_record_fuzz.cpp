// Fuzz target: one MFT FILE record as the engines decode it: fixups, the
// record and lookup attribute walks, $FILE_NAME, every runlist, resident
// values and the entry built from the record. The first input byte picks
// the sector size (512 or 4096) and so the record size; the record itself
// follows. The medium behind the volume is the record, so content checks
// read only what the input holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/attribute_runs.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_entry.h"
#include "ntfs/runlist.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  const uint32_t bps = (data[0] & 1) ? 4096 : 512;
  const NtfsGeometry geometry = MakeNtfsGeometry(bps, 8, 0, 1 << 20);
  MftRecordBuffer buffer{};
  std::copy(data + 1, data + std::min<size_t>(size, buffer.size() + 1), buffer.begin());
  const ByteView raw(buffer.data(), geometry.recordSize);
  if (!IsFileRecord(raw)) return 0;
  ReadMftRecordHeader(raw);
  ApplyFixups(buffer.data(), geometry.recordSize, geometry.Fixups());
  const ByteView record(buffer.data(), geometry.recordSize);

  for (AttributeWalk walk : {RecordWalk(record, kStopAtZeroType), LookupWalk(record, kStopAtFreeFill | kStopFromFreeFill)}) {
    NtfsAttribute attribute;
    uint64_t last = 0;
    int steps = 0;
    while (walk.Next(&attribute)) {
      // The walk only moves forwards and stays inside the record.
      if (attribute.offset < last || attribute.offset + uint64_t{attribute.length} > record.size()) std::abort();
      if (steps++ > 0 && attribute.offset == last) std::abort();
      last = attribute.offset;
      attribute.ResidentValue();
      if (attribute.type == kAttrFileName && !attribute.nonResident) {
        const NtfsFileName name = ParseFileName(attribute);
        if (!fuzz::IsValidUtf8(name.name)) std::abort();
      }
      if (attribute.nonResident) {
        NtfsRunlist runs;
        DecodeRunlist(attribute.bytes, runs);
        if (runs.size() > attribute.bytes.size()) std::abort();
        RunlistClusters(runs);
        for (uint64_t number : {0ull, 7ull, 0xFFFFFFFFull})
          RecordToSector(number, runs, 8, geometry.sectorsPerRecord, 0, ZeroLengthRun::kCoversNothing);
      }
    }
  }
  NtfsFileName first;
  FirstFileName(record, &first);
  for (uint32_t type : {kAttrData, kAttrIndexAllocation, kAttrFileName}) {
    NtfsRunlist runs;
    FindAttributeRunsInRecord(record, type, runs);
    runs.clear();
    FindAttributeRunsNoList(record, type, runs);
  }
  std::vector<uint8_t> value;
  ResidentDataInRecord(record, &value);
  uint32_t offset = 0, length = 0;
  if (ResidentDataPlace(record, &offset, &length) == kOk && uint64_t{offset} + length > record.size()) std::abort();

  SectorDevice device;
  if (fuzz::OpenInputDevice(device, buffer.data(), buffer.size()) != kOk) return 0;
  NtfsVolume volume;
  volume.device = &device;
  volume.geometry = geometry;
  volume.attributeLists = AttributeLists::kStop;
  for (int32_t mode : {kEntryModeFiles, kEntryModeFolders}) {
    FileRecord entry;
    NtfsEntryLinks links;
    if (FillEntryFromRecord(record, 0, mode, volume, &entry, &links, true)) {
      if (!fuzz::IsValidUtf8(std::string(entry.Name())) || !fuzz::IsValidUtf8(links.relationName)) std::abort();
      CheckEntryContentInRecord(volume, entry, record);
    }
  }
  return 0;
}
