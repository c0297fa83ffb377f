// Fuzz target: the professional FAT sweep. Every sector of the input that
// the combined engine would hand over (a folder start, or plausible
// directory data) goes to the engine in disk order; then FinishTree, a
// checkpoint, and the listings, paths and recoveries a user would ask for.
// Folder loops, chains of ".." and layouts from crafted folder starts must
// end, and no recovered path may leave the destination.
#include <cstdint>
#include <vector>

#include "engine/scan_log_store.h"
#include "fat/fat_directory.h"
#include "fat/professional_fat_engine.h"
#include "fuzz_support.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kSector = 512;
  if (size < kSector || size > (2u << 20)) return 0;
  fuzz::WorkFolder();
  GetScanLogStore().NewScanFolder();
  const std::string logFolder = GetScanLogStore().CurrentLogFolder();
  {
    SectorDevice device;
    CProfessionalFatRecovery engine;
    if (fuzz::OpenInputDevice(device, data, size) == kOk && engine.OpenDevice(std::move(device), 1) == kOk &&
        engine.BeginStore(nullptr) == kOk) {
      engine.ReadBootLayout();
      for (uint64_t s = 0; s < size / kSector; ++s) {
        const ByteView sector(data + s * kSector, kSector);
        if (IsFolderStart(sector))
          engine.OnFolderStartSector(sector, s);
        else if (IsPlausibleDirectoryBlock(sector))
          engine.OnDirectorySector(sector, s);
      }
      engine.FinishTree();
      engine.SaveCheckpoint();
      fuzz::ExerciseListings(engine);
    }
  }
  GetScanLogStore().DeleteLogFolder(logFolder);
  return 0;
}
