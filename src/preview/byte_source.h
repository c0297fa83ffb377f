// The extracted bytes of a preview, read on demand: a file (read where the
// view looks, so a file of many GiB scrolls without being loaded) or a
// buffer in memory. And the hex view's line: offset, 16 bytes in two groups
// of 8, and their printable characters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mendwell {

class ByteSource {
 public:
  ByteSource() = default;
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Opens a file read-only; false when it cannot be opened.
  bool OpenFile(const std::string& path);
  // Takes bytes held in memory.
  void SetBytes(std::vector<uint8_t> bytes);
  void Clear();
  uint64_t size() const { return size_; }
  // Up to n bytes from offset (fewer at the end or after a read error).
  size_t Read(uint64_t offset, uint8_t* out, size_t n) const;

 private:
  int fd_ = -1;
  std::vector<uint8_t> bytes_;
  uint64_t size_ = 0;
};

inline constexpr int kHexBytesPerLine = 16;
// "00000000  48 65 6c 6c 6f 20 77 6f  72 6c 64 0a              Hello world."
// n (at most 16) bytes of a line that starts at offset.
std::string HexLine(uint64_t offset, const uint8_t* bytes, size_t n);

// An offset typed by the person: decimal, or hex with "0x" or a trailing
// "h". False for anything else.
bool ParseOffset(const std::string& text, uint64_t* offset);

}  // namespace mendwell
