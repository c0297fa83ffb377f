#include "device/rescue_map.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/file.h"

namespace mendwell {

namespace {

constexpr uint64_t kMaxMapFileBytes = 256ull << 20;

int StatusIndex(char c) {
  switch (c) {
    case kNonTried:
      return 0;
    case kNonTrimmed:
      return 1;
    case kNonScraped:
      return 2;
    case kBadSector:
      return 3;
    default:
      return 4;
  }
}

// A number as ddrescue writes it: hexadecimal with "0x", or decimal (or
// octal with a leading 0). False unless the whole token is the number; it
// starts with a digit, as strtoull would otherwise skip white space the
// tokens keep (vertical tab, form feed) and take a sign ("-1" is 2^64 - 1).
bool ParseNumber(std::string_view token, uint64_t* value) {
  if (token.empty() || token.size() > 24 || token[0] < '0' || token[0] > '9') return false;
  std::string text(token);
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *value = v;
  return true;
}

std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size() && out.size() < 8) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool IsBlockStatus(char c) {
  return c == kNonTried || c == kNonTrimmed || c == kNonScraped || c == kBadSector || c == kFinished;
}

void RescueMap::Reset(uint64_t size) {
  blocks_.clear();
  std::fill(std::begin(bytes_), std::end(bytes_), 0);
  std::fill(std::begin(areas_), std::end(areas_), 0);
  size_ = 0;
  currentPos = 0;
  currentStatus = kNonTried;
  currentPass = 1;
  Extend(size);
}

void RescueMap::Extend(uint64_t size) {
  if (size <= size_) return;
  const uint64_t old = size_;
  size_ = size;
  Set(old, size - old, kNonTried);
}

void RescueMap::Erase(std::map<uint64_t, MapBlock>::iterator it) {
  const int i = StatusIndex(it->second.status);
  bytes_[i] -= it->second.size;
  --areas_[i];
  blocks_.erase(it);
}

void RescueMap::Insert(const MapBlock& block) {
  const int i = StatusIndex(block.status);
  bytes_[i] += block.size;
  ++areas_[i];
  blocks_.emplace(block.pos, block);
}

void RescueMap::SplitAt(uint64_t at) {
  auto it = blocks_.upper_bound(at);
  if (it == blocks_.begin()) return;
  --it;
  const MapBlock block = it->second;
  if (block.pos == at || block.pos + block.size <= at) return;
  Erase(it);
  Insert({block.pos, at - block.pos, block.status});
  Insert({at, block.pos + block.size - at, block.status});
}

void RescueMap::Set(uint64_t pos, uint64_t length, char status) {
  if (pos >= size_ || length == 0) return;
  const uint64_t end = pos + std::min(length, size_ - pos);
  SplitAt(pos);
  SplitAt(end);
  for (auto it = blocks_.lower_bound(pos); it != blocks_.end() && it->first < end;) {
    auto next = std::next(it);
    Erase(it);
    it = next;
  }
  MapBlock block{pos, end - pos, status};
  // Merge with the neighbours of the same status.
  auto after = blocks_.find(end);
  if (after != blocks_.end() && after->second.status == status) {
    block.size += after->second.size;
    Erase(after);
  }
  auto before = blocks_.lower_bound(pos);
  if (before != blocks_.begin()) {
    --before;
    if (before->second.status == status && before->second.pos + before->second.size == pos) {
      block.pos = before->second.pos;
      block.size += before->second.size;
      Erase(before);
    }
  }
  Insert(block);
}

bool RescueMap::Next(uint64_t from, char status, uint64_t* pos, uint64_t* length) const {
  auto it = blocks_.upper_bound(from);
  if (it != blocks_.begin()) --it;
  for (; it != blocks_.end(); ++it) {
    const MapBlock& b = it->second;
    if (b.status != status || b.pos + b.size <= from) continue;
    *pos = std::max(b.pos, from);
    *length = b.pos + b.size - *pos;
    return true;
  }
  return false;
}

bool RescueMap::Previous(uint64_t before, char status, uint64_t* pos, uint64_t* length) const {
  auto it = blocks_.lower_bound(before);
  while (it != blocks_.begin()) {
    --it;
    const MapBlock& b = it->second;
    if (b.status != status) continue;
    *pos = b.pos;
    *length = std::min(b.pos + b.size, before) - b.pos;
    return true;
  }
  return false;
}

uint64_t RescueMap::Bytes(char status) const { return bytes_[StatusIndex(status)]; }

uint64_t RescueMap::Areas(char status) const { return areas_[StatusIndex(status)]; }

std::vector<MapBlock> RescueMap::Blocks() const {
  std::vector<MapBlock> out;
  out.reserve(blocks_.size());
  for (const auto& [pos, block] : blocks_) out.push_back(block);
  return out;
}

std::string RescueMap::Text(const std::vector<std::string>& comments) const {
  std::string text;
  char line[96];
  for (const std::string& c : comments) text += "# " + c + "\n";
  text += "# current_pos  current_status  current_pass\n";
  std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", currentPos, currentStatus,
                currentPass);
  text += line;
  text += "#      pos        size  status\n";
  for (const auto& [pos, block] : blocks_) {
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", block.pos, block.size, block.status);
    text += line;
  }
  return text;
}

Status RescueMap::Parse(std::string_view text, RescueMap* map) {
  map->Reset(0);
  bool haveStatus = false;
  uint64_t end = 0;
  std::vector<MapBlock> blocks;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    std::vector<std::string_view> t = Tokens(line);
    if (t.empty() || t[0][0] == '#') continue;
    if (!haveStatus) {
      // current_pos current_status [current_pass]
      uint64_t pos = 0, pass = 1;
      if (t.size() < 2 || t.size() > 3 || !ParseNumber(t[0], &pos) || t[1].size() != 1) return kErrInvalidData;
      const char s = t[1][0];
      if (!IsBlockStatus(s) && s != 'F' && s != 'G') return kErrInvalidData;
      if (t.size() == 3 && (!ParseNumber(t[2], &pass) || pass > INT32_MAX)) return kErrInvalidData;
      map->currentPos = pos;
      map->currentStatus = s;
      map->currentPass = static_cast<int32_t>(pass);
      haveStatus = true;
      continue;
    }
    uint64_t pos = 0, size = 0;
    if (t.size() != 3 || !ParseNumber(t[0], &pos) || !ParseNumber(t[1], &size) || t[2].size() != 1 ||
        !IsBlockStatus(t[2][0]) || size == 0 || pos < end || size > UINT64_MAX - pos)
      return kErrInvalidData;
    blocks.push_back({pos, size, t[2][0]});
    end = pos + size;
  }
  if (!haveStatus) return kErrInvalidData;
  map->Extend(end);
  for (const MapBlock& b : blocks) map->Set(b.pos, b.size, b.status);
  return kOk;
}

Status ReadMapFile(const std::string& path, RescueMap* map) {
  FileHandle file;
  Status st = file.OpenReadOnly(path);
  if (st != kOk) return st;
  uint64_t size = 0;
  st = file.Size(&size);
  if (st != kOk) return st;
  if (size > kMaxMapFileBytes) return kErrInvalidData;
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) {
    st = file.ReadAll(0, text.data(), text.size());
    if (st != kOk) return st;
  }
  return RescueMap::Parse(text, map);
}

Status WriteMapFile(const std::string& path, const RescueMap& map, const std::vector<std::string>& comments) {
  const std::string text = map.Text(comments);
  const std::string temp = path + ".tmp";
  FileHandle file;
  Status st = file.CreateTruncate(temp);
  if (st != kOk) return st;
  return ReplaceDurably(file, file.WriteAll(0, text.data(), text.size()), temp, path);
}

Status ReadMapUnreadable(const std::string& path, uint64_t imageBytes, ByteRanges* unreadable) {
  RescueMap map;
  Status st = ReadMapFile(path, &map);
  if (st != kOk) return st;
  for (const MapBlock& b : map.Blocks())
    if (b.status != kFinished) unreadable->Add(b.pos, b.pos + b.size);
  if (map.size() < imageBytes) unreadable->Add(map.size(), imageBytes);
  return kOk;
}

}  // namespace mendwell
