// How the results page groups found files: by type (one node per
// normalised extension under its group), and by the folder each file was
// found in. Qt-free, so that any front end can show the same grouping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/file_type_options.h"
#include "engine/scan_driver.h"

namespace mendwell {

// One type node: the files (indices into the found list) whose normalised
// extension is `key`, in search order.
struct TypeNode {
  std::string key;          // "jpg", "doc", "unknow" (no extension), "exe", ...
  int option = -1;          // index into FileTypeOptions(), -1 for an extension no option offers
  TypeGroup group = TypeGroup::kOther;
  std::vector<uint32_t> files;
};

// The type nodes of a found list, ordered by key. An extension is placed by
// the option that offers it among the chosen types; an extension without
// such an option goes under the other group while "other" is chosen and is
// left out otherwise. When nothing is chosen (the search then used the
// five category lists) every extension is placed by the full option table
// and the others are kept.
std::vector<TypeNode> BuildTypeNodes(const std::vector<FoundFile>& found, const ChosenTypes& chosen);

// The name a type node takes from its option's text: what comes before
// the first "(", less the blank in front of it ("Bitmap (.bmp)" gives
// "Bitmap"). The whole text when it has no "(".
std::string TypeNameOfOption(const std::string& optionText);

// The file list's time column: "%d-%d-%d %02d:%02d:%02d" of a stored
// FILETIME, or "    ----    " when it is zero.
std::string ListTimeText(uint64_t fileTime);

// The type column: the text after the last "." of a name, "" when there is
// none (the caller shows its word for a plain file or a folder).
std::string TypeTextOfName(const std::string& name);

// A folder tree of found files, from the path each engine gives its records
// (GetPath: "a/b/"). Node 0..rows-1 are the roots, one per scanned row.
struct FolderNode {
  std::string name;
  int parent = -1;
  size_t rowIndex = 0;
  std::vector<int> children;     // sorted by name
  std::vector<uint32_t> files;   // files directly inside, in search order
};

// pathOf gives a record's folder path ("" for the root); rowCount is the
// number of scanned rows (the roots).
std::vector<FolderNode> BuildFolderTree(const std::vector<FoundFile>& found, size_t rowCount,
                                        const std::function<std::string(const FoundFile&)>& pathOf);

// The ticked files of the results page, with their count and total size.
// Recovery takes them in the order of the ticked set: by the row that found
// them, then by their record number.
class TickSet {
 public:
  void Reset(const std::vector<FoundFile>* found);
  bool IsTicked(uint32_t file) const { return file < ticked_.size() && ticked_[file]; }
  // True when the state changed.
  bool Set(uint32_t file, bool on);
  void Clear();
  uint64_t count() const { return count_; }
  uint64_t bytes() const { return bytes_; }
  std::vector<uint32_t> InOrder() const;

 private:
  const std::vector<FoundFile>* found_ = nullptr;
  std::vector<bool> ticked_;
  uint64_t count_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace mendwell
