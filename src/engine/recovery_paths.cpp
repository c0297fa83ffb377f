#include "engine/recovery_paths.h"

#include "engine/file_classification.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace mendwell {

namespace {

// Where a name's extension starts (its last '.', not the first byte), or
// the name's length when it has none.
size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::string SafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "_";
  std::string safe(name);
  for (char& c : safe)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  if (safe.size() > kMaxFileNameBytes) {
    // The stem is cut; a short extension (16 bytes or fewer) is kept so the
    // file still opens with its program.
    const size_t dot = ExtensionStart(safe);
    const std::string ext = safe.substr(dot);
    safe = ext.size() <= 16 ? CutUtf8(std::string_view(safe).substr(0, dot), kMaxFileNameBytes - ext.size()) + ext
                            : CutUtf8(safe, kMaxFileNameBytes);
  }
  return safe;
}

std::string UniquePath(const std::string& path) {
  if (!PathExists(path)) return path;
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot that begins the name ("/.profile") or sits in a folder name is no
  // extension.
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  std::string stem = path.substr(0, dot), ext = path.substr(dot);
  for (uint32_t n = 1; n < 1000000; ++n) {
    // The number goes before the extension; a name at the length limit
    // gives up characters of its stem to make room for it.
    const std::string number = "(" + std::to_string(n) + ")";
    std::string name = stem.substr(nameStart);
    if (name.size() + number.size() + ext.size() > kMaxFileNameBytes && number.size() + ext.size() < kMaxFileNameBytes)
      name = CutUtf8(name, kMaxFileNameBytes - number.size() - ext.size());
    std::string candidate = path.substr(0, nameStart) + name + number + ext;
    if (!PathExists(candidate)) return candidate;
  }
  return path;
}

int32_t CountSeparators(std::string_view path) {
  int32_t n = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (path[i] == '/' || path[i] == '\\') ++n;
  return n;
}

Status CreateParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return kOk;
  return CreateDirectories(path.substr(0, slash));
}

std::string RecoveryDestination(const std::string& destination, const FileRecord& record) {
  std::string category = record.isFolder ? "others" : CategoryFolderOf(record.Name());
  return UniquePath(destination + "/" + category + "/" + SafeFileName(record.Name()));
}

std::string SafeRelativeFolder(std::string_view folder) {
  std::string safe;
  size_t start = 0;
  while (start < folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    safe += SafeFileName(folder.substr(start, slash - start));
    safe += '/';
    start = slash + 1;
  }
  return safe;
}

std::string TreeDestination(const std::string& destination, const FileRecord& record,
                            const std::string& originalFolder) {
  std::string folder;
  if (record.sourceEngine == kSourceCarving)
    folder = "carved/" + (record.isFolder ? std::string("others") : CategoryFolderOf(record.Name())) + "/";
  else
    folder = SafeRelativeFolder(originalFolder);
  return UniquePath(destination + "/" + folder + SafeFileName(record.Name()));
}

}  // namespace mendwell
