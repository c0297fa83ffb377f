// The document previewers: each turns the extracted copy of a document
// into what the preview pane shows, a short text (word-processing
// documents, spreadsheets, presentations, archive listings) or a picture of
// a PDF's first page. One previewer serves one conversion.
//
// Office Open XML and OpenDocument files are read in process (office_text.h).
// Legacy .doc, .xls and .ppt files are first converted by LibreOffice,
// when it is installed, into their Office Open XML form (headless, with a
// throw-away profile and a time limit); without it they fail, and the
// preview shows the file's first bytes instead. PDF pages are drawn by
// pdftoppm in a separate process; archives are listed by libarchive with
// limits on entries, size, unpacked bytes and time.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace mendwell {

class IDocumentView {
 public:
  virtual ~IDocumentView() = default;
  // Fills `out` with the preview text, or (PDF) writes the preview picture
  // and puts its path in `out`. kOk, else the failure.
  virtual Status Convert(const std::string& path, QString* out) = 0;
  // A conversion running on another thread stops soon after this is set.
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

 protected:
  const std::atomic<bool>* cancel_ = nullptr;
};

// Word-processing documents: doc dot docx dotx docm dotm rtf odt.
class CWord : public IDocumentView {
 public:
  Status Convert(const std::string& path, QString* out) override;
};

// Presentations: ppt pptx pptm pps ppsx ppsm odp.
class CPPT : public IDocumentView {
 public:
  Status Convert(const std::string& path, QString* out) override;
};

// Spreadsheets and the other office files: ods xls xlsx xlsm csv odc vsd vsdm
// vsdx pub mpp ics vcf msg (the last ones have no previewer and fail).
class CExcel : public IDocumentView {
 public:
  Status Convert(const std::string& path, QString* out) override;
};

// PDF: the first page as a PNG picture, written to `picturePath`.
class CPDF : public IDocumentView {
 public:
  explicit CPDF(std::string picturePath) : picturePath_(std::move(picturePath)) {}
  Status Convert(const std::string& path, QString* out) override;
  // The renderer and its time limit (tests replace them).
  static QString& Renderer();
  static int& TimeLimitMs();

 private:
  std::string picturePath_;
};

// Archives: zip rar gzip tar 7z cab arj lzh ace gz uue bz2 jar iso. The
// listing starts with its separator line of hyphens.
class CZIP : public IDocumentView {
 public:
  Status Convert(const std::string& path, QString* out) override;
  // True when the listing stopped at the entry, size or time limit, or at
  // damage, before the archive's end.
  bool cut() const { return cut_; }
  static inline int entryLimit = 10000;
  static inline int timeLimitMs = 5000;
  // Most characters listed of one entry's name (a longer one is cut and
  // ends in an ellipsis), and of the whole listing.
  static inline int nameLimitChars = 4096;
  static inline qsizetype listingLimitChars = 4 << 20;
  // Most bytes unpacked in all to step over entries' data where the format
  // cannot step over it unread (a compressed tar, a streamed zip entry).
  static inline int64_t skipLimitBytes = int64_t{256} << 20;
  // Most bytes of entries' data stepped over in a 7-Zip archive. It steps
  // over data by counting it, but a later header (a symbolic link's target)
  // makes it unpack all it stepped over in that block, unwatched.
  static inline int64_t solidSkipLimitBytes = int64_t{4} << 30;

 private:
  bool cut_ = false;
};

// The previewer for an extension (lower case, no dot): the word, slide,
// sheet, PDF and archive lists are tried in that order, by substring; null
// when none takes it. pdfPicture: where a PDF previewer draws its page.
std::unique_ptr<IDocumentView> MakeDocumentView(const std::string& extension, const std::string& pdfPicture);

// LibreOffice converts legacy office files when a "soffice" program is on
// the PATH.
bool OfficeConverterAvailable();

}  // namespace mendwell
