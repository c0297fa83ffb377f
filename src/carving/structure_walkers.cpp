// The file reader of the walkers, their shared helpers, and the walkers of
// pictures, PDF and SQLite. Archives are in archive_walkers.cpp, sound and
// video in media_walkers.cpp.
#include "carving/structure_walkers.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "carving/walker_support.h"

namespace mendwell {

// ---------------------------------------------------------------------------
// Sources and the reader.

Status ContextSectorSource::ReadFileSectors(uint64_t fileSector, uint32_t count, uint8_t* buffer) {
  if (fileSector > UINT64_MAX - context_.startSector - count) return kErrInvalidParameter;
  if (Status st = context_.Read(context_.startSector + fileSector, count, buffer); st != kOk) return st;
  return context_.ReportProgress(context_.progressBase + fileSector + count);
}

Status MemorySectorSource::ReadFileSectors(uint64_t fileSector, uint32_t count, uint8_t* buffer) {
  const uint64_t length = static_cast<uint64_t>(count) * sectorSize_;
  if (sectorSize_ == 0 || fileSector > bytes_.size() / sectorSize_ + 1) return kErrInvalidParameter;
  const uint64_t from = fileSector * sectorSize_;
  const uint64_t have = from < bytes_.size() ? std::min<uint64_t>(length, bytes_.size() - from) : 0;
  if (have == 0 && length != 0) return kErrInvalidParameter;
  std::memcpy(buffer, bytes_.data() + from, have);
  std::memset(buffer + have, 0, length - have);
  return kOk;
}

FileReader::FileReader(FileSectorSource& source, uint32_t sectorSize, uint64_t limit, uint8_t* window,
                       size_t windowBytes)
    : source_(source), sectorSize_(sectorSize), limit_(limit), window_(window) {
  windowBytes_ = sectorSize ? windowBytes / sectorSize * sectorSize : 0;
  // A window must hold a sector beyond the one an offset lies in.
  if (!window || windowBytes_ < 2ull * sectorSize || sectorSize == 0) {
    windowBytes_ = sectorSize_ = 1;  // keeps maxView() at 0
    failed_ = true;
  }
}

bool FileReader::Load(uint64_t offset) {
  const uint64_t sector = offset / sectorSize_;
  const uint64_t start = sector * sectorSize_;
  const uint64_t wanted = std::min<uint64_t>(windowBytes_, limit_ - start);
  const uint32_t count = static_cast<uint32_t>((wanted + sectorSize_ - 1) / sectorSize_);
  windowFill_ = 0;
  if (source_.ReadFileSectors(sector, count, window_) != kOk) {
    failed_ = true;
    return false;
  }
  windowStart_ = start;
  windowFill_ = static_cast<size_t>(wanted);
  return true;
}

ByteView FileReader::At(uint64_t offset, size_t length) {
  if (failed_ || offset >= limit_) return {};
  length = static_cast<size_t>(std::min<uint64_t>({length, maxView(), limit_ - offset}));
  if (offset < windowStart_ || offset + length > windowStart_ + windowFill_)
    if (!Load(offset)) return {};
  const size_t at = static_cast<size_t>(offset - windowStart_);
  return ByteView(window_ + at, std::min(length, windowFill_ - at));
}

ByteView FileReader::From(uint64_t offset) {
  if (failed_ || offset >= limit_) return {};
  const bool inside = offset >= windowStart_ && offset < windowStart_ + windowFill_;
  // Reload when the window ends within a sector while more bytes follow, so
  // that a caller always gets more than a few bytes to work on.
  if (!inside || (windowStart_ + windowFill_ - offset < sectorSize_ && windowStart_ + windowFill_ < limit_))
    if (!Load(offset)) return {};
  const size_t at = static_cast<size_t>(offset - windowStart_);
  return ByteView(window_ + at, windowFill_ - at);
}

// ---------------------------------------------------------------------------
// Shared helpers.

namespace walk {

uint64_t FindForward(FileReader& file, uint64_t from, std::string_view text, uint64_t before) {
  if (text.empty()) return from < before ? from : kNoEnd;
  for (;;) {
    if (from >= before) return kNoEnd;
    ByteView w = file.From(from);
    if (w.size() < text.size()) return kNoEnd;
    const uint8_t* data = w.data();
    const size_t last = static_cast<size_t>(std::min<uint64_t>(w.size() - text.size(), before - from - 1));
    for (size_t i = 0; i <= last;) {
      const void* hit = std::memchr(data + i, static_cast<uint8_t>(text[0]), last - i + 1);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
      if (std::memcmp(data + i, text.data(), text.size()) == 0) return from + i;
      ++i;
    }
    from += last + 1;
  }
}

bool Crc32Of(FileReader& file, uint64_t offset, uint64_t length, uint32_t* crc) {
  uLong value = crc32(0, Z_NULL, 0);
  while (length > 0) {
    ByteView w = file.From(offset);
    if (w.empty()) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(w.size(), length));
    value = crc32(value, w.data(), static_cast<uInt>(n));
    offset += n;
    length -= n;
  }
  *crc = static_cast<uint32_t>(value);
  return true;
}

bool InflateStream(FileReader& file, uint64_t offset, int windowBits, uint64_t* consumed, uint64_t* produced,
                   uint32_t* crc) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return false;
  std::array<uint8_t, 16384> out;
  uLong value = crc32(0, Z_NULL, 0);
  uint64_t made = 0, at = offset;
  bool ended = false, ok = true;
  while (ok && !ended) {
    ByteView w = file.From(at);
    if (w.empty()) {
      ok = false;
      break;
    }
    zs.next_in = const_cast<Bytef*>(w.data());
    zs.avail_in = static_cast<uInt>(w.size());
    while (zs.avail_in > 0) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      const int r = inflate(&zs, Z_NO_FLUSH);
      const size_t n = out.size() - zs.avail_out;
      if (crc) value = crc32(value, out.data(), static_cast<uInt>(n));
      made += n;
      if (r == Z_STREAM_END) {
        ended = true;
        break;
      }
      // Z_BUF_ERROR with input left and room for output cannot go on.
      if (r != Z_OK) {
        ok = false;
        break;
      }
    }
    at += w.size() - zs.avail_in;
  }
  inflateEnd(&zs);
  if (!ok || !ended) return false;
  *consumed = at - offset;
  *produced = made;
  if (crc) *crc = static_cast<uint32_t>(value);
  return true;
}

}  // namespace walk

using namespace walk;

namespace {

// The offset of the marker that ends JPEG entropy-coded data starting at
// offset: an FF followed by neither 00 (a stuffed byte) nor a restart
// marker D0..D7. kNoEnd when the data runs to the limit.
uint64_t SkipEntropyData(FileReader& file, uint64_t offset) {
  for (;;) {
    ByteView w = file.From(offset);
    if (w.size() < 2) return kNoEnd;
    const uint8_t* d = w.data();
    const size_t n = w.size();
    size_t i = 0;
    while (i + 1 < n) {
      const void* hit = std::memchr(d + i, 0xFF, n - 1 - i);
      if (!hit) {
        i = n - 1;
        break;
      }
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
      const uint8_t next = d[i + 1];
      if (next == 0xFF) {
        ++i;  // fill byte: the marker starts at the last FF
      } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
      } else {
        return offset + i;
      }
    }
    offset += i;  // the last byte of the window is looked at again with the next one
  }
}

}  // namespace

// SOI, then marker segments by their lengths; after each SOS the
// entropy-coded data up to the next marker; the file ends with EOI. Segments
// that carry thumbnails (APP1 Exif, APP2) are skipped whole, so an inner EOI
// never ends the file.
WalkResult WalkJpeg(FileReader& file, ByteView) {
  uint64_t pos = 2;
  for (;;) {
    ByteView m = Need(file, pos, 4);
    if (m.empty()) {
      m = Need(file, pos, 2);  // EOI may be the last two bytes before the limit
      if (m.empty() || m.u8(0) != 0xFF || m.u8(1) != 0xD9) return Broken();
    }
    if (m.u8(0) != 0xFF) return Broken();
    const uint8_t marker = m.u8(1);
    if (marker == 0xD9) return ExactWithin(file, pos + 2);
    if (marker == 0xFF) {
      ++pos;  // fill byte before a marker
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8) return Broken();
    const uint16_t length = m.be16(2);
    if (length < 2) return Broken();
    pos += 2 + static_cast<uint64_t>(length);
    if (marker == 0xDA) {
      pos = SkipEntropyData(file, pos);
      if (pos == kNoEnd) return Broken();
    }
  }
}

// Signature, then chunks (length, type, data, CRC) whose CRC must check, up
// to IEND.
WalkResult WalkPng(FileReader& file, ByteView) {
  uint64_t pos = 8;
  for (;;) {
    ByteView h = Need(file, pos, 8);
    if (h.empty()) return Broken();
    const uint32_t length = h.be32(0);
    if (length > 0x7FFFFFFF) return Broken();
    for (size_t i = 4; i < 8; ++i) {
      const uint8_t c = static_cast<uint8_t>(h.u8(i) | 0x20);
      if (c < 'a' || c > 'z') return Broken();
    }
    const bool end = h.Equals(4, "IEND");
    uint32_t crc = 0;
    if (!Crc32Of(file, pos + 4, 4 + static_cast<uint64_t>(length), &crc)) return Broken();
    ByteView stored = Need(file, pos + 8 + length, 4);
    if (stored.empty() || stored.be32(0) != crc) return Broken();
    pos += 12 + static_cast<uint64_t>(length);
    if (end) return ExactWithin(file, pos);
  }
}

namespace {

// Past a chain of GIF data sub-blocks (count byte, bytes), ending with a
// zero count; kNoEnd when cut.
uint64_t SkipSubBlocks(FileReader& file, uint64_t pos) {
  for (;;) {
    ByteView w = file.From(pos);
    if (w.empty()) return kNoEnd;
    // Walk the counts inside the window without another read.
    size_t i = 0;
    while (i < w.size()) {
      const uint8_t count = w.u8(i);
      if (count == 0) return pos + i + 1;
      i += 1 + static_cast<size_t>(count);
    }
    pos += i;
  }
}

}  // namespace

// Header, logical screen descriptor and colour table, then images and
// extensions with their sub-blocks, up to the trailer 3B.
WalkResult WalkGif(FileReader& file, ByteView) {
  ByteView h = Need(file, 0, 13);
  if (h.empty()) return Broken();
  uint64_t pos = 13;
  if (h.u8(10) & 0x80) pos += 3ull << ((h.u8(10) & 7) + 1);
  for (;;) {
    ByteView b = Need(file, pos, 1);
    if (b.empty()) return Broken();
    switch (b.u8(0)) {
      case 0x3B:
        return ExactWithin(file, pos + 1);
      case 0x21:
        pos = SkipSubBlocks(file, pos + 2);
        break;
      case 0x2C: {
        ByteView d = Need(file, pos, 10);
        if (d.empty()) return Broken();
        pos += 10;
        if (d.u8(9) & 0x80) pos += 3ull << ((d.u8(9) & 7) + 1);
        pos = SkipSubBlocks(file, pos + 1);  // after the LZW code size
        break;
      }
      default:
        return Broken();
    }
    if (pos == kNoEnd) return Broken();
  }
}

namespace {

// A TIFF being walked: its byte order, and the furthest byte reached.
class TiffWalk {
 public:
  TiffWalk(FileReader& file, bool little) : file_(file), little_(little) {}

  uint16_t U16(ByteView v, size_t at) const { return little_ ? v.le16(at) : v.be16(at); }
  uint32_t U32(ByteView v, size_t at) const { return little_ ? v.le32(at) : v.be32(at); }

  static uint32_t TypeSize(uint16_t type) {
    static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof kSizes ? kSizes[type] : 0;
  }

  // Offsets and lengths of strips or tiles: the furthest offset + length.
  // Both arrays are read in slices so that their windows do not thrash.
  bool ReachOfPieces(uint16_t offType, uint32_t count, uint32_t offField, uint16_t lenType, uint32_t lenField,
                     uint64_t* reach) {
    constexpr uint32_t kSlice = 1024;
    std::array<uint32_t, kSlice> offsets;
    for (uint32_t first = 0; first < count; first += kSlice) {
      const uint32_t n = std::min(kSlice, count - first);
      if (!Values(offType, count, offField, first, n, offsets.data())) return false;
      std::array<uint32_t, kSlice> lengths;
      if (!Values(lenType, count, lenField, first, n, lengths.data())) return false;
      for (uint32_t i = 0; i < n; ++i) *reach = std::max<uint64_t>(*reach, uint64_t{offsets[i]} + lengths[i]);
    }
    return true;
  }

 private:
  // n SHORT or LONG values from index first of an array whose field holds
  // them inline (4 bytes or fewer) or points at them.
  bool Values(uint16_t type, uint32_t count, uint32_t field, uint32_t first, uint32_t n, uint32_t* out) {
    const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (size == 0) return false;
    uint8_t inlineBytes[4];
    ByteView v;
    if (uint64_t{count} * size <= 4) {
      for (int i = 0; i < 4; ++i) inlineBytes[i] = static_cast<uint8_t>(little_ ? field >> (8 * i) : field >> (24 - 8 * i));
      v = ByteView(inlineBytes, 4).Sub(first * size);
    } else {
      v = Need(file_, uint64_t{field} + uint64_t{first} * size, static_cast<size_t>(n) * size);
    }
    if (!v.Has(0, static_cast<size_t>(n) * size)) return false;
    for (uint32_t i = 0; i < n; ++i) out[i] = size == 2 ? U16(v, 2 * i) : U32(v, 4 * i);
    return true;
  }

  FileReader& file_;
  bool little_;
};

}  // namespace

// Every IFD of the chain and the sub-IFDs (Exif, GPS, interoperability,
// SubIFDs) it points to; the file ends at the furthest byte any IFD, any
// out-of-line value, strip or tile reaches.
WalkResult WalkTiff(FileReader& file, ByteView first) {
  const bool little = first.u8(0) == 'I';
  TiffWalk t(file, little);
  if (t.U16(first, 2) != 42) return Unknown();  // BigTIFF and others
  constexpr size_t kMaxIfds = 64;
  std::array<uint32_t, kMaxIfds> pending{}, seen{};
  size_t pendingCount = 0, seenCount = 0;
  pending[pendingCount++] = t.U32(first, 4);
  uint64_t reach = 8;
  while (pendingCount > 0) {
    const uint32_t ifd = pending[--pendingCount];
    if (ifd < 8 || std::find(seen.begin(), seen.begin() + seenCount, ifd) != seen.begin() + seenCount) continue;
    if (seenCount == kMaxIfds) return Unknown();
    seen[seenCount++] = ifd;
    ByteView c = Need(file, ifd, 2);
    if (c.empty()) return Broken();
    const uint32_t entries = t.U16(c, 0);
    if (entries == 0 || 2 + 12ull * entries + 4 > file.maxView()) return Broken();
    const uint64_t ifdBytes = 2 + 12ull * entries + 4;
    reach = std::max(reach, ifd + ifdBytes);
    struct Field {
      uint16_t type = 0;
      uint32_t count = 0, value = 0;
    } stripOffsets, stripLengths, tileOffsets, tileLengths, jpegOffset, jpegLength;
    std::array<uint32_t, 8> subIfds{};
    size_t subCount = 0;
    {
      ByteView dir = Need(file, ifd, static_cast<size_t>(ifdBytes));
      if (dir.empty()) return Broken();
      for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = 2 + 12 * static_cast<size_t>(e);
        const uint16_t tag = t.U16(dir, at), type = t.U16(dir, at + 2);
        const uint32_t count = t.U32(dir, at + 4), value = t.U32(dir, at + 8);
        const uint64_t bytes = uint64_t{TiffWalk::TypeSize(type)} * count;
        if (bytes > 4) reach = std::max(reach, uint64_t{value} + bytes);
        const Field f{type, count, value};
        switch (tag) {
          case 273: stripOffsets = f; break;
          case 279: stripLengths = f; break;
          case 324: tileOffsets = f; break;
          case 325: tileLengths = f; break;
          case 513: jpegOffset = f; break;
          case 514: jpegLength = f; break;
          case 330:     // SubIFDs (the first few)
          case 34665:   // Exif
          case 34853:   // GPS
          case 40965:   // interoperability
            if (bytes <= 4 && subCount < subIfds.size()) subIfds[subCount++] = value;
            break;
          default: break;
        }
      }
      const uint32_t next = t.U32(dir, 2 + 12 * static_cast<size_t>(entries));
      if (next != 0 && pendingCount < kMaxIfds) pending[pendingCount++] = next;
    }
    for (size_t i = 0; i < subCount && pendingCount < kMaxIfds; ++i) pending[pendingCount++] = subIfds[i];
    for (auto [offsets, lengths] : {std::pair{stripOffsets, stripLengths}, std::pair{tileOffsets, tileLengths}}) {
      if (offsets.count == 0) continue;
      if (lengths.count != offsets.count) return Broken();
      if (!t.ReachOfPieces(offsets.type, offsets.count, offsets.value, lengths.type, lengths.value, &reach))
        return Broken();
    }
    if (jpegOffset.count == 1 && jpegLength.count == 1)
      reach = std::max(reach, uint64_t{jpegOffset.value} + jpegLength.value);
  }
  return ExactWithin(file, reach);
}

// Header, the colour mode, image resources and layer sections by their
// lengths, then the merged image data: raw (rows x columns x channels) or
// RLE (a byte-count table per row and channel).
WalkResult WalkPsd(FileReader& file, ByteView) {
  ByteView h = Need(file, 0, 26);
  if (h.empty()) return Broken();
  const uint16_t version = h.be16(4), channels = h.be16(12), depth = h.be16(22);
  const uint32_t rows = h.be32(14), columns = h.be32(18);
  const uint32_t maxSide = version == 1 ? 30000 : 300000;
  if ((version != 1 && version != 2) || channels == 0 || channels > 56 || rows == 0 || columns == 0 ||
      rows > maxSide || columns > maxSide || (depth != 1 && depth != 8 && depth != 16 && depth != 32))
    return Broken();
  uint64_t pos = 26;
  for (int section = 0; section < 3; ++section) {
    const bool wide = section == 2 && version == 2;  // the layer section of a large document
    ByteView l = Need(file, pos, wide ? 8 : 4);
    if (l.empty()) return Broken();
    pos = Add(pos + (wide ? 8 : 4), wide ? l.be64(0) : l.be32(0));
    if (pos >= file.limit()) return Broken();
  }
  ByteView c = Need(file, pos, 2);
  if (c.empty()) return Broken();
  pos += 2;
  const uint64_t rowBytes = (uint64_t{columns} * depth + 7) / 8;
  const uint64_t lines = uint64_t{rows} * channels;
  switch (c.be16(0)) {
    case 0:
      return ExactWithin(file, Add(pos, lines * rowBytes));
    case 1: {
      const size_t entry = version == 1 ? 2 : 4;
      uint64_t data = 0, at = pos;
      const uint64_t tableEnd = pos + lines * entry;
      while (at < tableEnd) {
        ByteView w = file.From(at);
        if (w.size() < entry) return Broken();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(w.size() / entry, (tableEnd - at) / entry));
        for (size_t i = 0; i < n; ++i) data += entry == 2 ? w.be16(2 * i) : w.be32(4 * i);
        at += n * entry;
      }
      return ExactWithin(file, Add(tableEnd, data));
    }
    default:
      return Unknown();  // ZIP-compressed image data has no length of its own
  }
}

// The file size field, when the headers agree with it; otherwise the pixel
// array's end computed from the info header. Headers that disagree leave
// the size to the header rule.
WalkResult WalkBmp(FileReader& file, ByteView first) {
  ByteView h = first.size() >= 54 ? first : Need(file, 0, 54);
  if (h.empty()) return Broken();
  const uint32_t size = h.le32(2), dataOffset = h.le32(10), header = h.le32(14);
  static constexpr uint32_t kHeaders[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kHeaders), std::end(kHeaders), header) == std::end(kHeaders)) return Unknown();
  if (dataOffset < 14 + header) return Unknown();
  if (size >= dataOffset && size > 14 + header) return ExactWithin(file, size);
  if (header == 12) return Unknown();
  const int32_t width = static_cast<int32_t>(h.le32(18)), height = static_cast<int32_t>(h.le32(22));
  const uint16_t bits = h.le16(28);
  const uint32_t compression = h.le32(30), imageBytes = h.le32(34);
  if (imageBytes != 0) return ExactWithin(file, uint64_t{dataOffset} + imageBytes);
  if (width <= 0 || height == 0 || bits == 0 || bits > 32 || (compression != 0 && compression != 3)) return Unknown();
  const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t absHeight = height < 0 ? uint64_t(-int64_t{height}) : uint64_t(height);
  return ExactWithin(file, dataOffset + rowBytes * absHeight);
}

// The furthest image (offset + size) of the icon directory.
WalkResult WalkIcon(FileReader& file, ByteView first) {
  const uint32_t count = first.le16(4);
  if (count == 0) return Broken();
  ByteView dir = Need(file, 0, 6 + 16 * static_cast<size_t>(count));
  if (dir.empty()) return Broken();
  uint64_t reach = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * static_cast<size_t>(i);
    reach = std::max<uint64_t>(reach, uint64_t{dir.le32(entry + 12)} + dir.le32(entry + 8));
  }
  return ExactWithin(file, reach);
}

namespace {

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Whether the bytes at offset begin another section of the same PDF: an
// object ("12 0 obj"), a cross-reference table, or a trailer.
bool PdfGoesOn(FileReader& file, uint64_t offset) {
  ByteView v = file.At(offset, 64);
  size_t i = 0;
  while (i < v.size() && v.u8(i) != 0 && IsPdfSpace(v.u8(i))) ++i;
  if (v.Equals(i, "xref") || v.Equals(i, "trailer") || v.Equals(i, "startxref")) return true;
  for (int number = 0; number < 2; ++number) {
    const size_t digits = i;
    while (i < v.size() && IsDigit(v.u8(i))) ++i;
    if (i == digits || i == v.size() || v.u8(i) != ' ') return false;
    while (i < v.size() && v.u8(i) == ' ') ++i;
  }
  return v.Equals(i, "obj");
}

}  // namespace

// "%%EOF" markers in order: one that another section follows (an
// incremental update, or the body after a linearised file's first part) is
// passed over; the last one ends the file, with its end-of-line bytes.
WalkResult WalkPdf(FileReader& file, ByteView) {
  uint64_t pos = 0;
  for (;;) {
    const uint64_t at = FindForward(file, pos, "%%EOF");
    if (at == kNoEnd) return Broken();
    uint64_t end = at + 5;
    ByteView eol = file.At(end, 2);
    if (eol.u8(0) == '\r') {
      end += eol.u8(1) == '\n' ? 2 : 1;
    } else if (eol.u8(0) == '\n') {
      end += 1;
    }
    if (!PdfGoesOn(file, end)) return ExactWithin(file, end);
    pos = end;
  }
}

// Page size times page count, when the header says the count is current
// (its version-valid-for number equals the change counter).
WalkResult WalkSqlite(FileReader& file, ByteView first) {
  ByteView h = first.size() >= 100 ? first : Need(file, 0, 100);
  if (h.empty()) return Broken();
  const uint32_t field = h.be16(16);
  const uint32_t pageSize = field == 1 ? 65536 : field;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return Broken();
  const uint32_t pages = h.be32(28);
  if (pages == 0 || h.be32(24) != h.be32(92)) return Unknown();
  return ExactWithin(file, uint64_t{pageSize} * pages);
}

}  // namespace mendwell
