#include "preview/office_text.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <QXmlStreamReader>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace mendwell {

void ArchiveCloser::operator()(archive* a) const { archive_read_free(a); }

namespace {

// The value of an attribute by its local name (prefixes differ between
// writers).
QString Attr(const QXmlStreamReader& xml, const char* localName) {
  for (const QXmlStreamAttribute& a : xml.attributes())
    if (a.name() == QLatin1String(localName)) return a.value().toString();
  return {};
}

// The relationship id of an element (r:id), not its own plain id.
QString RelationId(const QXmlStreamReader& xml) {
  for (const QXmlStreamAttribute& a : xml.attributes())
    if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty()) return a.value().toString();
  return {};
}

bool Is(const QXmlStreamReader& xml, const char* localName) { return xml.name() == QLatin1String(localName); }

// The reader of one XML part. Office Open XML and OpenDocument parts have
// no document type declaration; one that has is refused before any of its
// entities is used, and no declared entity may expand at all.
class PartReader : public QXmlStreamReader {
 public:
  explicit PartReader(const QByteArray& data) : QXmlStreamReader(data) { setEntityExpansionLimit(0); }
  // Moves to the next token; false at the end, at damage and at a DTD.
  bool Next() {
    if (readNext() == QXmlStreamReader::DTD) {
      refused_ = true;
      raiseError(QStringLiteral("document type declaration in a document part"));
    }
    return !hasError() && !atEnd();
  }
  bool refused() const { return refused_; }

 private:
  bool refused_ = false;
};

// Appends as much of `piece` as keeps `to` within `limit` characters.
// Every text a preview builds grows through here. False once `to` is full.
bool AppendUpTo(QString* to, QStringView piece, qsizetype limit) {
  const qsizetype room = limit - to->size();
  if (room <= 0) return false;
  to->append(piece.left(room));
  return to->size() < limit;
}

// Where a relationship id of a part points, from the part's .rels file:
// "rId2" -> "xl/worksheets/sheet1.xml". A missing file gives no relations;
// kErrInvalidData when the file is refused.
Status Relations(const std::string& zip, const std::string& relsPath, const QString& baseFolder,
                 std::map<QString, QString>* out) {
  out->clear();
  QByteArray data;
  if (ReadZipMember(zip, relsPath, &data) != kOk) return kOk;
  PartReader xml(data);
  while (xml.Next()) {
    if (xml.isStartElement() && Is(xml, "Relationship")) {
      QString target = Attr(xml, "Target");
      if (target.startsWith(QLatin1Char('/')))
        target.remove(0, 1);
      else
        target = baseFolder + target;
      (*out)[Attr(xml, "Id")] = target;
    }
  }
  return xml.refused() ? kErrInvalidData : kOk;
}

// Cell grid of the first rows and columns, and the used extent.
struct Grid {
  QString cells[kSheetRows][kSheetColumns];
  int rows = 0;
  int columns = 0;
  void Put(int64_t row, int64_t column, const QString& text) {
    if (row < 1 || column < 1 || text.isEmpty()) return;
    rows = static_cast<int>(std::max<int64_t>(rows, std::min<int64_t>(row, kSheetRows)));
    columns = static_cast<int>(std::max<int64_t>(columns, std::min<int64_t>(column, kSheetColumns)));
    if (row <= kSheetRows && column <= kSheetColumns) cells[row - 1][column - 1] = text;
  }
  QString Text() const {
    QString out;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        if (c) out += QLatin1Char('\t');
        out += cells[r][c];
      }
      out += QLatin1Char('\n');
    }
    return out;
  }
};

// The last row told apart; rows past it are counted as it.
constexpr int64_t kLastRow = 1 << 24;

// "BC12" -> row 12, column 55.
bool CellReference(const QString& ref, int64_t* row, int64_t* column) {
  int64_t c = 0, r = 0;
  int i = 0;
  for (; i < ref.size() && ref[i].isLetter(); ++i) {
    c = c * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    if (c > 1 << 20) return false;
  }
  for (; i < ref.size() && ref[i].isDigit(); ++i) {
    r = r * 10 + (ref[i].unicode() - '0');
    if (r > kLastRow) return false;
  }
  if (i != ref.size() || r == 0 || c == 0) return false;
  *row = r;
  *column = c;
  return true;
}

// Text of the text:p / text:h elements of OpenDocument, from the reader's
// current start element to its end, with spaces, tabs and breaks; `out`
// grows to `limit` characters at most.
void OdfText(PartReader& xml, QString* out, qsizetype limit) {
  int depth = 1;
  while (depth > 0 && xml.Next()) {
    if (xml.isStartElement()) {
      ++depth;
      if (Is(xml, "s")) {
        bool ok = false;
        const int n = Attr(xml, "c").toInt(&ok);
        AppendUpTo(out, QString(ok ? std::clamp(n, 1, 64) : 1, QLatin1Char(' ')), limit);
      } else if (Is(xml, "tab")) {
        AppendUpTo(out, u"\t", limit);
      } else if (Is(xml, "line-break")) {
        AppendUpTo(out, u"\n", limit);
      }
    } else if (xml.isEndElement()) {
      --depth;
    } else if (xml.isCharacters()) {
      AppendUpTo(out, xml.text(), limit);
    }
  }
}

// The part of an OpenDocument file that holds its body.
Status ReadOdfContent(const std::string& path, QByteArray* data) { return ReadZipMember(path, "content.xml", data); }

Status Finish(const PartReader& xml, const QString& text, QString* out) {
  // A part cut short still gives what was read before the damage.
  if (xml.refused() || (xml.hasError() && text.isEmpty())) return kErrInvalidData;
  *out = text;
  return kOk;
}

}  // namespace

ArchivePtr OpenArchive(const std::string& path, const std::function<void(archive*, bool streamedZip)>& enable,
                       bool* streamedZip) {
  for (const bool streamed : {false, true}) {
    ArchivePtr a(archive_read_new());
    if (!a) return a;
    if (streamed) {
      archive_read_support_format_zip_streamable(a.get());
    } else {
      archive_read_support_format_zip_seekable(a.get());
    }
    if (enable) enable(a.get(), streamed);
    if (archive_read_open_filename(a.get(), path.c_str(), 65536) == ARCHIVE_OK) {
      *streamedZip = streamed;
      return a;
    }
  }
  return nullptr;
}

Status ReadZipMember(const std::string& zipPath, const std::string& member, QByteArray* out, size_t cap) {
  out->clear();
  bool streamed = false;
  ArchivePtr a = OpenArchive(zipPath, nullptr, &streamed);
  if (!a) return kErrInvalidData;
  char chunk[65536];
  // Members passed on the way in a zip read from header to header are
  // unpacked here, and what they unpack to counts against the cap.
  size_t passed = 0;
  archive_entry* entry = nullptr;
  for (int n = 0; n < kZipEntryLimit; ++n) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return kErrFileNotFound;
    if (r < ARCHIVE_WARN) return kErrInvalidData;
    const char* name = archive_entry_pathname(entry);
    if (!name || member != name) {
      while (streamed) {
        const la_ssize_t got = archive_read_data(a.get(), chunk, sizeof chunk);
        if (got <= 0) break;
        passed += static_cast<size_t>(got);
        if (passed > cap) return kErrFileTooLarge;
      }
      continue;
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(cap))
      return kErrFileTooLarge;
    for (;;) {
      const la_ssize_t got = archive_read_data(a.get(), chunk, sizeof chunk);
      if (got == 0) return kOk;
      if (got < 0) return out->isEmpty() ? kErrInvalidData : kOk;
      // The stated size may lie: the bytes that come out are counted.
      if (static_cast<size_t>(out->size()) + static_cast<size_t>(got) > cap) {
        out->clear();
        return kErrFileTooLarge;
      }
      out->append(chunk, static_cast<qsizetype>(got));
    }
  }
  return kErrFileNotFound;
}

Status WordText(const std::string& path, bool openDocument, QString* out) {
  QByteArray data;
  Status st = openDocument ? ReadOdfContent(path, &data) : ReadZipMember(path, "word/document.xml", &data);
  if (st != kOk) return st;
  PartReader xml(data);
  QString text;
  bool inText = false;
  while (text.size() < kWordTextChars && xml.Next()) {
    if (openDocument) {
      if (xml.isStartElement() && (Is(xml, "p") || Is(xml, "h"))) {
        OdfText(xml, &text, kWordTextChars);
        AppendUpTo(&text, u"\n", kWordTextChars);
      }
      continue;
    }
    if (xml.isStartElement()) {
      if (Is(xml, "t")) inText = true;
      else if (Is(xml, "tab")) AppendUpTo(&text, u"\t", kWordTextChars);
      else if (Is(xml, "br") || Is(xml, "cr")) AppendUpTo(&text, u"\n", kWordTextChars);
    } else if (xml.isEndElement()) {
      if (Is(xml, "t")) inText = false;
      else if (Is(xml, "p")) AppendUpTo(&text, u"\n", kWordTextChars);
    } else if (xml.isCharacters() && inText) {
      AppendUpTo(&text, xml.text(), kWordTextChars);
    }
  }
  return Finish(xml, text, out);
}

Status SheetText(const std::string& path, bool openDocument, QString* out) {
  Grid grid;
  QByteArray data;
  if (openDocument) {
    Status st = ReadOdfContent(path, &data);
    if (st != kOk) return st;
    PartReader xml(data);
    int tableDepth = 0;
    int64_t row = 0, column = 0, rowRepeat = 1;
    bool sawTable = false;
    while (xml.Next()) {
      if (xml.isStartElement() && Is(xml, "table") && xml.namespaceUri().contains(QLatin1String("table"))) {
        if (sawTable) break;  // the first sheet only
        sawTable = true;
        tableDepth = 1;
        continue;
      }
      if (!tableDepth) continue;
      if (xml.isStartElement() && Is(xml, "table-row")) {
        column = 0;
        row += rowRepeat;
        // Repeated rows are empty in practice; they only move the cursor.
        rowRepeat = std::clamp<int64_t>(Attr(xml, "number-rows-repeated").toLongLong(), 1, 1 << 24);
      } else if (xml.isStartElement() && (Is(xml, "table-cell") || Is(xml, "covered-table-cell"))) {
        const int64_t repeat = std::clamp<int64_t>(Attr(xml, "number-columns-repeated").toLongLong(), 1, 1 << 20);
        QString text;
        int depth = 1;
        while (depth > 0 && xml.Next()) {
          if (xml.isStartElement()) {
            ++depth;
            if (Is(xml, "p")) {
              if (!text.isEmpty()) AppendUpTo(&text, u"\n", kCellTextChars);
              OdfText(xml, &text, kCellTextChars);
              --depth;
            }
          } else if (xml.isEndElement()) {
            --depth;
          }
        }
        for (int64_t i = 0; i < repeat && column + i + 1 <= kSheetColumns; ++i) grid.Put(row, column + i + 1, text);
        column += repeat;
      }
    }
    if (xml.refused() || !sawTable) return kErrInvalidData;
    *out = grid.Text();
    return kOk;
  }

  // Office Open XML: shared strings, then the first sheet of the workbook.
  // Strings past the first kSharedStringCount are shown as empty cells.
  std::vector<QString> shared;
  if (ReadZipMember(path, "xl/sharedStrings.xml", &data) == kOk) {
    PartReader xml(data);
    bool inText = false;
    while (xml.Next()) {
      if (xml.isStartElement() && Is(xml, "si")) {
        if (shared.size() == kSharedStringCount) break;
        shared.emplace_back();
      } else if (xml.isStartElement() && Is(xml, "t")) {
        inText = true;
      } else if (xml.isEndElement() && Is(xml, "t")) {
        inText = false;
      } else if (xml.isStartElement() && Is(xml, "rPh")) {
        xml.skipCurrentElement();  // phonetic hints
      } else if (xml.isCharacters() && inText && !shared.empty()) {
        AppendUpTo(&shared.back(), xml.text(), kCellTextChars);
      }
    }
    if (xml.refused()) return kErrInvalidData;
  }
  QString sheetPath = QStringLiteral("xl/worksheets/sheet1.xml");
  if (ReadZipMember(path, "xl/workbook.xml", &data) == kOk) {
    PartReader xml(data);
    while (xml.Next()) {
      if (xml.isStartElement() && Is(xml, "sheet")) {
        std::map<QString, QString> rels;
        if (Relations(path, "xl/_rels/workbook.xml.rels", QStringLiteral("xl/"), &rels) != kOk)
          return kErrInvalidData;
        auto it = rels.find(RelationId(xml));
        if (it != rels.end()) sheetPath = it->second;
        break;
      }
    }
    if (xml.refused()) return kErrInvalidData;
  }
  Status st = ReadZipMember(path, sheetPath.toStdString(), &data);
  if (st != kOk) return st;
  PartReader xml(data);
  int64_t row = 0, column = 0;
  QString type, value;
  bool inValue = false;
  while (xml.Next()) {
    if (xml.isStartElement() && Is(xml, "row")) {
      // A row without its number follows the one before; both stay within
      // the rows told apart, so that counting on cannot overflow.
      const int64_t r = Attr(xml, "r").toLongLong();
      row = std::min(r > 0 ? r : row + 1, kLastRow);
      column = 0;
    } else if (xml.isStartElement() && Is(xml, "c")) {
      int64_t r = row, c = column + 1;
      CellReference(Attr(xml, "r"), &r, &c);
      row = r;
      column = c;
      type = Attr(xml, "t");
      value.clear();
    } else if (xml.isStartElement() && (Is(xml, "v") || Is(xml, "t"))) {
      inValue = true;
    } else if (xml.isEndElement() && (Is(xml, "v") || Is(xml, "t"))) {
      inValue = false;
    } else if (xml.isCharacters() && inValue) {
      AppendUpTo(&value, xml.text(), kCellTextChars);
    } else if (xml.isEndElement() && Is(xml, "c")) {
      QString text = value;
      if (type == QLatin1String("s")) {
        bool ok = false;
        const qulonglong i = value.toULongLong(&ok);
        text = ok && i < shared.size() ? shared[i] : QString();
      } else if (type == QLatin1String("b")) {
        text = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
      }
      grid.Put(row, column, text);
    }
  }
  return Finish(xml, grid.Text(), out);
}

Status CsvText(const std::string& path, QString* out) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return kErrFileNotFound;
  const QString text = QString::fromUtf8(file.read(1 << 20));
  Grid grid;
  int64_t row = 1, column = 1;
  QString cell;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size() && row <= kSheetRows; ++i) {
    const QChar ch = text[i];
    if (quoted) {
      if (ch == QLatin1Char('"')) {
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
          AppendUpTo(&cell, QStringView(&ch, 1), kCellTextChars);
          ++i;
        } else {
          quoted = false;
        }
      } else {
        AppendUpTo(&cell, QStringView(&ch, 1), kCellTextChars);
      }
    } else if (ch == QLatin1Char('"')) {
      quoted = true;
    } else if (ch == QLatin1Char(',') || ch == QLatin1Char(';')) {
      grid.Put(row, column++, cell);
      cell.clear();
    } else if (ch == QLatin1Char('\n')) {
      grid.Put(row++, column, cell);
      column = 1;
      cell.clear();
    } else if (ch != QLatin1Char('\r')) {
      AppendUpTo(&cell, QStringView(&ch, 1), kCellTextChars);
    }
  }
  grid.Put(row, column, cell);
  *out = grid.Text();
  return kOk;
}

Status SlidesText(const std::string& path, bool openDocument, QString* out) {
  QByteArray data;
  QString text;
  // A shape's text goes on its own line(s); false once the text is full.
  const auto addShape = [&text](const QString& shape) {
    return AppendUpTo(&text, shape, kSlideTextChars) && AppendUpTo(&text, u"\n", kSlideTextChars);
  };
  if (openDocument) {
    Status st = ReadOdfContent(path, &data);
    if (st != kOk) return st;
    PartReader xml(data);
    int pages = 0;
    bool full = false;
    while (!full && xml.Next()) {
      if (!xml.isStartElement() || !Is(xml, "page")) continue;
      if (++pages > kSlideCount) break;
      // Each shape of the page: its paragraphs, then a line break.
      int depth = 1, shapeDepth = 0;
      QString shape;
      bool shapeHasText = false;
      while (!full && depth > 0 && xml.Next()) {
        if (xml.isStartElement()) {
          ++depth;
          if (depth == 2) {
            shapeDepth = depth;
            shape.clear();
            shapeHasText = false;
          }
          if (Is(xml, "p")) {
            if (shapeHasText) AppendUpTo(&shape, u"\n", kShapeTextChars);
            shapeHasText = true;
            OdfText(xml, &shape, kShapeTextChars);
            --depth;
          }
        } else if (xml.isEndElement()) {
          if (depth == shapeDepth && shapeHasText) full = !addShape(shape);
          --depth;
        }
      }
    }
    return Finish(xml, text, out);
  }

  // Office Open XML: the slide order of the presentation, then each slide,
  // each read once however often the order names it.
  Status st = ReadZipMember(path, "ppt/presentation.xml", &data);
  if (st != kOk) return st;
  std::vector<QString> slides;
  {
    std::map<QString, QString> rels;
    if (Relations(path, "ppt/_rels/presentation.xml.rels", QStringLiteral("ppt/"), &rels) != kOk)
      return kErrInvalidData;
    std::set<QString> listed;
    PartReader xml(data);
    while (slides.size() < kSlideCount && xml.Next()) {
      if (xml.isStartElement() && Is(xml, "sldId")) {
        auto it = rels.find(RelationId(xml));
        if (it != rels.end() && listed.insert(it->second).second) slides.push_back(it->second);
      }
    }
    if (xml.refused()) return kErrInvalidData;
  }
  if (slides.empty()) return kErrInvalidData;
  bool full = false;
  for (const QString& slide : slides) {
    if (full) break;
    if (ReadZipMember(path, slide.toStdString(), &data) != kOk) continue;
    PartReader xml(data);
    int bodyDepth = 0, depth = 0, paragraphs = 0;
    bool inText = false;
    QString shape;
    while (!full && xml.Next()) {
      if (xml.isStartElement()) {
        ++depth;
        if (Is(xml, "txBody")) {
          bodyDepth = depth;
          shape.clear();
          paragraphs = 0;
        } else if (bodyDepth && Is(xml, "p")) {
          if (paragraphs++) AppendUpTo(&shape, u"\n", kShapeTextChars);
        } else if (bodyDepth && Is(xml, "t")) {
          inText = true;
        } else if (bodyDepth && Is(xml, "br")) {
          AppendUpTo(&shape, u"\n", kShapeTextChars);
        }
      } else if (xml.isEndElement()) {
        if (Is(xml, "t")) inText = false;
        if (bodyDepth && depth == bodyDepth) {
          full = !addShape(shape);
          bodyDepth = 0;
        }
        --depth;
      } else if (xml.isCharacters() && inText) {
        AppendUpTo(&shape, xml.text(), kShapeTextChars);
      }
    }
    if (xml.refused()) return kErrInvalidData;
  }
  *out = text;
  return kOk;
}

}  // namespace mendwell
