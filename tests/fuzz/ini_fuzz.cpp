// Fuzz target: the INI reader behind config.ini and the language files, and
// the checked formatting of texts taken from a language file. A file read
// and written again comes back byte for byte, and a text used as a format
// may only format when its conversions fit what the caller passes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ini_file.h"
#include "app/language_manager.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  IniFile ini;
  ini.Parse(text);
  if (ini.Text() != text) std::abort();
  IniFile again;
  again.Parse(ini.Text());
  if (again.Sections() != ini.Sections() || again.Section("") != ini.Section("")) std::abort();
  for (const std::string& section : ini.Sections()) {
    const IniFile::Entries entries = ini.Section(section);
    if (again.Section(section) != entries) std::abort();
    for (const auto& [key, value] : entries) {
      ini.Value(section, key);
      // Language texts are formats: with the conversions a caller expects.
      FormatChecked(value, "dd", 1, 2);
      FormatChecked(value, "s", "name");
      FormatChecked(value, "U", 1ull);
      FormatChecked(value, "ds", 3, "x");
    }
  }
  ini.SetValue("Languages", "fuzz", text.substr(0, 64));
  FormatChecked(text, "sd", "name", 7);
  return 0;
}
