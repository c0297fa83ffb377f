// Recovery with and without the report, for measurement: scans an image for
// deleted files once, then recovers all of them again and again into fresh
// folders, taking turns between three ways:
//   plain     no report, no original times: the copy alone;
//   hashed    every file hashed (SHA-256) as it is written, with its byte
//             runs and path looked up, and report.csv and report.xml
//             written, but no times set;
//   report    the default: the same and the original times.
// Before each run the page cache is written back (sync, not timed). Prints
// every run and, per way, the median wall-clock seconds, MB/s and ratio to
// plain, and the median processor seconds (user and system, all threads)
// with their ratio: on a machine whose cores are busy with other work the
// wall-clock figures mostly measure the others, the processor figures what
// the recovery itself spent. The least time of each way (its least disturbed
// run) and its ratio follow.
//
// With --cold the image's pages are dropped from the page cache before each
// run (posix_fadvise on the image only), so that the files are read from
// the disk as from a medium; without it the image is read from memory, the
// case where the copy costs least and hashing weighs most.
//
//   recover_bench IMAGE WORKDIR [RUNS] [--cold]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "engine/file_classification.h"
#include "engine/recovery_driver.h"
#include "engine/scan_log_store.h"
#include "factory/engine_factory.h"
#include "platform/paths.h"

using namespace mendwell;

namespace {

struct Way {
  const char* name;
  bool hash;
  bool times;
  std::vector<double> seconds;
  std::vector<double> cpu;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void DropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool cold = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--cold")
      cold = true;
    else
      args.push_back(argv[i]);
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: recover_bench IMAGE WORKDIR [RUNS] [--cold]\n");
    return 2;
  }
  const std::string image = args[0], work = args[1];
  const int runs = args.size() > 2 ? std::max(1, std::atoi(args[2].c_str())) : 5;
  GetScanLogStore().NewScanFolder();
  Status st = kOk;
  std::unique_ptr<IFileRecoveryParse> engine = CreateImageEngine(image, 1, 0, &st);
  if (!engine || st != kOk || engine->Scan(nullptr) != kOk) {
    std::fprintf(stderr, "cannot scan %s\n", image.c_str());
    return 1;
  }
  std::vector<FileRecord> files;
  engine->ListByType(DefaultTypeFilter() + "|.other", files);
  std::vector<RecoveryItem> items;
  uint64_t bytes = 0;
  for (const FileRecord& r : files) {
    items.push_back({r, engine.get()});
    bytes += r.size;
  }
  std::printf("%zu deleted files, %.1f MB\n", items.size(), bytes / 1e6);

  Way ways[] = {{"plain", false, false, {}, {}}, {"hashed", true, false, {}, {}}, {"report", true, true, {}, {}}};
  for (int run = 0; run < runs; ++run) {
    for (Way& way : ways) {
      const std::string out = work + "/run-" + way.name;
      RemoveTree(out);
      ::sync();
      if (cold) DropFromCache(image);
      RecoveryObserver quiet;
      RecoveryDriver driver(out, items, quiet);
      RecoveryOptions options;
      options.writeReport = way.hash;
      options.keepTimes = way.times;
      driver.SetOptions(options);
      const double cpuStart = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      driver.Run();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = CpuSeconds() - cpuStart;
      way.seconds.push_back(seconds);
      way.cpu.push_back(cpu);
      std::printf("run %d %-7s %7.3f s  %7.1f MB/s  cpu %6.3f s  %d failed\n", run + 1, way.name, seconds,
                  bytes / 1e6 / seconds, cpu, driver.counters().failed);
      std::fflush(stdout);
    }
  }
  const double plain = Median(ways[0].seconds), plainCpu = Median(ways[0].cpu);
  const double plainLeast = Least(ways[0].seconds);
  std::printf("\n%-7s %9s %9s %8s %9s %8s %9s %8s\n", "way", "median s", "MB/s", "ratio", "cpu s", "ratio", "least s",
              "ratio");
  for (const Way& way : ways) {
    const double m = Median(way.seconds), c = Median(way.cpu), l = Least(way.seconds);
    std::printf("%-7s %9.3f %9.1f %8.3f %9.3f %8.3f %9.3f %8.3f\n", way.name, m, bytes / 1e6 / m, m / plain, c,
                c / plainCpu, l, l / plainLeast);
  }
  for (const Way& way : ways) RemoveTree(work + "/run-" + way.name);
  return 0;
}
