// Fuzz target: every structure walker of the catalogue over one file held
// in memory, with the limit at the input's length and at a small cap. A
// walker must end (no loop on lengths that point back), never read outside
// the input, and never give a size past its limit.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "carving/signature_catalogue.h"
#include "carving/structure_walkers.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kSector = 512;
  if (size == 0 || size > (4u << 20)) return 0;
  static std::vector<uint8_t> window(kCarveBlockBytes);
  // The first sector as the header test sees it: zero-padded when short.
  std::vector<uint8_t> first(kSector, 0);
  std::copy(data, data + std::min<size_t>(size, kSector), first.begin());
  for (const SignatureEntry& entry : SignatureCatalogue()) {
    if (!entry.walker) continue;
    for (uint64_t limit : {static_cast<uint64_t>(size), std::min<uint64_t>(size, 3000)}) {
      MemorySectorSource source(ByteView(data, size), kSector);
      FileReader reader(source, kSector, limit, window.data(), window.size());
      const WalkResult r = entry.walker(reader, ByteView(first.data(), first.size()));
      if (r.outcome == WalkOutcome::kExact && (r.size == 0 || r.size > limit)) std::abort();
    }
  }
  return 0;
}
