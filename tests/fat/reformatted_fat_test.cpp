// The professional FAT engine on a FAT32 volume that was formatted again
// with another cluster size (make_reformatted_fat32.sh): swept the way the
// combined engine sweeps a medium, it brings the old files back under their
// names and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "engine/scan_log_store.h"
#include "fat/professional_fat_engine.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

struct OldFile {
  std::string folder, name, sha256;
  uint64_t size = 0;
};

std::vector<OldFile> ReadManifest(const std::string& path) {
  std::vector<OldFile> out;
  std::ifstream in(path);
  std::string line, size;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    OldFile f;
    std::getline(fields, f.folder, '\t');
    std::getline(fields, f.name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, f.sha256, '\t');
    f.size = std::stoull(size);
    out.push_back(f);
  }
  return out;
}

// Names that fit 8.3 in capitals have no long name and show in lower case.
std::string Folded(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(ReformattedFat32, OldFilesComeBackUnderTheirNamesAndFolders) {
  test::TempDir dir;
  ASSERT_EQ(test::RunCommand("bash '" MENDWELL_SOURCE_DIR "/tests/fat/make_reformatted_fat32.sh' '" + dir.path() + "'"),
            0);
  const std::string imagePath = dir.File("reformatted_fat32.img");
  const std::vector<OldFile> manifest = ReadManifest(dir.File("reformatted_fat32.expected"));
  ASSERT_GE(manifest.size(), 30u);

  CProfessionalFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(imagePath, 1), kOk);
  GetScanLogStore().NewScanFolder();
  ASSERT_EQ(engine.BeginStore(nullptr), kOk);
  ASSERT_EQ(engine.ReadBootLayout(), kOk);
  ASSERT_EQ(engine.layouts().size(), 1u);  // the new volume's
  EXPECT_EQ(engine.layouts()[0].sectorsPerCluster, 8u);

  // The sweep: 64 KiB blocks, every sector that looks like directory data.
  std::ifstream image(imagePath, std::ios::binary);
  std::vector<uint8_t> block(1 << 16);
  uint64_t sector = 0;
  while (image) {
    image.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    const size_t got = static_cast<size_t>(image.gcount());
    for (size_t at = 0; at + 512 <= got; at += 512, ++sector) {
      const ByteView s(block.data() + at, 512);
      if (IsFolderStart(s))
        engine.OnFolderStartSector(s, sector);
      else if (IsPlausibleDirectoryBlock(s))
        engine.OnDirectorySector(s, sector);
    }
  }
  ASSERT_EQ(engine.FinishTree(), kOk);
  // The old volume's layout: 2 sectors per cluster.
  ASSERT_EQ(engine.layouts().size(), 2u);
  EXPECT_EQ(engine.layouts()[1].sectorsPerCluster, 2u);

  std::vector<FileRecord> found;
  ASSERT_EQ(engine.ListByType(".other|*.txt|*.csv|*.doc|*.m3u", found), 1);
  std::map<std::string, FileRecord> byPath;
  for (const FileRecord& r : found) {
    std::string path;
    ASSERT_EQ(engine.GetPath(&r, &path), kOk);
    byPath[Folded(path + std::string(r.Name()))] = r;
  }
  test::TempDir out;
  size_t recovered = 0;
  std::string missed;
  for (const OldFile& f : manifest) {
    auto it = byPath.find(Folded(f.folder + f.name));
    if (it == byPath.end()) {
      missed += "\n  not found: " + f.folder + f.name;
      continue;
    }
    const std::string dest = out.File(std::to_string(it->second.recordId));
    if (engine.Recover(&it->second, dest, 0) == kOk && test::Sha256OfFile(dest) == f.sha256)
      ++recovered;
    else
      missed += "\n  different: " + f.folder + f.name;
  }
  EXPECT_GE(recovered * 10, manifest.size() * 9) << recovered << " of " << manifest.size() << missed;
  // Nothing besides the old files is listed.
  EXPECT_EQ(byPath.size(), manifest.size());
}

}  // namespace
}  // namespace mendwell
