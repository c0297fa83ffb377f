#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mendwell::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "mendwell-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string FixturePath(const std::string& name) { return std::string(MENDWELL_FIXTURE_DIR) + "/" + name; }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
    if (out) out->append(buf, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Sha256OfFile(const std::string& path) {
  std::string out;
  if (RunCommand("sha256sum '" + path + "' 2>/dev/null", &out) != 0 || out.size() < 64) return "";
  return out.substr(0, 64);
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else if (c == '\n') {
      fields.push_back(field);
      records.push_back(fields);
      fields.clear();
      field.clear();
      any = false;
    } else {
      field += c;
    }
  }
  if (any) {
    fields.push_back(field);
    records.push_back(fields);
  }
  return records;
}

std::string CliPath() {
  const char* env = std::getenv("MENDWELL_CLI");
  return env ? env : std::string(MENDWELL_BINARY_DIR) + "/bin/mendwell-cli";
}

void WriteMbrDisk(const std::string& path, const std::vector<MbrPartition>& partitions) {
  uint64_t end = 1;
  for (const MbrPartition& p : partitions) end = std::max<uint64_t>(end, uint64_t{p.start} + p.count);
  std::vector<uint8_t> disk(end * 512, 0);
  for (size_t i = 0; i < partitions.size() && i < 4; ++i) {
    const MbrPartition& p = partitions[i];
    uint8_t* entry = disk.data() + 446 + 16 * i;
    entry[4] = p.type;
    for (int b = 0; b < 4; ++b) {
      entry[8 + b] = static_cast<uint8_t>(p.start >> (8 * b));
      entry[12 + b] = static_cast<uint8_t>(p.count >> (8 * b));
    }
    const size_t bytes = std::min<size_t>(p.contents.size(), uint64_t{p.count} * 512);
    std::copy(p.contents.begin(), p.contents.begin() + static_cast<std::ptrdiff_t>(bytes),
              disk.begin() + static_cast<std::ptrdiff_t>(uint64_t{p.start} * 512));
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  WriteFile(path, disk);
}

std::string BlockDeviceOf(const std::string& folder, std::string* parentDisk) {
  parentDisk->clear();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return {};
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  std::error_code ec;
  fs::path dir = fs::canonical(link, ec);
  if (ec) return {};
  std::string node = "/dev/" + dir.filename().string();
  struct stat ns;
  if (::stat(node.c_str(), &ns) != 0 || !S_ISBLK(ns.st_mode) || ns.st_rdev != st.st_dev) return {};
  if (fs::exists(dir / "partition", ec)) parentDisk->assign("/dev/" + dir.parent_path().filename().string());
  return node;
}

}  // namespace mendwell::test
