#include "factory/engine_factory.h"

#include <vector>

#include "carving/professional_recovery.h"
#include "device/sector_device.h"

namespace mendwell {

namespace {

// Classifies the first 16 KiB of the volume at startSector of a device.
Status ClassifyVolumeStart(SectorDevice& device, uint64_t startSector, FileSystemClass* result) {
  std::vector<uint8_t> first(kClassifyBytes);
  Status st = ReadVolumeStart(device, startSector, first.data(), first.size());
  if (st == kOk) *result = ClassifyFileSystem(ByteView(first.data(), first.size()));
  return st;
}

// Builds the engine for a file-system class and mode and opens it with
// `open`; *status is the open's result. Professional modes build the
// combined engine whatever the medium holds, around the deleted-files
// engine of its file system when that one opens (a file system too damaged
// to open is what the combined engine's full read is for).
template <class Open>
std::unique_ptr<IFileRecoveryParse> BuildAndOpen(FileSystemClass fsClass, int32_t professional, Open open,
                                                 Status* status) {
  const FileSystemKind* kind = FindFileSystem(fsClass);
  std::unique_ptr<IFileRecoveryParse> fast = kind ? kind->MakeDeletedFilesEngine() : nullptr;
  if (professional == 0) {
    if (fast) *status = open(*fast);
    return fast;
  }
  if (fast && open(*fast) != kOk) fast.reset();
  auto engine = std::make_unique<CProfessionalRecovery>(std::move(fast), professional == kModeProfessionalWhole);
  *status = open(*engine);
  return engine;
}

}  // namespace

Status ClassifyPartition(int32_t diskIndex, uint64_t startSector, FileSystemClass* result) {
  SectorDevice disk;
  Status st = OpenDiskDevice(disk, diskIndex);
  if (st != kOk) return st;
  FlushVolumeAt(diskIndex, startSector);
  return ClassifyVolumeStart(disk, startSector, result);
}

Status ClassifyImage(const std::string& path, FileSystemClass* result) {
  SectorDevice image;
  Status st = OpenImageDevice(image, path);
  if (st != kOk) return st;
  return ClassifyVolumeStart(image, 0, result);
}

std::unique_ptr<IFileRecoveryParse> CreatePartitionEngine(int32_t diskIndex, uint64_t startSector,
                                                          uint64_t sectorCount, uint16_t tag, int32_t professional,
                                                          Status* status) {
  Status local = kOk;
  Status& result = status ? *status : local;
  FileSystemClass fsClass;
  result = ClassifyPartition(diskIndex, startSector, &fsClass);
  if (result != kOk) return nullptr;
  return BuildAndOpen(
      fsClass, professional,
      [&](IFileRecoveryParse& engine) { return engine.OpenPartition(diskIndex, startSector, sectorCount, tag); },
      &result);
}

std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& path, uint16_t tag, int32_t professional,
                                                      Status* status) {
  Status local = kOk;
  Status& result = status ? *status : local;
  FileSystemClass fsClass;
  result = ClassifyImage(path, &fsClass);
  if (result != kOk) return nullptr;
  return BuildAndOpen(
      fsClass, professional, [&](IFileRecoveryParse& engine) { return engine.OpenImage(path, tag); }, &result);
}

std::unique_ptr<IFileRecoveryParse> CreateRowEngine(const MediumRow& row, int32_t professional, Status* status) {
  if (row.kind == MediumRow::Kind::kImage) return CreateImageEngine(row.imagePath, row.tag, professional, status);
  return CreatePartitionEngine(row.diskIndex, row.startSector, row.sectorCount, row.tag, professional, status);
}

}  // namespace mendwell
