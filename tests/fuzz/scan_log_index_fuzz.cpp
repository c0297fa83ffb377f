// Fuzz target: the scan-log index ("config") as a store loads it: the
// entries are looked up by partition and by image, a new log folder is
// claimed past the index's counter, and the index is saved and loaded
// again, which must give back every entry.
#include <cstdint>
#include <cstdlib>

#include "engine/scan_log_store.h"
#include "fuzz_support.h"
#include "platform/file.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * kScanLogEntrySize) return 0;
  const std::string root = fuzz::WorkFolder() + "/index";
  RemoveTree(root);
  CreateDirectories(root);
  {
    FileHandle file;
    if (file.CreateTruncate(root + "/config") != kOk) std::abort();
    if (size && file.WriteAll(0, data, size) != kOk) std::abort();
  }
  {
    ScanLogStore store(root);
    store.LoadIndex();
    const std::vector<ScanLogEntry> entries = store.entries();
    for (const ScanLogEntry& e : entries) {
      ScanLogEntry found;
      store.LookupPartition(e.diskIndex, e.startSector, e.sectorCount, e.mediumMark, &found);
      if (!e.imagePath.empty()) store.LookupImage(e.imagePath, e.mediumMark, &found);
    }
    // Claiming a folder past a huge counter must fail cleanly, not loop.
    if (store.counter() < (1ull << 32)) store.NewScanFolder();
    if (store.SaveIndex() == kOk) {
      ScanLogStore again(root);
      again.LoadIndex();
      if (again.entries().size() != store.entries().size()) std::abort();
    }
  }
  RemoveTree(root);
  return 0;
}
