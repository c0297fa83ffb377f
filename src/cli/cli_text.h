// The texts mendwell-cli shows, from the language files beside the
// executable, and the "--lang ID" option every command accepts.
#pragma once

#include <string>

#include "app/language_manager.h"

namespace mendwell::cli {

// The texts of the current language, for the shared wordings of src/app.
const LanguageManager& Texts();

// A text of the "Messages" section ("MSG0301") of the current language.
std::string Msg(const char* key);
// A text of the "Cli" section, the command line's own texts.
std::string CliText(const char* key);
// The text of --help: the lines of the "CliHelp" section in key order, each
// ending with a newline.
std::string HelpText();

// Takes "--lang ID" or "--lang=ID" out of argv (wherever it stands) and
// makes that language current for this run. Returns false, after printing
// why, when the option has no value or names no language file.
bool ApplyLanguageOption(int* argc, char** argv);

// printf to stderr of a one-line text followed by a newline.
void PrintError(const std::string& text);

}  // namespace mendwell::cli
