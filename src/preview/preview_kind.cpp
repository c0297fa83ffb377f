#include "preview/preview_kind.h"

#include "engine/file_classification.h"

namespace mendwell {

PreviewKind PreviewKindOf(std::string_view name, bool isFolder) {
  if (isFolder) return PreviewKind::kFolder;
  const std::string ext = ExtensionOfName(name);
  if (ext.empty()) return PreviewKind::kRaw;
  if (ExtensionInList(ext, kAudioList)) return PreviewKind::kAudio;
  if (ExtensionInList(ext, kVideoList)) return PreviewKind::kVideo;
  // OpenDocument sheets have a previewer too, though engines extract them
  // to memory.
  if (ExtensionInList(ext, kPreviewCopyList) || ext == "ods") return ext == "pdf" ? PreviewKind::kPdf : PreviewKind::kDocument;
  if (ExtensionInList(ext, kPictureList)) return PreviewKind::kPicture;
  return PreviewKind::kRaw;
}

std::string RawText(const uint8_t* bytes, size_t n) {
  std::string out;
  if (!bytes) return out;
  out.reserve(n + n / kRawLineBytes + 1);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(bytes[i] == 0 ? '.' : static_cast<char>(bytes[i]));
    if ((i + 1) % kRawLineBytes == 0) out.push_back('\n');
  }
  if (n % kRawLineBytes != 0) out.push_back('\n');
  return out;
}

}  // namespace mendwell
