// mendwell-cli recover's report, original times and folders, the size
// filters, and where scan --json says each file lies, run as a user runs
// them and checked against The Sleuth Kit where it can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/time.h"
#include "support/test_support.h"

namespace mendwell {
namespace {

using test::CliPath;
using test::FixturePath;
using test::RunCommand;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string TextOf(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The value of "key":"..." or "key":number in one line of scan --json.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

std::vector<std::string> ScanJson(const std::string& image, const std::string& options = "") {
  std::string out;
  EXPECT_EQ(RunCommand(CliPath() + " scan --mode deleted --json " + options + " " + image + " 2>/dev/null", &out), 0)
      << image << " " << options;
  return Lines(out);
}

// Files below a folder (relative paths), the report files left out.
std::multiset<std::string> FilesBelow(const std::string& folder) {
  std::multiset<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(entry.path(), folder).string();
    if (relative != "report.csv" && relative != "report.xml") files.insert(relative);
  }
  return files;
}

// After recover, every row of report.csv names a file whose SHA-256 is that
// of its bytes, the failed rows are exactly the failures printed, and
// report.xml is DFXML that holds one fileobject per recovered file.
TEST(RecoverReport, RowsNameFilesWhoseHashesMatchAndFailuresMatchThePrintedOnes) {
  test::TempDir dir;
  const std::string out = dir.File("out");
  ASSERT_EQ(CreateDirectories(out), kOk);
  test::WriteFile(out + "/photo", {'x'});  // the photo cannot get its folder
  std::string printed;
  EXPECT_EQ(RunCommand(CliPath() + " recover --mode deleted " + FixturePath("fat32_deleted.img") + " --to " + out +
                           " 2>/dev/null",
                       &printed),
            1);
  std::set<std::string> failedPrinted;
  int recoveredPrinted = 0;
  for (const std::string& line : Lines(printed)) {
    if (line.rfind("FAILED     ", 0) == 0) failedPrinted.insert(line.substr(11, line.find(": ") - 11));
    if (line.rfind("recovered  ", 0) == 0) ++recoveredPrinted;
  }
  ASSERT_EQ(failedPrinted.size(), 1u) << printed;
  EXPECT_NE(printed.find("report     " + out + "/report.csv, " + out + "/report.xml"), std::string::npos) << printed;

  const auto csv = test::ParseCsv(TextOf(out + "/report.csv"));
  ASSERT_EQ(csv.size(), 1u + recoveredPrinted + failedPrinted.size());
  std::set<std::string> failedRows;
  for (size_t i = 1; i < csv.size(); ++i) {
    const std::vector<std::string>& row = csv[i];
    ASSERT_EQ(row.size(), 9u);
    const std::string path = out + "/" + row[0];
    if (row[7] == "recovered") {
      EXPECT_EQ(row[8], test::Sha256OfFile(path)) << row[0];
      EXPECT_EQ(std::to_string(std::filesystem::file_size(path)), row[2]) << row[0];
      EXPECT_EQ(row[3], "fast-fat");
      EXPECT_FALSE(row[4].empty());
      EXPECT_FALSE(row[5].empty());
    } else {
      EXPECT_EQ(row[7].rfind("failed: ", 0), 0u) << row[7];
      EXPECT_TRUE(row[8].empty());
      EXPECT_FALSE(PathExists(path));
      failedRows.insert(path);
    }
  }
  EXPECT_EQ(failedRows, failedPrinted);

  EXPECT_EQ(RunCommand("xmllint --noout --schema " + std::string(MENDWELL_SOURCE_DIR) + "/tests/report/dfxml.xsd " +
                       out + "/report.xml 2>&1"),
            0);
  const std::string xml = TextOf(out + "/report.xml");
  std::regex object("<fileobject>[\\s\\S]*?<filename>([^<]*)</filename>[\\s\\S]*?<hashdigest type=\"sha256\">([0-9a-f]{64})<");
  int objects = 0;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), object); it != std::sregex_iterator(); ++it) {
    ++objects;
    EXPECT_EQ((*it)[2].str(), test::Sha256OfFile(out + "/" + (*it)[1].str())) << (*it)[1].str();
  }
  EXPECT_EQ(objects, recoveredPrinted);
  EXPECT_NE(xml.find("<command_line>"), std::string::npos);
  EXPECT_NE(xml.find("<image_filename>" + FixturePath("fat32_deleted.img") + "</image_filename>"), std::string::npos);
}

// With --keep-tree, deleted folder trees (and NTFS lost folders) come back
// under the same relative paths the scan listed.
TEST(RecoverReport, KeepTreeBringsBackThePathsTheScanListed) {
  for (const char* image : {"fat16_deleted.img", "fat32_deleted.img", "ntfs/ntfs_mixed.img"}) {
    std::multiset<std::string> listed;
    for (const std::string& line : ScanJson(FixturePath(image))) listed.insert(JsonField(line, "path"));
    ASSERT_FALSE(listed.empty()) << image;
    test::TempDir dir;
    std::string printed;
    RunCommand(CliPath() + " recover --mode deleted --keep-tree " + FixturePath(image) + " --to " + dir.path() +
                   " 2>/dev/null",
               &printed);
    // A file that cannot be copied (clusters gone) leaves no path behind.
    const std::string failed = "FAILED     " + dir.path() + "/";
    for (const std::string& line : Lines(printed)) {
      if (line.rfind(failed, 0) != 0) continue;
      auto it = listed.find(line.substr(failed.size(), line.find(": ") - failed.size()));
      ASSERT_NE(it, listed.end()) << line;
      listed.erase(it);
    }
    EXPECT_EQ(FilesBelow(dir.path()), listed) << image;
  }
}

// A recovered photo keeps its modification time: to the second on FAT (its
// local-time stamp taken in the zone it was written in), to 100 ns on NTFS
// (checked against The Sleuth Kit's istat). --no-times leaves the time of
// recovery.
TEST(RecoverReport, RecoveredFilesKeepTheirModificationTimes) {
  std::map<std::string, int64_t> fatTimes;  // name as the scan shows it -> seconds
  std::ifstream manifest(FixturePath("dated_fat16.img.times"));
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    std::string name = line.substr(line.rfind('/', tab) + 1, tab - line.rfind('/', tab) - 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name[0] = '!';  // the deleted short name's lost first character
    fatTimes[name] = std::stoll(line.substr(tab + 1));
  }
  ASSERT_EQ(fatTimes.size(), 3u);
  test::TempDir dir;
  const std::string zone = "TZ='CET-1CEST,M3.5.0,M10.5.0/3' ";
  const std::string image = FixturePath("dated_fat16.img");
  ASSERT_EQ(RunCommand(zone + CliPath() + " recover --mode deleted " + image + " --to " + dir.File("kept") +
                       " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(RunCommand(zone + CliPath() + " recover --mode deleted --no-times " + image + " --to " +
                       dir.File("now") + " >/dev/null 2>&1"),
            0);
  const int64_t now = FileTimeToUnix(UtcNowFileTime());
  for (const auto& [name, seconds] : fatTimes) {
    FileTimes kept, plain;
    ASSERT_EQ(GetFileTimes(dir.File("kept/photo/" + name), &kept), kOk) << name;
    EXPECT_EQ(kept.modified, UnixToFileTime(seconds)) << name;
    ASSERT_EQ(GetFileTimes(dir.File("now/photo/" + name), &plain), kOk) << name;
    EXPECT_GE(FileTimeToUnix(plain.modified), now - 600) << name;
  }

  // NTFS: every recovered file of the fixture against istat's
  // $STANDARD_INFORMATION modification time, to the 100 ns.
  const std::string ntfs = FixturePath("ntfs/ntfs_mixed.img");
  ASSERT_EQ(RunCommand(CliPath() + " recover --mode deleted --keep-tree " + ntfs + " --to " + dir.File("ntfs") +
                       " >/dev/null 2>&1"),
            0);
  std::ifstream records(ntfs + ".expected");
  int checked = 0;
  for (std::string line; std::getline(records, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string record, size, sha, path;
    std::getline(fields, record, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, sha, '\t');
    std::getline(fields, path, '\t');
    const std::string recovered = dir.File("ntfs/" + path);
    if (!PathExists(recovered)) continue;  // filed under a lost folder
    std::string istat;
    ASSERT_EQ(RunCommand("istat -z UTC -f ntfs " + ntfs + " " + record, &istat), 0);
    std::smatch m;
    const std::regex modified(
        "STANDARD_INFORMATION[\\s\\S]*?File Modified:\\s+(\\d+)-(\\d+)-(\\d+) (\\d+):(\\d+):(\\d+)\\.(\\d{9})");
    ASSERT_TRUE(std::regex_search(istat, m, modified)) << istat;
    uint64_t expected = 0;
    ASSERT_TRUE(CalendarToFileTime({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                                    std::stoi(m[5]), std::stoi(m[6]), 0},
                                   &expected));
    expected += std::stoull(m[7]) / 100;
    FileTimes times;
    ASSERT_EQ(GetFileTimes(recovered, &times), kOk);
    EXPECT_EQ(times.modified, expected) << path;
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

// --min-size and --max-size keep the files whose size lies in the range
// (both ends included), in listings and in recovery.
TEST(RecoverReport, SizeFiltersKeepTheFilesInRange) {
  const std::string image = FixturePath("fat16_deleted.img");
  std::vector<uint64_t> sizes;
  for (const std::string& line : ScanJson(image)) sizes.push_back(std::stoull(JsonField(line, "size")));
  ASSERT_EQ(sizes.size(), 10u);
  const struct {
    std::string options;
    uint64_t min, max;
  } cases[] = {
      {"--min-size 2K", 2048, UINT64_MAX},
      {"--max-size 1000", 0, 1000},
      {"--min-size 2100 --max-size 3000B", 2100, 3000},
      {"--min-size=10k", 10240, UINT64_MAX},
      {"--max-size 1MiB --min-size 0", 0, 1 << 20},
  };
  for (const auto& c : cases) {
    const size_t expected =
        std::count_if(sizes.begin(), sizes.end(), [&](uint64_t s) { return s >= c.min && s <= c.max; });
    const std::vector<std::string> listed = ScanJson(image, c.options);
    EXPECT_EQ(listed.size(), expected) << c.options;
    for (const std::string& line : listed) {
      const uint64_t size = std::stoull(JsonField(line, "size"));
      EXPECT_TRUE(size >= c.min && size <= c.max) << c.options << ": " << line;
    }
  }
  test::TempDir dir;
  std::string printed;
  EXPECT_EQ(RunCommand(CliPath() + " recover --mode deleted --min-size 2100 --max-size 3000 " + image + " --to " +
                           dir.path() + " 2>/dev/null",
                       &printed),
            0);
  EXPECT_EQ(Lines(printed).back(), "3 recovered, 0 failed");

  const struct {
    std::string options;
    const char* message;
  } bad[] = {
      {"--min-size 10X", "--min-size needs a size"},
      {"--max-size K", "--max-size needs a size"},
      {"--max-size 99999999999999999999", "--max-size needs a size"},
      {"--min-size -5", "--min-size needs a size"},
      {"--min-size 2M --max-size 1M", "--min-size is larger than --max-size"},
  };
  for (const auto& b : bad) {
    std::string err;
    EXPECT_EQ(RunCommand(CliPath() + " scan --mode deleted " + b.options + " " + image + " 2>&1 >/dev/null", &err), 2)
        << b.options;
    EXPECT_NE(err.find(b.message), std::string::npos) << b.options << ": " << err;
  }
}

// scan --json says where each file lies: for NTFS the byte runs are the
// clusters The Sleuth Kit's istat lists for the file's $DATA (0 for a hole),
// cut to its size; values kept in the MFT record are marked resident.
TEST(ScanJson, ByteRunsAreTheClustersIstatLists) {
  const std::string image = FixturePath("ntfs/ntfs_mixed.img");
  const uint64_t cluster = 1024;  // fsstat: the fixture's cluster size, unpartitioned
  std::map<std::string, std::string> records;  // path -> MFT record
  std::ifstream manifest(image + ".expected");
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string record, size, sha, path;
    std::getline(fields, record, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, sha, '\t');
    std::getline(fields, path, '\t');
    records[path] = record;
  }
  int nonResident = 0, resident = 0;
  for (const std::string& line : ScanJson(image)) {
    const std::string path = JsonField(line, "path");
    if (!records.count(path)) continue;
    const uint64_t size = std::stoull(JsonField(line, "size"));
    const std::string runs = line.substr(line.find("\"byte_runs\":"));
    std::string istat;
    ASSERT_EQ(RunCommand("istat -f ntfs " + image + " " + records[path], &istat), 0);
    const size_t data = istat.find("Type: $DATA");
    ASSERT_NE(data, std::string::npos) << istat;
    const std::string dataLine = istat.substr(data, istat.find('\n', data) - data);
    if (dataLine.find("Non-Resident") == std::string::npos) {
      EXPECT_NE(runs.find("\"resident\":true"), std::string::npos) << line;
      EXPECT_NE(JsonField(line, "first_sector"), "null");
      ++resident;
      continue;
    }
    // The runs istat's clusters make, joined where they continue.
    std::string expected = "\"byte_runs\":[";
    std::istringstream clusters(istat.substr(istat.find('\n', data) + 1));
    uint64_t offset = 0, runStart = 0, runImage = 0, runLength = 0;
    bool open = false, sparse = false, first = true;
    uint64_t firstSector = 0;
    bool haveFirst = false;
    auto flush = [&] {
      if (!open) return;
      expected += first ? "{" : ",{";
      first = false;
      expected += "\"file_offset\":" + std::to_string(runStart);
      expected += sparse ? ",\"fill\":0" : ",\"img_offset\":" + std::to_string(runImage);
      expected += ",\"len\":" + std::to_string(runLength) + "}";
      open = false;
    };
    for (uint64_t c; offset < size && clusters >> c;) {
      const uint64_t take = std::min(cluster, size - offset);
      const bool hole = c == 0;
      if (open && hole == sparse && (hole || runImage + runLength == c * cluster)) {
        runLength += take;
      } else {
        flush();
        open = true, sparse = hole, runStart = offset, runImage = c * cluster, runLength = take;
      }
      if (!hole && !haveFirst) haveFirst = true, firstSector = c * cluster / 512;
      offset += take;
    }
    flush();
    expected += "]";
    EXPECT_EQ(runs.substr(0, runs.find(']') + 1), expected) << path;
    EXPECT_EQ(JsonField(line, "first_sector"), std::to_string(firstSector)) << path;
    ++nonResident;
  }
  EXPECT_GE(nonResident, 4);
  EXPECT_GE(resident, 2);
}

// The bytes of the image at a file's byte runs in report.xml (zeros for a
// hole); false when the runs hold bytes inside a metadata record, whose
// sectors carry the record's update sequence instead of the file's bytes.
bool BytesAtRuns(const std::string& image, const std::string& runs, std::vector<uint8_t>* bytes) {
  std::ifstream in(image, std::ios::binary);
  const std::regex run(
      "<byte_run file_offset=\"(\\d+)\"(?: img_offset=\"(\\d+)\"| fill=\"0\") len=\"(\\d+)\"([^/]*)/>");
  bytes->clear();
  for (auto it = std::sregex_iterator(runs.begin(), runs.end(), run); it != std::sregex_iterator(); ++it) {
    if ((*it)[4].str().find("resident") != std::string::npos) return false;
    EXPECT_EQ(std::stoull((*it)[1].str()), bytes->size());
    const size_t length = std::stoull((*it)[3].str());
    std::vector<uint8_t> part(length, 0);
    if ((*it)[2].matched) {
      in.seekg(static_cast<std::streamoff>(std::stoull((*it)[2].str())));
      in.read(reinterpret_cast<char*>(part.data()), static_cast<std::streamsize>(length));
      EXPECT_TRUE(in.good());
    }
    bytes->insert(bytes->end(), part.begin(), part.end());
  }
  return true;
}

// Every file a deep scan's engines or the exFAT engine recovered has byte
// runs in both report files and in scan --json, and the image's bytes at
// its runs are the file's bytes; report.xml gives its modification time.
TEST(RecoverReport, ByteRunsOfEveryEngineGiveBackTheFilesBytes) {
  const struct {
    const char* image;
    const char* mode;
    const char* engine;
  } cases[] = {
      {"formatted/fat32_reformatted.img", "deep", "pro-fat"},
      {"formatted/ntfs_reformatted.img", "deep", "pro-ntfs"},
      {"exfat/exfat_mixed.img", "deleted", "fast-exfat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    test::TempDir dir;
    const std::string image = FixturePath(c.image), out = dir.File("out");
    const std::string cli = "XDG_DATA_HOME=" + dir.File("data") + " " + CliPath();
    std::string json;
    ASSERT_EQ(RunCommand(cli + " scan --mode " + c.mode + " --json " + image + " 2>/dev/null", &json), 0);
    int listed = 0;
    for (const std::string& line : Lines(json)) {
      if (JsonField(line, "engine") != c.engine || JsonField(line, "size") == "0") continue;
      EXPECT_NE(JsonField(line, "first_sector"), "null") << line;
      ++listed;
    }
    EXPECT_GT(listed, 0);
    ASSERT_EQ(
        RunCommand(cli + " recover --restart --mode " + c.mode + " " + image + " --to " + out + " >/dev/null 2>&1"), 0);

    std::map<std::string, std::vector<std::string>> rows;  // destination -> row
    for (const std::vector<std::string>& row : test::ParseCsv(TextOf(out + "/report.csv"))) rows[row[0]] = row;
    const std::string xml = TextOf(out + "/report.xml");
    const std::regex object("<fileobject>[\\s\\S]*?</fileobject>");
    const std::regex field("<filename>([^<]*)</filename>[\\s\\S]*<filesize>(\\d+)</filesize>");
    int checked = 0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), object); it != std::sregex_iterator(); ++it) {
      const std::string text = it->str();
      std::smatch m;
      ASSERT_TRUE(std::regex_search(text, m, field)) << text;
      const std::string name = m[1].str();
      const std::vector<std::string>& row = rows[name];
      ASSERT_EQ(row.size(), 9u) << name;
      if (row[3] != c.engine || m[2].str() == "0") continue;
      EXPECT_FALSE(row[4].empty()) << name;
      EXPECT_FALSE(row[5].empty()) << name;
      EXPECT_NE(text.find("<mtime"), std::string::npos) << text;
      std::vector<uint8_t> bytes;
      if (!BytesAtRuns(image, text, &bytes)) continue;
      EXPECT_EQ(bytes, test::ReadFile(out + "/" + name)) << name;
      ++checked;
    }
    EXPECT_GE(checked, 3);
  }
}

}  // namespace
}  // namespace mendwell
