// What the recovery of one file leaves for its report: the file's record
// and details, where it went, its outcome and the SHA-256 of the bytes
// written, taken while they were written so that no file is read twice.
//
// The recovery driver installs a RecoveryRecorder on its worker thread;
// every engine's file copy (StoreEngine::CopyToFile, also inside a folder's
// recovery and whichever engine a record is routed to) hashes what it
// writes when a recorder is installed on its thread and tells it about the
// file once it is closed, before the file's final copy report. The driver
// hashes through a Sha256Pipeline, on a thread of its own, so that hashing
// overlaps the copy; the digests are collected when the job ends.
#pragma once

#include <nettle/sha2.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_sink.h"
#include "engine/engine_interface.h"
#include "engine/record_details.h"

namespace mendwell {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over bytes handed in pieces.
class Sha256Hasher {
 public:
  Sha256Hasher();
  void Update(const uint8_t* data, size_t size);
  Sha256Digest Finish();

 private:
  sha256_ctx context_;
};

// Lower-case hex, as sha256sum prints it.
std::string HexDigest(const Sha256Digest& digest);

// Hashes files on a thread of its own, so that hashing overlaps the reads
// and writes of the copy that feeds it: the bytes are copied into a ring,
// hashed in order, and each file's digest is fetched by its ticket when it
// is needed (the report at the end of a job). Files follow one another in
// the ring without gaps, so a run of small files keeps the hashing thread
// as busy as one large file. One file is fed at a time; a caller waits only
// when the ring is full.
class Sha256Pipeline {
 public:
  Sha256Pipeline() = default;
  ~Sha256Pipeline();
  Sha256Pipeline(const Sha256Pipeline&) = delete;
  Sha256Pipeline& operator=(const Sha256Pipeline&) = delete;

  // A new file; its ticket (never 0).
  uint64_t Begin();
  // Bytes of the current file.
  void Update(const uint8_t* data, size_t size);
  // The current file is complete; keep false drops its digest.
  void End(bool keep);
  // Waits until the file of this ticket is hashed and hands out its digest
  // (once); none for a dropped file or an unknown ticket.
  std::optional<Sha256Digest> Take(uint64_t ticket);

 private:
  static constexpr size_t kRingBytes = 2 << 20;
  static constexpr size_t kPieceBytes = 256 << 10;
  // The worker sleeps until this much is queued (or a digest is wanted).
  static constexpr size_t kWakeBytes = 256 << 10;
  static constexpr size_t kWakeEnds = 256;
  struct FileEnd {
    uint64_t position = 0;  // bytes fed up to the file's end (not an offset in the ring)
    uint64_t ticket = 0;
    bool keep = false;
  };
  void Work();
  bool WorthWaking() const;  // lock held

  std::mutex lock_;
  std::condition_variable fed_;    // bytes or a file end for the worker, or stop
  std::condition_variable drained_;  // room in the ring, or a file hashed
  std::vector<uint8_t> ring_;
  // Positions count every byte ever fed; the ring holds [hashedBytes_, fedBytes_).
  uint64_t fedBytes_ = 0;
  uint64_t hashedBytes_ = 0;
  std::deque<FileEnd> ends_;
  uint64_t nextTicket_ = 1;
  uint64_t fileTicket_ = 0;  // the file being fed
  uint64_t hashedUpTo_ = 0;  // every ticket up to this one is done
  std::map<uint64_t, Sha256Digest> digests_;
  bool flush_ = false;  // a digest is wanted: hash whatever is queued
  bool stop_ = false;
  std::thread worker_;
};

// A file's digest: taken at once, or a ticket of a pipeline.
struct FileDigest {
  std::optional<Sha256Digest> value;
  uint64_t ticket = 0;
};

// The digest of the bytes one file sink writes (FileCopySink::
// ObserveWrites), taken at once or through a pipeline.
class FileHasher : public WrittenBytesObserver {
 public:
  explicit FileHasher(Sha256Pipeline* pipeline = nullptr) : pipeline_(pipeline) {}
  ~FileHasher() override;
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;
  void Written(const uint8_t* data, size_t size) override;
  // The digest of what was written; keep false drops it (a failed file).
  // Only the first call counts.
  FileDigest Finish(bool keep);

 private:
  Sha256Pipeline* pipeline_;
  uint64_t ticket_ = 0;
  bool finished_ = false;
  Sha256Hasher hash_;
};

// One file a recovery handled.
struct RecoveredFile {
  FileRecord record;
  std::string destinationPath;
  Status status = kOk;                // 0 recovered, else why it failed
  std::optional<Sha256Digest> sha256;  // of the bytes written, when recovered
  uint64_t hashTicket = 0;             // the digest still in the recorder's pipeline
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
  // thread before the file's 100 % copy report, with the engine that copied
  // it (for the record's details, DescribeRecord).
  virtual void FileWritten(IFileRecoveryParse& engine, const RecoveredFile& file) = 0;
  // Whether copies hash what they write, and the pipeline to hash through
  // (null: at once, on the copying thread).
  virtual bool WantsDigests() const { return true; }
  virtual Sha256Pipeline* HashPipeline() { return nullptr; }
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
