#include "engine/recovery_report.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/time.h"

namespace mendwell {

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at text[i] and its code point; 0
// when the bytes there are no valid sequence.
size_t Utf8Sequence(std::string_view text, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  const uint8_t lead = b(0);
  size_t n = 0;
  uint32_t min = 0;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, min = 0x80, *cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, min = 0x800, *cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, *cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b(k) & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

// Text as XML character data or attribute value.
std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(text, i, &cp);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Characters XML 1.0 cannot carry at all, even as references.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
    if (!allowed) {
      out += kReplacement;
    } else if (cp == '&') {
      out += "&amp;";
    } else if (cp == '<') {
      out += "&lt;";
    } else if (cp == '>') {
      out += "&gt;";
    } else if (cp == '"') {
      out += "&quot;";
    } else if (cp == '\'') {
      out += "&apos;";
    } else if (cp == 0x9 || cp == 0xA || cp == 0xD) {
      // Kept as references so that attribute values keep them too.
      out += "&#" + std::to_string(cp) + ";";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

// A CSV field: quoted when it holds a separator, a quote or a line break;
// a leading "'" when a spreadsheet would take it for a formula.
std::string CsvField(std::string_view text) {
  std::string value(text);
  if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' ||
                         value[0] == '\t' || value[0] == '\r'))
    value.insert(value.begin(), '\'');
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Relative(const std::string& destination, const std::string& path) {
  const std::string prefix = destination + "/";
  if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  return path;
}

std::string OriginalPath(const RecoveredFile& file) { return file.originalFolder + std::string(file.record.Name()); }

std::string RunsText(const std::vector<ByteRun>& runs) {
  std::string text;
  for (const ByteRun& run : runs) {
    if (!text.empty()) text += ' ';
    if (run.kind == ByteRunKind::kSparse) {
      text += "sparse:" + std::to_string(run.length);
      continue;
    }
    const uint64_t first = run.imageOffset / kReportSectorBytes;
    const uint64_t last = (run.imageOffset + run.length - 1) / kReportSectorBytes;
    text += std::to_string(first) + "-" + std::to_string(last);
    if (run.kind == ByteRunKind::kResident) text += ":resident";
  }
  return text;
}

void AppendTime(std::string* xml, const char* element, uint64_t time, uint32_t precision) {
  if (time == 0) return;
  *xml += "    <";
  *xml += element;
  if (precision != 0) *xml += " prec=\"" + std::to_string(precision) + "\"";
  *xml += ">" + IsoUtcText(time) + "</" + element + ">\n";
}

void AppendElement(std::string* xml, const char* indent, const char* element, std::string_view value) {
  *xml += indent;
  *xml += "<";
  *xml += element;
  *xml += ">" + XmlText(value) + "</" + element + ">\n";
}

Status WriteText(const std::string& path, const std::string& text) {
  FileHandle out;
  Status st = out.CreateTruncate(path);
  if (st != kOk) return st;
  st = out.WriteAll(0, text.data(), text.size());
  out.Close();
  if (st != kOk) RemoveFile(path);
  return st;
}

}  // namespace

const char* SourceEngineName(uint32_t sourceEngine) {
  switch (sourceEngine) {
    case kSourceFastNtfs:
      return "fast-ntfs";
    case kSourceFastFat:
      return "fast-fat";
    case kSourceProNtfs:
      return "pro-ntfs";
    case kSourceProFat:
      return "pro-fat";
    case kSourceCarving:
      return "carving";
    case kSourceFastExfat:
      return "fast-exfat";
  }
  return "unknown";
}

std::string IsoUtcText(uint64_t fileTime) {
  if (fileTime == 0) return "";
  const CalendarTime t = FileTimeToCalendar(fileTime);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = text;
  uint32_t fraction = static_cast<uint32_t>(fileTime % 10000000ULL);
  if (fraction != 0) {
    std::snprintf(text, sizeof text, ".%07u", fraction);
    std::string digits = text;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  return out + "Z";
}

std::string CsvReport(const std::string& destination, const std::vector<RecoveredFile>& files) {
  std::string csv = "destination,original_path,size,engine,first_sector,byte_runs,intact,result,sha256\n";
  for (const RecoveredFile& f : files) {
    uint64_t first = 0;
    const bool hasFirst = FirstRunSector(f.runs, &first);
    csv += CsvField(Relative(destination, f.destinationPath)) + ",";
    csv += CsvField(OriginalPath(f)) + ",";
    csv += std::to_string(f.record.size) + ",";
    csv += std::string(SourceEngineName(f.record.sourceEngine)) + ",";
    csv += (hasFirst ? std::to_string(first) : std::string()) + ",";
    csv += CsvField(RunsText(f.runs)) + ",";
    csv += std::string(f.record.intact ? "1" : "0") + ",";
    csv += CsvField(f.status == kOk ? std::string("recovered") : "failed: " + StatusMessage(f.status)) + ",";
    csv += (f.status == kOk && f.sha256 ? HexDigest(*f.sha256) : std::string()) + "\n";
  }
  return csv;
}

std::string DfxmlReport(const std::string& destination, const std::vector<RecoveredFile>& files,
                        const ReportHeader& header) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"\n"
      "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"1.1.0\">\n"
      "  <metadata>\n"
      "    <dc:type>Recovery report</dc:type>\n"
      "  </metadata>\n"
      "  <creator version=\"1.0\">\n";
  AppendElement(&xml, "    ", "program", header.program);
  AppendElement(&xml, "    ", "version", header.version);
  xml += "    <execution_environment>\n";
  const SystemInfo& s = header.system;
  AppendElement(&xml, "      ", "os_sysname", s.sysname);
  AppendElement(&xml, "      ", "os_release", s.release);
  AppendElement(&xml, "      ", "os_version", s.version);
  AppendElement(&xml, "      ", "host", s.host);
  AppendElement(&xml, "      ", "arch", s.arch);
  AppendElement(&xml, "      ", "command_line", header.commandLine);
  xml += "      <uid>" + std::to_string(s.uid) + "</uid>\n";
  AppendElement(&xml, "      ", "username", s.username);
  if (header.startTime != 0) xml += "      <start_time>" + IsoUtcText(header.startTime) + "</start_time>\n";
  xml += "    </execution_environment>\n  </creator>\n  <source>\n";
  for (const std::string& source : header.sources) AppendElement(&xml, "    ", "image_filename", source);
  xml += "  </source>\n";
  uint64_t id = 0;
  for (const RecoveredFile& f : files) {
    ++id;
    if (f.status != kOk) continue;
    xml += "  <fileobject>\n";
    AppendElement(&xml, "    ", "filename", Relative(destination, f.destinationPath));
    xml += "    <id>" + std::to_string(id) + "</id>\n";
    xml += "    <name_type>r</name_type>\n";
    xml += "    <filesize>" + std::to_string(f.record.size) + "</filesize>\n";
    AppendTime(&xml, "mtime", f.times.modified, f.times.modifiedPrecision);
    AppendTime(&xml, "atime", f.times.accessed, f.times.accessedPrecision);
    AppendTime(&xml, "crtime", f.times.created, f.times.createdPrecision);
    if (!f.runs.empty()) {
      xml += "    <byte_runs>\n";
      for (const ByteRun& run : f.runs) {
        xml += "      <byte_run file_offset=\"" + std::to_string(run.fileOffset) + "\"";
        if (run.kind == ByteRunKind::kSparse)
          xml += " fill=\"0\"";
        else
          xml += " img_offset=\"" + std::to_string(run.imageOffset) + "\"";
        xml += " len=\"" + std::to_string(run.length) + "\"";
        if (run.kind == ByteRunKind::kResident) xml += " type=\"resident\"";
        xml += "/>\n";
      }
      xml += "    </byte_runs>\n";
    }
    if (f.sha256) xml += "    <hashdigest type=\"sha256\">" + HexDigest(*f.sha256) + "</hashdigest>\n";
    xml += "  </fileobject>\n";
  }
  xml += "</dfxml>\n";
  return xml;
}

Status WriteRecoveryReport(const std::string& destination, const std::vector<RecoveredFile>& files,
                           const ReportHeader& header, std::string* csvPath, std::string* xmlPath) {
  std::string base = destination + "/report";
  for (uint32_t n = 1; PathExists(base + ".csv") || PathExists(base + ".xml"); ++n) {
    if (n >= 1000000) return kErrFileExists;
    base = destination + "/report(" + std::to_string(n) + ")";
  }
  *csvPath = base + ".csv";
  *xmlPath = base + ".xml";
  Status st = WriteText(*csvPath, CsvReport(destination, files));
  if (st != kOk) return st;
  return WriteText(*xmlPath, DfxmlReport(destination, files, header));
}

}  // namespace mendwell
