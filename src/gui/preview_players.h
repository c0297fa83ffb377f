// The outside players the preview starts (by process id). At shutdown the
// program ends the players it started itself, and no other process.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace mendwell::gui {

class PreviewPlayers {
 public:
  static PreviewPlayers& Instance();
  // Starts `program file` as a child of this process (searched in PATH, no
  // shell) and tracks it; its id, or -1. A child's id stays ours until we
  // collect it, so ending it later can never hit an unrelated process.
  pid_t Start(const char* program, const std::string& file);
  void Started(pid_t pid) { pids_.insert(pid); }
  void Ended(pid_t pid) { pids_.erase(pid); }
  // Ends every player still running, and collects the ones that ended.
  void EndAll();

 private:
  std::set<pid_t> pids_;
};

// Deletes the temporary preview video in the scan-log folder (a missing
// file is fine).
void DeletePreviewVideo();

}  // namespace mendwell::gui
