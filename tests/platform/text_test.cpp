#include "platform/text.h"

#include <gtest/gtest.h>

namespace mendwell {
namespace {

TEST(Text, Utf16RoundTripsIncludingSurrogatePairs) {
  std::string utf8 = "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\x97\xA5";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
  const uint8_t le[] = {'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'B', 0};
  EXPECT_EQ(Utf16LeBytesToUtf8(le, 5), "A\xF0\x9F\x98\x80");
  // A lone surrogate becomes the replacement character.
  const uint8_t lone[] = {0x00, 0xD8, 'x', 0};
  EXPECT_EQ(Utf16LeBytesToUtf8(lone, 2), "\xEF\xBF\xBDx");
}

TEST(Text, CutsUtf8AtCharacterBoundaries) {
  EXPECT_EQ(CutUtf8("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(CutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(OemToUtf8("A\x82"), "A\xC3\xA9");
  EXPECT_LT(CompareNoCase("A.txt", "b.txt"), 0);
  EXPECT_EQ(CompareNoCase("ABC", "abc"), 0);
}

}  // namespace
}  // namespace mendwell

namespace mendwell {
namespace {

// Names from a medium reach the terminal escaped as `ls -b` shows them.
TEST(Text, TerminalTextEscapesControlBytesAndBrokenUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"\x1B]0;owned\x07x", "\\033]0;owned\\ax"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"del\x7F", "del\\177"},
      {"back\\slash", "back\\\\slash"},
      {"csi\xC2\x9B" "2J", "csi\\302\\2332J"},
      {"bad\xFF\xC3", "bad\\377\\303"},
      {"\xED\xA0\x80", "\\355\\240\\200"},  // a surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mendwell
