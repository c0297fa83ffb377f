// Text of office documents read in process: Office Open XML (docx, xlsx,
// pptx and their macro and template forms) and OpenDocument (odt, ods,
// odp) are zip containers of XML parts. Parts are read with libarchive and
// every part is capped uncompressed, so a zip bomb is refused; the XML is
// read with Qt's stream reader. A part with a document type declaration is
// refused (document parts never have one, and its entities could expand a
// small part into gigabytes), and every text that is built stops at a limit:
// a preview is a glance, not the document.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"

struct archive;

namespace mendwell {

// A libarchive reader, freed when it goes out of scope.
struct ArchiveCloser {
  void operator()(archive* a) const;
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Opens an archive to be read entry by entry. A zip is read through its
// central directory, which says where each member ends; one without it
// (carved or cut short) is read from header to header, and *streamedZip is
// set: libarchive then steps over a member whose header leaves its sizes to
// a trailer by inflating it whole, whatever size the header claims, so the
// caller unpacks such members itself, under its limits. `enable` (when
// given) adds what else the reader knows, for either way of reading a zip.
// Null when neither way opens the file.
ArchivePtr OpenArchive(const std::string& path, const std::function<void(archive*, bool streamedZip)>& enable,
                       bool* streamedZip);

// Limits of what a document preview shows.
inline constexpr int kWordTextChars = 2048;
inline constexpr int kSheetRows = 10;
inline constexpr int kSheetColumns = 10;
inline constexpr int kSlideCount = 20;
// Most characters kept of one cell, of one shape of a slide, of the text of
// all slides, and most shared strings of a workbook kept.
inline constexpr int kCellTextChars = 1024;
inline constexpr int kShapeTextChars = 1024;
inline constexpr int kSlideTextChars = 64 * 1024;
inline constexpr size_t kSharedStringCount = 1u << 20;
// Largest uncompressed part read from a document container, and most
// entries looked at to find it.
inline constexpr size_t kZipMemberCap = 32u << 20;
inline constexpr int kZipEntryLimit = 20000;

// Reads one member of a zip file. kErrFileNotFound when it is not there,
// kErrFileTooLarge when it unpacks to more than cap bytes, kErrInvalidData
// when the container cannot be read.
Status ReadZipMember(const std::string& zipPath, const std::string& member, QByteArray* out,
                     size_t cap = kZipMemberCap);

// The readers fail with kErrInvalidData when a part they read is refused.

// The first kWordTextChars characters of a word-processing document
// (paragraphs end with a line break).
Status WordText(const std::string& path, bool openDocument, QString* out);
// The cells of the first sheet, rows 1 to 10 and columns 1 to 10 of the
// used range, row by row: cells separated by a tab, rows by a line break.
Status SheetText(const std::string& path, bool openDocument, QString* out);
// The same of a comma-separated text file.
Status CsvText(const std::string& path, QString* out);
// The text of up to kSlideCount slides: each shape with text on its own
// line(s), at most kSlideTextChars characters in all.
Status SlidesText(const std::string& path, bool openDocument, QString* out);

}  // namespace mendwell
