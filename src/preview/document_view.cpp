#include "preview/document_view.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/file_classification.h"
#include "preview/office_text.h"
#include "preview/tool_run.h"

namespace mendwell {

namespace {

const char kWordList[] = "*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt";
const char kSlideList[] = "*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|*.odp";
const char kSheetList[] = "*.ods|*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg";
const char kPdfList[] = "*.pdf";
const char kArchiveViewList[] =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

constexpr int kOfficeTimeLimitMs = 30000;

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// An archive entry's name as listed: at most `limit` characters, a longer
// one cut and ending in an ellipsis. Only the bytes that can make those
// characters are decoded (a tar name may be a megabyte long).
QString ListedName(const char* name, int limit) {
  if (!name || limit < 2) return {};
  // Every character takes at most four bytes of UTF-8.
  const size_t bytes = strnlen(name, 4 * static_cast<size_t>(limit) + 4);
  QString text = QString::fromUtf8(name, static_cast<qsizetype>(bytes));
  if (text.size() <= limit) return text;
  qsizetype keep = limit - 1;
  if (text[keep - 1].isHighSurrogate()) --keep;
  text.truncate(keep);
  text += QChar(0x2026);
  return text;
}

// A legacy office file converted by LibreOffice into `format` ("docx",
// "xlsx", "pptx") inside `folder`; the converted file's path, or "".
std::string ConvertLegacy(const std::string& path, const char* format, const QTemporaryDir& folder,
                          const std::atomic<bool>* cancel) {
  if (!OfficeConverterAvailable() || !folder.isValid()) return {};
  // Its own profile, so that a running office of the person is neither
  // used nor disturbed; no first-start wizard, no recovery, no lock files.
  const QString profile = QUrl::fromLocalFile(folder.filePath(QStringLiteral("profile"))).toString();
  ToolRun run;
  run.program = QStringLiteral("soffice");
  run.arguments = {QStringLiteral("-env:UserInstallation=") + profile,
                   QStringLiteral("--headless"),
                   QStringLiteral("--invisible"),
                   QStringLiteral("--norestore"),
                   QStringLiteral("--nolockcheck"),
                   QStringLiteral("--nodefault"),
                   QStringLiteral("--convert-to"),
                   QString::fromLatin1(format),
                   QStringLiteral("--outdir"),
                   folder.path(),
                   QString::fromStdString(path)};
  // No proxy lookups or update checks from the throw-away profile.
  run.extraEnvironment = {QStringLiteral("SAL_USE_VCLPLUGIN=svp"), QStringLiteral("no_proxy=*")};
  run.timeLimitMs = kOfficeTimeLimitMs;
  run.cancel = cancel;
  if (RunTool(run) != kOk) return {};
  const QString base = QFileInfo(QString::fromStdString(path)).completeBaseName();
  const QString converted = folder.filePath(base + QLatin1Char('.') + QLatin1String(format));
  return QFile::exists(converted) ? converted.toStdString() : std::string();
}

// Turns on the stream decompressors that libarchive runs in this process.
// Some others (lzop, lrzip, grzip) it runs as outside programs on the
// file, and so would it run any of these where it was built without its
// library: each is tried once on a scratch reader and left off when it
// does not answer ARCHIVE_OK.
using Enable = int (*)(archive*);

void EnableInProcessFilters(archive* a) {
  static const std::vector<Enable> inProcess = [] {
    std::vector<Enable> found;
    for (Enable enable : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                          archive_read_support_filter_xz, archive_read_support_filter_lzma,
                          archive_read_support_filter_lzip, archive_read_support_filter_zstd,
                          archive_read_support_filter_lz4, archive_read_support_filter_compress,
                          archive_read_support_filter_uu}) {
      ArchivePtr probe(archive_read_new());
      if (probe && enable(probe.get()) == ARCHIVE_OK) found.push_back(enable);
    }
    return found;
  }();
  for (Enable enable : inProcess) enable(a);
}

// True when libarchive steps over the current entry's data without
// unpacking it: nothing compresses the whole stream, and the format keeps
// entries as they are (tar, cpio, ar, ISO 9660), only counts what it
// passes while nothing is decoded (7-Zip), or knows where the entry ends
// (a zip read through its central directory). Elsewhere a skip unpacks the
// data: a zip read as a stream inflates an entry whose header leaves its
// sizes to a trailer, whatever size the header claims.
bool SkipsWithoutUnpacking(archive* a, bool streamedZip) {
  if (archive_filter_count(a) != 1 || archive_filter_code(a, 0) != ARCHIVE_FILTER_NONE) return false;
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
    case ARCHIVE_FORMAT_CPIO:
    case ARCHIVE_FORMAT_AR:
    case ARCHIVE_FORMAT_ISO9660:
    case ARCHIVE_FORMAT_7ZIP:
      return true;
    case ARCHIVE_FORMAT_ZIP:
      return !streamedZip;
    default:
      return false;
  }
}

// Unpacks the rest of the current entry's data and drops it, adding its
// size to `*unpacked`. kOk at the entry's end; RESULT_CANCELLED; kErrBusy
// at the deadline or once `*unpacked` passes `budget`; kErrInvalidData
// when the data cannot be read.
Status DropEntryData(archive* a, const std::atomic<bool>* cancel, std::chrono::steady_clock::time_point deadline,
                     int64_t budget, int64_t* unpacked) {
  for (;;) {
    if (Cancelled(cancel)) return RESULT_CANCELLED;
    if (*unpacked > budget || std::chrono::steady_clock::now() > deadline) return kErrBusy;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return kOk;
    if (r < ARCHIVE_WARN) return kErrInvalidData;
    *unpacked += static_cast<int64_t>(size);
  }
}

}  // namespace

bool OfficeConverterAvailable() { return ToolAvailable(QStringLiteral("soffice")); }

std::unique_ptr<IDocumentView> MakeDocumentView(const std::string& extension, const std::string& pdfPicture) {
  if (ExtensionInList(extension, kWordList)) return std::make_unique<CWord>();
  if (ExtensionInList(extension, kSlideList)) return std::make_unique<CPPT>();
  if (ExtensionInList(extension, kSheetList)) return std::make_unique<CExcel>();
  if (ExtensionInList(extension, kPdfList)) return std::make_unique<CPDF>(pdfPicture);
  if (ExtensionInList(extension, kArchiveViewList)) return std::make_unique<CZIP>();
  return nullptr;
}

Status CWord::Convert(const std::string& path, QString* out) {
  const std::string ext = ExtensionOfName(path);
  if (ext == "odt") return WordText(path, true, out);
  if (ext == "docx" || ext == "dotx" || ext == "docm" || ext == "dotm") return WordText(path, false, out);
  QTemporaryDir folder;
  const std::string converted = ConvertLegacy(path, "docx", folder, cancel_);
  return converted.empty() ? kErrNotSupported : WordText(converted, false, out);
}

Status CPPT::Convert(const std::string& path, QString* out) {
  const std::string ext = ExtensionOfName(path);
  if (ext == "odp") return SlidesText(path, true, out);
  if (ext == "pptx" || ext == "pptm" || ext == "ppsx" || ext == "ppsm") return SlidesText(path, false, out);
  QTemporaryDir folder;
  const std::string converted = ConvertLegacy(path, "pptx", folder, cancel_);
  return converted.empty() ? kErrNotSupported : SlidesText(converted, false, out);
}

Status CExcel::Convert(const std::string& path, QString* out) {
  const std::string ext = ExtensionOfName(path);
  if (ext == "xlsx" || ext == "xlsm") return SheetText(path, false, out);
  if (ext == "ods") return SheetText(path, true, out);
  if (ext == "csv") return CsvText(path, out);
  if (ext != "xls") return kErrNotSupported;
  QTemporaryDir folder;
  const std::string converted = ConvertLegacy(path, "xlsx", folder, cancel_);
  return converted.empty() ? kErrNotSupported : SheetText(converted, false, out);
}

QString& CPDF::Renderer() {
  static QString program = QStringLiteral("pdftoppm");
  return program;
}

int& CPDF::TimeLimitMs() {
  static int limit = 15000;
  return limit;
}

Status CPDF::Convert(const std::string& path, QString* out) {
  if (Cancelled(cancel_)) return RESULT_CANCELLED;
  QTemporaryDir folder;
  if (!folder.isValid()) return kErrAccessDenied;
  const QString prefix = folder.filePath(QStringLiteral("page"));
  ToolRun run;
  run.program = Renderer();
  // The first page only, drawn at most 1600 pixels on its longer side, so
  // that a page claiming a huge size cannot make a huge picture.
  run.arguments = {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                   QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-scale-to"),
                   QStringLiteral("1600"), QString::fromStdString(path), prefix};
  run.timeLimitMs = TimeLimitMs();
  run.outputCap = 64 * 1024;
  // A page holding a huge picture could otherwise take all the machine's
  // memory before its time is up; past 2 GiB the page is not drawn.
  run.memoryLimitBytes = size_t{2} << 30;
  run.cancel = cancel_;
  Status st = RunTool(run);
  const QString page = prefix + QStringLiteral(".png");
  if (st != kOk && st != kErrInvalidData) return st;
  // pdftoppm exits non-zero on damage it could draw around: a page that
  // was written is still shown.
  if (!QFile::exists(page) || QFileInfo(page).size() == 0) return kErrInvalidParameter;
  const QString target = QString::fromStdString(picturePath_);
  QFile::remove(target);
  if (!QFile::copy(page, target)) return kErrAccessDenied;
  *out = target;
  return kOk;
}

Status CZIP::Convert(const std::string& path, QString* out) {
  cut_ = false;
  bool streamedZip = false;
  ArchivePtr a = OpenArchive(
      path,
      [&path](archive* reader, bool streamed) {
        EnableInProcessFilters(reader);
        // A zip without its central directory is tried alone.
        if (streamed) return;
        // The archive formats, not all of libarchive's: a text file would
        // pass for an mtree description and be listed a line per entry.
        for (Enable enable : {archive_read_support_format_7zip, archive_read_support_format_ar,
                              archive_read_support_format_cab, archive_read_support_format_cpio,
                              archive_read_support_format_iso9660, archive_read_support_format_lha,
                              archive_read_support_format_rar, archive_read_support_format_rar5,
                              archive_read_support_format_tar, archive_read_support_format_xar})
          enable(reader);
        // A compressed single file (.gz, .bz2) has no entries of its own:
        // it is listed as one entry.
        const std::string ext = ExtensionOfName(path);
        if (ext == "gz" || ext == "gzip" || ext == "bz2") archive_read_support_format_raw(reader);
      },
      &streamedZip);
  if (!a) return kErrInvalidParameter;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
  QString text = QStringLiteral("-------------------  ------------  ------------------------\n");
  int entries = 0;
  int64_t unpacked = 0, steppedOver7z = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    if (Cancelled(cancel_)) return RESULT_CANCELLED;
    if (entries >= entryLimit || std::chrono::steady_clock::now() > deadline) {
      cut_ = true;
      break;
    }
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      if (entries == 0) return kErrInvalidParameter;
      cut_ = true;
      break;
    }
    ++entries;
    char when[32] = "                   ";
    if (archive_entry_mtime_is_set(entry)) {
      const time_t t = archive_entry_mtime(entry);
      struct tm local {};
      if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    }
    char size[24] = "           ?";
    if (archive_entry_size_is_set(entry))
      std::snprintf(size, sizeof size, "%12lld", static_cast<long long>(archive_entry_size(entry)));
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    const QString line = QString::fromLatin1(when) + QStringLiteral("  ") + QString::fromLatin1(size) +
                         QStringLiteral("  ") + ListedName(name, nameLimitChars) + QLatin1Char('\n');
    if (text.size() + line.size() > listingLimitChars) {
      cut_ = true;
      break;
    }
    text += line;
    // A compressed single file is its only entry: nothing follows it.
    if ((archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) break;
    // Headers only. Where the data cannot be stepped over unread, it is
    // unpacked block by block and dropped, watching cancel, the time limit
    // and the budget of unpacked bytes; a listing stopped there reads no
    // further header, since that would unpack the rest of the entry.
    if (SkipsWithoutUnpacking(a.get(), streamedZip)) {
      if ((archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP &&
          archive_entry_size_is_set(entry)) {
        steppedOver7z += std::max<int64_t>(0, archive_entry_size(entry));
        if (steppedOver7z > solidSkipLimitBytes) {
          cut_ = true;
          break;
        }
      }
      if (archive_read_data_skip(a.get()) < ARCHIVE_WARN) {
        cut_ = true;
        break;
      }
      continue;
    }
    const Status st = DropEntryData(a.get(), cancel_, deadline, skipLimitBytes, &unpacked);
    if (st == RESULT_CANCELLED) return st;
    if (st != kOk) {
      cut_ = true;
      break;
    }
  }
  *out = text;
  return kOk;
}

}  // namespace mendwell
