// Fuzz target: FAT directory blocks with long names, decoded the way the
// engines read a folder: the block tests, every 32-byte entry, long-name
// pieces gathered over a run and turned into a name, short names and time
// stamps. Names must come out as valid UTF-8 of bounded length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fat/fat_directory.h"
#include "platform/byte_view.h"
#include "fuzz_support.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const ByteView block(data, size);
  IsPlausibleDirectoryBlock(block);
  IsFolderStart(block);
  FatLongNamePieces pieces;
  for (size_t off = 0; off < size; off += kFatDirEntrySize) {
    const ByteView entry = block.Sub(off, size - off);
    IsPlausibleEntry(entry);
    IsShortNameClean(entry);
    const FatDirEntry e = DecodeFatDirEntry(entry);
    if (e.IsEnd()) pieces.Clear();
    if (e.IsLongName()) {
      DecodeFatLongNameEntry(entry);
      if (!pieces.Add(entry)) pieces.Clear();
      continue;
    }
    const std::string longName = LongNameText(pieces);
    if (longName.size() > 259 || !fuzz::IsValidUtf8(longName)) std::abort();
    LongNameChecksum(entry.Sub(0, 11));
    const std::string shortName = ShortNameText(e, e.IsFolder());
    if (!fuzz::IsValidUtf8(shortName)) std::abort();
    DecodeCreationTime(e);
    DecodeAccessDate(e);
    DecodeModificationTime(e);
    pieces.Clear();
  }
  return 0;
}
