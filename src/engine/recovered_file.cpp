#include "engine/recovered_file.h"

namespace mendwell {

namespace {

thread_local RecoveryRecorder* tCurrentRecorder = nullptr;

}  // namespace

Sha256::Sha256() { sha256_init(&context_); }

void Sha256::Update(const uint8_t* data, size_t size) { sha256_update(&context_, size, data); }

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  sha256_digest(&context_, digest.size(), digest.data());
  return digest;
}

std::string HexDigest(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

Status HashingSink::Write(const uint8_t* data, size_t size) {
  Status st = target_.Write(data, size);
  if (st == kOk) hash_.Update(data, size);
  return st;
}

void DescribeRecord(IFileRecoveryParse& engine, const FileRecord& record, RecoveredFile* out) {
  out->record = record;
  out->originalFolder.clear();
  out->runs.clear();
  engine.GetPath(&record, &out->originalFolder);
  if (IRecordDetails* details = RecordDetailsOf(&engine)) {
    details->ByteRuns(record, &out->runs);
    out->times = details->TimesOf(record);
  } else {
    out->times = DefaultOriginalTimes(record);
  }
}

RecoveryRecorder* CurrentRecoveryRecorder() { return tCurrentRecorder; }

ScopedRecoveryRecorder::ScopedRecoveryRecorder(RecoveryRecorder* recorder) : previous_(tCurrentRecorder) {
  tCurrentRecorder = recorder;
}

ScopedRecoveryRecorder::~ScopedRecoveryRecorder() { tCurrentRecorder = previous_; }

}  // namespace mendwell
