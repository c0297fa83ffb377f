// How a found file is previewed, chosen by its extension, and the raw-text
// form of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mendwell {

enum class PreviewKind { kFolder, kAudio, kVideo, kPdf, kDocument, kPicture, kRaw };

// The kind of preview for a record's name: audio and video (the media
// lists), PDF and the other documents (the list of files the previewers
// open, archives included), pictures, and raw bytes for everything else.
PreviewKind PreviewKindOf(std::string_view name, bool isFolder);
inline bool IsMediaKind(PreviewKind k) { return k == PreviewKind::kAudio || k == PreviewKind::kVideo; }

// Bytes shown as text: byte b is the character of code b (Latin-1), 0 shows
// as "."; a line break follows every 1024th byte and ends a text whose
// length is not a multiple of 1024. Returned as Latin-1 bytes.
inline constexpr size_t kRawLineBytes = 1024;
std::string RawText(const uint8_t* bytes, size_t n);

// Bytes a document whose previewer failed shows of itself.
inline constexpr size_t kDocumentFallbackBytes = 8192;
// Bytes the preview extracts to memory at most.
inline constexpr uint32_t kPreviewMemoryBytes = 0x1400000;

}  // namespace mendwell
