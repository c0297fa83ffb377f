// The outside players the preview starts (by process id). At shutdown the
// program ends the players it started itself, and no other process.
#pragma once

#include <sys/types.h>

#include <set>

namespace mendwell::gui {

class PreviewPlayers {
 public:
  static PreviewPlayers& Instance();
  void Started(pid_t pid) { pids_.insert(pid); }
  void Ended(pid_t pid) { pids_.erase(pid); }
  // Ends every player still running.
  void EndAll();

 private:
  std::set<pid_t> pids_;
};

// Deletes the temporary preview video in the scan-log folder (a missing
// file is fine).
void DeletePreviewVideo();

}  // namespace mendwell::gui
