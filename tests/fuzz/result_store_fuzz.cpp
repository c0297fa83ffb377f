// Fuzz target: a scan log as the result store reopens it. The input is cut
// into the records file, the relation file and the folder-name file (two
// 16-bit lengths first); the store opens them and answers the queries the
// result views make: children by folder, counts, ancestors and paths of
// every listed record, listings by type. Relations that loop (a folder
// among its own ancestors) must not hang the path and ancestor walks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/file_classification.h"
#include "engine/result_store.h"
#include "fuzz_support.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  const size_t relationLength = std::min<size_t>(data[0] | (data[1] << 8), size - 4);
  const size_t namesLength = std::min<size_t>(data[2] | (data[3] << 8), size - 4 - relationLength);
  const uint8_t* relation = data + 4;
  const uint8_t* names = relation + relationLength;
  const uint8_t* records = names + namesLength;
  const size_t recordsLength = size - 4 - relationLength - namesLength;
  const std::string folder = fuzz::WorkFolder() + "/store";
  CreateDirectories(folder);
  fuzz::WriteInputFile(folder + "/log", records, recordsLength);
  fuzz::WriteInputFile(folder + "/log_Relation", relation, relationLength);
  fuzz::WriteInputFile(folder + "/log_DirInfo", names, namesLength);
  {
    ResultStore store;
    if (store.OpenStoreIn(folder, "log") == kOk) {
      std::vector<FileRecord> top;
      store.Children(0, top);
      uint32_t count = 0;
      store.Count(0, &count);
      std::vector<FileRecord> all;
      store.ByType(DefaultTypeFilter() + "|.other", all);
      size_t done = 0;
      for (const std::vector<FileRecord>* list : {&top, &all}) {
        for (const FileRecord& r : *list) {
          if (++done > 64) break;
          std::string path;
          store.Path(r, &path);
          std::vector<FileRecord> ancestors;
          store.Ancestors(r, &ancestors);
          std::vector<FileRecord> children;
          store.Children(FolderKey(r.nodeId, 1), children);
        }
      }
      for (const auto& [key, ids] : store.relations()) {
        if (++done > 256) break;
        std::vector<FileRecord> children;
        store.Children(key, children);
      }
    }
  }
  RemoveTree(folder);
  return 0;
}
