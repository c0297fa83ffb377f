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

// A bar redrawn in place on a terminal; otherwise a line every 5 percent.
class ImageProgressPrinter : public ImageCopyObserver {
 public:
  explicit ImageProgressPrinter(bool terminal) : terminal_(terminal) {}
  bool drawn() const { return drawn_; }

  void OnProgress(const ImageCopyProgress& p) override {
    if (p.percent == lastPercent_ && p.secondsLeft == lastSeconds_) return;
    const bool newPercent = p.percent != lastPercent_;
    lastPercent_ = p.percent;
    lastSeconds_ = p.secondsLeft;
    const std::string counts =
        Msg("MSG0303") + " " + std::to_string(p.sectorsDone) + " / " + std::to_string(p.sectorsTotal);
    if (terminal_) {
      constexpr int kWidth = 30;
      int filled = p.percent * kWidth / 100;
      std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                        std::string(static_cast<size_t>(kWidth - filled), '-') + "]";
      std::fprintf(stderr, "\r%s %s %3d%%  %s  %s\033[K", bar.c_str(), Msg("MSG0301").c_str(), p.percent,
                   counts.c_str(), TimeText(p.secondsLeft).c_str());
      drawn_ = true;
    } else if (newPercent && (p.percent >= lastLine_ + 5 || p.percent == 100)) {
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
  bool drawn_ = false;
};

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
  if (!args.Parse(argc, argv, first, {{"disk", true}, {"row", true}, {"out", true}, {"scan", false}}, &error) ||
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

  ImageDestinationCheck check = CheckImageDestinationFor(out, source);
  if (check != ImageDestinationCheck::kAccepted) {
    PrintError(Msg(ImageDestinationMessageId(check)));
    PrintError(CliText("Refused"));
    return 3;
  }

  std::fprintf(stderr, "%s\n%s %s\n", description.c_str(), Msg("MSG0302").c_str(), out.c_str());
  ImageProgressPrinter printer(::isatty(STDERR_FILENO) == 1);
  ImageCopyDriver driver(source.diskIndex, source.startSector, source.sectorCount, out, printer);
  // Ctrl-C: a read in progress finishes; the next progress report cancels.
  InstallInterruptHandler();
  SetInterruptTarget(&driver.control());
  driver.Run();
  SetInterruptTarget(nullptr);
  if (printer.drawn()) std::fputc('\n', stderr);
  const Status st = driver.status();

  switch (driver.result()) {
    case kImageCancelled:
      PrintError(FormatChecked(CliText("Cancelled"), "s", out.c_str()));
      return 130;
    case kImageFailed:
      PrintError(Msg("MSG0217"));
      PrintError(FormatChecked(CliText("Failed"), "s", StatusMessage(st).c_str()));
      return 1;
    default:
      break;
  }
  uint64_t written = 0;
  FileHandle image;
  if (image.OpenReadOnly(out) == kOk) image.Size(&written);
  std::printf("%s\n", FormatChecked(CliText("Complete"), "ss", out.c_str(),
                                    SizeText(static_cast<int64_t>(written)).c_str()).c_str());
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
    return 0;
  }
  std::string imagePath = AbsolutePath(out);
  char scanWord[] = "scan", modeOption[] = "--mode", modeValue[] = "deleted";
  char* scanArgv[] = {argv[0], scanWord, modeOption, modeValue, imagePath.data(), nullptr};
  return ScanCommand(5, scanArgv, 2);
}

}  // namespace mendwell::cli
