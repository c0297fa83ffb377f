#include "gui/preview_players.h"

#include <signal.h>
#include <sys/wait.h>

#include "engine/scan_log_store.h"
#include "platform/paths.h"

namespace mendwell::gui {

PreviewPlayers& PreviewPlayers::Instance() {
  static PreviewPlayers players;
  return players;
}

void PreviewPlayers::EndAll() {
  for (pid_t pid : pids_) {
    if (::kill(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, WNOHANG);
  }
  pids_.clear();
}

void DeletePreviewVideo() { RemoveFile(DefaultScanLogRoot() + "/tmp.avi"); }

}  // namespace mendwell::gui
