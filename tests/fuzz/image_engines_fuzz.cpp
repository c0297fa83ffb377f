// Fuzz target: a disk image through the factory and the deleted-files
// engine it builds (FAT, exFAT or NTFS): scan, listings, paths, recovery of files
// and folder trees, extraction. A crafted image may give wrong results but
// must never crash, hang or write outside the destination.
#include <cstdint>
#include <vector>

#include "engine/file_classification.h"
#include "engine/recovered_file.h"
#include "engine/recovery_report.h"
#include "engine/scan_log_store.h"
#include "engine/store_engine.h"
#include "factory/file_system_class.h"
#include "fuzz_support.h"

using namespace mendwell;

namespace {

// What the recovery driver does with each file an engine copies: its byte
// runs, times and path, its hash through a pipeline, and (below) both
// report texts of what was recovered.
class Recorder : public RecoveryRecorder {
 public:
  void FileWritten(IFileRecoveryParse& engine, const RecoveredFile& file) override {
    files.push_back(file);
    DescribeRecord(engine, file.record, &files.back());
  }
  Sha256Pipeline* HashPipeline() override { return &pipeline; }
  Sha256Pipeline pipeline;
  std::vector<RecoveredFile> files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kClassifyBytes || size > (8u << 20)) return 0;
  fuzz::WorkFolder();
  GetScanLogStore().NewScanFolder();
  std::string logFolder = GetScanLogStore().CurrentLogFolder();
  {
    // The engine the factory would build, opened on the input in memory.
    const FileSystemKind* kind = FindFileSystem(ClassifyFileSystem(ByteView(data, kClassifyBytes)));
    std::unique_ptr<IFileRecoveryParse> engine = kind ? kind->MakeDeletedFilesEngine() : nullptr;
    SectorDevice device;
    auto* storeEngine = dynamic_cast<StoreEngine*>(engine.get());
    if (storeEngine && fuzz::OpenInputDevice(device, data, size) == kOk &&
        storeEngine->OpenDevice(std::move(device), 1) == kOk) {
      engine->Scan(nullptr);
      std::vector<FileRecord> found;
      engine->ListByType(DefaultTypeFilter() + "|.other", found);
      std::vector<FileRecord> top;
      engine->ListChildren(nullptr, 0, top);
      uint32_t count = 0;
      engine->CountFiles(nullptr, 0, &count);
      std::string out = fuzz::WorkFolder() + "/out";
      size_t done = 0;
      Recorder recorder;
      ScopedRecoveryRecorder scope(&recorder);
      for (const std::vector<FileRecord>* list : {&found, &top}) {
        for (const FileRecord& r : *list) {
          if (++done > 16) break;
          std::string path;
          engine->GetPath(&r, &path);
          std::vector<ByteRun> runs;
          storeEngine->ByteRuns(r, &runs);
          storeEngine->TimesOf(r);
          engine->Recover(&r, out + "/" + std::to_string(done), 0);
          uint8_t buffer[4096];
          uint32_t got = sizeof buffer;
          engine->Extract(&r, nullptr, buffer, &got, nullptr, nullptr);
        }
      }
      for (RecoveredFile& f : recorder.files)
        if (f.hashTicket != 0) f.sha256 = recorder.pipeline.Take(f.hashTicket);
      CsvReport(out, recorder.files);
      DfxmlReport(out, recorder.files, ReportHeader{});
      engine->PrepareFreeMap();
      uint64_t position = 0, length = 0;
      for (int i = 0; i < 64; ++i) {
        engine->NextFreeExtent(&position, &length);
        if (length == 0) break;
        position += length;
      }
      RemoveTree(out);
    }
  }
  GetScanLogStore().DeleteLogFolder(logFolder);
  return 0;
}
