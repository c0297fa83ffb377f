#include "app/result_groups.h"

#include <algorithm>
#include <cstdio>

#include "engine/file_classification.h"
#include "platform/time.h"

namespace mendwell {

std::vector<TypeNode> BuildTypeNodes(const std::vector<FoundFile>& found, const ChosenTypes& chosen) {
  std::map<std::string, std::vector<uint32_t>> byKey;
  for (size_t i = 0; i < found.size(); ++i)
    byKey[NormaliseExtension(found[i].record.Name())].push_back(static_cast<uint32_t>(i));

  const auto& options = FileTypeOptions();
  const bool nothingChosen = chosen.Empty();
  std::vector<TypeNode> nodes;
  for (auto& [key, files] : byKey) {
    TypeNode node;
    node.key = key;
    int option = -1;
    if (nothingChosen) {
      option = OptionOfExtension(key);
    } else if (auto it = chosen.Map().find(key); it != chosen.Map().end()) {
      option = static_cast<int>(it->second);
    }
    // The pseudo-extension "other" names no file type of its own.
    if (option >= 0 && options[static_cast<size_t>(option)].group == TypeGroup::kOther) option = -1;
    if (option < 0 && !nothingChosen && !chosen.OtherSelected()) continue;
    node.option = option;
    node.group = option >= 0 ? options[static_cast<size_t>(option)].group : TypeGroup::kOther;
    node.files = std::move(files);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::string TypeNameOfOption(const std::string& optionText) {
  size_t bracket = optionText.find('(');
  if (bracket == std::string::npos) return optionText;
  std::string name = optionText.substr(0, bracket);
  if (!name.empty()) name.pop_back();
  return name;
}

std::string ListTimeText(uint64_t fileTime) {
  if (fileTime == 0) return "    ----    ";
  CalendarTime t = FileTimeToCalendar(fileTime);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string TypeTextOfName(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::vector<FolderNode> BuildFolderTree(const std::vector<FoundFile>& found, size_t rowCount,
                                        const std::function<std::string(const FoundFile&)>& pathOf) {
  std::vector<FolderNode> nodes(rowCount);
  for (size_t r = 0; r < rowCount; ++r) nodes[r].rowIndex = r;
  std::map<std::pair<int, std::string>, int> childOf;
  for (size_t i = 0; i < found.size(); ++i) {
    const FoundFile& f = found[i];
    if (f.rowIndex >= rowCount) continue;
    int node = static_cast<int>(f.rowIndex);
    const std::string path = pathOf(f);
    size_t pos = 0;
    while (pos < path.size()) {
      size_t slash = path.find('/', pos);
      if (slash == std::string::npos) slash = path.size();
      if (slash > pos) {
        std::string part = path.substr(pos, slash - pos);
        auto [it, added] = childOf.try_emplace({node, part}, static_cast<int>(nodes.size()));
        if (added) {
          FolderNode child;
          child.name = part;
          child.parent = node;
          child.rowIndex = f.rowIndex;
          nodes.push_back(std::move(child));
          nodes[static_cast<size_t>(node)].children.push_back(it->second);
        }
        node = it->second;
      }
      pos = slash + 1;
    }
    nodes[static_cast<size_t>(node)].files.push_back(static_cast<uint32_t>(i));
  }
  for (FolderNode& n : nodes)
    std::sort(n.children.begin(), n.children.end(),
              [&nodes](int a, int b) { return nodes[static_cast<size_t>(a)].name < nodes[static_cast<size_t>(b)].name; });
  return nodes;
}

void TickSet::Reset(const std::vector<FoundFile>* found) {
  found_ = found;
  ticked_.assign(found ? found->size() : 0, false);
  count_ = 0;
  bytes_ = 0;
}

bool TickSet::Set(uint32_t file, bool on) {
  if (file >= ticked_.size() || ticked_[file] == on) return false;
  ticked_[file] = on;
  const uint64_t size = (*found_)[file].record.size;
  if (on) {
    ++count_;
    bytes_ += size;
  } else {
    --count_;
    bytes_ -= size;
  }
  return true;
}

void TickSet::Clear() {
  std::fill(ticked_.begin(), ticked_.end(), false);
  count_ = 0;
  bytes_ = 0;
}

std::vector<uint32_t> TickSet::InOrder() const {
  std::vector<uint32_t> out;
  out.reserve(count_);
  for (size_t i = 0; i < ticked_.size(); ++i)
    if (ticked_[i]) out.push_back(static_cast<uint32_t>(i));
  std::stable_sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) {
    const FoundFile& x = (*found_)[a];
    const FoundFile& y = (*found_)[b];
    if (x.rowIndex != y.rowIndex) return x.rowIndex < y.rowIndex;
    return x.record.recordId < y.record.recordId;
  });
  return out;
}

}  // namespace mendwell
