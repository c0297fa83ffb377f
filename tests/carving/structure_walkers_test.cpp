#include "carving/structure_walkers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "carving/signature_catalogue.h"
#include "carving_test_support.h"
#include "engine/scan_log_store.h"
#include "platform/paths.h"

namespace mendwell {
namespace {

using test::kS;
using Bytes = std::vector<uint8_t>;

// Runs a walker over bytes held in memory, limited to limit bytes (all of
// them when 0).
WalkResult Walk(StructureWalker walker, const Bytes& bytes, uint64_t limit = 0) {
  std::vector<uint8_t> window(kCarveBlockBytes);
  MemorySectorSource source(ByteView(bytes.data(), bytes.size()), kS);
  FileReader reader(source, kS, limit ? limit : bytes.size(), window.data(), window.size());
  Bytes first(bytes.begin(), bytes.begin() + std::min(bytes.size(), kS));
  first.resize(kS);
  return walker(reader, ByteView(first.data(), first.size()));
}

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Every tool-made sample of a format with a walker measures exactly,
// whatever follows it: random bytes, zeros, or another copy of itself
// (except the formats that are bare chains of like units, where a second
// copy continues the first: MPEG audio frames and gzip members).
// Cut by one byte it never measures its full length.
TEST(StructureWalkers, RealSamplesMeasureExactlyWhateverFollows) {
  const std::string dir = test::FixturePath("carving/samples");
  std::vector<std::string> names;
  ASSERT_EQ(ListFolder(dir, &names), kOk);
  size_t walked = 0;
  for (const std::string& name : names) {
    const Bytes sample = test::ReadFile(dir + "/" + name);
    CarveContext context;
    const Detection found = DetectFileType(ByteView(sample.data(), std::min(sample.size(), kS)), context);
    if (!found.entry || !found.entry->walker) continue;
    ++walked;
    SCOPED_TRACE(name);
    const bool chain = found.entry->walker == WalkMpegAudio || found.entry->walker == WalkGzip;
    for (const Bytes& after : {Random(5000, 1), Bytes(5000, 0), sample}) {
      if (chain && after == sample) continue;
      const WalkResult r = Walk(found.entry->walker, Concat({sample, after}));
      EXPECT_EQ(r.outcome, WalkOutcome::kExact);
      EXPECT_EQ(r.size, sample.size());
    }
    const WalkResult cut = Walk(found.entry->walker, sample, sample.size() - 1);
    EXPECT_TRUE(cut.outcome != WalkOutcome::kExact || cut.size < sample.size());
  }
  EXPECT_GT(walked, 50u);
}

// PNG chunk with its CRC.
Bytes PngChunk(std::string_view type, const Bytes& data) {
  Bytes body = Concat({Text(type), data});
  return Concat({Be32(static_cast<uint32_t>(data.size())), body,
                 Be32(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))))});
}
Bytes Box(std::string_view type, size_t payload) {
  return Concat({Be32(static_cast<uint32_t>(8 + payload)), Text(type), Bytes(payload, 0x11)});
}
// A little-endian TIFF whose only IFD (one entry) points to `next`.
Bytes TiffLoop(uint32_t next) {
  return Concat({Text("II"), {42, 0}, Le32(8), Le16(1), Le16(256), Le16(3), Le32(1), Le32(16), Le32(next)});
}

// A RAR 4 block: the low 16 bits of the CRC-32 of the rest, type, flags,
// header size, then the rest of the header.
Bytes Rar4Block(uint8_t type, uint16_t flags, const Bytes& rest) {
  Bytes body = Concat({{type}, Le16(flags), Le16(static_cast<uint16_t>(7 + rest.size())), rest});
  return Concat({Le16(static_cast<uint16_t>(crc32(0, body.data(), static_cast<uInt>(body.size())))), body});
}
// A RAR 4 file block (51-byte header) and its packed bytes.
Bytes Rar4File(uint32_t packed) {
  return Concat({Rar4Block(0x74, 0x8000, Concat({Le32(packed), Bytes(40, 'n')})), Bytes(packed, 0x5A)});
}

struct CraftedCase {
  const char* what;
  StructureWalker walker;
  std::function<Bytes()> build;
  WalkOutcome outcome;
  uint64_t size;  // for kExact
};

const CraftedCase kCrafted[] = {
    {"jpeg: EOI inside an Exif thumbnail does not end the file", WalkJpeg,
     [] {
       return Concat({{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08}, Text("Exif"), {0xFF, 0xD9},  // APP1 holding FF D9
                      {0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9},
                      Random(600, 2)});
     },
     WalkOutcome::kExact, 25},
    {"jpeg: segment length below 2", WalkJpeg, [] { return Concat({{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}, Bytes(600)}); },
     WalkOutcome::kBroken, 0},
    {"png: a chunk with a wrong CRC", WalkPng,
     [] {
       Bytes ihdr = PngChunk("IHDR", Bytes(13, 1));
       ihdr.back() ^= 1;
       return Concat({{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, ihdr, PngChunk("IEND", {}), Bytes(600)});
     },
     WalkOutcome::kBroken, 0},
    {"png: chunks to IEND", WalkPng,
     [] {
       return Concat({{0x89, 'P', 'N', 'G', 13, 10, 26, 10}, PngChunk("IHDR", Bytes(13, 1)), PngChunk("IEND", {}),
                      Random(600, 3)});
     },
     WalkOutcome::kExact, 8 + 25 + 12},
    {"tiff: an IFD that points at itself", WalkTiff, [] { return Concat({TiffLoop(8), Bytes(600)}); },
     WalkOutcome::kExact, 26},
    {"iso media: a box of size 0 runs to the file's end", WalkIsoMedia,
     [] { return Concat({Box("ftyp", 8), Box("moov", 16), Be32(0), Text("mdat"), Bytes(600)}); },
     WalkOutcome::kUnknown, 0},
    {"iso media: size 1 without a large size", WalkIsoMedia,
     [] { return Concat({Box("ftyp", 8), Be32(1), Text("mdat"), Be32(0), Be32(3), Bytes(600)}); },
     WalkOutcome::kBroken, 0},
    {"iso media: 64-bit size", WalkIsoMedia,
     [] { return Concat({Box("ftyp", 8), Be32(1), Text("mdat"), Be32(0), Be32(40), Bytes(24, 7), Box("moov", 8),
                         Random(600, 4)}); },
     WalkOutcome::kExact, 16 + 40 + 16},
    {"iso media: a box past the limit", WalkIsoMedia,
     [] { return Concat({Box("ftyp", 8), Be32(0x7FFFFFFF), Text("mdat"), Bytes(600)}); }, WalkOutcome::kBroken, 0},
    {"iso media: no movie box", WalkIsoMedia, [] { return Concat({Box("ftyp", 8), Box("mdat", 64), Bytes(600)}); },
     WalkOutcome::kBroken, 0},
    {"flv: a repeated previous-tag size ends the chain", WalkFlv,
     [] {
       Bytes tag = Concat({{9, 0, 0, 4}, Bytes(7, 0), Bytes(4, 0x55), Be32(15)});
       Bytes bad = Concat({{9, 0, 0, 4}, Bytes(7, 0), Bytes(4, 0x55), Be32(15 + 1)});
       return Concat({Text("FLV"), {1, 5}, Be32(9), Be32(0), tag, tag, bad, Bytes(600)});
     },
     WalkOutcome::kExact, 13 + 2 * 19},
    {"zip: the end record with its comment", WalkZip,
     [] {
       Bytes local = Concat({Le32(0x04034B50), Bytes(14, 0), Le32(3), Le32(3), Le16(1), Le16(0), Text("a"),
                             Text("xyz")});
       Bytes central = Concat({Le32(0x02014B50), Bytes(24, 0), Le16(1), Le16(0), Le16(0), Bytes(12, 0), Text("a")});
       Bytes end = Concat({Le32(0x06054B50), Bytes(8, 0), Le32(47), Le32(34), Le16(5), Text("hello")});
       return Concat({local, central, end, Random(600, 5)});
     },
     WalkOutcome::kExact, 34 + 47 + 27},
    {"rar 4: a block header across the end of the reader's window", WalkRar,
     [] {
       // The second file header starts 20 bytes before 64 KiB: its first 7
       // bytes lie in the first window, the whole header does not.
       return Concat({Text("Rar!"), {0x1A, 0x07, 0x00}, Rar4Block(0x73, 0, Bytes(6, 0)), Rar4File(65445),
                      Rar4File(100), Rar4Block(0x7B, 0, {}), Random(70000, 6)});
     },
     WalkOutcome::kExact, 65516 + 51 + 100 + 7},
    {"7z: a start header whose CRC fails", Walk7z,
     [] { return Concat({{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, Bytes(24, 0), Bytes(600)}); },
     WalkOutcome::kBroken, 0},
    {"sqlite: a stale page count is not used", WalkSqlite,
     [] {
       Bytes h(1024, 0);
       std::memcpy(h.data(), "SQLite format 3", 16);
       h[16] = 4;                 // 1024-byte pages
       h[27] = 1;                 // change counter 1
       h[31] = 9;                 // 9 pages
       h[95] = 2;                 // valid for change 2
       return h;
     },
     WalkOutcome::kUnknown, 0},
    {"riff: a size past the medium", WalkRiff,
     [] { return Concat({Text("RIFF"), Le32(100000), Text("WAVEfmt "), Bytes(600)}); }, WalkOutcome::kBroken, 0},
};

TEST(StructureWalkers, CraftedStructures) {
  for (const CraftedCase& c : kCrafted) {
    const WalkResult r = Walk(c.walker, c.build());
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    if (c.outcome == WalkOutcome::kExact) {
      EXPECT_EQ(r.size, c.size) << c.what;
    }
  }
}

// A file in memory that counts the sectors a walker reads.
class CountingSource final : public FileSectorSource {
 public:
  explicit CountingSource(const Bytes& bytes) : inner_(ByteView(bytes.data(), bytes.size()), kS) {}
  Status ReadFileSectors(uint64_t fileSector, uint32_t count, uint8_t* buffer) override {
    sectors += count;
    return inner_.ReadFileSectors(fileSector, count, buffer);
  }
  uint64_t sectors = 0;

 private:
  MemorySectorSource inner_;
};

// A gzip member whose file name never ends is given up 64 KiB after the
// name's start, not searched through to the cap.
TEST(StructureWalkers, GzipNameSearchEndsAfter64KiB) {
  const Bytes bytes = Concat({{0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3}, Bytes(4 << 20, 'a')});
  CountingSource source(bytes);
  std::vector<uint8_t> window(kCarveBlockBytes);
  FileReader reader(source, kS, bytes.size(), window.data(), window.size());
  EXPECT_EQ(WalkGzip(reader, ByteView(bytes.data(), kS)).outcome, WalkOutcome::kBroken);
  EXPECT_LE(source.sectors * kS, 2u * kCarveBlockBytes);
}

// A JPEG whose structure breaks is still carved (by the end-marker rule) but
// marked not intact, so the listings hide it as a damaged picture.
TEST(StructureWalkers, BrokenPictureIsCarvedNotIntactAndHidden) {
  test::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  GetScanLogStore().NewScanFolder();
  test::TempDir dir;
  test::CarveImage image(16);
  image.Put(2, 0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}).Put(2, 6, "JFIF");
  image.Fill(2, 20, 600, 0x77);  // where the next marker should be: no marker
  image.Put(3, 200, {0xFF, 0xD9}).Fill(3, 202, kS - 202, 0);
  SectorDevice device;
  image.Open(dir, device);
  CFileTypeRecovery engine;
  ASSERT_EQ(engine.OpenImage(dir.File("image.img"), 0), kOk);
  uint64_t skip = 1, found = 0;
  ASSERT_EQ(engine.ExamineSector(kS, ByteView(image.At(2), kS), 2, 0, 16, -1, &device, &skip, &found), kOk);
  EXPECT_EQ(engine.lastCarved().size, kS + 202);
  EXPECT_FALSE(engine.lastCarved().intact);
  std::vector<FileRecord> listed;
  engine.ListChildren(nullptr, 0, listed);
  EXPECT_TRUE(listed.empty());
}

}  // namespace
}  // namespace mendwell
