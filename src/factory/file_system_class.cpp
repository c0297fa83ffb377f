#include "factory/file_system_class.h"

#include "ext/ext_superblock.h"
#include "ext/fast_ext_recovery.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/fast_exfat_engine.h"
#include "fat/fast_fat_engine.h"
#include "fat/fat_boot_sector.h"
#include "ntfs/fast_ntfs_engine.h"
#include "ntfs/ntfs_boot_sector.h"

namespace mendwell {

namespace {

bool ProbeNtfs(ByteView first) { return IsNtfsBootSector(first.Sub(0, 512)); }
bool ProbeFat(ByteView first) { return IsFatBootSector(first.Sub(0, 512)); }
// A damaged main boot sector leaves exFAT its backup at sector 12.
bool ProbeExfat(ByteView first) { return IsExfatVolumeStart(first); }
// The ext superblock sits 1024 bytes into the volume.
bool ProbeExt(ByteView first) { return IsExtSuperblock(first.Sub(1024, 1024)); }

template <class Engine>
std::unique_ptr<IFileRecoveryParse> Make() {
  return std::make_unique<Engine>();
}

// NTFS is tested before FAT: an NTFS boot sector keeps the FAT fields zero,
// so no sector passes both, but the order keeps the decision obvious. An
// exFAT boot sector keeps them zero too and fails both tests.
constexpr FileSystemKind kTable[] = {
    {FileSystemClass::kNtfs, "NTFS", ProbeNtfs, Make<CFastNtfsRecovery>},
    {FileSystemClass::kFat, "FAT", ProbeFat, Make<CFastFatRecovery>},
    {FileSystemClass::kExfat, "EXFAT", ProbeExfat, Make<CFastExfatRecovery>},
    {FileSystemClass::kExt, "EXT", ProbeExt, Make<CFastExtRecovery>},
};

}  // namespace

std::span<const FileSystemKind> FileSystemTable() { return kTable; }

const FileSystemKind* FindFileSystem(FileSystemClass fsClass) {
  for (const FileSystemKind& kind : kTable)
    if (kind.fsClass == fsClass) return &kind;
  return nullptr;
}

FileSystemClass ClassifyFileSystem(ByteView first16k) {
  for (const FileSystemKind& kind : kTable)
    if (kind.Probe(first16k)) return kind.fsClass;
  return FileSystemClass::kOther;
}

}  // namespace mendwell
