// mendwell-cli: the headless front end of Mendwell.
#include <cstdio>
#include <string>

#include "app/language_manager.h"
#include "cli/cli_text.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
  if (!mendwell::cli::ApplyLanguageOption(&argc, argv)) return 2;
  if (argc < 2) {
    std::fputs(mendwell::cli::HelpText().c_str(), stderr);
    return 2;
  }
  std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(mendwell::cli::HelpText().c_str(), stdout);
    return 0;
  }
  if (command == "classify") return mendwell::cli::ClassifyCommand(argc, argv, 2);
  if (command == "scan") return mendwell::cli::ScanCommand(argc, argv, 2);
  if (command == "recover") return mendwell::cli::RecoverCommand(argc, argv, 2);
  if (command == "media") return mendwell::cli::MediaCommand(argc, argv, 2);
  if (command == "image") return mendwell::cli::ImageCommand(argc, argv, 2);
  if (command == "lang") return mendwell::cli::LangCommand(argc, argv, 2);
  mendwell::cli::PrintError(mendwell::FormatChecked(mendwell::cli::CliText("UnknownCommand"), "s", command.c_str()));
  return 2;
}
