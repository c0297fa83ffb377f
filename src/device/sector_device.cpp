#include "device/sector_device.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "device/rescue_map.h"
#include "platform/disks.h"
#include "platform/paths.h"
#include "platform/volumes.h"

namespace mendwell {

namespace {

// The read loop shared by ReadSectors and ReadRun: chunks of at most 64 KiB,
// the chunk lowered to what remains and never raised again. When `offset` is
// given the reads are positioned (pread), otherwise they use the current
// position.
Status ReadLoop(FileHandle& handle, const uint64_t* offset, uint8_t* buffer, uint64_t total, uint64_t* done) {
  uint64_t chunk = kIoChunkBytes;
  *done = 0;
  while (*done < total) {
    uint64_t remaining = total - *done;
    if (remaining < chunk) chunk = remaining;
    size_t got = 0;
    Status st = offset ? handle.ReadAtSome(*offset + *done, buffer + *done, chunk, &got)
                       : handle.ReadSome(buffer + *done, chunk, &got);
    if (st != kOk || got == 0) return kErrReadFault;
    *done += got;
  }
  return kOk;
}

// The read of a memory-backed device: what an image file of those bytes
// gives, the bytes up to its end and a read fault when they fall short.
Status ReadMemory(const SectorDevice& device, uint64_t offset, uint8_t* buffer, uint64_t total, uint64_t* done) {
  const std::vector<uint8_t>& bytes = *device.memory;
  uint64_t available = offset < bytes.size() ? bytes.size() - offset : 0;
  *done = std::min(total, available);
  if (*done != 0) std::memcpy(buffer, bytes.data() + offset, *done);
  return *done == total ? kOk : kErrReadFault;
}

// How many bytes from offset a read may take before it meets a known
// unreadable range or an injected fault that still fails. The fault that
// stops the read uses up one of its failures.
uint64_t ReadableBytes(SectorDevice& device, uint64_t offset, uint64_t total) {
  uint64_t limit = device.unreadable.FirstIn(offset, offset + total) - offset;
  SectorFault* stopping = nullptr;
  for (SectorFault& fault : device.faults) {
    if (fault.failures == 0 || fault.end <= offset || fault.first >= offset + limit) continue;
    limit = fault.first > offset ? fault.first - offset : 0;
    stopping = &fault;
  }
  if (stopping && stopping->failures != kFailAlways) --stopping->failures;
  return limit;
}

// Reads total bytes at offset from the memory or the file, stopping with a
// read fault where the medium cannot be read.
Status ReadBytes(SectorDevice& device, uint64_t offset, uint8_t* buffer, uint64_t total, uint64_t* done) {
  const uint64_t allowed = ReadableBytes(device, offset, total);
  Status st = device.memory ? ReadMemory(device, offset, buffer, allowed, done)
                            : ReadLoop(device.handle, &offset, buffer, allowed, done);
  return st == kOk && allowed < total ? kErrReadFault : st;
}

bool RunLengthFits(uint32_t count, uint32_t bytesPerSector) {
  return static_cast<uint64_t>(count) * bytesPerSector <= static_cast<uint64_t>(INT32_MAX);
}

}  // namespace

Status OpenDiskDevice(SectorDevice& device, int diskIndex) {
  CloseDevice(device);
  std::string node;
  Status st = DiskNodePath(diskIndex, &node);
  if (st != kOk) return st;
  st = device.handle.OpenReadOnly(node);
  if (st != kOk) return st;
  DiskGeometry geometry;
  st = QueryGeometry(device.handle, &geometry);
  if (st != kOk) return st;
  uint64_t length = 0;
  if (QueryLengthBytes(device.handle, &length) == kOk) device.sectorCount = length / geometry.bytesPerSector;
  if (device.sectorCount == 0)
    device.sectorCount =
        geometry.cylinders * (static_cast<uint64_t>(geometry.tracksPerCylinder) * geometry.sectorsPerTrack);
  return kOk;
}

Status OpenImageDevice(SectorDevice& device, const std::string& path) {
  CloseDevice(device);
  Status st = device.handle.OpenReadOnly(path);
  if (st != kOk) return st;
  if (device.handle.IsDirectory()) {
    device.handle.Close();
    return kErrDirectory;
  }
  uint64_t size = 0;
  st = device.handle.Size(&size);
  if (st != kOk) return st;
  device.sectorCount = size / 512;
  const std::string map = path + kMapSuffix;
  if (!PathExists(map)) return kOk;
  st = ReadMapUnreadable(map, size, &device.unreadable);
  if (st != kOk) CloseDevice(device);
  return st;
}

Status OpenMemoryDevice(SectorDevice& device, std::shared_ptr<const std::vector<uint8_t>> bytes) {
  CloseDevice(device);
  if (!bytes) return kErrInvalidParameter;
  device.sectorCount = bytes->size() / 512;
  device.memory = std::move(bytes);
  return kOk;
}

Status ReadSectors(SectorDevice& device, void* buffer, uint64_t firstSector, uint32_t count, uint32_t bytesPerSector,
                   uint32_t* sectorsRead) {
  if (firstSector > device.sectorCount || count > device.sectorCount - firstSector) return kErrInvalidParameter;
  if (bytesPerSector == 0 || !RunLengthFits(count, bytesPerSector)) return kErrInvalidParameter;
  if (!device.handle.valid() && !device.memory) return kErrInvalidHandle;
  uint64_t offset = firstSector * bytesPerSector;
  if (firstSector != 0 && offset / bytesPerSector != firstSector) return kErrInvalidParameter;
  const uint64_t total = static_cast<uint64_t>(count) * bytesPerSector;
  uint64_t done = 0;
  Status st = ReadBytes(device, offset, static_cast<uint8_t*>(buffer), total, &done);
  if (sectorsRead) *sectorsRead = static_cast<uint32_t>(done / bytesPerSector);
  return st;
}

Status ReadSectorsTolerant(SectorDevice& device, void* buffer, uint64_t firstSector, uint32_t count,
                           uint32_t bytesPerSector, uint32_t* badCount, std::vector<uint32_t>* bad) {
  *badCount = 0;
  if (bad) bad->clear();
  uint32_t got = 0;
  Status st = ReadSectors(device, buffer, firstSector, count, bytesPerSector, &got);
  if (st != kErrReadFault) return st;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t i = got; i < count; ++i) {
    uint8_t* at = bytes + static_cast<size_t>(i) * bytesPerSector;
    uint32_t one = 0;
    st = ReadSectors(device, at, firstSector + i, 1, bytesPerSector, &one);
    if (st == kOk) continue;
    if (st != kErrReadFault) return st;
    std::memset(at, 0, bytesPerSector);
    ++*badCount;
    if (bad) bad->push_back(i);
    const uint64_t first = (firstSector + i) * bytesPerSector;
    const uint64_t end = first + bytesPerSector;
    device.unreadable.Add(first, end);
    if (!device.countedBad.Covers(first, end)) {
      device.countedBad.Add(first, end);
      ++device.badSectors;
    }
  }
  return *badCount ? kErrReadFault : kOk;
}

void CloseDevice(SectorDevice& device) {
  device.handle.Close();
  device.memory.reset();
  device.unreadable.clear();
  device.faults.clear();
  device.badSectors = 0;
  device.countedBad.clear();
}

Status ReadRun(FileHandle& handle, void* buffer, uint32_t count, uint32_t bytesPerSector, uint32_t* sectorsRead) {
  if (bytesPerSector == 0 || !RunLengthFits(count, bytesPerSector)) return kErrInvalidParameter;
  uint64_t done = 0;
  Status st = ReadLoop(handle, nullptr, static_cast<uint8_t*>(buffer), static_cast<uint64_t>(count) * bytesPerSector,
                       &done);
  if (sectorsRead) *sectorsRead = static_cast<uint32_t>(done / bytesPerSector);
  return st;
}

Status WriteRun(FileHandle& handle, const void* buffer, uint32_t count, uint32_t bytesPerSector,
                uint32_t* sectorsWritten) {
  if (bytesPerSector == 0 || !RunLengthFits(count, bytesPerSector)) return kErrInvalidParameter;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint64_t total = static_cast<uint64_t>(count) * bytesPerSector;
  uint64_t done = 0;
  Status result = kOk;
  while (done < total) {
    size_t wrote = 0;
    Status st = handle.WriteSome(bytes + done, total - done, &wrote);
    if (st != kOk) {
      result = st;
      break;
    }
    if (wrote == 0) {
      result = kErrDiskFull;
      break;
    }
    done += wrote;
  }
  if (sectorsWritten) *sectorsWritten = static_cast<uint32_t>(done / bytesPerSector);
  return result;
}

Status ReadWholeFile(FileHandle& handle, void* buffer, uint64_t byteCount, uint64_t* bytesRead) {
  Status st = ReadLoop(handle, nullptr, static_cast<uint8_t*>(buffer), byteCount, bytesRead);
  return st;
}

Status VolumeFreeBytes(const std::string& volume, uint64_t* bytes) {
  std::string mountPoint = ResolveMountPoint(volume);
  if (mountPoint.empty()) return kErrNotReady;
  return VolumeSpace(mountPoint, nullptr, bytes);
}

Status VolumeFileSystemName(const std::string& volume, std::string* name) {
  std::string source = volume;
  for (const MountInfo& m : ListMounts()) {
    if (m.mountPoint == volume) {
      source = m.source;
      break;
    }
  }
  std::string type;
  Status st = ProbeFileSystem(source, 0, 0, &type, nullptr);
  if (st != kOk) return st;
  if (type.empty()) return kErrNotSupported;
  *name = type.substr(0, 32);
  return kOk;
}

Status DiskLengthBytes(int diskIndex, uint64_t* bytes) {
  std::string node;
  Status st = DiskNodePath(diskIndex, &node);
  if (st != kOk) return st;
  FileHandle handle;
  st = handle.OpenReadOnly(node);
  if (st != kOk) return st;
  return QueryLengthBytes(handle, bytes);
}

uint32_t DeviceSectorSize(const SectorDevice& device) {
  DiskGeometry geometry;
  if (!device.handle.valid() || QueryGeometry(device.handle, &geometry) != kOk || geometry.bytesPerSector == 0)
    return 512;
  return geometry.bytesPerSector;
}

Status ReadVolumeStart(SectorDevice& device, uint64_t startSector, uint8_t* buffer, size_t length) {
  const uint32_t sectorSize = DeviceSectorSize(device);
  // A start sector from a damaged partition table must not wrap around to
  // the start of the disk.
  if (startSector > static_cast<uint64_t>(INT64_MAX) / sectorSize) return kErrInvalidParameter;
  const uint64_t offset = startSector * sectorSize;
  if (!device.memory && !device.handle.valid()) return kErrInvalidHandle;
  uint64_t done = 0;
  return ReadBytes(device, offset, buffer, length, &done);
}

void FlushVolumeAt(int diskIndex, uint64_t startSector) {
  std::string node = PartitionNodeAt(diskIndex, startSector);
  if (node.empty()) return;
  FileHandle volume;
  if (volume.OpenReadOnly(node) == kOk) volume.Sync();
}

bool IsRemovableDisk(int diskIndex) {
  std::string node;
  if (DiskNodePath(diskIndex, &node) != kOk) return false;
  FileHandle handle;
  if (handle.OpenReadOnly(node) != kOk) return false;
  return DiskIsRemovable(diskIndex);
}

}  // namespace mendwell
