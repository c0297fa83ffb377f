// Fuzz target: the office-document preview, which reads files found on the
// medium inside the program. An input that starts like a zip is the
// document itself. Any other input is the XML of its parts, separated by
// NUL bytes, in the order of kParts; they are packed into a zip (stored,
// so that every mutation reaches the XML reader) and the word, sheet and
// slide readers of both document families read it. The input is also read
// as a comma-separated text.
#include <archive.h>
#include <archive_entry.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "preview/office_text.h"

using namespace mendwell;

namespace {

constexpr const char* kParts[] = {
    "word/document.xml",    "xl/workbook.xml",       "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
    "xl/worksheets/sheet1.xml", "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels",
    "ppt/slides/slide1.xml", "ppt/slides/slide2.xml", "content.xml",
};

bool WriteStoredZip(const std::string& path, std::string_view input) {
  archive* a = archive_write_new();
  if (!a) return false;
  bool ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
            archive_write_set_options(a, "zip:compression=store") == ARCHIVE_OK &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const char* name : kParts) {
    if (!ok || input.empty()) break;
    const size_t cut = std::min(input.find('\0'), input.size());
    const std::string_view part = input.substr(0, cut);
    input.remove_prefix(std::min(cut + 1, input.size()));
    if (part.empty()) continue;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(part.size()));
    ok = archive_write_header(a, entry) == ARCHIVE_OK &&
         archive_write_data(a, part.data(), part.size()) == static_cast<la_ssize_t>(part.size());
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string raw = fuzz::WorkFolder() + "/input";
  fuzz::WriteInputFile(raw, data, size);
  QString text;
  CsvText(raw, &text);
  std::string document = raw;
  if (input.substr(0, 4) != std::string_view("PK\3\4", 4)) {
    document = fuzz::WorkFolder() + "/document.zip";
    if (!WriteStoredZip(document, input)) std::abort();
  }
  for (bool openDocument : {false, true}) {
    WordText(document, openDocument, &text);
    SheetText(document, openDocument, &text);
    SlidesText(document, openDocument, &text);
  }
  return 0;
}
