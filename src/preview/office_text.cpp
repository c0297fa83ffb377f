#include "preview/office_text.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <QXmlStreamReader>
#include <map>
#include <memory>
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

// Where a relationship id of a part points, from the part's .rels file:
// "rId2" -> "xl/worksheets/sheet1.xml".
std::map<QString, QString> Relations(const std::string& zip, const std::string& relsPath, const QString& baseFolder) {
  std::map<QString, QString> out;
  QByteArray data;
  if (ReadZipMember(zip, relsPath, &data) != kOk) return out;
  QXmlStreamReader xml(data);
  while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
    if (xml.isStartElement() && Is(xml, "Relationship")) {
      QString target = Attr(xml, "Target");
      if (target.startsWith(QLatin1Char('/')))
        target.remove(0, 1);
      else
        target = baseFolder + target;
      out[Attr(xml, "Id")] = target;
    }
  }
  return out;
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
    if (r > 1 << 24) return false;
  }
  if (i != ref.size() || r == 0 || c == 0) return false;
  *row = r;
  *column = c;
  return true;
}

// Text of the text:p / text:h elements of OpenDocument, from the reader's
// current start element to its end, with spaces, tabs and breaks.
void OdfText(QXmlStreamReader& xml, QString* out) {
  int depth = 1;
  while (depth > 0 && xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
    if (xml.isStartElement()) {
      ++depth;
      if (Is(xml, "s")) {
        bool ok = false;
        const int n = Attr(xml, "c").toInt(&ok);
        out->append(QString(ok ? std::clamp(n, 1, 64) : 1, QLatin1Char(' ')));
      } else if (Is(xml, "tab")) {
        out->append(QLatin1Char('\t'));
      } else if (Is(xml, "line-break")) {
        out->append(QLatin1Char('\n'));
      }
    } else if (xml.isEndElement()) {
      --depth;
    } else if (xml.isCharacters()) {
      out->append(xml.text());
    }
  }
}

// The part of an OpenDocument file that holds its body.
Status ReadOdfContent(const std::string& path, QByteArray* data) { return ReadZipMember(path, "content.xml", data); }

Status Finish(const QXmlStreamReader& xml, const QString& text, QString* out) {
  // A part cut short still gives what was read before the damage.
  if (xml.hasError() && text.isEmpty()) return kErrInvalidData;
  *out = text;
  return kOk;
}

}  // namespace

Status ReadZipMember(const std::string& zipPath, const std::string& member, QByteArray* out, size_t cap) {
  out->clear();
  ArchivePtr a(archive_read_new());
  if (!a) return kErrNotEnoughMemory;
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), zipPath.c_str(), 65536) != ARCHIVE_OK) return kErrInvalidData;
  archive_entry* entry = nullptr;
  for (int n = 0; n < kZipEntryLimit; ++n) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return kErrFileNotFound;
    if (r < ARCHIVE_WARN) return kErrInvalidData;
    const char* name = archive_entry_pathname(entry);
    if (!name || member != name) continue;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(cap))
      return kErrFileTooLarge;
    char chunk[65536];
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
  QXmlStreamReader xml(data);
  QString text;
  bool inText = false;
  while (text.size() < kWordTextChars && xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
    if (openDocument) {
      if (xml.isStartElement() && (Is(xml, "p") || Is(xml, "h"))) {
        OdfText(xml, &text);
        text += QLatin1Char('\n');
      }
      continue;
    }
    if (xml.isStartElement()) {
      if (Is(xml, "t")) inText = true;
      else if (Is(xml, "tab")) text += QLatin1Char('\t');
      else if (Is(xml, "br") || Is(xml, "cr")) text += QLatin1Char('\n');
    } else if (xml.isEndElement()) {
      if (Is(xml, "t")) inText = false;
      else if (Is(xml, "p")) text += QLatin1Char('\n');
    } else if (xml.isCharacters() && inText) {
      text += xml.text();
    }
  }
  return Finish(xml, text.left(kWordTextChars), out);
}

Status SheetText(const std::string& path, bool openDocument, QString* out) {
  Grid grid;
  QByteArray data;
  if (openDocument) {
    Status st = ReadOdfContent(path, &data);
    if (st != kOk) return st;
    QXmlStreamReader xml(data);
    int tableDepth = 0;
    int64_t row = 0, column = 0, rowRepeat = 1;
    bool sawTable = false;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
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
        while (depth > 0 && xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
          if (xml.isStartElement()) {
            ++depth;
            if (Is(xml, "p")) {
              if (!text.isEmpty()) text += QLatin1Char('\n');
              OdfText(xml, &text);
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
    if (!sawTable) return kErrInvalidData;
    *out = grid.Text();
    return kOk;
  }

  // Office Open XML: shared strings, then the first sheet of the workbook.
  std::vector<QString> shared;
  if (ReadZipMember(path, "xl/sharedStrings.xml", &data) == kOk) {
    QXmlStreamReader xml(data);
    bool inText = false;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
      if (xml.isStartElement() && Is(xml, "si")) shared.emplace_back();
      else if (xml.isStartElement() && Is(xml, "t")) inText = true;
      else if (xml.isEndElement() && Is(xml, "t")) inText = false;
      else if (xml.isStartElement() && Is(xml, "rPh")) xml.skipCurrentElement();  // phonetic hints
      else if (xml.isCharacters() && inText && !shared.empty()) shared.back() += xml.text();
    }
  }
  QString sheetPath = QStringLiteral("xl/worksheets/sheet1.xml");
  if (ReadZipMember(path, "xl/workbook.xml", &data) == kOk) {
    QXmlStreamReader xml(data);
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
      if (xml.isStartElement() && Is(xml, "sheet")) {
        const auto rels = Relations(path, "xl/_rels/workbook.xml.rels", QStringLiteral("xl/"));
        auto it = rels.find(RelationId(xml));
        if (it != rels.end()) sheetPath = it->second;
        break;
      }
    }
  }
  Status st = ReadZipMember(path, sheetPath.toStdString(), &data);
  if (st != kOk) return st;
  QXmlStreamReader xml(data);
  int64_t row = 0, column = 0;
  QString type, value;
  bool inValue = false;
  while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
    if (xml.isStartElement() && Is(xml, "row")) {
      const int64_t r = Attr(xml, "r").toLongLong();
      row = r > 0 ? r : row + 1;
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
      value += xml.text();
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
          cell += ch;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell += ch;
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
      cell += ch;
    }
  }
  grid.Put(row, column, cell);
  *out = grid.Text();
  return kOk;
}

Status SlidesText(const std::string& path, bool openDocument, QString* out) {
  QByteArray data;
  QString text;
  if (openDocument) {
    Status st = ReadOdfContent(path, &data);
    if (st != kOk) return st;
    QXmlStreamReader xml(data);
    int pages = 0;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
      if (!xml.isStartElement() || !Is(xml, "page")) continue;
      if (++pages > kSlideCount) break;
      // Each shape of the page: its paragraphs, then a line break.
      int depth = 1, shapeDepth = 0;
      QString shape;
      bool shapeHasText = false;
      while (depth > 0 && xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (xml.isStartElement()) {
          ++depth;
          if (depth == 2) {
            shapeDepth = depth;
            shape.clear();
            shapeHasText = false;
          }
          if (Is(xml, "p")) {
            if (shapeHasText) shape += QLatin1Char('\n');
            shapeHasText = true;
            OdfText(xml, &shape);
            --depth;
          }
        } else if (xml.isEndElement()) {
          if (depth == shapeDepth && shapeHasText) text += shape + QLatin1Char('\n');
          --depth;
        }
      }
    }
    return Finish(xml, text, out);
  }

  // Office Open XML: the slide order of the presentation, then each slide.
  Status st = ReadZipMember(path, "ppt/presentation.xml", &data);
  if (st != kOk) return st;
  std::vector<QString> slides;
  {
    const auto rels = Relations(path, "ppt/_rels/presentation.xml.rels", QStringLiteral("ppt/"));
    QXmlStreamReader xml(data);
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd() && slides.size() < kSlideCount) {
      if (xml.isStartElement() && Is(xml, "sldId")) {
        auto it = rels.find(RelationId(xml));
        if (it != rels.end()) slides.push_back(it->second);
      }
    }
  }
  if (slides.empty()) return kErrInvalidData;
  for (const QString& slide : slides) {
    if (ReadZipMember(path, slide.toStdString(), &data) != kOk) continue;
    QXmlStreamReader xml(data);
    int bodyDepth = 0, depth = 0, paragraphs = 0;
    bool inText = false;
    QString shape;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
      if (xml.isStartElement()) {
        ++depth;
        if (Is(xml, "txBody")) {
          bodyDepth = depth;
          shape.clear();
          paragraphs = 0;
        } else if (bodyDepth && Is(xml, "p")) {
          if (paragraphs++) shape += QLatin1Char('\n');
        } else if (bodyDepth && Is(xml, "t")) {
          inText = true;
        } else if (bodyDepth && Is(xml, "br")) {
          shape += QLatin1Char('\n');
        }
      } else if (xml.isEndElement()) {
        if (Is(xml, "t")) inText = false;
        if (bodyDepth && depth == bodyDepth) {
          text += shape + QLatin1Char('\n');
          bodyDepth = 0;
        }
        --depth;
      } else if (xml.isCharacters() && inText) {
        shape += xml.text();
      }
    }
  }
  *out = text;
  return kOk;
}

}  // namespace mendwell
