// The map of an image copy from a failing medium: which bytes of the copied
// stretch were rescued, which are bad, and which have not been tried yet,
// in the mapfile format of GNU ddrescue, so that its ddrescuelog can read
// and compare our maps and a person can read them.
//
// Text form (lines starting with '#' are comments):
//
//   # current_pos  current_status  current_pass
//   0x00049400     /               1
//   #      pos        size  status
//   0x00000000  0x00049200  +
//   0x00049200  0x00000600  -
//
// The status line gives the position of the last read, the phase the copy
// was in ('?' copying, '*' trimming, '/' scraping, '-' retrying, '+'
// finished) and its pass. Each block line gives a byte position, a size and
// the block's status: '?' not tried, '*' failed in a large read and not
// trimmed yet, '/' trimmed but not scraped, '-' bad sector(s), '+' rescued.
// Positions are bytes from the start of the copied stretch, which is also
// the image's offset.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "device/byte_ranges.h"
#include "platform/status.h"

namespace mendwell {

// The map of image X is X + kMapSuffix unless the user names another.
inline constexpr const char* kMapSuffix = ".map";

inline constexpr char kNonTried = '?';
inline constexpr char kNonTrimmed = '*';
inline constexpr char kNonScraped = '/';
inline constexpr char kBadSector = '-';
inline constexpr char kFinished = '+';

struct MapBlock {
  uint64_t pos = 0;
  uint64_t size = 0;
  char status = kNonTried;
};

class RescueMap {
 public:
  // One non-tried block of `size` bytes (none when size is 0).
  void Reset(uint64_t size);
  uint64_t size() const { return size_; }
  // Grows the map to `size` bytes with a non-tried block at its end.
  void Extend(uint64_t size);

  // Gives [pos, pos + length) (clipped to the map) one status; neighbours
  // of the same status merge.
  void Set(uint64_t pos, uint64_t length, char status);
  // The first block of `status` that ends after `from`, as its part from
  // `from` on. False when there is none.
  bool Next(uint64_t from, char status, uint64_t* pos, uint64_t* length) const;
  // The last block of `status` that begins before `before`, as its part
  // before `before`. False when there is none.
  bool Previous(uint64_t before, char status, uint64_t* pos, uint64_t* length) const;
  // Bytes and blocks of a status.
  uint64_t Bytes(char status) const;
  uint64_t Areas(char status) const;
  std::vector<MapBlock> Blocks() const;

  // The status line.
  uint64_t currentPos = 0;
  char currentStatus = kNonTried;
  int32_t currentPass = 1;

  // The mapfile text, with the comment lines given (each without '#').
  std::string Text(const std::vector<std::string>& comments) const;
  // Reads a mapfile text. Blocks must be in ascending order without
  // overlaps; a gap, or a start after 0, is taken as not tried. 13 (invalid
  // data) for anything else that is not a mapfile.
  static Status Parse(std::string_view text, RescueMap* map);

 private:
  void Erase(std::map<uint64_t, MapBlock>::iterator it);
  void Insert(const MapBlock& block);
  // Makes a block boundary at `at` (inside the map).
  void SplitAt(uint64_t at);

  std::map<uint64_t, MapBlock> blocks_;  // by position; they cover [0, size_)
  uint64_t size_ = 0;
  uint64_t bytes_[5] = {};
  uint64_t areas_[5] = {};
};

// Whether c is one of the five block status characters.
bool IsBlockStatus(char c);

// Reads a map file (at most 256 MiB). Its error, or 13 when it is not a
// mapfile.
Status ReadMapFile(const std::string& path, RescueMap* map);

// Writes a map file atomically: a temporary file beside it ("PATH.tmp") is
// written and flushed to the disk, then renamed over the map, so that a
// crash or kill at any moment leaves the old map or the new one whole.
Status WriteMapFile(const std::string& path, const RescueMap& map, const std::vector<std::string>& comments);

// The byte ranges of an image of imageBytes that a map file does not give
// as rescued ('+'), added to `unreadable`: what a scan of the image must not
// take for data. Bytes past the map's end are not rescued either (a map cut
// short, or an image file larger than the rescue).
Status ReadMapUnreadable(const std::string& path, uint64_t imageBytes, ByteRanges* unreadable);

}  // namespace mendwell
