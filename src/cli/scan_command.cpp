// mendwell-cli scan and recover.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "app/destination_check.h"
#include "app/language_manager.h"
#include "app/scan_texts.h"
#include "cli/arguments.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/json_text.h"
#include "cli/medium_argument.h"
#include "cli/scan_session.h"
#include "engine/display_text.h"
#include "engine/record_details.h"
#include "engine/recovery_driver.h"
#include "engine/recovery_report.h"
#include "platform/disks.h"
#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace mendwell::cli {

namespace {

constexpr int kExitCancelled = 130;

struct Listed {
  std::string folder;  // "a/b/" or ""
  const FoundFile* file;
};

std::vector<Listed> WithPaths(const std::vector<FoundFile>& found) {
  std::vector<Listed> listed;
  listed.reserve(found.size());
  for (const FoundFile& f : found) {
    std::string path;
    f.engine->GetPath(&f.record, &path);
    listed.push_back(Listed{path, &f});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.file->record.Name() < b.file->record.Name();
  });
  return listed;
}

// Where a record's bytes lie, as JSON: "first_sector" (512-byte sectors
// from the medium's start, null when unknown) and "byte_runs" (file_offset,
// img_offset and len in bytes; holes with "fill":0, bytes inside a metadata
// record with "resident":true).
std::string JsonLocation(IFileRecoveryParse* engine, const FileRecord& record) {
  std::vector<ByteRun> runs;
  if (IRecordDetails* details = RecordDetailsOf(engine)) details->ByteRuns(record, &runs);
  uint64_t first = 0;
  std::string json = ",\"first_sector\":";
  json += FirstRunSector(runs, &first) ? std::to_string(first) : "null";
  json += ",\"byte_runs\":[";
  for (size_t i = 0; i < runs.size(); ++i) {
    const ByteRun& run = runs[i];
    json += i ? ",{" : "{";
    json += "\"file_offset\":" + std::to_string(run.fileOffset);
    if (run.kind == ByteRunKind::kSparse)
      json += ",\"fill\":0";
    else
      json += ",\"img_offset\":" + std::to_string(run.imageOffset);
    json += ",\"len\":" + std::to_string(run.length);
    if (run.kind == ByteRunKind::kResident) json += ",\"resident\":true";
    json += "}";
  }
  return json + "]";
}

void PrintJson(const std::vector<Listed>& listed) {
  for (const Listed& l : listed) {
    const FileRecord& r = l.file->record;
    std::string name(r.Name());
    std::printf(
        "{\"path\":%s,\"name\":%s,\"size\":%llu,\"folder\":%s,\"deleted\":%s,\"intact\":%s,\"engine\":%s,"
        "\"created\":%s,\"modified\":%s%s}\n",
        JsonString(l.folder + name).c_str(), JsonString(name).c_str(), static_cast<unsigned long long>(r.size),
        JsonString(l.folder).c_str(), r.deleted ? "true" : "false", r.intact ? "true" : "false",
        JsonString(SourceEngineName(r.sourceEngine)).c_str(), JsonTime(r.created).c_str(), JsonTime(r.modified).c_str(),
        JsonLocation(l.file->engine, r).c_str());
  }
}

// Folders as an indented tree, each file with its size, modified time and
// a mark when its first sector does not match its type.
void PrintTree(const std::vector<Listed>& listed) {
  std::string current;
  for (const Listed& l : listed) {
    if (l.folder != current) {
      // Print the folder levels that differ from the previous folder.
      size_t common = 0;
      for (size_t i = 0; i < std::min(l.folder.size(), current.size()); ++i) {
        if (l.folder[i] != current[i]) break;
        if (l.folder[i] == '/') common = i + 1;
      }
      int depth = static_cast<int>(std::count(l.folder.begin(), l.folder.begin() + common, '/'));
      size_t start = common;
      while (start < l.folder.size()) {
        size_t slash = l.folder.find('/', start);
        std::printf("%*s%s/\n", 2 * depth, "", TerminalText(l.folder.substr(start, slash - start)).c_str());
        ++depth;
        start = slash + 1;
      }
      current = l.folder;
    }
    int depth = static_cast<int>(std::count(current.begin(), current.end(), '/'));
    const FileRecord& r = l.file->record;
    // Columns line up by characters, not bytes: names may hold UTF-8. A
    // name comes from the medium: control bytes in it are shown escaped.
    std::string name = TerminalText(r.Name());
    size_t width = 0;
    for (char c : name) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const size_t column = 48 > 2 * static_cast<size_t>(depth) ? 48 - 2 * static_cast<size_t>(depth) : 0;
    if (width < column) name.append(column - width, ' ');
    std::printf("%*s%s %12s  %s%s\n", 2 * depth, "", name.c_str(), SizeText(static_cast<int64_t>(r.size)).c_str(),
                DisplayTime(r.modified).c_str(), r.intact ? "" : ("  " + CliText("ContentMismatch")).c_str());
  }
}

std::vector<OptionSpec> WithMedium(std::vector<OptionSpec> specs) {
  for (const OptionSpec& s : MediumOptions()) specs.push_back(s);
  specs.push_back({"resume", false});
  specs.push_back({"restart", false});
  specs.push_back({"whole", false});
  return specs;
}

// --min-size and --max-size: the sizes a listing or recovery keeps.
struct SizeFilter {
  uint64_t min = 0;
  uint64_t max = UINT64_MAX;
};

std::vector<OptionSpec> WithSizeFilter(std::vector<OptionSpec> specs) {
  specs.push_back({"min-size", true});
  specs.push_back({"max-size", true});
  return specs;
}

bool ParseSizeFilter(const Arguments& args, SizeFilter* filter, std::string* error) {
  for (const char* name : {"min-size", "max-size"}) {
    auto text = args.Value(name);
    if (!text) continue;
    uint64_t bytes = 0;
    if (!ParseByteSize(*text, &bytes)) {
      *error = FormatChecked(CliText("SizeNeeded"), "ss", name, text->c_str());
      return false;
    }
    (std::string(name) == "min-size" ? filter->min : filter->max) = bytes;
  }
  if (filter->min > filter->max) {
    *error = CliText("SizeRange");
    return false;
  }
  return true;
}

// Drops the files outside the size range.
void ApplySizeFilter(const SizeFilter& filter, std::vector<FoundFile>* found) {
  std::erase_if(*found, [&](const FoundFile& f) { return f.record.size < filter.min || f.record.size > filter.max; });
}

// Reports the rows that could not be scanned. Returns -1 to go on, else
// the exit status (a single medium without engine ends the command).
// *failed tells whether any row failed: a medium that cannot be read or an
// engine that fails is not an empty medium.
int ReportRows(const char* command, const std::vector<MediumRow>& rows, const ScanOutcome& outcome, bool* failed) {
  const std::string prefix = std::string("mendwell-cli ") + command + ": ";
  const bool several = rows.size() > 1;
  size_t scanned = 0;
  *failed = false;
  for (size_t i = 0; i < outcome.rows.size() && i < rows.size(); ++i) {
    const RowScanStatus& r = outcome.rows[i];
    const std::string medium = DescribeRow(rows[i]);
    if (r.state == RowScanState::kScanned) ++scanned;
    if (r.state == RowScanState::kNoEngine && !several) {
      PrintError(prefix + FormatChecked(CliText("NoEngine"), "s", medium.c_str()));
      if (r.status != kOk) PrintError(FormatChecked(CliText("Failed"), "s", StatusMessage(r.status).c_str()));
      return 1;
    }
    // Rows without engine were skipped with a note during the scan, unless
    // they could not be read.
    if (!RowScanFailed(r)) continue;
    const char* key = r.state == RowScanState::kNoEngine ? "CannotRead" : "ScanFailed";
    PrintError(prefix + FormatChecked(CliText(key), "ss", medium.c_str(), StatusMessage(r.status).c_str()));
    *failed = true;
  }
  if (several && scanned == 0 && !*failed && !outcome.cancelled) {
    PrintError(prefix + CliText("NothingScanned"));
    return 1;
  }
  return -1;
}

// Common start of scan and recover: parse, scan, search. Returns -1 to go
// on, else the exit status; *failed tells whether a row failed.
int RunScan(const char* command, const Arguments& args, std::vector<MediumRow>* rows,
            std::vector<FoundFile>* found, bool* cancelled, bool* failed) {
  std::string error;
  int32_t mode = kModeDeletedFiles;
  SizeFilter sizes;
  if (!ParseMode(args.Value("mode").value_or("deleted"), &mode, &error) || !ParseMedium(args, rows, &error) ||
      !ParseSizeFilter(args, &sizes, &error)) {
    PrintError(std::string("mendwell-cli ") + command + ": " + error);
    return 2;
  }
  if (args.Has("whole")) {
    if (mode != kModeProfessional) {
      PrintError(std::string("mendwell-cli ") + command + ": " + CliText("WholeNeedsDeep"));
      return 2;
    }
    mode = kModeProfessionalWhole;
  }
  InstallInterruptHandler();
  ProgressDisplay progress;
  ResumeChoice resume = ResumeChoice::kAsk;
  if (!ResumeChoiceOf(args.Has("resume"), args.Has("restart"), &resume)) {
    PrintError(std::string("mendwell-cli ") + command + ": " + CliText("ResumeOrRestart"));
    return 2;
  }
  ScanOutcome outcome =
      ScanAndSearch(*rows, mode, FilterForTypes(args.Value("type").value_or("")), progress, found, resume);
  *cancelled = outcome.cancelled;
  ApplySizeFilter(sizes, found);
  return ReportRows(command, *rows, outcome, failed);
}

class RecoveryPrinter : public RecoveryObserver {
 public:
  void OnFileDone(const RecoveryResultRow& row, const RecoveryCounters&) override {
    if (row.error == 0)
      std::printf("%s\n", FormatChecked(CliText("RecoveredLine"), "s", TerminalText(row.path).c_str()).c_str());
    else if (row.badSectors != 0)  // kept, with zeros where the medium could not be read
      std::printf("%s\n", FormatChecked(CliText("DamagedLine"), "ss", TerminalText(row.path).c_str(), row.text.c_str()).c_str());
    else
      std::printf("%s\n", FormatChecked(CliText("FailedLine"), "ss", TerminalText(row.path).c_str(), row.text.c_str()).c_str());
    std::fflush(stdout);
  }
};

// The command line as one text, words with blanks or quotes quoted.
std::string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    if (i) text += ' ';
    if (!word.empty() && word.find_first_of(" \t\n'\"\\$`") == std::string::npos) {
      text += word;
      continue;
    }
    text += '\'';
    for (char ch : word) text += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    text += '\'';
  }
  return text;
}

RecoveryOptions RecoveryOptionsOf(const Arguments& args, const std::vector<MediumRow>& rows, int argc, char** argv) {
  RecoveryOptions options;
  options.keepTimes = !args.Has("no-times");
  options.keepTree = args.Has("keep-tree");
  options.report.program = "mendwell-cli";
  options.report.version = MENDWELL_VERSION;
  options.report.commandLine = CommandLineText(argc, argv);
  options.report.system = CurrentSystemInfo();
  for (const MediumRow& row : rows) {
    std::string node;
    if (row.kind == MediumRow::Kind::kImage)
      options.report.sources.push_back(AbsolutePath(row.imagePath));
    else if (DiskNodePath(row.diskIndex, &node) == kOk)
      options.report.sources.push_back(node);
    else
      options.report.sources.push_back(DescribeRow(row));
  }
  return options;
}

}  // namespace

int ScanCommand(int argc, char** argv, int first) {
  Arguments args;
  std::string error;
  if (!args.Parse(argc, argv, first, WithSizeFilter(WithMedium({{"mode", true}, {"json", false}, {"type", true}})),
                  &error)) {
    PrintError("mendwell-cli scan: " + error);
    return 2;
  }
  std::vector<MediumRow> rows;
  std::vector<FoundFile> found;
  bool cancelled = false, failed = false;
  int status = RunScan("scan", args, &rows, &found, &cancelled, &failed);
  if (status >= 0) return status;
  std::vector<Listed> listed = WithPaths(found);
  if (args.Has("json"))
    PrintJson(listed);
  else
    PrintTree(listed);
  PrintError(FormatChecked(CliText(cancelled ? "FoundBeforeCancel" : "FoundCount"), "U",
                           static_cast<unsigned long long>(found.size())));
  if (cancelled) return kExitCancelled;
  return failed ? 1 : 0;
}

int RecoverCommand(int argc, char** argv, int first) {
  Arguments args;
  std::string error;
  if (!args.Parse(argc, argv, first,
                  WithSizeFilter(WithMedium({{"mode", true},
                                             {"to", true},
                                             {"type", true},
                                             {"force", false},
                                             {"keep-tree", false},
                                             {"no-times", false}})),
                  &error)) {
    PrintError("mendwell-cli recover: " + error);
    return 2;
  }
  auto to = args.Value("to");
  if (!to || to->empty()) {
    PrintError("mendwell-cli recover: " + CliText("NeedTo"));
    return 2;
  }
  std::string destination = *to;
  std::vector<MediumRow> rows;
  {
    // Refuse early, before a long scan, a destination on the medium itself.
    std::string parseError;
    if (ParseMedium(args, &rows, &parseError) && !args.Has("force") && DestinationOnAnyMedium(destination, rows)) {
      PrintError(Msg("MSG0805"));
      PrintError(FormatChecked(CliText("ForceHint"), "s", destination.c_str()));
      return 1;
    }
  }
  if (Status st = CreateDirectories(destination); st != kOk) {
    PrintError("mendwell-cli recover: " +
               FormatChecked(CliText("CannotCreate"), "ss", destination.c_str(), StatusMessage(st).c_str()));
    return 1;
  }
  std::vector<FoundFile> found;
  bool cancelled = false, failed = false;
  int status = RunScan("recover", args, &rows, &found, &cancelled, &failed);
  if (status >= 0) return status;
  if (cancelled) {
    PrintError(CliText("ScanCancelledNothing"));
    return kExitCancelled;
  }
  std::vector<RecoveryItem> items;
  for (const FoundFile& f : found) items.push_back(RecoveryItem{f.record, f.engine});
  // What the rows that did scan found is recovered; a row that failed still
  // makes the exit status 1.
  if (items.empty()) {
    std::printf("%s\n", FormatChecked(CliText("RecoverSummary"), "dd", 0, 0).c_str());
    return failed ? 1 : 0;
  }
  RecoveryPrinter printer;
  RecoveryDriver driver(destination, std::move(items), printer);
  driver.SetOptions(RecoveryOptionsOf(args, rows, argc, argv));
  SetInterruptTarget(&driver.control());
  driver.Run();
  SetInterruptTarget(nullptr);
  const RecoveryCounters& c = driver.counters();
  const bool reportFailed = driver.reportStatus() != kOk;
  if (reportFailed)
    PrintError("mendwell-cli recover: " + FormatChecked(CliText("ReportFailed"), "ss", destination.c_str(),
                                                        StatusMessage(driver.reportStatus()).c_str()));
  else
    std::printf("%s\n", FormatChecked(CliText("ReportLine"), "ss", driver.reportCsvPath().c_str(),
                                      driver.reportXmlPath().c_str())
                            .c_str());
  std::printf("%s\n", FormatChecked(CliText("RecoverSummary"), "dd", c.processed - c.failed, c.failed).c_str());
  if (!driver.finishShown()) {
    PrintError(FormatChecked(Msg("MSG1102"), "dddd", c.processed, c.total, c.processed - c.failed, c.failed));
    return kExitCancelled;
  }
  return c.failed == 0 && !failed && !reportFailed ? 0 : 1;
}

}  // namespace mendwell::cli
