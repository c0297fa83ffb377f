// Fuzz target: exFAT. The input is an image. The deleted-files engine opens
// it as a volume (boot region, FAT, allocation bitmap, up-case table) and
// walks its folder tree; the professional sweep takes every sector that
// looks like directory data, as the combined engine hands it over, infers
// where the cluster heap lay and rebuilds the folders, with the live
// volume's free map. Its checkpoint is then loaded by a second engine, as a
// resumed scan does. All three are listed and recovered as a user would.
// The decoders also run over the whole input: entry sets at every 32-byte
// boundary, names and their hashes, and the input read as an up-case table.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scan_log_store.h"
#include "exfat/exfat_directory.h"
#include "exfat/fast_exfat_engine.h"
#include "exfat/professional_exfat_engine.h"
#include "fuzz_support.h"

using namespace mendwell;

namespace {

constexpr uint32_t kSector = 512;
// Sectors of one read of the sweep (64 KiB, as the combined engine reads):
// a sector is handed over with the rest of its block behind it, and a set
// cut by the block's end is read on from the medium.
constexpr uint64_t kBlockSectors = 128;

void DecodeWhole(ByteView input) {
  ExfatUpcaseTable upcase;
  upcase.Decode(input);
  ExfatTableChecksum(input);
  std::vector<ExfatEntrySet> sets;
  FindExfatEntrySets(input, &sets);
  for (const ExfatEntrySet& set : sets) {
    if (set.nameUnits.size() > kExfatMaxNameUnits || !fuzz::IsValidUtf8(set.name)) std::abort();
    ExfatNameHash(set.nameUnits, upcase);
  }
}

bool OpenOn(StoreEngine& engine, const uint8_t* data, size_t size) {
  SectorDevice device;
  return fuzz::OpenInputDevice(device, data, size) == kOk && engine.OpenDevice(std::move(device), 1) == kOk;
}

void Sweep(CProfessionalExfatRecovery& engine, const uint8_t* data, size_t size) {
  const uint64_t sectors = size / kSector;
  for (uint64_t s = 0; s < sectors; ++s) {
    const uint8_t* at = data + s * kSector;
    if (!LooksLikeExfatDirectorySector(at, kSector)) continue;
    const uint64_t blockEnd = std::min(sectors, (s / kBlockSectors + 1) * kBlockSectors);
    engine.OnSector(ByteView(at, static_cast<size_t>((blockEnd - s) * kSector)), s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSector || size > (2u << 20)) return 0;
  fuzz::WorkFolder();
  GetScanLogStore().NewScanFolder();
  const std::string logFolder = GetScanLogStore().CurrentLogFolder();
  DecodeWhole(ByteView(data, size));
  {
    CFastExfatRecovery live;
    bool liveMap = false;
    if (OpenOn(live, data, size) && live.Scan(nullptr) == kOk) {
      fuzz::ExerciseListings(live);
      liveMap = live.PrepareFreeMap() == kOk;
    }

    std::string logName;
    {
      CProfessionalExfatRecovery engine;
      if (OpenOn(engine, data, size) && engine.BeginStore(nullptr) == kOk) {
        engine.SetLiveFreeMap(liveMap ? &live.freeMap() : nullptr, 0);
        Sweep(engine, data, size);
        if (engine.SaveCheckpoint(1) == kOk) logName = engine.logName();
        engine.FinishTree();
        fuzz::ExerciseListings(engine);
        std::vector<FileRecord> found;
        engine.ListByType(DefaultTypeFilter() + "|.other", found);
        std::vector<ByteRun> runs;
        for (size_t i = 0; i < found.size() && i < 16; ++i) engine.ByteRuns(found[i], &runs);
      }
    }
    // The checkpoint was saved before FinishTree: a resumed scan loads it
    // (a checkpoint that was written and cannot be loaded is a finding) and
    // builds the tree again.
    CProfessionalExfatRecovery resumed;
    bool restored = false;
    if (!logName.empty() && OpenOn(resumed, data, size) && resumed.BeginStore(logName.c_str(), 1, &restored) == kOk) {
      if (!restored) std::abort();
      resumed.FinishTree();
      fuzz::ExerciseListings(resumed);
    }
  }
  GetScanLogStore().DeleteLogFolder(logFolder);
  return 0;
}
