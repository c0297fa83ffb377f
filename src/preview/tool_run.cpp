#include "preview/tool_run.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <sys/types.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace mendwell {

bool ToolAvailable(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

Status RunTool(const ToolRun& run, std::string* output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setInputChannelMode(QProcess::ManagedInputChannel);
  if (!run.workingFolder.isEmpty()) process.setWorkingDirectory(run.workingFolder);
  if (!run.extraEnvironment.isEmpty()) {
    QStringList env = QProcess::systemEnvironment();
    env += run.extraEnvironment;
    process.setEnvironment(env);
  }
  // The program gets a session and process group of its own, so that
  // whatever it starts in turn is ended with it at the time limit or a
  // cancel (soffice is a script that starts oosplash, which starts
  // soffice.bin). Out of the terminal's group it would no longer get a
  // Ctrl-C meant for this program: it is ended when this program ends
  // instead. The processes it started outlive only a crash of this program,
  // which has no chance to end their group.
  const size_t memoryLimit = run.memoryLimitBytes;
  process.setChildProcessModifier([memoryLimit] {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (memoryLimit > 0) {
      const rlimit limit{memoryLimit, memoryLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
  });
  process.start(run.program, run.arguments, QIODevice::ReadOnly);
  if (!process.waitForStarted(5000)) return kErrFileNotFound;
  process.closeWriteChannel();

  QDeadlineTimer deadline(run.timeLimitMs);
  std::string kept;
  Status st = kOk;
  bool ended = false;
  while (!ended) {
    if (run.cancel && run.cancel->load()) {
      st = RESULT_CANCELLED;
      break;
    }
    if (deadline.hasExpired()) {
      st = kErrBusy;
      break;
    }
    // Short waits, so that a cancel is seen soon.
    const int wait = static_cast<int>(std::min<qint64>(100, std::max<qint64>(1, deadline.remainingTime())));
    process.waitForReadyRead(wait);
    const QByteArray chunk = process.readAll();
    if (kept.size() < run.outputCap)
      kept.append(chunk.constData(), std::min<size_t>(static_cast<size_t>(chunk.size()), run.outputCap - kept.size()));
    ended = process.state() == QProcess::NotRunning;
  }
  if (!ended) {
    // Its whole group: ending only the program itself would leave the
    // processes it started running. The program is not reaped yet, so its
    // id still names the group.
    const qint64 pid = process.processId();
    if (pid > 1) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
    process.waitForFinished(2000);
  } else {
    const QByteArray rest = process.readAll();
    if (kept.size() < run.outputCap)
      kept.append(rest.constData(), std::min<size_t>(static_cast<size_t>(rest.size()), run.outputCap - kept.size()));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) st = kErrInvalidData;
  }
  if (output) *output = std::move(kept);
  return st;
}

}  // namespace mendwell
