// The tests that tell a deleted folder's clusters among free ones.
#include "fat/fat_folder_chains.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fat_test_bytes.h"

namespace mendwell {
namespace {

using test::Append;
using test::Bytes;
using test::Entry;
using test::LongEntry;

// A 512-byte block from entries; the rest zero (the end-of-folder mark).
Bytes Block(std::initializer_list<std::array<uint8_t, 32>> entries, bool fill = false) {
  Bytes b;
  for (const auto& e : entries) Append(b, e);
  while (fill && b.size() < 512) Append(b, Entry("\xE5" "ILLER  TXT", 0x20, 40, 100));
  b.resize(512, 0);
  return b;
}

TEST(FatFolderChains, TellsLaterClustersAndFolderStartsFromOtherBlocks) {
  const std::u16string name = u"a long file name.txt";
  auto piece = LongEntry(name, 13, 0xE5, 0x3C);
  auto deletedFile = Entry("\xE5" "ONGFI~1TXT", 0x20, 50, 1000);
  auto liveFile = Entry("LIVE    TXT", 0x20, 60, 1000);
  auto dot = Entry(".", 0x10, 30);
  auto dotdot = Entry("..", 0x10, 0);
  Bytes text(512);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("some plain text in a file\n"[i % 26]);
  struct Case {
    const char* what;
    Bytes block;
    bool continuation, folderStart;
  } cases[] = {
      {"deleted entries, then the end mark", Block({piece, deletedFile}), true, false},
      {"deleted entries to the last slot", Block({deletedFile}, true), true, false},
      {"a live entry among deleted ones", Block({deletedFile, liveFile}), false, false},
      {"a live first entry", Block({liveFile, deletedFile}), false, false},
      {"a folder's start with deleted entries", Block({dot, dotdot, deletedFile}), false, true},
      {"an empty folder's start", Block({dot, dotdot}), false, true},
      {"a folder's start, then text", [&] {
         Bytes b = Block({dot, dotdot});
         std::memcpy(b.data() + 64, text.data(), 448);
         return b;
       }(), false, false},
      {"zeros", Bytes(512, 0), false, false},
      {"text", text, false, false},
  };
  for (const Case& c : cases) {
    ByteView view(c.block.data(), c.block.size());
    EXPECT_EQ(IsDeletedContinuationBlock(view), c.continuation) << c.what;
    EXPECT_EQ(IsFolderStartBlock(view), c.folderStart) << c.what;
  }
}

}  // namespace
}  // namespace mendwell
