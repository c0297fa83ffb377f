#include "preview/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace mendwell {

ByteSource::~ByteSource() { Clear(); }

void ByteSource::Clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  bytes_.clear();
  size_ = 0;
}

bool ByteSource::OpenFile(const std::string& path) {
  Clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void ByteSource::SetBytes(std::vector<uint8_t> bytes) {
  Clear();
  bytes_ = std::move(bytes);
  size_ = bytes_.size();
}

size_t ByteSource::Read(uint64_t offset, uint8_t* out, size_t n) const {
  if (offset >= size_ || n == 0) return 0;
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
  if (fd_ < 0) {
    std::copy(bytes_.begin() + static_cast<ptrdiff_t>(offset), bytes_.begin() + static_cast<ptrdiff_t>(offset + n), out);
    return n;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

std::string HexLine(uint64_t offset, const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  if (n > kHexBytesPerLine) n = kHexBytesPerLine;
  char head[24];
  std::snprintf(head, sizeof head, "%08llx  ", static_cast<unsigned long long>(offset));
  std::string line = head;
  for (size_t i = 0; i < kHexBytesPerLine; ++i) {
    if (i == 8) line.push_back(' ');
    if (i < n) {
      line.push_back(kDigits[bytes[i] >> 4]);
      line.push_back(kDigits[bytes[i] & 15]);
      line.push_back(' ');
    } else {
      line.append("   ");
    }
  }
  line.push_back(' ');
  for (size_t i = 0; i < n; ++i) line.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.');
  return line;
}

bool ParseOffset(const std::string& text, uint64_t* offset) {
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\t') t.push_back(c);
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t = t.substr(2);
    base = 16;
  } else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) {
    t.pop_back();
    base = 16;
  }
  if (t.empty() || t.size() > 16) return false;
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *offset = v;
  return true;
}

}  // namespace mendwell
