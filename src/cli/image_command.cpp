// mendwell-cli image: copies a whole disk or one row of the media list into
// an image file, after the destination checks of the desktop program.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/image_destination.h"
#include "app/language_manager.h"
#include "cli/arguments.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "engine/display_text.h"
#include "engine/image_copy_driver.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace mendwell::cli {

namespace {

std::string TimeText(int32_t secondsLeft) {
  if (secondsLeft < 0) return Msg("MSG0304");
  return Msg("MSG0305") + " " + DurationText(secondsLeft);
}

// Where a rescue stands: its phase and what is bad so far ("" while the
// first pass has met no error).
std::string PhaseText(const RescueSummary& r) {
  std::string phase;
  switch (r.phase) {
    case kNonTried:
      if (r.pass == 1 && r.nonTrimmedBytes == 0) return "";
      phase = FormatChecked(CliText("ImagePhaseCopying"), "d", r.pass);
      break;
    case kNonTrimmed:
      phase = CliText("ImagePhaseTrimming");
      break;
    case kNonScraped:
      phase = CliText("ImagePhaseScraping");
      break;
    case kBadSector:
      phase = FormatChecked(CliText("ImagePhaseRetrying"), "d", r.pass);
      break;
    default:
      return "";
  }
  return phase + ", " +
         FormatChecked(CliText("ImageBadSoFar"), "s",
                       SizeText(static_cast<int64_t>(r.badBytes + r.nonTrimmedBytes + r.nonScrapedBytes)).c_str());
}

// A bar redrawn in place on a terminal; otherwise a line every 5 percent
// and one at every change of phase.
class ImageProgressPrinter : public ImageCopyObserver {
 public:
  explicit ImageProgressPrinter(bool terminal) : terminal_(terminal) {}
  bool drawn() const { return drawn_; }

  void OnProgress(const ImageCopyProgress& p) override {
    const std::string phase = PhaseText(p.rescue);
    if (p.percent == lastPercent_ && p.secondsLeft == lastSeconds_ && phase == lastPhase_) return;
    const bool newLine = p.percent != lastPercent_ || phase != lastPhase_;
    const bool phaseChanged = p.rescue.phase != lastPhaseChar_ || p.rescue.pass != lastPass_;
    lastPercent_ = p.percent;
    lastSeconds_ = p.secondsLeft;
    lastPhase_ = phase;
    lastPhaseChar_ = p.rescue.phase;
    lastPass_ = p.rescue.pass;
    std::string counts =
        Msg("MSG0303") + " " + std::to_string(p.sectorsDone) + " / " + std::to_string(p.sectorsTotal);
    if (!phase.empty()) counts += "  (" + phase + ")";
    if (terminal_) {
      constexpr int kWidth = 30;
      int filled = p.percent * kWidth / 100;
      std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                        std::string(static_cast<size_t>(kWidth - filled), '-') + "]";
      std::fprintf(stderr, "\r%s %s %3d%%  %s  %s\033[K", bar.c_str(), Msg("MSG0301").c_str(), p.percent,
                   counts.c_str(), TimeText(p.secondsLeft).c_str());
      drawn_ = true;
    } else if (newLine && (p.percent >= lastLine_ + 5 || p.percent == 100 || phaseChanged)) {
      lastLine_ = p.percent;
      std::fprintf(stderr, "%s %d%%  %s  %s\n", Msg("MSG0301").c_str(), p.percent, counts.c_str(),
                   TimeText(p.secondsLeft).c_str());
    }
    std::fflush(stderr);
  }

 private:
  bool terminal_;
  int32_t lastPercent_ = -1;
  int32_t lastSeconds_ = -2;
  int32_t lastLine_ = -100;  // percent of the last plain line
  std::string lastPhase_;
  char lastPhaseChar_ = kNonTried;
  int32_t lastPass_ = 1;
  bool drawn_ = false;
};

// What a copy rescued, what is bad and what it has not read yet.
void PrintSummary(const RescueSummary& r) {
  const uint64_t pending = r.nonTriedBytes + r.nonTrimmedBytes + r.nonScrapedBytes;
  std::fprintf(stderr, "%s\n",
               FormatChecked(CliText("ImageSummary"), "ssUs", SizeText(static_cast<int64_t>(r.rescuedBytes)).c_str(),
                             SizeText(static_cast<int64_t>(r.badBytes)).c_str(),
                             static_cast<unsigned long long>(r.badAreas),
                             SizeText(static_cast<int64_t>(pending)).c_str())
                   .c_str());
}

bool ParseNumberOption(const Arguments& args, const char* name, unsigned long long* value) {
  std::string text = *args.Value(name);
  if (ParseUnsigned(text, value) && *value <= 0x7FFFFFFF) return true;
  PrintError(FormatChecked(CliText("NotNumber"), "ss", (std::string("--") + name).c_str(), text.c_str()));
  return false;
}

// The command line that scans the finished image.
std::string ScanCommandLine(const std::string& image) {
  std::string quoted = "'";
  for (char c : image) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "mendwell-cli scan --mode deleted " + quoted + "'";
}

}  // namespace

int ImageCommand(int argc, char** argv, int first) {
  Arguments args;
  std::string error;
  if (!args.Parse(argc, argv, first,
                  {{"disk", true},
                   {"row", true},
                   {"out", true},
                   {"scan", false},
                   {"map", true},
                   {"retries", true},
                   {"resume", false}},
                  &error) ||
      !args.Positional().empty()) {
    if (!error.empty()) PrintError("mendwell-cli image: " + error);
    PrintError(CliText("UsageImage"));
    return 2;
  }
  if (args.Has("disk") == args.Has("row")) {
    PrintError(CliText("DiskOrRow"));
    PrintError(CliText("UsageImage"));
    return 2;
  }
  if (!args.Has("out") || args.Value("out")->empty()) {
    PrintError(CliText("NeedOut"));
    return 2;
  }
  const std::string out = *args.Value("out");
  ImageCopyOptions options;
  options.mapPath = args.Has("map") ? *args.Value("map") : out + kMapSuffix;
  options.resume = args.Has("resume");
  if (options.mapPath.empty()) {
    PrintError(FormatChecked(CliText("OptionNeedsValue"), "s", "map"));
    return 2;
  }
  if (AbsolutePath(options.mapPath) == AbsolutePath(out)) {
    PrintError(CliText("MapIsImage"));
    return 2;
  }
  if (args.Has("retries")) {
    unsigned long long n = 0;
    if (!ParseNumberOption(args, "retries", &n)) return 2;
    options.retries = static_cast<int32_t>(n);
  }
  for (int i = 0; i < argc; ++i) options.commandLine += (i ? " " : "") + std::string(argv[i]);

  ImageSource source;
  std::string description;
  if (args.Has("disk")) {
    unsigned long long n = 0;
    if (!ParseNumberOption(args, "disk", &n)) return 2;
    if (!ImageSourceOfDisk(static_cast<int32_t>(n), &source)) {
      PrintError(FormatChecked(CliText("NoSuchDisk"), "s", args.Value("disk")->c_str()));
      return 1;
    }
    description = FormatChecked(CliText("SourceDisk"), "dss", source.diskIndex, source.disk.node.c_str(),
                                SizeText(static_cast<int64_t>(source.bytes)).c_str());
  } else {
    unsigned long long row = 0;
    if (!ParseNumberOption(args, "row", &row)) return 2;
    if (!ImageSourceOfRow(row, &source)) {
      PrintError(FormatChecked(CliText("NoSuchRow"), "s", args.Value("row")->c_str()));
      return 1;
    }
    description = FormatChecked(CliText("SourceRow"), "dds", source.rowNumber, source.diskIndex,
                                SizeText(static_cast<int64_t>(source.bytes)).c_str());
  }

  // A resumed copy needs its map; the image it continues needs no new room.
  uint64_t reused = 0;
  if (options.resume) {
    if (!PathExists(options.mapPath)) {
      PrintError(FormatChecked(CliText("ResumeNoMap"), "s", options.mapPath.c_str()));
      return 1;
    }
    FileHandle existing;
    if (existing.OpenReadOnly(out) == kOk) existing.Size(&reused);
  }
  ImageDestinationCheck check = CheckImageDestinationFor(out, source, reused);
  if (check != ImageDestinationCheck::kAccepted) {
    PrintError(Msg(ImageDestinationMessageId(check)));
    PrintError(CliText("Refused"));
    return 3;
  }

  std::fprintf(stderr, "%s\n%s %s\n", description.c_str(), Msg("MSG0302").c_str(), out.c_str());
  ImageProgressPrinter printer(::isatty(STDERR_FILENO) == 1);
  ImageCopyDriver driver(source.diskIndex, source.startSector, source.sectorCount, out, printer);
  driver.SetOptions(options);
  // Ctrl-C: a read in progress finishes; the next progress report cancels.
  InstallInterruptHandler();
  SetInterruptTarget(&driver.control());
  driver.Run();
  SetInterruptTarget(nullptr);
  if (printer.drawn()) std::fputc('\n', stderr);
  const Status st = driver.status();

  switch (driver.result()) {
    case kImageCancelled:
      PrintSummary(driver.summary());
      PrintError(FormatChecked(CliText("Cancelled"), "s", out.c_str()));
      PrintError(FormatChecked(CliText("ImageMap"), "s", options.mapPath.c_str()));
      return 130;
    case kImageFailed:
      if (driver.summary().totalBytes != 0) PrintSummary(driver.summary());
      PrintError(Msg("MSG0217"));
      if (st == kErrInvalidData && options.resume)
        PrintError(FormatChecked(CliText("ResumeWrongMap"), "s", options.mapPath.c_str()));
      else
        PrintError(FormatChecked(CliText("Failed"), "s", StatusMessage(st).c_str()));
      return 1;
    default:
      break;
  }
  const RescueSummary& rescue = driver.summary();
  PrintSummary(rescue);
  uint64_t written = 0;
  FileHandle image;
  if (image.OpenReadOnly(out) == kOk) image.Size(&written);
  const bool damaged = rescue.UnrescuedBytes() != 0;
  if (damaged)
    std::printf("%s\n", FormatChecked(CliText("ImageCompleteBad"), "ssss", out.c_str(),
                                      SizeText(static_cast<int64_t>(written)).c_str(),
                                      SizeText(static_cast<int64_t>(rescue.UnrescuedBytes())).c_str(),
                                      options.mapPath.c_str())
                             .c_str());
  else
    std::printf("%s\n", FormatChecked(CliText("Complete"), "ss", out.c_str(),
                                      SizeText(static_cast<int64_t>(written)).c_str()).c_str());
  // A copy with unreadable sectors is complete but not whole: scripts see
  // exit status 4 (the image can still be scanned).
  const int copyExit = damaged ? 4 : 0;
  // Offer to scan the new image: --scan does it without asking; a person
  // at a terminal is asked; a script is told the command to run.
  bool scanNow = args.Has("scan");
  if (!scanNow && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
    std::printf("%s %s ", CliText("ScanNow").c_str(), CliText("YesNo").c_str());
    std::fflush(stdout);
    char answer[16] = {};
    scanNow = std::fgets(answer, sizeof answer, stdin) && answer[0] != 'n' && answer[0] != 'N';
  }
  if (!scanNow) {
    std::printf("%s\n  %s\n", CliText("ScanHint").c_str(), ScanCommandLine(AbsolutePath(out)).c_str());
    return copyExit;
  }
  std::string imagePath = AbsolutePath(out);
  char scanWord[] = "scan", modeOption[] = "--mode", modeValue[] = "deleted";
  char* scanArgv[] = {argv[0], scanWord, modeOption, modeValue, imagePath.data(), nullptr};
  const int scanExit = ScanCommand(5, scanArgv, 2);
  return scanExit != 0 ? scanExit : copyExit;
}

}  // namespace mendwell::cli
