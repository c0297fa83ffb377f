#include "exfat/exfat_directory.h"

#include "platform/text.h"
#include "platform/time.h"

namespace mendwell {

namespace {

constexpr uint8_t kTypeMask = 0x7F;
// Secondary entries have bit 6 of their type set (0x40 to 0x7F without the
// in-use bit).
constexpr uint8_t kSecondaryBit = 0x40;
constexpr int64_t kFileTimeUnitsPerMinute = 60LL * 10000000;

inline uint16_t RotateAdd16(uint16_t sum, uint8_t byte) {
  return static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte);
}

}  // namespace

uint64_t ExfatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  CalendarTime t;
  t.second = static_cast<int>(stamp & 0x1F) * 2;
  t.minute = static_cast<int>((stamp >> 5) & 0x3F);
  t.hour = static_cast<int>((stamp >> 11) & 0x1F);
  t.day = static_cast<int>((stamp >> 16) & 0x1F);
  t.month = static_cast<int>((stamp >> 21) & 0x0F);
  t.year = 1980 + static_cast<int>(stamp >> 25);
  if (t.second > 59) return 0;
  uint64_t fileTime = 0;
  if (!CalendarToFileTime(t, &fileTime)) return 0;
  if (tenMs <= 199) fileTime += static_cast<uint64_t>(tenMs) * 100000;  // 10 ms in 100 ns units
  if (utcOffset & 0x80) {
    // Seven-bit two's complement count of 15-minute steps east of UTC.
    int32_t steps = utcOffset & 0x7F;
    if (steps & 0x40) steps -= 0x80;
    const int64_t shift = static_cast<int64_t>(steps) * 15 * kFileTimeUnitsPerMinute;
    if (shift > 0 && fileTime < static_cast<uint64_t>(shift)) return 0;
    fileTime = static_cast<uint64_t>(static_cast<int64_t>(fileTime) - shift);
    return fileTime;
  }
  // Without a valid offset the stamp is the writer's local time, as on FAT.
  return LocalFileTimeToUtc(fileTime);
}

uint16_t ExfatSetChecksum(ByteView entries) {
  const size_t length = entries.size() - entries.size() % kExfatEntrySize;
  const uint8_t* bytes = entries.data();
  uint16_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    if (i == 2 || i == 3) continue;
    uint8_t byte = bytes[i];
    if (i % kExfatEntrySize == 0) byte |= kExfatInUse;
    sum = RotateAdd16(sum, byte);
  }
  return sum;
}

bool DecodeExfatStreamEntry(ByteView e, ExfatStreamEntry* out) {
  if (!e.Has(0, kExfatEntrySize) || (e.u8(0) & kTypeMask) != kExfatTypeStream) return false;
  out->inUse = (e.u8(0) & kExfatInUse) != 0;
  out->flags = e.u8(1);
  out->nameLength = e.u8(3);
  out->nameHash = e.le16(4);
  out->validDataLength = e.le64(8);
  out->firstCluster = e.le32(20);
  out->dataLength = e.le64(24);
  return true;
}

ExfatSetResult DecodeExfatEntrySet(ByteView bytes, size_t offset, ExfatEntrySet* out, bool withName) {
  if (!bytes.Has(offset, kExfatEntrySize)) return ExfatSetResult::kCut;
  ByteView file = bytes.Sub(offset, kExfatEntrySize);
  const uint8_t type = file.u8(0);
  if ((type & kTypeMask) != kExfatTypeFile) return ExfatSetResult::kNotASet;
  const uint32_t secondaries = file.u8(1);
  if (secondaries < 2 || secondaries > kExfatMaxSecondaries) return ExfatSetResult::kNotASet;
  const bool inUse = (type & kExfatInUse) != 0;
  const size_t setBytes = static_cast<size_t>(secondaries + 1) * kExfatEntrySize;
  // The entries present are checked first: a stream entry that does not
  // follow says "no set" even when the rest is beyond the bytes.
  const size_t present = bytes.size() - offset;
  for (uint32_t i = 1; i <= secondaries && static_cast<size_t>(i + 1) * kExfatEntrySize <= present; ++i) {
    const uint8_t t = bytes.u8(offset + i * kExfatEntrySize);
    if (((t & kExfatInUse) != 0) != inUse || !(t & kSecondaryBit)) return ExfatSetResult::kNotASet;
    if (i == 1 && (t & kTypeMask) != kExfatTypeStream) return ExfatSetResult::kNotASet;
  }
  if (!bytes.Has(offset, setBytes)) return ExfatSetResult::kCut;
  ByteView set = bytes.Sub(offset, setBytes);

  ExfatStreamEntry stream;
  DecodeExfatStreamEntry(set.Sub(kExfatEntrySize, kExfatEntrySize), &stream);
  const uint32_t nameEntries = (stream.nameLength + kExfatNameUnitsPerEntry - 1) / kExfatNameUnitsPerEntry;
  if (stream.nameLength == 0 || nameEntries > secondaries - 1) return ExfatSetResult::kNotASet;
  for (uint32_t i = 0; i < nameEntries; ++i)
    if ((set.u8((2 + i) * kExfatEntrySize) & kTypeMask) != kExfatTypeName) return ExfatSetResult::kNotASet;
  if (ExfatSetChecksum(set) != file.le16(2)) return ExfatSetResult::kNotASet;

  ExfatEntrySet s;
  s.offset = offset;
  s.entryCount = secondaries + 1;
  s.inUse = inUse;
  s.attributes = file.le16(4);
  s.created = ExfatTimeToFileTime(file.le32(8), file.u8(20), file.u8(22));
  s.modified = ExfatTimeToFileTime(file.le32(12), file.u8(21), file.u8(23));
  s.accessed = ExfatTimeToFileTime(file.le32(16), 0, file.u8(24));
  s.stream = stream;
  s.streamOffset = offset + kExfatEntrySize;
  if (withName) {
    // Only the declared length counts: units past it in the last name
    // entry are padding, or damage.
    s.nameUnits.reserve(stream.nameLength);
    for (uint32_t unit = 0; unit < stream.nameLength; ++unit) {
      const size_t at =
          (2 + unit / kExfatNameUnitsPerEntry) * kExfatEntrySize + 2 + (unit % kExfatNameUnitsPerEntry) * 2;
      const char16_t c = static_cast<char16_t>(set.le16(at));
      if (c == 0) break;
      s.nameUnits.push_back(c);
    }
    s.name = Utf16ToUtf8(s.nameUnits);
  }
  *out = std::move(s);
  return ExfatSetResult::kValid;
}

size_t FindExfatEntrySets(ByteView block, std::vector<ExfatEntrySet>* out) {
  const size_t end = block.size() - block.size() % kExfatEntrySize;
  size_t cut = end;
  for (size_t offset = 0; offset < end;) {
    ExfatEntrySet set;
    switch (DecodeExfatEntrySet(block, offset, &set)) {
      case ExfatSetResult::kValid:
        offset += static_cast<size_t>(set.entryCount) * kExfatEntrySize;
        out->push_back(std::move(set));
        continue;
      case ExfatSetResult::kCut:
        if (cut == end) cut = offset;
        break;
      case ExfatSetResult::kNotASet:
        break;
    }
    offset += kExfatEntrySize;
  }
  return cut;
}

void ExfatUpcaseTable::Decode(ByteView bytes) {
  constexpr size_t kUnits = 0x10000;
  map_.clear();
  const size_t count = bytes.size() / 2;
  for (size_t i = 0; i < count && map_.size() < kUnits; ++i) {
    const uint16_t v = bytes.le16(i * 2);
    if (v == 0xFFFF && i + 1 < count) {
      // A run of units that map to themselves.
      const size_t run = bytes.le16(++i * 2);
      for (size_t n = 0; n < run && map_.size() < kUnits; ++n) map_.push_back(static_cast<uint16_t>(map_.size()));
      continue;
    }
    map_.push_back(v);
  }
}

uint32_t ExfatTableChecksum(ByteView bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + bytes.data()[i];
  return sum;
}

uint16_t ExfatNameHash(std::u16string_view name, const ExfatUpcaseTable& upcase) {
  uint16_t hash = 0;
  for (char16_t c : name) {
    const uint16_t u = upcase.Upper(static_cast<uint16_t>(c));
    hash = RotateAdd16(hash, static_cast<uint8_t>(u & 0xFF));
    hash = RotateAdd16(hash, static_cast<uint8_t>(u >> 8));
  }
  return hash;
}

}  // namespace mendwell
