#include "gui/preview_players.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <iterator>

#include "engine/scan_log_store.h"
#include "platform/paths.h"

namespace mendwell::gui {

PreviewPlayers& PreviewPlayers::Instance() {
  static PreviewPlayers players;
  return players;
}

pid_t PreviewPlayers::Start(const char* program, const std::string& file) {
  // Players that ended since the last start are collected first.
  for (auto it = pids_.begin(); it != pids_.end();)
    it = ::waitpid(*it, nullptr, WNOHANG) != 0 ? pids_.erase(it) : std::next(it);
  std::string programArg = program, fileArg = file;
  char* argv[] = {programArg.data(), fileArg.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
  pids_.insert(pid);
  return pid;
}

void PreviewPlayers::EndAll() {
  for (pid_t pid : pids_) {
    // Only a child that is still running (not yet collected) is ended.
    if (::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, WNOHANG);
  }
  pids_.clear();
}

void DeletePreviewVideo() { RemoveFile(DefaultScanLogRoot() + "/tmp.avi"); }

}  // namespace mendwell::gui
