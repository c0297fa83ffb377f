// Structure walkers of sound and video containers: ISO media (MP4, MOV,
// 3GP), RIFF (AVI, WAV), FLV, Matroska and WebM, MPEG program streams,
// MPEG audio (MP3, MP2), MXF, RealMedia and ASF.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "carving/structure_walkers.h"
#include "carving/walker_support.h"

namespace mendwell {

using namespace walk;

namespace {

// Box types that stand at the top level of an ISO media file.
bool IsTopLevelBox(ByteView type) {
  static constexpr std::string_view kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "udta", "uuid",
                                                "meta", "moof", "mfra", "pdin", "styp", "sidx", "ssix", "prft",
                                                "emsg", "pnot", "junk", "PICT", "meco", "bloc", "mfro"};
  for (std::string_view t : kTypes)
    if (type.Equals(0, t)) return true;
  return false;
}

}  // namespace

// Top-level boxes by their 32- or 64-bit sizes while they are well-formed
// boxes of known types; the file ends where the next one is not, or where
// another file's type box begins. A movie
// without its movie box (or fragment) is broken; a box that runs to the end
// of the file (size 0) is not walked.
WalkResult WalkIsoMedia(FileReader& file, ByteView) {
  uint64_t pos = 0;
  bool movie = false;
  for (;;) {
    ByteView h = file.At(pos, 16);
    if (h.size() < 8 || !IsTopLevelBox(h.Sub(4, 4))) break;
    if (pos > 0 && h.Equals(4, "ftyp")) break;  // the next file's first box
    uint64_t size = h.be32(0);
    if (size == 1) {
      if (h.size() < 16) return Broken();
      size = h.be64(8);
      if (size < 16) return Broken();
    } else if (size == 0) {
      return Unknown();
    } else if (size < 8) {
      return Broken();
    }
    if (h.Equals(4, "moov") || h.Equals(4, "moof")) movie = true;
    pos = Add(pos, size);
    if (pos > file.limit()) return Broken();
  }
  return movie ? ExactWithin(file, pos) : Broken();
}

// The RIFF chunk's size plus its 8-byte header, and the OpenDML extension
// chunks ("RIFF" ... "AVIX") that follow a large AVI.
WalkResult WalkRiff(FileReader& file, ByteView first) {
  const uint64_t size = uint64_t{first.le32(4)} + 8;
  if (size < 12) return Broken();
  uint64_t pos = size;
  for (int extension = 0; extension < 4096; ++extension) {
    ByteView x = file.At(pos, 12);
    if (x.size() < 12 || !x.Equals(0, "RIFF") || !x.Equals(8, "AVIX")) break;
    pos = Add(pos, uint64_t{x.le32(4)} + 8 + (x.le32(4) & 1));
  }
  return ExactWithin(file, pos);
}

// Header, then tags (audio 8, video 9, script 18) each followed by its
// previous-tag size, which must repeat the tag's length. The file ends after
// the last tag that checks.
WalkResult WalkFlv(FileReader& file, ByteView first) {
  const uint32_t headerSize = first.be32(5);
  if (headerSize < 9 || headerSize > 1024) return Broken();
  ByteView zero = Need(file, headerSize, 4);
  if (zero.empty() || zero.be32(0) != 0) return Broken();
  uint64_t pos = uint64_t{headerSize} + 4;
  for (;;) {
    ByteView t = file.At(pos, 11);
    if (t.size() < 11) break;
    const uint8_t type = t.u8(0);
    if ((type & 0xC0) || ((type & 0x1F) != 8 && (type & 0x1F) != 9 && (type & 0x1F) != 18)) break;
    if (t.u8(8) || t.u8(9) || t.u8(10)) break;  // stream id, always 0
    const uint32_t dataSize = (uint32_t{t.u8(1)} << 16) | (uint32_t{t.u8(2)} << 8) | t.u8(3);
    const uint64_t tagEnd = pos + 11 + dataSize;
    ByteView previous = file.At(tagEnd, 4);
    if (previous.size() < 4) return Broken();  // the tag runs past the medium or the cap
    if (previous.be32(0) != 11 + dataSize) break;
    pos = tagEnd + 4;
  }
  return ExactWithin(file, pos);
}

namespace {

// An EBML element header at the start of v: its id (with the length
// marker) and size (kNoEnd for "unknown"); false when malformed.
struct EbmlHeader {
  uint32_t id = 0;
  uint64_t size = 0;
  size_t length = 0;  // bytes of id and size
};
bool ReadEbmlHeader(ByteView v, EbmlHeader* out) {
  const uint8_t b0 = v.u8(0);
  if (b0 == 0 || v.empty()) return false;
  size_t idLength = 1;
  while (!(b0 & (0x80 >> (idLength - 1)))) ++idLength;
  if (idLength > 4 || !v.Has(0, idLength + 1)) return false;
  uint32_t id = 0;
  for (size_t i = 0; i < idLength; ++i) id = (id << 8) | v.u8(i);
  const uint8_t s0 = v.u8(idLength);
  if (s0 == 0) return false;
  size_t sizeLength = 1;
  while (!(s0 & (0x80 >> (sizeLength - 1)))) ++sizeLength;
  if (!v.Has(idLength, sizeLength)) return false;
  uint64_t size = s0 & (0xFF >> sizeLength);
  bool allOnes = size == (0xFFu >> sizeLength);
  for (size_t i = 1; i < sizeLength; ++i) {
    const uint8_t b = v.u8(idLength + i);
    allOnes = allOnes && b == 0xFF;
    size = (size << 8) | b;
  }
  out->id = id;
  out->size = allOnes ? kNoEnd : size;
  out->length = idLength + sizeLength;
  return true;
}

bool IsSegmentChild(uint32_t id) {
  switch (id) {
    case 0x114D9B74:  // SeekHead
    case 0x1549A966:  // Info
    case 0x1654AE6B:  // Tracks
    case 0x1F43B675:  // Cluster
    case 0x1C53BB6B:  // Cues
    case 0x1043A770:  // Chapters
    case 0x1254C367:  // Tags
    case 0x1941A469:  // Attachments
    case 0xEC:        // Void
    case 0xBF:        // CRC-32
      return true;
    default:
      return false;
  }
}

bool IsClusterChild(uint32_t id) {
  switch (id) {
    case 0xE7: case 0xA3: case 0xA0: case 0xAB: case 0xA7: case 0x5854: case 0xEC: case 0xBF: case 0xAF:
      return true;
    default:
      return false;
  }
}

// Past the children of an element of unknown size: every child whose id
// `isChild` accepts, by its size; stops at the first other id.
uint64_t SkipChildren(FileReader& file, uint64_t pos, bool (*isChild)(uint32_t), bool* cut) {
  for (;;) {
    EbmlHeader e;
    if (!ReadEbmlHeader(file.At(pos, 12), &e) || !isChild(e.id)) return pos;
    if (e.size == kNoEnd) {
      *cut = true;  // nested unknown sizes are not walked
      return pos;
    }
    pos = Add(pos + e.length, e.size);
    if (pos > file.limit()) {
      *cut = true;
      return pos;
    }
  }
}

}  // namespace

// The EBML header by its size, then the Segment: its size when known,
// otherwise its children (clusters of unknown size too) up to the first
// element that does not belong to it.
WalkResult WalkMatroska(FileReader& file, ByteView) {
  EbmlHeader e;
  if (!ReadEbmlHeader(file.At(0, 12), &e) || e.id != 0x1A45DFA3 || e.size == kNoEnd) return Broken();
  const uint64_t segment = Add(e.length, e.size);
  EbmlHeader s;
  if (!ReadEbmlHeader(file.At(segment, 12), &s) || s.id != 0x18538067) return Broken();
  const uint64_t body = segment + s.length;
  if (s.size != kNoEnd) return ExactWithin(file, Add(body, s.size));
  uint64_t pos = body;
  for (;;) {
    EbmlHeader c;
    if (!ReadEbmlHeader(file.At(pos, 12), &c) || !IsSegmentChild(c.id)) break;
    bool cut = false;
    if (c.size != kNoEnd) {
      pos = Add(pos + c.length, c.size);
      if (pos > file.limit()) return Broken();
    } else if (c.id == 0x1F43B675) {
      pos = SkipChildren(file, pos + c.length, IsClusterChild, &cut);
    } else {
      return Unknown();
    }
    if (cut) return Unknown();
  }
  return pos > body ? ExactWithin(file, pos) : Broken();
}

namespace {

// The system clock reference of a pack header (MPEG-2 or MPEG-1), in 90 kHz
// ticks.
uint64_t PackClock(ByteView h) {
  if ((h.u8(4) & 0xC0) == 0x40)
    return (uint64_t{h.u8(4) & 0x38u} << 27) | (uint64_t{h.u8(4) & 0x03u} << 28) | (uint64_t{h.u8(5)} << 20) |
           (uint64_t{h.u8(6) & 0xF8u} << 12) | (uint64_t{h.u8(6) & 0x03u} << 13) | (uint64_t{h.u8(7)} << 5) |
           (h.u8(8) >> 3);
  return (uint64_t{h.u8(4) & 0x0Eu} << 29) | (uint64_t{h.u8(5)} << 22) | (uint64_t{h.u8(6) & 0xFEu} << 14) |
         (uint64_t{h.u8(7)} << 7) | (h.u8(8) >> 1);
}

}  // namespace

// Packs (MPEG-1 and MPEG-2 headers with stuffing), system headers and PES
// packets by their lengths, up to the program end code 00 00 01 B9, or,
// for a stream written without one, up to the first bytes that are no
// start code. A pack whose clock goes back starts another stream. An
// elementary video stream has no lengths and is not walked.
WalkResult WalkMpegProgram(FileReader& file, ByteView first) {
  if (first.u8(3) != 0xBA) return Unknown();
  uint64_t pos = 0, clock = 0, packs = 0;
  for (;;) {
    ByteView h = file.At(pos, 14);
    if (h.size() < 4 || h.u8(0) != 0 || h.u8(1) != 0 || h.u8(2) != 1) {
      if (h.size() < 4 && pos < file.limit()) return Broken();
      return packs > 0 ? ExactWithin(file, pos) : Broken();
    }
    const uint8_t code = h.u8(3);
    if (code == 0xB9) return ExactWithin(file, pos + 4);
    if (h.size() < 14) return Broken();
    if (code == 0xBA) {
      const uint64_t packClock = PackClock(h);
      if (packs++ > 0 && packClock < clock) return ExactWithin(file, pos);
      clock = packClock;
      if ((h.u8(4) & 0xC0) == 0x40) {
        pos += 14 + (h.u8(13) & 7);
      } else if ((h.u8(4) & 0xF0) == 0x20) {
        pos += 12;
      } else {
        return Broken();
      }
    } else if (code >= 0xBB) {
      pos += 6 + static_cast<uint64_t>(h.be16(4));
    } else {
      return Broken();
    }
  }
}

namespace {

// One MPEG audio frame header: version, layer and sample rate (which the
// frames of one file share) and the frame's length in bytes.
struct MpegFrame {
  uint8_t version = 0, layer = 0, rate = 0;
  uint32_t length = 0;
};

bool ParseMpegFrame(ByteView h, MpegFrame* f) {
  if (h.size() < 4 || h.u8(0) != 0xFF || (h.u8(1) & 0xE0) != 0xE0) return false;
  const uint8_t version = (h.u8(1) >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const uint8_t layer = (h.u8(1) >> 1) & 3;    // 1: III, 2: II, 3: I
  const uint8_t bitrate = h.u8(2) >> 4, rate = (h.u8(2) >> 2) & 3, padding = (h.u8(2) >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate == 0 || bitrate == 15 || rate == 3) return false;
  static constexpr uint16_t kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
  };
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const uint32_t kbps = kBitrates[table][bitrate];
  const uint32_t sampleRate = kRates[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  uint32_t length = 0;
  if (layer == 3)
    length = (12 * kbps * 1000 / sampleRate + padding) * 4;
  else if (layer == 1 && !mpeg1)
    length = 72 * kbps * 1000 / sampleRate + padding;
  else
    length = 144 * kbps * 1000 / sampleRate + padding;
  *f = MpegFrame{version, layer, rate, length};
  return true;
}

}  // namespace

// An ID3v2 tag by its size (when there is one), then frames by the lengths
// their headers give, as long as they keep the first frame's version, layer
// and sample rate; then an ID3v1 tag ("TAG", 128 bytes) when one follows.
WalkResult WalkMpegAudio(FileReader& file, ByteView first) {
  uint64_t pos = 0;
  if (first.Equals(0, "ID3")) {
    uint32_t size = 0;
    for (size_t i = 6; i < 10; ++i) size = (size << 7) | (first.u8(i) & 0x7F);
    pos = 10ull + size + ((first.u8(5) & 0x10) ? 10 : 0);
  }
  MpegFrame reference;
  uint64_t frames = 0;
  for (;;) {
    MpegFrame f;
    ByteView h = file.At(pos, 4);
    if (!ParseMpegFrame(h, &f)) break;
    if (frames > 0 && (f.version != reference.version || f.layer != reference.layer || f.rate != reference.rate))
      break;
    if (frames++ == 0) reference = f;
    pos += f.length;
    if (pos > file.limit()) return Broken();
  }
  if (frames == 0) return Broken();
  ByteView tag = file.At(pos, 3);
  if (tag.Equals(0, "TAG") && pos + 128 <= file.limit()) pos += 128;
  return ExactWithin(file, pos);
}

// KLV packets (16-byte key, BER length, value) from the header partition
// on; the file ends after the random index pack or, without one, after the
// last packet once the footer partition was met.
WalkResult WalkMxf(FileReader& file, ByteView) {
  static constexpr uint8_t kPrefix[] = {0x06, 0x0E, 0x2B, 0x34};
  static constexpr uint8_t kPartition[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                           0x0D, 0x01, 0x02, 0x01, 0x01};
  uint64_t pos = 0;
  bool footer = false;
  for (;;) {
    ByteView k = file.At(pos, 25);
    if (k.size() < 17 || !k.Equals(0, kPrefix, sizeof kPrefix)) break;
    const uint8_t b = k.u8(16);
    uint64_t length = b;
    size_t lengthBytes = 1;
    if (b & 0x80) {
      lengthBytes = 1 + (b & 0x7F);
      if (lengthBytes == 1 || lengthBytes > 9 || !k.Has(16, lengthBytes)) return Broken();
      length = 0;
      for (size_t i = 1; i < lengthBytes; ++i) length = (length << 8) | k.u8(16 + i);
    }
    const bool partition = k.Equals(0, kPartition, sizeof kPartition);
    const uint8_t kind = k.u8(13);
    pos = Add(pos + 16 + lengthBytes, length);
    if (pos > file.limit()) return Broken();
    if (partition && kind == 0x04) footer = true;
    if (partition && kind == 0x11) return footer ? Exact(pos) : Broken();  // random index pack: always last
  }
  return footer ? ExactWithin(file, pos) : Broken();
}

// Chunks (four-character id, 32-bit big-endian size) of known kinds; the
// file ends where the next one is not. The data chunk is walked by its
// packets (as many as its header counts, each with its length), since
// writers do not always get its size right. It must be there.
WalkResult WalkRealMedia(FileReader& file, ByteView) {
  static constexpr std::string_view kChunks[] = {".RMF", "PROP", "MDPR", "CONT", "DATA", "INDX", "RMMD", "RJMD"};
  uint64_t pos = 0;
  bool data = false;
  for (;;) {
    ByteView h = file.At(pos, 18);
    if (h.size() < 10) break;
    bool known = false;
    for (std::string_view id : kChunks) known = known || h.Equals(0, id);
    if (!known || (pos > 0 && h.Equals(0, ".RMF"))) break;
    const uint32_t size = h.be32(4);
    if (size < 10) return Broken();
    if (h.Equals(0, "DATA")) {
      if (h.size() < 18) return Broken();
      data = true;
      const uint32_t packets = h.be32(10);
      const uint64_t declaredEnd = pos + size;
      uint64_t p = pos + 18;
      for (uint32_t i = 0; i < packets; ++i) {
        ByteView k = Need(file, p, 4);
        if (k.empty() || k.be16(0) > 1 || k.be16(2) < 12) return Broken();
        p += k.be16(2);
      }
      // Some writers close the packets with an empty 8-byte header, which
      // the chunk's size then covers.
      static constexpr uint8_t kZeros[8] = {};
      if (declaredEnd >= p + 8 && file.At(p, 8).Equals(0, kZeros, 8)) p += 8;
      pos = p;
    } else {
      pos += size;
    }
    if (pos > file.limit()) return Broken();
  }
  return data ? ExactWithin(file, pos) : Broken();
}

// Top-level objects (GUID, 64-bit size) of known kinds: the header, the
// data and the index objects; the file ends where the next one is not.
WalkResult WalkAsf(FileReader& file, ByteView) {
  // The GUIDs as stored (first three groups little-endian).
  static constexpr uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static constexpr uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static constexpr uint8_t kIndexes[4][16] = {
      {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
      {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},
      {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},
      {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C},
  };
  uint64_t pos = 0;
  bool header = false, data = false;
  for (;;) {
    ByteView o = file.At(pos, 24);
    if (o.size() < 24) break;
    bool known = o.Equals(0, kHeader, 16) || o.Equals(0, kData, 16);
    for (const auto& index : kIndexes) known = known || o.Equals(0, index, 16);
    if (!known || (header && o.Equals(0, kHeader, 16))) break;  // unknown, or the next file
    header = header || o.Equals(0, kHeader, 16);
    data = data || o.Equals(0, kData, 16);
    const uint64_t size = o.le64(16);
    if (size < 24) return Broken();
    pos = Add(pos, size);
    if (pos > file.limit()) return Broken();
  }
  return header && data ? ExactWithin(file, pos) : Broken();
}

}  // namespace mendwell
