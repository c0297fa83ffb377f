// Fuzz target: the combined engine's scan of a whole medium held in memory:
// the block dispatch hands each sector to the professional FAT or NTFS
// engine or to carving, and the merged results are listed and recovered.
#include <cstdint>
#include <memory>
#include <vector>

#include "carving/professional_recovery.h"
#include "engine/scan_log_store.h"
#include "fuzz_support.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (2u << 20)) return 0;
  fuzz::WorkFolder();
  GetScanLogStore().NewScanFolder();
  const std::string logFolder = GetScanLogStore().CurrentLogFolder();
  {
    CProfessionalRecovery engine(nullptr, true);
    if (engine.OpenMemory(std::make_shared<const std::vector<uint8_t>>(data, data + size), 1) == kOk &&
        engine.Scan(nullptr) == kOk)
      fuzz::ExerciseListings(engine);
  }
  GetScanLogStore().DeleteLogFolder(logFolder);
  return 0;
}
