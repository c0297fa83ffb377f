// Fuzz target: the partition-table reader (MBR with extended chains, and
// GPT) on a disk held in an anonymous memory file, which the reader opens
// by its /proc/self/fd path like any image file. Every partition listed
// must have a length and a number.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/partition_table.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (1u << 20)) return 0;
  static const int fd = ::memfd_create("mendwell-fuzz-disk", 0);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  // Whole sectors, as a disk has: a short tail reads as zeros.
  if (::ftruncate(fd, static_cast<off_t>((size + 511) / 512 * 512)) != 0) std::abort();
  std::vector<PartitionEntry> entries;
  std::string type;
  ReadPartitionTable("/proc/self/fd/" + std::to_string(fd), &entries, &type);
  for (const PartitionEntry& e : entries)
    if (e.number <= 0 || e.lengthBytes == 0) std::abort();
  return 0;
}
