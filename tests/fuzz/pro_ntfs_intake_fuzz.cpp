// Fuzz target: the professional NTFS record intake. Every 1024-byte slot of
// the input holding "FILE" goes through the raw pass at its sector; then the
// folder pass over the folders the records named (their parents read back
// from the input), a checkpoint, and the listings, paths and recoveries.
// Parent loops and records naming foreign folders must end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/scan_log_store.h"
#include "fuzz_support.h"
#include "ntfs/professional_ntfs_engine.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kRecord = 1024;
  if (size < kRecord || size > (2u << 20)) return 0;
  fuzz::WorkFolder();
  GetScanLogStore().NewScanFolder();
  const std::string logFolder = GetScanLogStore().CurrentLogFolder();
  {
    SectorDevice device;
    CProfessionalNtfsRecovery engine;
    if (fuzz::OpenInputDevice(device, data, size) == kOk && engine.OpenDevice(std::move(device), 1) == kOk &&
        engine.StartLog(nullptr) == kOk) {
      std::vector<uint8_t> record(kRecord);
      for (size_t off = 0; off + kRecord <= size; off += kRecord) {
        if (std::memcmp(data + off, "FILE", 4) != 0) continue;
        std::memcpy(record.data(), data + off, kRecord);
        engine.ExamineRecord(record.data(), record.size(), off / 512, 0, 0);
      }
      engine.FinishFolders();
      engine.SaveCheckpoint();
      fuzz::ExerciseListings(engine);
    }
  }
  GetScanLogStore().DeleteLogFolder(logFolder);
  return 0;
}
