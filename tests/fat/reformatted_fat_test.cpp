// The professional FAT engine on FAT volumes that were formatted again with
// another cluster size (make_reformatted_fat.sh): swept the way the
// combined engine sweeps a medium, it brings the old files back under their
// names and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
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

struct Variant {
  const char* name;
  const char* oldArgs;
  const char* newArgs;
  uint32_t oldSectorsPerCluster;
  // Old files expected back under their folders (or under a lost folder
  // with the levels below it), out of 32.
  size_t found;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class ReformattedFat : public ::testing::TestWithParam<Variant> {};

TEST_P(ReformattedFat, OldFilesComeBackUnderTheirNamesAndFolders) {
  const Variant& v = GetParam();
  test::TempDir dir;
  ASSERT_EQ(test::RunCommand("bash '" MENDWELL_SOURCE_DIR "/tests/fat/make_reformatted_fat.sh' '" + dir.path() +
                             "' '" + v.oldArgs + "' '" + v.newArgs + "'"),
            0);
  const std::string imagePath = dir.File("reformatted_fat.img");
  const std::vector<OldFile> manifest = ReadManifest(dir.File("reformatted_fat.expected"));
  ASSERT_EQ(manifest.size(), 32u);

  CProfessionalFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(imagePath, 1), kOk);
  GetScanLogStore().NewScanFolder();
  ASSERT_EQ(engine.BeginStore(nullptr), kOk);
  ASSERT_EQ(engine.ReadBootLayout(), kOk);
  ASSERT_EQ(engine.layouts().size(), 1u);  // the new volume's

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
  ASSERT_EQ(engine.layouts().size(), 2u);
  EXPECT_EQ(engine.layouts()[1].sectorsPerCluster, v.oldSectorsPerCluster);

  std::vector<FileRecord> found;
  ASSERT_EQ(engine.ListByType(".other|*.txt|*.csv|*.doc|*.m3u", found), 1);
  std::map<std::string, FileRecord> byPath;
  for (const FileRecord& r : found) {
    std::string path;
    ASSERT_EQ(engine.GetPath(&r, &path), kOk);
    // A folder whose own entry was overwritten stands for the levels above.
    path = std::regex_replace(path, std::regex("^LostFolder[0-9]+/"), "*/", std::regex_constants::format_first_only);
    EXPECT_TRUE(byPath.emplace(Folded(path + std::string(r.Name())), r).second) << path << r.Name();
  }
  test::TempDir out;
  size_t recovered = 0;
  std::string missed;
  for (const OldFile& f : manifest) {
    auto it = byPath.find(Folded(f.folder + f.name));
    for (size_t slash = 0; it == byPath.end() && slash < f.folder.size(); ++slash)
      if (f.folder[slash] == '/') it = byPath.find(Folded("*/" + f.folder.substr(slash + 1) + f.name));
    if (it == byPath.end()) {
      missed += "\n  not found: " + f.folder + f.name;
      continue;
    }
    const std::string dest = out.File(std::to_string(it->second.recordId));
    EXPECT_EQ(engine.Recover(&it->second, dest, 0), kOk) << f.folder << f.name;
    EXPECT_EQ(test::Sha256OfFile(dest), f.sha256) << f.folder << f.name;
    byPath.erase(it);
    ++recovered;
  }
  EXPECT_GE(recovered, v.found) << missed;
  // Nothing else is listed.
  EXPECT_TRUE(byPath.empty()) << byPath.begin()->first;
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ReformattedFat,
    ::testing::Values(
        // Old clusters of 1 KiB, new ones of 4 KiB: the new FAT is smaller,
        // everything old survives.
        Variant{"Fat32", "-F 32 -s 2", "-F 32 -s 8", 2, 32},
        // Multi-cluster folders of 512-byte clusters.
        Variant{"Fat32SmallClusters", "-F 32 -s 1", "-F 32 -s 2", 1, 32},
        // The old root region lies before the data area.
        Variant{"Fat16", "-F 16 -s 4", "-F 16 -s 16", 4, 32},
        // The new FAT32 root cluster and FATs overwrite the old root region
        // and the first folder: the root's files and that folder's files
        // are gone, the other folders come back as lost folders.
        Variant{"Fat16OverwrittenRoot", "-F 16 -s 4", "-F 32 -s 8", 4, 25},
        Variant{"Fat16UnderFat32", "-F 16 -s 4", "-F 32 -s 16", 4, 32}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mendwell
