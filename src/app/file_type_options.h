// The file types a person can choose before a scan: six groups (photo,
// audio, video, office, archive, other) of options, each offering one or
// more extensions ("jpg|jpeg"). The chosen types make the search filter and
// decide under which group the results list each type.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mendwell {

enum class TypeGroup { kPhoto, kAudio, kVideo, kOffice, kArchive, kOther };
inline constexpr int kTypeGroupCount = 6;

struct FileTypeOption {
  const char* id;          // key of the option's name in the language files ("FileTypes")
  TypeGroup group;
  const char* extensions;  // lower case, "|" between them; the first is the id
};

// Every option, grouped, in display order. The other group holds one
// option, "other": files whose extension no list knows.
const std::vector<FileTypeOption>& FileTypeOptions();

// The option offering an extension (lower case, without dot); -1 when none.
int OptionOfExtension(std::string_view extension);

// The extensions of an option, split.
std::vector<std::string> OptionExtensions(const FileTypeOption& option);

// The chosen-type map: every extension of every selected option, mapped to
// its option. At start every option is selected.
class ChosenTypes {
 public:
  ChosenTypes();

  bool IsSelected(size_t option) const { return selected_[option]; }
  void SetSelected(size_t option, bool on);
  // Selects or clears every option of a group.
  void SetGroup(TypeGroup group, bool on);
  bool AnySelected(TypeGroup group) const;
  bool AllSelected(TypeGroup group) const;
  bool Empty() const { return map_.empty(); }
  bool OtherSelected() const;

  // Extension -> option index, for the selected options only.
  const std::map<std::string, size_t>& Map() const { return map_; }

  // The search filter: "*." and each chosen extension in ascending order,
  // separated by "|" ("*.other" switches on files of other types); the five
  // category lists when nothing is chosen.
  std::string SearchFilter() const;

 private:
  std::vector<bool> selected_;
  std::map<std::string, size_t> map_;
};

}  // namespace mendwell
