// The manifests written next to the exFAT fixture images
// (tests/fixtures/exfat/IMAGE.expected): one line per file, tab-separated:
// size, sha256, path, name, note, and a last column that is the tsk flag
// (tsk_recover got the file back identical) or, for the re-formatted card,
// the sector where the file's data began before the format.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace mendwell::test {

struct ExfatExpected {
  uint64_t size = 0;
  std::string sha256, path, name, note;
  uint64_t last = 0;  // tsk flag, or the old first sector
  bool Has(const char* word) const { return note.find(word) != std::string::npos; }
};

inline std::vector<ExfatExpected> ReadExfatManifest(const std::string& image) {
  std::vector<ExfatExpected> out;
  std::ifstream in(FixturePath("exfat/" + image + ".expected"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ExfatExpected e;
    std::string size, last;
    std::getline(fields, size, '\t');
    std::getline(fields, e.sha256, '\t');
    std::getline(fields, e.path, '\t');
    std::getline(fields, e.name, '\t');
    std::getline(fields, e.note, '\t');
    std::getline(fields, last, '\t');
    e.size = std::stoull(size);
    e.last = std::stoull(last);
    out.push_back(e);
  }
  return out;
}

// The content the fixture script writes for a tag: lines "TAG OFFSET
// abc...z" with the offset in nine digits, cut to `bytes`.
inline std::string PatternContent(const std::string& tag, size_t bytes) {
  std::string s;
  char line[128];
  while (s.size() < bytes) {
    std::snprintf(line, sizeof line, "%s %09zu abcdefghijklmnopqrstuvwxyz\n", tag.c_str(), s.size());
    s += line;
  }
  s.resize(bytes);
  return s;
}

}  // namespace mendwell::test
