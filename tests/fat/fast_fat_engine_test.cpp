// The fast FAT engine end to end on images made by mkfs.fat and mtools
// (tests/fixtures/make_fat_images.sh), and on damaged copies of them.
#include "fat/fast_fat_engine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "engine/recovery_driver.h"
#include "engine/recovery_paths.h"
#include "factory/engine_factory.h"
#include "engine/scan_log_store.h"
#include "platform/paths.h"
#include "fat_test_bytes.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::FixturePath;
using test::TempDir;

struct Expected {
  std::string folder, name, sha256;
  uint64_t size = 0;
  bool contiguous = false;
  std::string flags;
};

std::vector<Expected> Manifest(const std::string& image) {
  std::vector<Expected> out;
  std::ifstream in(FixturePath(image) + ".expected");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected e;
    std::string size, contiguous;
    std::getline(fields, e.folder, '\t');
    std::getline(fields, e.name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, e.sha256, '\t');
    std::getline(fields, contiguous, '\t');
    std::getline(fields, e.flags, '\t');
    e.size = std::stoull(size);
    e.contiguous = contiguous == "1";
    out.push_back(e);
  }
  return out;
}

// How the engine names a deleted entry: names that fit 8.3 have no long
// name, so they show in lower case with '!' for the lost first character.
std::string DeletedName(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  bool shortOnly = base.size() <= 8 && ext.size() <= 3 && name.find(' ') == std::string::npos &&
                   name.find_first_of("\x80\xff") == std::string::npos && name.find("..") == std::string::npos;
  // Mixed case needs a long name to keep it.
  bool hasUpper = false, hasLower = false;
  for (unsigned char c : name) {
    hasUpper = hasUpper || std::isupper(c);
    hasLower = hasLower || std::islower(c);
  }
  if (hasUpper && hasLower) shortOnly = false;
  for (unsigned char c : name)
    if (c >= 0x80) shortOnly = false;
  if (!shortOnly) return name;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower[0] = '!';
  return lower;
}

// "/gone/inner" -> "!one/!nner/" (the whole tree was deleted), "/live/sub"
// -> "live/sub/".
std::string ExpectedPath(const std::string& folder) {
  if (folder == "/") return "";
  std::string path;
  bool deleted = folder.rfind("/gone", 0) == 0;
  size_t start = 1;
  while (start <= folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    std::string part = folder.substr(start, slash - start);
    path += (deleted ? DeletedName(part) : part) + "/";
    start = slash + 1;
  }
  return path;
}

// Scans as the scan driver does: in a fresh numbered log folder.
Status ScanFresh(IFileRecoveryParse& engine) {
  GetScanLogStore().NewScanFolder();
  return engine.Scan(nullptr);
}

class FastFatImages : public ::testing::TestWithParam<const char*> {};

TEST_P(FastFatImages, FindsDeletedFilesUnderTheirPathsAndRecoversThemByteIdentical) {
  const std::string image = GetParam();
  auto engine = CreateImageEngine(FixturePath(image), 1, kModeDeletedFiles);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(dynamic_cast<CFastFatRecovery*>(engine.get()), nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);

  std::vector<FileRecord> found;
  ASSERT_EQ(engine->ListByType(".other|*.txt|*.jpg", found), 1);
  std::map<std::string, FileRecord> byPath;
  for (const FileRecord& r : found) {
    std::string path;
    ASSERT_EQ(engine->GetPath(&r, &path), kOk);
    byPath[path + std::string(r.Name())] = r;
  }
  // Live files in live folders are not listed.
  for (const char* live : {"keep.txt", "KEEP.TXT", "live/inside.txt", "SPACER.BIN", "spacer.bin", "FILLER.BIN"})
    EXPECT_EQ(byPath.count(live), 0u) << live;

  TempDir out;
  std::vector<Expected> manifest = Manifest(image);
  ASSERT_GE(manifest.size(), 10u);
  for (const Expected& e : manifest) {
    std::string key = ExpectedPath(e.folder) + DeletedName(e.name);
    ASSERT_EQ(byPath.count(key), 1u) << key;
    const FileRecord& r = byPath[key];
    EXPECT_EQ(r.size, e.size) << key;
    EXPECT_TRUE(r.deleted);
    if (e.flags.find("overwritten") != std::string::npos) continue;
    // Contiguous files come back byte-identical; so does the fragmented
    // one, whose data goes on in the next free clusters.
    std::string dest = out.File(std::to_string(r.recordId));
    ASSERT_EQ(engine->Recover(&r, dest, 0), kOk) << key;
    EXPECT_EQ(test::Sha256OfFile(dest), e.sha256) << key;
    EXPECT_EQ(r.intact, 1u) << key;
  }

  // Folder records appear once per folder, and a deleted folder lists its
  // files.
  std::vector<FileRecord> top;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, top), kOk);
  std::map<std::string, int> folders;
  for (const FileRecord& r : top)
    if (r.isFolder) ++folders[std::string(r.Name())];
  EXPECT_EQ(folders["live"], 1);
  EXPECT_EQ(folders["!one"], 1);
  uint32_t count = 0;
  ASSERT_EQ(engine->CountFiles(nullptr, 0, &count), kOk);
  EXPECT_EQ(count, manifest.size());
}

INSTANTIATE_TEST_SUITE_P(Images, FastFatImages,
                         ::testing::Values("fat12_deleted.img", "fat16_deleted.img", "fat32_deleted.img"));

// The bytes of an image file (or `length` of them from `offset`), in one
// read: the images run to tens of MiB.
std::vector<uint8_t> ImageBytes(const std::string& path, uint64_t offset = 0, uint64_t length = UINT64_MAX) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  std::vector<uint8_t> bytes(static_cast<size_t>(offset < size ? std::min(length, size - offset) : 0));
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Copies a fixture and lets a test damage the copy.
std::string DamagedCopy(const TempDir& dir, const std::string& image, const std::string& copyName) {
  std::string path = dir.File(copyName);
  std::filesystem::copy_file(FixturePath(image), path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint64_t FindBytes(const std::string& path, const std::string& needle) {
  std::vector<uint8_t> data = ImageBytes(path);
  const std::vector<uint8_t> bytes(needle.begin(), needle.end());
  auto it = std::search(data.begin(), data.end(), bytes.begin(), bytes.end());
  return it == data.end() ? UINT64_MAX : static_cast<uint64_t>(it - data.begin());
}

TEST(FastFatEngine, RecoversAWholeDeletedFolderTree) {
  auto engine = CreateImageEngine(FixturePath("fat16_deleted.img"), 1, kModeDeletedFiles);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::vector<FileRecord> top;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, top), kOk);
  auto gone = std::find_if(top.begin(), top.end(), [](const FileRecord& r) { return r.Name() == "!one"; });
  ASSERT_NE(gone, top.end());
  TempDir out;
  ASSERT_EQ(engine->Recover(&*gone, out.File("gone"), CountSeparators(out.path())), kOk);
  EXPECT_EQ(test::ReadFile(out.File("gone/!ne.txt")).size(), 1000u);
  EXPECT_EQ(test::ReadFile(out.File("gone/!nner/!wo.txt")).size(), 2500u);
}

// Two deleted short names that read alike (FILE1.BIN and BILE1.BIN both
// show as "!ile1.bin") must not overwrite each other when their folder is
// recovered: here the deleted folder holds the same entry twice.
TEST(FastFatEngine, FolderRecoveryGivesChildrenWithTheSameNameUniqueNames) {
  TempDir dir;
  std::string image = DamagedCopy(dir, "fat16_deleted.img", "twins.img");
  const uint64_t entry = FindBytes(image, "\xE5NE     TXT");
  ASSERT_NE(entry, UINT64_MAX);
  std::vector<uint8_t> bytes = ImageBytes(image);
  // one.txt is the folder's last entry: the slot after it ends the folder
  // and now takes the twin.
  ASSERT_EQ(bytes[entry + 32], 0);
  Patch(image, entry + 32, std::vector<uint8_t>(bytes.begin() + entry, bytes.begin() + entry + 32));

  auto engine = CreateImageEngine(image, 1, kModeDeletedFiles);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::vector<FileRecord> top;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, top), kOk);
  auto gone = std::find_if(top.begin(), top.end(), [](const FileRecord& r) { return r.Name() == "!one"; });
  ASSERT_NE(gone, top.end());
  TempDir out;
  ASSERT_EQ(engine->Recover(&*gone, out.File("gone"), 0), kOk);
  const std::vector<uint8_t> first = test::ReadFile(out.File("gone/!ne.txt"));
  EXPECT_EQ(first.size(), 1000u);
  EXPECT_EQ(test::ReadFile(out.File("gone/!ne(1).txt")), first);
}

// A sector of a file that cannot be read is zeros in the recovered file,
// which stays in the destination and is reported damaged (a read fault with
// the count of bad sectors): writing only the sectors that arrived would
// shift every later byte, and a clean success would hide the loss.
TEST(FastFatEngine, AnUnreadableSectorIsZerosInADamagedFileInsteadOfShiftingIt) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(ImageBytes(FixturePath("fat16_deleted.img")));
  auto scanned = [&](std::vector<std::pair<uint64_t, uint64_t>> bad, FileRecord* nested) {
    SectorDevice device;
    EXPECT_EQ(OpenMemoryDevice(device, bytes), kOk);
    device.unreadable = std::move(bad);
    auto engine = std::make_unique<CFastFatRecovery>();
    EXPECT_EQ(engine->OpenDevice(std::move(device), 1), kOk);
    EXPECT_EQ(ScanFresh(*engine), kOk);
    std::vector<FileRecord> found;
    engine->ListByType("*.dat", found);
    EXPECT_EQ(found.size(), 1u);
    if (!found.empty()) *nested = found[0];
    return engine;
  };
  FileRecord nested;
  auto clean = scanned({}, &nested);
  ASSERT_GT(nested.size, 2u * static_cast<uint64_t>(nested.clusterSize));  // three clusters, contiguous
  TempDir out;
  ASSERT_EQ(clean->Recover(&nested, out.File("clean.dat"), 0), kOk);
  // The second sector of the file's second cluster is bad.
  const uint64_t spc = static_cast<uint64_t>(nested.clusterSize) / 512;
  const uint64_t bad = (nested.origin + nested.dataStart + (nested.nodeId - 2 + 1) * spc + 1) * 512;
  auto engine = scanned({{bad, bad + 512}}, &nested);
  struct Final {
    int32_t error = -1;
    uint64_t badSectors = 0;
  } final;
  engine->SetCallbacks(nullptr, [](void* user, int32_t percent, int32_t, int32_t error, const char*) {
    if (percent == 100) *static_cast<Final*>(user) = {error, ReportedDamagedSectors()};
    return 0;
  }, &final, 100);
  EXPECT_EQ(engine->Recover(&nested, out.File("nested.dat"), 0), kErrReadFault);
  EXPECT_EQ(final.error, kErrReadFault);
  EXPECT_EQ(final.badSectors, 1u);
  std::vector<uint8_t> expected = test::ReadFile(out.File("clean.dat"));
  const size_t at = static_cast<size_t>(static_cast<uint64_t>(nested.clusterSize) + 512);
  std::fill(expected.begin() + at, expected.begin() + at + 512, 0);
  EXPECT_TRUE(test::ReadFile(out.File("nested.dat")) == expected);
}

// A copy that fails part-way (the destination is full, or here refuses a
// file larger than 1 KiB) reports the failure and leaves nothing behind
// that could pass for a recovered file.
TEST(FastFatEngine, AFailedCopyRemovesWhatItWrote) {
  auto engine = CreateImageEngine(FixturePath("fat16_deleted.img"), 1, kModeDeletedFiles);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::vector<FileRecord> found;
  engine->ListByType("*.txt", found);
  auto big = std::find_if(found.begin(), found.end(), [](const FileRecord& r) { return r.size > 2048; });
  ASSERT_NE(big, found.end());
  std::vector<std::pair<int32_t, int32_t>> reports;
  auto collect = [](void* user, int32_t percent, int32_t, int32_t error, const char*) {
    static_cast<std::vector<std::pair<int32_t, int32_t>>*>(user)->push_back({percent, error});
    return 0;
  };
  engine->SetCallbacks(nullptr, collect, &reports, 100);
  TempDir out;
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status st = engine->Recover(&*big, out.File("big.txt"), 0);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_NE(st, kOk);
  EXPECT_FALSE(PathExists(out.File("big.txt")));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, 100);
  EXPECT_EQ(reports.back().second, st);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](auto r) { return r.first == 100; }), 1);
}

TEST(FastFatEngine, DamagedVolumesEndTheScanAndRecoveryStaysInTheDestination) {
  TempDir dir;
  // 1. Every FAT entry chained into one big ring.
  std::string ring = DamagedCopy(dir, "fat16_deleted.img", "ring.img");
  {
    std::vector<uint8_t> boot = ImageBytes(ring, 0, 512);
    ByteView b(boot.data(), 512);
    uint64_t fatStart = static_cast<uint64_t>(b.le16(14)) * 512;
    uint32_t entries = b.le16(22) * 512u / 2;
    std::vector<uint8_t> fat(entries * 2);
    for (uint32_t c = 2; c < entries; ++c) PutLe16(&fat[c * 2], static_cast<uint16_t>(c + 1 < entries ? c + 1 : 2));
    fat[0] = 0xF8;
    fat[1] = fat[2] = fat[3] = 0xFF;
    Patch(ring, fatStart, fat);
  }
  // 2. A long name carrying "../.." and a folder whose ".." names itself.
  std::string names = DamagedCopy(dir, "fat32_deleted.img", "names.img");
  uint64_t lfn = FindBytes(names, std::string("d\0e\0l\0e\0t\0", 10));
  ASSERT_NE(lfn, UINT64_MAX);
  Patch(names, lfn, {'.', 0, '.', 0, '/', 0, '.', 0, '.', 0});
  uint64_t dotdot = FindBytes(names, "..         \x10");
  ASSERT_NE(dotdot, UINT64_MAX);
  std::vector<uint8_t> dot = ImageBytes(names);
  Patch(names, dotdot + 20, {dot[dotdot - 32 + 20], dot[dotdot - 32 + 21]});  // ".." = "." (itself)
  Patch(names, dotdot + 26, {dot[dotdot - 32 + 26], dot[dotdot - 32 + 27]});
  // 3. Half the volume cut off.
  std::string cut = DamagedCopy(dir, "fat32_deleted.img", "cut.img");
  ASSERT_EQ(::truncate(cut.c_str(), static_cast<off_t>(std::filesystem::file_size(cut) / 3)), 0);
  // 4. A boot sector with absurd values: 0 FATs of 65535 sectors.
  std::string absurd = DamagedCopy(dir, "fat12_deleted.img", "absurd.img");
  Patch(absurd, 13, {0x80, 0xFF, 0xFF, 0x00});

  for (const std::string& image : {ring, names, cut, absurd}) {
    auto engine = CreateImageEngine(image, 1, kModeDeletedFiles);
    if (!engine) continue;  // not even recognised as FAT: nothing to do
    ScanFresh(*engine);
    std::vector<FileRecord> found;
    engine->ListByType(".other|*.txt|*.jpg", found);
    TempDir out;
    for (const FileRecord& r : found) {
      std::string safe = out.path() + "/" + std::to_string(r.recordId);
      engine->Recover(&r, safe, 0);
    }
    // Every name-derived path stays inside the destination.
    std::string listing;
    test::RunCommand("find '" + dir.path() + "' -newer '" + image + "' -name '*ed in live*'", &listing);
    EXPECT_EQ(listing, "") << image;
  }
  // The "../.." name is listed made safe and recovers inside the folder.
  auto engine = CreateImageEngine(names, 1, kModeDeletedFiles);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::vector<FileRecord> found;
  engine->ListByType("*.txt", found);
  auto evil = std::find_if(found.begin(), found.end(),
                           [](const FileRecord& r) { return r.Name().find("../..") != std::string_view::npos; });
  ASSERT_NE(evil, found.end());
  TempDir out;
  struct Quiet : RecoveryObserver {} quiet;
  RecoveryDriver driver(out.path(), {RecoveryItem{*evil, engine.get()}}, quiet);
  driver.Run();
  EXPECT_EQ(driver.counters().failed, 0);
  EXPECT_TRUE(PathExists(out.path() + "/document/.._..ed in live.txt"));
}

// Deleted folders whose later clusters lie between their files' data
// (tests/fixtures/fat_scattered_images.py).

// "/Projects 2026/Sub folder A" -> "Projects 2026/Sub folder A/": the
// fixtures' folder names keep their long names, so they show as made.
std::string ListedFolder(const std::string& folder) { return folder == "/" ? "" : folder.substr(1) + "/"; }

// Each folder's clusters before the deletions, from IMAGE.folders.
std::map<std::string, std::vector<uint32_t>> FolderClusters(const std::string& image) {
  std::map<std::string, std::vector<uint32_t>> out;
  std::ifstream in(FixturePath(image) + ".folders");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    std::istringstream clusters(line.substr(tab + 1));
    std::vector<uint32_t>& list = out[line.substr(0, tab)];
    for (uint32_t c; clusters >> c;) list.push_back(c);
  }
  return out;
}

class ScatteredFatImages : public ::testing::TestWithParam<const char*> {};

// Every deleted file whose entry survives is listed once, under its
// folder's path (a lost folder's name when its folder's entry or first
// cluster is gone), and every contiguous one comes back byte-identical.
TEST_P(ScatteredFatImages, EveryDeletedFileIsListedOnceUnderItsPathAndComesBackByteIdentical) {
  const std::string image = GetParam();
  // The fixture is what it claims: folders whose clusters are far apart.
  const auto folders = FolderClusters(image);
  ASSERT_GE(folders.at("/Projects 2026").size(), 3u);
  EXPECT_GT(folders.at("/Projects 2026").back(), folders.at("/Projects 2026/Sub folder A/Deeper level").back());
  EXPECT_GT(folders.at("/Keep/Lost child").size(), 1u);
  EXPECT_EQ(folders.at("/Full").size(), 1u);

  auto engine = CreateImageEngine(FixturePath(image), 1, kModeDeletedFiles);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::vector<FileRecord> found;
  ASSERT_EQ(engine->ListByType(".other|*.txt", found), 1);
  std::map<std::string, FileRecord> byPath;
  for (const FileRecord& r : found) {
    std::string path;
    ASSERT_EQ(engine->GetPath(&r, &path), kOk);
    EXPECT_TRUE(byPath.emplace(path + std::string(r.Name()), r).second) << "listed twice: " << path << r.Name();
  }
  const std::vector<Expected> manifest = Manifest(image);
  EXPECT_EQ(found.size(), manifest.size());  // nothing made up from data
  TempDir out;
  std::map<std::string, std::string> wanted;  // recovered file -> sha256
  for (const Expected& e : manifest) {
    const std::string key = ListedFolder(e.folder) + DeletedName(e.name);
    auto it = byPath.find(key);
    ASSERT_NE(it, byPath.end()) << key;
    EXPECT_EQ(it->second.size, e.size) << key;
    if (!e.contiguous) continue;
    const std::string file = std::to_string(it->second.recordId);
    ASSERT_EQ(engine->Recover(&it->second, out.File(file), 0), kOk) << key;
    wanted[file] = e.sha256;
  }
  EXPECT_GE(wanted.size() * 10, manifest.size() * 9);
  // One sha256sum for all of them.
  std::string sums;
  ASSERT_EQ(test::RunCommand("cd '" + out.path() + "' && sha256sum *", &sums), 0);
  std::istringstream lines(sums);
  size_t identical = 0;
  for (std::string sum, file; lines >> sum >> file;) identical += wanted.count(file) && wanted[file] == sum;
  EXPECT_EQ(identical, wanted.size());
}

INSTANTIATE_TEST_SUITE_P(Images, ScatteredFatImages, ::testing::Values("fat32_scattered.img", "fat16_scattered.img"));

// A deleted folder's clusters come with the bytes the search read, so that
// the scan need not read them again; a list asked for again comes alone.
TEST(FastFatEngine, AFollowedChainHandsOverTheBytesOfItsClusters) {
  for (const char* image : {"fat32_scattered.img", "fat16_scattered.img"}) {
    const std::vector<uint32_t> clusters = FolderClusters(image).at("/Projects 2026");
    const std::string path = FixturePath(image);
    SectorDevice device;
    ASSERT_EQ(OpenImageDevice(device, path), kOk);
    const std::vector<uint8_t> boot = ImageBytes(path, 0, 512);
    FatGeometry g;
    ASSERT_TRUE(FatGeometryFromBootSector(ByteView(boot.data(), boot.size()), 0, &g));
    FatWindow window;
    ASSERT_EQ(window.Open(&device, g), kOk);
    FatFolderChains chains;
    chains.Reset(&device, g, &window);
    ASSERT_TRUE(chains.IsFree(clusters[0])) << image;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(chains.Chain(clusters[0], &bytes), clusters) << image;
    std::vector<uint8_t> expected;
    for (uint32_t c : clusters) {
      const std::vector<uint8_t> cluster =
          ImageBytes(path, ClusterToSector(g.Layout(), c) * g.bytesPerSector, g.ClusterBytes());
      expected.insert(expected.end(), cluster.begin(), cluster.end());
    }
    EXPECT_TRUE(bytes == expected) << image;
    EXPECT_EQ(chains.Chain(clusters[0], &bytes), clusters) << image;
    EXPECT_TRUE(bytes.empty()) << image;
  }
}

// Lost folders are listed at the top, named after their first cluster, and
// recover with their files, also from a scan log opened again.
TEST(FastFatEngine, LostFoldersAreListedAtTheTopAndRecoverWithTheirFiles) {
  const std::string image = "fat16_scattered.img";
  std::map<std::string, std::vector<const Expected*>> expected;  // lost folder -> its files
  const std::vector<Expected> manifest = Manifest(image);
  for (const Expected& e : manifest)
    if (e.flags == "lost") expected[e.folder.substr(1)].push_back(&e);
  const auto folders = FolderClusters(image);
  // "Lost child" lost its entry; "Overwritten" its first cluster, so it is
  // named after its second.
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected.count("LostFolder" + std::to_string(folders.at("/Keep/Lost child")[0])), 1u);
  EXPECT_EQ(expected.count("LostFolder" + std::to_string(folders.at("/Overwritten")[1])), 1u);

  std::string logName;
  for (int reopened = 0; reopened < 2; ++reopened) {
    auto engine = CreateImageEngine(FixturePath(image), 1, kModeDeletedFiles);
    ASSERT_NE(engine, nullptr);
    if (reopened) {
      ASSERT_EQ(engine->Scan(logName.c_str()), kOk);
    } else {
      ASSERT_EQ(ScanFresh(*engine), kOk);
      logName = dynamic_cast<StoreEngine&>(*engine).logName();
    }
    std::vector<FileRecord> top;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, top), kOk);
    for (const auto& [name, files] : expected) {
      auto lost = std::find_if(top.begin(), top.end(), [&](const FileRecord& r) { return r.Name() == name; });
      ASSERT_NE(lost, top.end()) << name;
      EXPECT_TRUE(lost->isFolder && lost->deleted);
      uint32_t count = 0;
      ASSERT_EQ(engine->CountFiles(&*lost, 1, &count), kOk);
      EXPECT_EQ(count, files.size()) << name;
      TempDir out;
      ASSERT_EQ(engine->Recover(&*lost, out.File(name), CountSeparators(out.path())), kOk) << name;
      for (const Expected* e : files)
        EXPECT_EQ(test::Sha256OfFile(out.File(name + "/" + DeletedName(e->name))), e->sha256) << name << "/" << e->name;
    }
  }
}

// Where the clusters (and, on FAT16, the FAT entries) of an image copy lie
// in its file.
struct ImageLayout {
  uint64_t fatOffset = 0, dataOffset = 0;
  uint32_t clusterBytes = 0, clusterLimit = 0;
  uint64_t Cluster(uint32_t c) const { return dataOffset + static_cast<uint64_t>(c - 2) * clusterBytes; }
  uint64_t FatEntry(uint32_t c) const { return fatOffset + 2ull * c; }
};

ImageLayout LayoutOf(const std::string& path) {
  std::vector<uint8_t> boot = ImageBytes(path, 0, 512);
  FatGeometry g;
  EXPECT_TRUE(FatGeometryFromBootSector(ByteView(boot.data(), 512), 0, &g));
  return {g.FatStart() * 512, g.dataStart * 512ull, g.ClusterBytes(), g.clusterCount + 2};
}

std::vector<uint8_t> Le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// Deleted entries that pass every test of directory data but are garbage:
// folder starts whose ".." names themselves or another garbage cluster,
// deleted folders naming each other, files with any cluster and size; some
// blocks full to the end, some ended.
std::vector<uint8_t> GarbageBlock(uint32_t self, uint32_t index, uint32_t first, uint32_t count, uint32_t bytes,
                                  uint32_t* serial) {
  std::vector<uint8_t> block;
  uint32_t seed = index * 2654435761u + 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  if (index % 4 == 0) {
    test::Append(block, test::Entry(".", 0x10, self));
    test::Append(block, test::Entry("..", 0x10, index % 8 == 0 ? self : first + (index * 7) % count));
  }
  const size_t slots = bytes / 32 - (index % 3 == 0 ? 5 : 0);
  while (block.size() / 32 < slots) {
    char name[12];
    std::snprintf(name, sizeof name, "\xE5G%06u%s", (*serial)++ % 1000000, block.size() % 64 ? "TXT" : "   ");
    const bool folder = block.size() % 64 == 0;
    const uint32_t cluster = folder ? first + (index * 13 + static_cast<uint32_t>(block.size()) / 32 * 5) % count
                                    : first + next() % (2 * count);
    test::Append(block, test::Entry(std::string_view(name, 11), folder ? 0x10 : 0x20, cluster, folder ? 0 : next()));
  }
  block.resize(bytes, 0);
  return block;
}

// Damaged directory structures: the scan ends, reads each free cluster at
// most once, and lists no entry twice.
TEST(FastFatEngine, DirectoryClustersThatPointAtEachOtherOrHoldGarbageEndTheScanAndListNothingTwice) {
  const std::string image = "fat16_scattered.img";
  const auto folders = FolderClusters(image);
  auto first = [&](const char* folder) { return folders.at(folder).front(); };
  TempDir dir;
  std::vector<std::string> copies;
  {
    // The FAT chain of /Keep runs into the first cluster of the deleted
    // /Projects 2026 and back; the chain of /Live runs into /Keep.
    std::string path = DamagedCopy(dir, image, "chains.img");
    ImageLayout l = LayoutOf(path);
    Patch(path, l.FatEntry(first("/Keep")), Le16(first("/Projects 2026")));
    Patch(path, l.FatEntry(first("/Projects 2026")), Le16(first("/Keep")));
    Patch(path, l.FatEntry(first("/Live")), Le16(first("/Keep")));
    copies.push_back(path);
  }
  {
    // Two deleted folders whose ".." entries name each other, and one whose
    // "." names another folder's cluster.
    std::string path = DamagedCopy(dir, image, "links.img");
    ImageLayout l = LayoutOf(path);
    const uint32_t a = first("/Projects 2026/Sub folder A"), d = first("/Projects 2026/Sub folder A/Deeper level");
    Patch(path, l.Cluster(a) + 32 + 26, Le16(d));
    Patch(path, l.Cluster(d) + 32 + 26, Le16(a));
    Patch(path, l.Cluster(first("/After Full")) + 26, Le16(first("/Full")));
    copies.push_back(path);
  }
  {
    // Free clusters that look like directories but hold garbage: a run above
    // everything in use (the cluster after it is marked in use, so the
    // sweep for lost folders covers it), and two clusters on the way from
    // the first cluster of /Projects 2026 to its second.
    std::string path = DamagedCopy(dir, image, "garbage.img");
    ImageLayout l = LayoutOf(path);
    const uint32_t start = l.clusterLimit / 2, count = 120;
    uint32_t serial = 0;
    for (uint32_t i = 0; i < count; ++i)
      Patch(path, l.Cluster(start + i), GarbageBlock(start + i, i, start, count, l.clusterBytes, &serial));
    Patch(path, l.FatEntry(start + count), Le16(0xFFFF));
    const uint32_t second = folders.at("/Projects 2026")[1];
    for (uint32_t c : {second - 2, second - 1})
      Patch(path, l.Cluster(c), GarbageBlock(c, c, start, count, l.clusterBytes, &serial));
    copies.push_back(path);
  }

  for (const std::string& path : copies) {
    auto engine = CreateImageEngine(path, 1, kModeDeletedFiles);
    ASSERT_NE(engine, nullptr) << path;
    ASSERT_EQ(ScanFresh(*engine), kOk) << path;
    const FatFolderChains& chains = dynamic_cast<CFastFatRecovery&>(*engine).folderChains();
    EXPECT_LE(chains.clustersExamined(), chains.clusterLimit()) << path;
    std::vector<FileRecord> found;
    engine->ListByType(".other|*.txt", found);
    EXPECT_GT(found.size(), 0u) << path;
    std::set<std::tuple<uint64_t, std::string, uint64_t, uint64_t>> entries;
    for (const FileRecord& r : found)
      EXPECT_TRUE(entries.emplace(r.location, std::string(r.Name()), r.nodeId, r.size).second)
          << path << ": listed twice: " << r.Name();
    // Every folder of the tree once.
    std::set<uint64_t> seenFolders;
    std::deque<std::pair<FileRecord, int32_t>> queue;
    std::vector<FileRecord> level;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, level), kOk);
    for (const FileRecord& r : level)
      if (r.isFolder) queue.push_back({r, 1});
    for (size_t steps = 0; !queue.empty() && steps < 10000; ++steps) {
      auto [folder, depth] = queue.front();
      queue.pop_front();
      EXPECT_TRUE(seenFolders.insert(folder.nodeId).second) << path << ": folder listed twice: " << folder.Name();
      level.clear();
      engine->ListChildren(&folder, depth, level);
      for (const FileRecord& r : level)
        if (r.isFolder) queue.push_back({r, depth + 1});
    }
    EXPECT_TRUE(queue.empty()) << path;
  }
}

// A deleted folder's entry that names a later cluster of a live folder (its
// own first cluster was given to that folder) takes nothing from it: the
// live folder still lists the deleted file whose entry lies there.
TEST(FastFatEngine, AnEntryNamingAnotherFoldersLaterClusterTakesNothingFromIt) {
  const std::string image = "fat32_scattered.img";
  const std::vector<uint32_t> live = FolderClusters(image).at("/Live");
  ASSERT_EQ(live.size(), 2u);
  TempDir dir;
  std::string path = DamagedCopy(dir, image, "taken.img");
  // "Projects 2026" is the first folder of the root, read before /Live.
  const ImageLayout l = LayoutOf(path);
  const std::vector<uint8_t> root = ImageBytes(path, l.Cluster(2), l.clusterBytes);
  const std::string text = "\xE5ROJEC~1   \x10";
  const std::vector<uint8_t> name(text.begin(), text.end());
  auto at = std::search(root.begin(), root.end(), name.begin(), name.end());
  ASSERT_NE(at, root.end());
  const uint64_t entry = l.Cluster(2) + static_cast<uint64_t>(at - root.begin());
  Patch(path, entry + 20, Le16(live[1] >> 16));
  Patch(path, entry + 26, Le16(live[1] & 0xFFFF));
  auto engine = CreateImageEngine(path, 1, kModeDeletedFiles);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(ScanFresh(*engine), kOk);
  std::vector<FileRecord> found;
  engine->ListByType("*.txt", found);
  std::set<std::string> inLive;
  for (const FileRecord& r : found) {
    std::string folder;
    engine->GetPath(&r, &folder);
    if (folder == "Live/") inLive.insert(std::string(r.Name()));
  }
  EXPECT_EQ(inLive, (std::set<std::string>{"live file 1.txt", "live file 4.txt"}));
}

}  // namespace
}  // namespace mendwell
