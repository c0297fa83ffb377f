// Fuzz target: the map of an image copy, in GNU ddrescue's mapfile format,
// which a user may bring from another tool. A text that parses must cover
// the map with blocks in order and without gaps, be written again as a text
// that reads back to the same map, and keep its counts right through the
// changes a copy makes (marking stretches, finding the next and previous
// block of a status). What the map calls unreadable goes into the byte
// ranges a scan of the image avoids.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "device/byte_ranges.h"
#include "device/rescue_map.h"

using namespace mendwell;

namespace {

constexpr char kStatuses[] = {kNonTried, kNonTrimmed, kNonScraped, kBadSector, kFinished};

// Blocks from 0 to the map's end, each following the last, none empty, the
// per-status counts matching them.
void CheckCover(const RescueMap& map) {
  uint64_t end = 0, bytes[5] = {}, areas[5] = {};
  for (const MapBlock& b : map.Blocks()) {
    if (b.pos != end || b.size == 0 || !IsBlockStatus(b.status)) std::abort();
    end = b.pos + b.size;
    for (int i = 0; i < 5; ++i)
      if (b.status == kStatuses[i]) bytes[i] += b.size, ++areas[i];
  }
  if (end != map.size()) std::abort();
  for (int i = 0; i < 5; ++i)
    if (map.Bytes(kStatuses[i]) != bytes[i] || map.Areas(kStatuses[i]) != areas[i]) std::abort();
}

bool SameMap(const RescueMap& a, const RescueMap& b) {
  const std::vector<MapBlock> x = a.Blocks(), y = b.Blocks();
  if (x.size() != y.size() || a.currentPos != b.currentPos || a.currentStatus != b.currentStatus ||
      a.currentPass != b.currentPass)
    return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i].pos != y[i].pos || x[i].size != y[i].size || x[i].status != y[i].status) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  RescueMap map;
  if (RescueMap::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &map) != kOk) return 0;
  CheckCover(map);
  RescueMap again;
  if (RescueMap::Parse(map.Text({"a comment", ""}), &again) != kOk || !SameMap(map, again)) std::abort();

  ByteRanges unreadable;
  for (const MapBlock& b : map.Blocks())
    if (b.status != kFinished) unreadable.Add(b.pos, b.pos + b.size);
  for (const MapBlock& b : map.Blocks())
    if ((b.status != kFinished) != unreadable.Covers(b.pos, b.pos + b.size)) std::abort();

  // A copy's work on the map: stretches inside and across blocks change
  // status, the map grows, and the walks to the next and previous blocks
  // of each status stay inside it.
  const std::vector<MapBlock> blocks = map.Blocks();
  for (size_t i = 0; i < blocks.size() && i < 64; ++i) {
    const MapBlock& b = blocks[i];
    map.Set(b.pos + b.size / 3, b.size / 2 + 1 + (i % 3 == 0 ? b.size : 0), kStatuses[i % 5]);
  }
  map.Extend(map.size() + 4096);
  CheckCover(map);
  for (char status : kStatuses) {
    uint64_t from = 0, pos = 0, length = 0;
    for (int steps = 0; steps < 64 && map.Next(from, status, &pos, &length); ++steps) {
      if (pos < from || length == 0 || pos + length > map.size()) std::abort();
      from = pos + length;
    }
    uint64_t before = map.size();
    for (int steps = 0; steps < 64 && map.Previous(before, status, &pos, &length); ++steps) {
      if (pos >= before || length == 0 || pos + length > before) std::abort();
      before = pos;
    }
  }
  return 0;
}
