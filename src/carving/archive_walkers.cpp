// Structure walkers of archives and containers: ZIP (and Office Open XML),
// RAR 4 and 5, 7z, gzip, SWF and compound files.
#include <zlib.h>

#include <algorithm>
#include <array>

#include "carving/structure_walkers.h"
#include "carving/walker_support.h"

namespace mendwell {

using namespace walk;

namespace {

constexpr uint32_t kZipLocal = 0x04034B50;
constexpr uint32_t kZipCentral = 0x02014B50;
constexpr uint32_t kZipEnd = 0x06054B50;
constexpr uint32_t kZip64End = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;

// The compressed size of a local entry from its ZIP64 extra field, or
// kNoEnd.
uint64_t Zip64CompressedSize(ByteView extra) {
  for (size_t at = 0; extra.Has(at, 4);) {
    const uint16_t id = extra.le16(at), length = extra.le16(at + 2);
    if (id == 0x0001) return extra.Has(at + 4, 16) ? extra.le64(at + 12) : kNoEnd;
    at += 4 + static_cast<size_t>(length);
  }
  return kNoEnd;
}

// The end record that closes the archive whose central directory starts at
// centralStart: found at pos, it must name that directory. The archive's
// end is the record plus its comment.
WalkResult ZipEndAt(FileReader& file, uint64_t pos, uint64_t centralStart) {
  ByteView e = Need(file, pos, 22);
  if (e.empty()) return Broken();
  const uint32_t offset = e.le32(16);
  if (offset != 0xFFFFFFFF && centralStart != kNoEnd && offset != centralStart) return Broken();
  return ExactWithin(file, pos + 22 + e.le16(20));
}

// Entries whose local header does not hold their size (streamed, with a
// data descriptor after the data): the end record is looked for instead,
// the first one whose central directory offset and size lead to it.
WalkResult ZipEndBySearch(FileReader& file, uint64_t from) {
  static constexpr char kEnd[] = {'P', 'K', 5, 6};
  for (uint64_t at = FindForward(file, from, std::string_view(kEnd, 4)); at != kNoEnd;
       at = FindForward(file, at + 1, std::string_view(kEnd, 4))) {
    ByteView e = Need(file, at, 22);
    if (e.empty()) return Broken();
    const uint64_t directoryEnd = uint64_t{e.le32(16)} + e.le32(12);
    if (directoryEnd == at) return ExactWithin(file, at + 22 + e.le16(20));
  }
  return Broken();
}

}  // namespace

// Local entries by their sizes, then the central directory, the ZIP64 end
// records when present, and the end record with its comment.
WalkResult WalkZip(FileReader& file, ByteView) {
  uint64_t pos = 0, centralStart = kNoEnd;
  for (;;) {
    ByteView h = Need(file, pos, 4);
    if (h.empty()) return Broken();
    switch (h.le32(0)) {
      case kZipLocal: {
        if (centralStart != kNoEnd) return Broken();
        ByteView l = Need(file, pos, 30);
        if (l.empty()) return Broken();
        const uint16_t flags = l.le16(6), nameLength = l.le16(26), extraLength = l.le16(28);
        uint64_t compressed = l.le32(18);
        if (flags & 0x0008) return ZipEndBySearch(file, pos + 30);
        if (compressed == 0xFFFFFFFF) {
          ByteView extra = Need(file, pos + 30 + nameLength, extraLength);
          compressed = extra.empty() ? kNoEnd : Zip64CompressedSize(extra);
          if (compressed == kNoEnd) return Broken();
        }
        pos = Add(pos + 30 + nameLength + extraLength, compressed);
        break;
      }
      case kZipCentral: {
        ByteView c = Need(file, pos, 46);
        if (c.empty()) return Broken();
        if (centralStart == kNoEnd) centralStart = pos;
        pos += 46ull + c.le16(28) + c.le16(30) + c.le16(32);
        break;
      }
      case kZip64End: {
        ByteView z = Need(file, pos, 12);
        if (z.empty()) return Broken();
        pos = Add(pos + 12, z.le64(4));
        break;
      }
      case kZip64Locator:
        pos += 20;
        break;
      case kZipEnd:
        return ZipEndAt(file, pos, centralStart);
      default:
        return Broken();
    }
    if (pos >= file.limit()) return Broken();
  }
}

namespace {

// A RAR 5 variable-length integer at *at of v (7 bits per byte, low first);
// false when it does not end within 10 bytes or the view.
bool ReadVint(ByteView v, size_t* at, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 70 && *at < v.size(); shift += 7) {
    const uint8_t b = v.u8((*at)++);
    if (shift < 64) *value |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

WalkResult WalkRar4(FileReader& file) {
  uint64_t pos = 7;
  for (;;) {
    ByteView h = Need(file, pos, 7);
    if (h.empty()) return Broken();
    const uint8_t type = h.u8(2);
    const uint16_t flags = h.le16(3), headerSize = h.le16(5);
    if (type < 0x72 || type > 0x7B || headerSize < 7) return Broken();
    // The whole header may load another window, which moves the bytes h
    // saw: everything is read from `whole` from here on.
    ByteView whole = Need(file, pos, headerSize);
    if (whole.empty()) return Broken();
    if ((crc32(0, whole.data() + 2, headerSize - 2) & 0xFFFF) != whole.le16(0)) return Broken();
    uint64_t data = 0;
    if ((flags & 0x8000) || type == 0x74 || type == 0x7A) {
      if (headerSize < 11) return Broken();
      data = whole.le32(7);
      if ((type == 0x74 || type == 0x7A) && (flags & 0x0100) && headerSize >= 36)
        data |= uint64_t{whole.le32(32)} << 32;  // high 32 bits of the packed size
    }
    pos = Add(pos + headerSize, data);
    if (type == 0x7B) return ExactWithin(file, pos);
    if (pos >= file.limit()) return Broken();
  }
}

WalkResult WalkRar5(FileReader& file) {
  uint64_t pos = 8;
  for (;;) {
    ByteView h = file.At(pos, 14);
    if (h.size() < 7) return Broken();
    size_t at = 4;
    uint64_t headerSize = 0;
    if (!ReadVint(h, &at, &headerSize) || headerSize < 2 || headerSize > (2u << 20)) return Broken();
    const size_t sizeBytes = at - 4;
    uint32_t crc = 0;
    if (!Crc32Of(file, pos + 4, sizeBytes + headerSize, &crc) || crc != Need(file, pos, 4).le32(0)) return Broken();
    ByteView header = Need(file, pos + at, static_cast<size_t>(std::min<uint64_t>(headerSize, 32)));
    size_t p = 0;
    uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!ReadVint(header, &p, &type) || !ReadVint(header, &p, &flags)) return Broken();
    if ((flags & 1) && !ReadVint(header, &p, &extra)) return Broken();
    if ((flags & 2) && !ReadVint(header, &p, &data)) return Broken();
    pos = Add(Add(pos + at, headerSize), data);
    if (type == 5) return ExactWithin(file, pos);  // end of archive
    if (type == 0 || type > 5 || pos >= file.limit()) return Broken();
  }
}

}  // namespace

// RAR 4: blocks (CRC-checked headers, packed data) up to the end block 7B.
// RAR 5: headers (CRC-32 over size and header, then data) up to the end of
// archive header.
WalkResult WalkRar(FileReader& file, ByteView first) {
  if (first.u8(6) == 0x00) return WalkRar4(file);
  if (first.u8(6) == 0x01 && first.u8(7) == 0x00) return WalkRar5(file);
  return Unknown();
}

// The start header (CRC-checked) gives the next header's offset and size;
// the archive ends after the next header, whose CRC must check too.
WalkResult Walk7z(FileReader& file, ByteView) {
  ByteView h = Need(file, 0, 32);
  if (h.empty()) return Broken();
  if (crc32(0, h.data() + 12, 20) != h.le32(8)) return Broken();
  const uint64_t offset = h.le64(12), size = h.le64(20);
  const uint32_t nextCrc = h.le32(28);
  const uint64_t end = Add(Add(32, offset), size);
  if (end == kNoEnd || end > file.limit()) return Broken();
  if (size == 0) return Exact(32);
  uint32_t crc = 0;
  if (!Crc32Of(file, 32 + offset, size, &crc) || crc != nextCrc) return Broken();
  return Exact(end);
}

// Members in turn: header with its optional fields, the deflate stream
// (inflated to find its end), the trailer whose CRC and length must match.
// Another member may follow directly.
WalkResult WalkGzip(FileReader& file, ByteView) {
  uint64_t pos = 0;
  for (int member = 0;; ++member) {
    ByteView h = file.At(pos, 10);
    if (h.size() < 10 || h.u8(0) != 0x1F || h.u8(1) != 0x8B || h.u8(2) != 0x08 || (h.u8(3) & 0xE0)) {
      return member == 0 ? Broken() : Exact(pos);
    }
    const uint8_t flags = h.u8(3);
    uint64_t at = pos + 10;
    if (flags & 0x04) {
      ByteView x = Need(file, at, 2);
      if (x.empty()) return member == 0 ? Broken() : Exact(pos);
      at += 2 + static_cast<uint64_t>(x.le16(0));
    }
    for (uint8_t text : {uint8_t{0x08}, uint8_t{0x10}}) {  // file name, comment
      if (!(flags & text)) continue;
      // A name or comment ends within 64 KiB: the search goes no further.
      const uint64_t zero = FindForward(file, at, std::string_view("\0", 1), Add(at, 65537));
      if (zero == kNoEnd) return member == 0 ? Broken() : Exact(pos);
      at = zero + 1;
    }
    if (flags & 0x02) at += 2;  // header CRC
    uint64_t consumed = 0, produced = 0;
    uint32_t crc = 0;
    if (!InflateStream(file, at, -15, &consumed, &produced, &crc)) return member == 0 ? Broken() : Exact(pos);
    ByteView t = Need(file, at + consumed, 8);
    if (t.empty() || t.le32(0) != crc || t.le32(4) != static_cast<uint32_t>(produced))
      return member == 0 ? Broken() : Exact(pos);
    pos = at + consumed + 8;
  }
}

// FWS: the length field. CWS: the zlib stream after the 8-byte header is
// inflated to its end; it must inflate to the length field.
WalkResult WalkSwf(FileReader& file, ByteView first) {
  const uint32_t length = first.le32(4);
  if (length < 8) return Broken();
  if (first.u8(0) == 'F') return ExactWithin(file, length);
  uint64_t consumed = 0, produced = 0;
  if (!InflateStream(file, 8, 15, &consumed, &produced, nullptr) || produced + 8 != length) return Broken();
  return ExactWithin(file, 8 + consumed);
}

// Compound files: the highest sector that the allocation table marks used
// (anything but free) is the file's last; the header occupies one sector
// before sector 0. The allocation-table sectors are listed in the header
// (109) and in the chain of extra index sectors.
WalkResult WalkCompound(FileReader& file, ByteView) {
  ByteView h = Need(file, 0, 512);
  if (h.empty()) return Broken();
  const uint16_t shift = h.le16(30);
  if (shift != 9 && shift != 12) return Broken();
  const uint32_t sectorBytes = 1u << shift;
  const uint32_t perSector = sectorBytes / 4;
  const uint32_t tables = h.le32(44), extraCount = h.le32(72);
  if (tables == 0) return Broken();
  // More table sectors than the limit can hold entries for: not this file.
  if (uint64_t{tables - 1} * perSector * sectorBytes > file.limit()) return Broken();
  // The extra index sectors, in chain order.
  constexpr size_t kMaxExtra = 64;
  std::array<uint32_t, kMaxExtra> extra{};
  const uint64_t extraNeeded = tables > 109 ? (tables - 109 + perSector - 2) / (perSector - 1) : 0;
  if (extraNeeded > kMaxExtra || extraCount < extraNeeded) return Broken();
  uint32_t next = h.le32(68);
  for (uint64_t i = 0; i < extraNeeded; ++i) {
    if (next >= 0xFFFFFFFA) return Broken();
    extra[i] = next;
    ByteView x = Need(file, (uint64_t{next} + 1) * sectorBytes, sectorBytes);
    if (x.empty()) return Broken();
    next = x.le32(sectorBytes - 4);
  }
  auto tableSector = [&](uint32_t k, uint32_t* sector) {
    if (k < 109) {
      *sector = h.le32(76 + 4 * static_cast<size_t>(k));
      return true;
    }
    const uint32_t i = (k - 109) / (perSector - 1), e = (k - 109) % (perSector - 1);
    ByteView x = Need(file, (uint64_t{extra[i]} + 1) * sectorBytes, sectorBytes);
    if (x.empty()) return false;
    *sector = x.le32(4 * static_cast<size_t>(e));
    return true;
  };
  // The header view is taken again after each read: it may have moved.
  for (uint32_t k = tables; k-- > 0;) {
    uint32_t sector = 0;
    if (k < 109) h = Need(file, 0, 512);
    if (h.empty() || !tableSector(k, &sector) || sector >= 0xFFFFFFFA) return Broken();
    ByteView table = Need(file, (uint64_t{sector} + 1) * sectorBytes, sectorBytes);
    if (table.empty()) return Broken();
    for (uint32_t e = perSector; e-- > 0;) {
      if (table.le32(4 * static_cast<size_t>(e)) != 0xFFFFFFFF) {
        const uint64_t last = uint64_t{k} * perSector + e;
        return ExactWithin(file, (last + 2) * sectorBytes);
      }
    }
  }
  return Broken();
}

}  // namespace mendwell
