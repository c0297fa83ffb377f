#include "engine/recovered_file.h"

#include <algorithm>

namespace mendwell {

namespace {

thread_local RecoveryRecorder* tCurrentRecorder = nullptr;

}  // namespace

Sha256Hasher::Sha256Hasher() { sha256_init(&context_); }

void Sha256Hasher::Update(const uint8_t* data, size_t size) { sha256_update(&context_, size, data); }

Sha256Digest Sha256Hasher::Finish() {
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

void FileHasher::Written(const uint8_t* data, size_t size) {
  if (!pipeline_) {
    hash_.Update(data, size);
    return;
  }
  if (ticket_ == 0) ticket_ = pipeline_->Begin();
  pipeline_->Update(data, size);
}

FileDigest FileHasher::Finish(bool keep) {
  FileDigest digest;
  if (finished_) return digest;
  finished_ = true;
  if (pipeline_) {
    if (ticket_ == 0) ticket_ = pipeline_->Begin();  // an empty file
    pipeline_->End(keep);
    if (keep) digest.ticket = ticket_;
  } else if (keep) {
    digest.value = hash_.Finish();
  }
  return digest;
}

FileHasher::~FileHasher() {
  // A copy that stopped early still ends its file in the pipeline, so that
  // the next file starts from a fresh hash.
  Finish(false);
}

Sha256Pipeline::~Sha256Pipeline() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  fed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

uint64_t Sha256Pipeline::Begin() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!worker_.joinable()) {
    ring_.resize(kRingBytes);
    worker_ = std::thread([this] { Work(); });
  }
  fileTicket_ = nextTicket_++;
  return fileTicket_;
}

void Sha256Pipeline::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    uint64_t at = 0;
    size_t room = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      drained_.wait(hold, [this] { return fedBytes_ - hashedBytes_ < kRingBytes; });
      at = fedBytes_;
      room = kRingBytes - static_cast<size_t>(fedBytes_ - hashedBytes_);
    }
    // [at, at + room) is free and belongs to the feeder alone until it is
    // published below: no lock while copying.
    const size_t offset = static_cast<size_t>(at % kRingBytes);
    const size_t take = std::min({size, room, kRingBytes - offset});
    std::copy(data, data + take, ring_.begin() + static_cast<ptrdiff_t>(offset));
    data += take;
    size -= take;
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      fedBytes_ += take;
      wake = WorthWaking();
    }
    if (wake) fed_.notify_one();
  }
}

bool Sha256Pipeline::WorthWaking() const {
  return fedBytes_ - hashedBytes_ >= kWakeBytes || ends_.size() >= kWakeEnds;
}

void Sha256Pipeline::End(bool keep) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ends_.push_back(FileEnd{fedBytes_, fileTicket_, keep});
    wake = WorthWaking();
  }
  if (wake) fed_.notify_one();
}

std::optional<Sha256Digest> Sha256Pipeline::Take(uint64_t ticket) {
  std::unique_lock<std::mutex> hold(lock_);
  if (ticket == 0 || ticket >= nextTicket_) return std::nullopt;
  if (hashedUpTo_ < ticket) {
    flush_ = true;  // the worker may be waiting for more bytes
    fed_.notify_one();
  }
  drained_.wait(hold, [&] { return hashedUpTo_ >= ticket || stop_; });
  auto it = digests_.find(ticket);
  if (it == digests_.end()) return std::nullopt;
  Sha256Digest digest = it->second;
  digests_.erase(it);
  return digest;
}

void Sha256Pipeline::Work() {
  Sha256Hasher hash;
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (hashedBytes_ == fedBytes_ && ends_.empty()) {
      if (stop_) return;
      // Caught up: sleep until there is enough to be worth a wake-up (each
      // costs more than hashing a few pieces), or someone waits for a
      // digest, or the pipeline ends.
      flush_ = false;
      fed_.wait(hold, [this] { return stop_ || flush_ || WorthWaking(); });
      continue;
    }
    if (!ends_.empty() && ends_.front().position == hashedBytes_) {
      const FileEnd end = ends_.front();
      ends_.pop_front();
      const Sha256Digest digest = hash.Finish();
      hash = Sha256Hasher();
      if (end.keep) digests_[end.ticket] = digest;
      hashedUpTo_ = end.ticket;
      drained_.notify_all();
      continue;
    }
    // Hash up to the current file's end, the bytes fed so far, or the
    // ring's wrap, whichever comes first, and hand back room at least every
    // kPieceBytes so that a waiting feeder goes on early.
    uint64_t until = std::min(fedBytes_, hashedBytes_ + kPieceBytes);
    if (!ends_.empty()) until = std::min(until, ends_.front().position);
    const size_t offset = static_cast<size_t>(hashedBytes_ % kRingBytes);
    const size_t length = static_cast<size_t>(std::min<uint64_t>(until - hashedBytes_, kRingBytes - offset));
    hold.unlock();
    hash.Update(ring_.data() + offset, length);
    hold.lock();
    hashedBytes_ += length;
    drained_.notify_all();
  }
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
