// What the recovery of one file leaves for its report: the file's record
// and details, where it went, its outcome and the SHA-256 of the bytes
// written, taken while they were written so that no file is read twice.
//
// The recovery driver installs a RecoveryRecorder on its worker thread;
// every engine's file copy (StoreEngine::CopyToFile, also inside a folder's
// recovery and whichever engine a record is routed to) hashes what it
// writes when a recorder is installed on its thread and tells it about the
// file once it is closed, before the file's final copy report.
#pragma once

#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy_sink.h"
#include "engine/engine_interface.h"
#include "engine/record_details.h"

namespace mendwell {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over bytes handed in pieces.
class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t size);
  Sha256Digest Finish();

 private:
  sha256_ctx context_;
};

// Lower-case hex, as sha256sum prints it.
std::string HexDigest(const Sha256Digest& digest);

// Hands every write on to another sink and hashes the bytes it took.
class HashingSink : public CopySink {
 public:
  explicit HashingSink(CopySink& target) : target_(target) {}
  Status Write(const uint8_t* data, size_t size) override;
  uint64_t Capacity() const override { return target_.Capacity(); }
  Sha256Digest Finish() { return hash_.Finish(); }

 private:
  CopySink& target_;
  Sha256 hash_;
};

// One file a recovery handled.
struct RecoveredFile {
  FileRecord record;
  std::string destinationPath;
  Status status = kOk;                // 0 recovered, else why it failed
  std::optional<Sha256Digest> sha256;  // of the bytes written, when recovered
  std::string originalFolder;         // GetPath: "a/b/" or ""
  std::vector<ByteRun> runs;
  OriginalTimes times;
};

// The record's details from its engine: original folder, byte runs, times.
void DescribeRecord(IFileRecoveryParse& engine, const FileRecord& record, RecoveredFile* out);

class RecoveryRecorder {
 public:
  virtual ~RecoveryRecorder() = default;
  // A file was written (and closed) or failed; called on the copying
  // thread before the file's 100 % copy report.
  virtual void FileWritten(const RecoveredFile& file) = 0;
};

// The recorder installed on the calling thread, or null.
RecoveryRecorder* CurrentRecoveryRecorder();

// Installs a recorder on the calling thread for the life of the object.
class ScopedRecoveryRecorder {
 public:
  explicit ScopedRecoveryRecorder(RecoveryRecorder* recorder);
  ~ScopedRecoveryRecorder();
  ScopedRecoveryRecorder(const ScopedRecoveryRecorder&) = delete;
  ScopedRecoveryRecorder& operator=(const ScopedRecoveryRecorder&) = delete;

 private:
  RecoveryRecorder* previous_;
};

}  // namespace mendwell
