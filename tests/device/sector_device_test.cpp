#include "device/sector_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device/rescue_map.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::TempDir;
using test::WriteFile;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 512);
  return v;
}

TEST(SectorDevice, ReadsUpToTheLastSectorAndRefusesOneMore) {
  TempDir dir;
  std::vector<uint8_t> data = Pattern(200 * 512);
  WriteFile(dir.File("img"), data);
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(dev, dir.File("img")), kOk);
  EXPECT_EQ(dev.sectorCount, 200u);

  // 150 sectors span three 64 KiB chunks; the run ends on the last sector.
  std::vector<uint8_t> buf(150 * 512, 0xEE);
  uint32_t got = 0;
  ASSERT_EQ(ReadSectors(dev, buf.data(), 50, 150, 512, &got), kOk);
  EXPECT_EQ(got, 150u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 50 * 512));

  // One sector more: 87, nothing read, output untouched.
  std::vector<uint8_t> probe(151 * 512, 0xEE);
  got = 12345;
  EXPECT_EQ(ReadSectors(dev, probe.data(), 50, 151, 512, &got), kErrInvalidParameter);
  EXPECT_EQ(got, 12345u);
  EXPECT_EQ(probe[0], 0xEE);
  EXPECT_EQ(ReadSectors(dev, probe.data(), UINT64_MAX, 2, 512, &got), kErrInvalidParameter);

  // Count 0 reads nothing and succeeds.
  ASSERT_EQ(ReadSectors(dev, probe.data(), 200, 0, 512, &got), kOk);
  EXPECT_EQ(got, 0u);

  // A byte length that does not fit 31 bits is refused instead of wrapping.
  EXPECT_EQ(ReadSectors(dev, probe.data(), 0, 0x400000, 512, &got), kErrInvalidParameter);

  CloseDevice(dev);
  CloseDevice(dev);  // harmless twice
  EXPECT_FALSE(dev.handle.valid());
}

TEST(SectorDevice, ImageSizesCountWhole512ByteSectors) {
  TempDir dir;
  WriteFile(dir.File("small"), Pattern(1000));
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(dev, dir.File("small")), kOk);
  EXPECT_EQ(dev.sectorCount, 1u);
  EXPECT_EQ(OpenImageDevice(dev, dir.File("missing")), kErrFileNotFound);
  EXPECT_EQ(OpenImageDevice(dev, dir.path()), kErrDirectory);
}

// A map beside an image marks what the rescue did not give as unreadable:
// its bad and untried blocks, and whatever of the image lies past the map's
// end. A map longer than the image (a rescue whose last bytes were never
// written) is used as far as the image goes.
TEST(SectorDevice, AMapBesideAnImageLeavesOnlyRescuedBytesReadable) {
  TempDir dir;
  const std::string image = dir.File("disk.img");
  WriteFile(image, Pattern(64 * 512));
  struct Case {
    const char* map;
    uint32_t bad;  // of the 64 sectors
  };
  const Case cases[] = {
      {"0 + 1\n0x0 0x4000 +\n0x4000 0x400 -\n", 2 + 30},  // 32 rescued, 2 bad, 30 past the map
      {"0 + 1\n0x0 0x8000 +\n", 0},
      {"0 + 1\n0x0 0x7E00 +\n0x7E00 0x100000 ?\n", 1},  // the map runs on past the image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    WriteFile(image + kMapSuffix, std::vector<uint8_t>(c.map, c.map + std::char_traits<char>::length(c.map)));
    SectorDevice dev;
    ASSERT_EQ(OpenImageDevice(dev, image), kOk);
    std::vector<uint8_t> buf(64 * 512);
    uint32_t bad = 0;
    std::vector<uint32_t> which;
    EXPECT_EQ(ReadSectorsTolerant(dev, buf.data(), 0, 64, 512, &bad, &which), c.bad ? kErrReadFault : kOk);
    EXPECT_EQ(bad, c.bad);
    if (c.bad == 32) {
      EXPECT_EQ(which.front(), 32u);
      EXPECT_EQ(which.back(), 63u);
    }
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 31 * 512, Pattern(31 * 512).begin()));
  }
}

TEST(SectorDevice, ReadStoppingPartWayReportsWholeSectorsAndReadFault) {
  TempDir dir;
  std::vector<uint8_t> data = Pattern(100 * 512);
  WriteFile(dir.File("img"), data);
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(dev, dir.File("img")), kOk);
  // The file shrinks while open: 10 sectors and a half remain.
  ASSERT_EQ(::truncate(dir.File("img").c_str(), 10 * 512 + 256), 0);
  std::vector<uint8_t> buf(20 * 512);
  uint32_t got = 0;
  EXPECT_EQ(ReadSectors(dev, buf.data(), 0, 20, 512, &got), kErrReadFault);
  EXPECT_EQ(got, 10u);
  // With a 4096-byte sector size the same bytes hold one whole sector.
  EXPECT_EQ(ReadSectors(dev, buf.data(), 0, 2, 4096, &got), kErrReadFault);
  EXPECT_EQ(got, 1u);
}

TEST(SectorDevice, RunLoopsCopyThroughHandles) {
  TempDir dir;
  std::vector<uint8_t> data = Pattern(300 * 512);
  WriteFile(dir.File("src"), data);
  FileHandle src, dst;
  ASSERT_EQ(src.OpenReadOnly(dir.File("src")), kOk);
  ASSERT_EQ(dst.CreateTruncate(dir.File("dst")), kOk);
  std::vector<uint8_t> buf(300 * 512);
  uint32_t n = 0;
  ASSERT_EQ(ReadRun(src, buf.data(), 300, 512, &n), kOk);
  EXPECT_EQ(n, 300u);
  ASSERT_EQ(WriteRun(dst, buf.data(), 300, 512, &n), kOk);
  EXPECT_EQ(n, 300u);
  dst.Close();
  EXPECT_EQ(test::ReadFile(dir.File("dst")), data);
  // Past the end of the source the loop reports a read fault.
  EXPECT_EQ(ReadRun(src, buf.data(), 1, 512, &n), kErrReadFault);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(src.Seek(0), kOk);
  uint64_t got = 0;
  ASSERT_EQ(ReadWholeFile(src, buf.data(), 1000, &got), kOk);
  EXPECT_EQ(got, 1000u);
  ASSERT_EQ(src.Seek(300 * 512 - 10), kOk);
  EXPECT_EQ(ReadWholeFile(src, buf.data(), 100, &got), kErrReadFault);
  EXPECT_EQ(got, 10u);
}

TEST(SectorDevice, MemoryDeviceReadsExactlyAsTheImageFile) {
  // 200 sectors and a partial one: runs cross 64 KiB chunks and the end.
  TempDir dir;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(Pattern(200 * 512 + 300));
  WriteFile(dir.File("img"), *bytes);
  SectorDevice file, memory;
  ASSERT_EQ(OpenImageDevice(file, dir.File("img")), kOk);
  ASSERT_EQ(OpenMemoryDevice(memory, bytes), kOk);
  EXPECT_EQ(memory.sectorCount, 200u);
  EXPECT_EQ(memory.sectorCount, file.sectorCount);
  EXPECT_EQ(DeviceSectorSize(memory), 512u);

  struct Run {
    uint64_t first;
    uint32_t count, bytesPerSector;
    Status expected;
  };
  const Run runs[] = {
      {0, 200, 512, kOk},                       // all of it, four chunks
      {50, 150, 512, kOk},                      // ends on the last sector
      {50, 151, 512, kErrInvalidParameter},     // one past: nothing read
      {UINT64_MAX, 2, 512, kErrInvalidParameter},
      {200, 0, 512, kOk},                       // zero-length at the end
      {7, 0, 4096, kOk},                        // zero-length beyond the bytes
      {1, 199, 1, kOk},                         // 1-byte sectors
      {0, 26, 4096, kErrReadFault},             // the bytes end in sector 25
      {24, 2, 4096, kErrReadFault},             // partial: one whole sector and a piece
      {30, 1, 4096, kErrReadFault},             // wholly beyond the bytes
      {0, 1, 0, kErrInvalidParameter},          // no sector size
      {0, 1, 0x80000000u, kErrInvalidParameter},  // run longer than 31 bits
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(testing::Message() << "first " << r.first << " count " << r.count << " x " << r.bytesPerSector);
    size_t length = std::min<size_t>(static_cast<size_t>(r.count) * r.bytesPerSector, 1u << 20);
    std::vector<uint8_t> fromFile(length + 16, 0xEE), fromMemory(length + 16, 0xEE);
    uint32_t gotFile = 12345, gotMemory = 12345;
    EXPECT_EQ(ReadSectors(file, fromFile.data(), r.first, r.count, r.bytesPerSector, &gotFile), r.expected);
    EXPECT_EQ(ReadSectors(memory, fromMemory.data(), r.first, r.count, r.bytesPerSector, &gotMemory), r.expected);
    EXPECT_EQ(gotMemory, gotFile);
    EXPECT_TRUE(fromMemory == fromFile);  // same bytes delivered, nothing written beyond them
  }

  struct Start {
    uint64_t sector;
    size_t length;
    Status expected;
  };
  const Start starts[] = {
      {0, 16384, kOk}, {199, 512, kOk}, {200, 512, kErrReadFault}, {300, 16, kErrReadFault}, {0, 0, kOk},
      {uint64_t{1} << 55, 16, kErrInvalidParameter},  // would wrap to byte 0
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(testing::Message() << "volume at " << s.sector << ", " << s.length << " bytes");
    std::vector<uint8_t> fromFile(s.length + 16, 0xEE), fromMemory(s.length + 16, 0xEE);
    EXPECT_EQ(ReadVolumeStart(file, s.sector, fromFile.data(), s.length), s.expected);
    EXPECT_EQ(ReadVolumeStart(memory, s.sector, fromMemory.data(), s.length), s.expected);
    EXPECT_TRUE(fromMemory == fromFile);
  }

  // Closed, both refuse to read; the bytes stay with their other owners.
  CloseDevice(file);
  CloseDevice(memory);
  CloseDevice(memory);
  uint8_t sector[512];
  uint32_t got = 0;
  EXPECT_EQ(ReadSectors(file, sector, 0, 1, 512, &got), kErrInvalidHandle);
  EXPECT_EQ(ReadSectors(memory, sector, 0, 1, 512, &got), kErrInvalidHandle);
  EXPECT_EQ(ReadVolumeStart(memory, 0, sector, 512), kErrInvalidHandle);
  EXPECT_EQ(bytes.use_count(), 1);
  EXPECT_EQ(OpenMemoryDevice(memory, nullptr), kErrInvalidParameter);
}

TEST(SectorDevice, DisksComeFromMendwellDisks) {
  TempDir dir;
  WriteFile(dir.File("a.img"), Pattern(4 * 512));
  WriteFile(dir.File("b.img"), Pattern(9 * 512));
  std::string list = dir.File("a.img") + ":" + dir.File("b.img");
  ::setenv("MENDWELL_DISKS", list.c_str(), 1);
  SectorDevice dev;
  ASSERT_EQ(OpenDiskDevice(dev, 1), kOk);
  EXPECT_EQ(dev.sectorCount, 9u);
  EXPECT_EQ(OpenDiskDevice(dev, 2), kErrFileNotFound);
  uint64_t length = 0;
  ASSERT_EQ(DiskLengthBytes(0, &length), kOk);
  EXPECT_EQ(length, 4u * 512);
  EXPECT_FALSE(IsRemovableDisk(0));
  ::unsetenv("MENDWELL_DISKS");
}

}  // namespace
}  // namespace mendwell
