// Runs an outside tool (a PDF renderer, an office converter) as a separate
// process: no shell, the arguments as a list, a time limit, and its output
// read up to a cap, and a limit on its memory. A damaged file then can
// crash or stall only that process, which is ended, with every process it
// started, when its time is up or the run is cancelled.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <string>

#include "platform/status.h"

namespace mendwell {

struct ToolRun {
  QString program;
  QStringList arguments;
  QString workingFolder;            // empty: the current one
  QStringList extraEnvironment;     // "NAME=value" added to the program's own
  int timeLimitMs = 10000;
  size_t outputCap = 1 << 20;       // bytes of standard output and error kept
  size_t memoryLimitBytes = 0;      // address space the program may take; 0: no limit
  const std::atomic<bool>* cancel = nullptr;
};

// The program's output (standard output and error together, cut at the
// cap) goes to `output` when given. kOk when the program ran to its end
// with exit code 0; kErrFileNotFound when it could not be started;
// kErrBusy when it was ended at its time limit; RESULT_CANCELLED when
// `cancel` was set; kErrInvalidData for a crash or another exit code.
Status RunTool(const ToolRun& run, std::string* output = nullptr);

// True when a program of that name is found on the PATH.
bool ToolAvailable(const QString& program);

}  // namespace mendwell
