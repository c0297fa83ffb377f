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
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

uint64_t Sha256Pipeline::Begin() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!worker_.joinable()) {
    buffers_.assign(kBuffers, std::vector<uint8_t>(kBufferBytes));
    for (size_t i = 0; i < kBuffers; ++i) free_.push_back(static_cast<int>(i));
    worker_ = std::thread([this] { Work(); });
  }
  fileTicket_ = nextTicket_++;
  return fileTicket_;
}

void Sha256Pipeline::QueueCurrent(std::unique_lock<std::mutex>&) {
  if (current_ < 0) return;
  queue_.push_back(Piece{current_, used_, fileTicket_, false});
  current_ = -1;
  used_ = 0;
  changed_.notify_all();
}

void Sha256Pipeline::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (current_ < 0) {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return !free_.empty(); });
      current_ = free_.back();
      free_.pop_back();
      used_ = 0;
    }
    // The buffer being filled belongs to the feeder alone: no lock needed.
    const size_t take = std::min(size, kBufferBytes - used_);
    std::copy(data, data + take, buffers_[static_cast<size_t>(current_)].begin() + static_cast<ptrdiff_t>(used_));
    used_ += take;
    data += take;
    size -= take;
    if (used_ == kBufferBytes) {
      std::unique_lock<std::mutex> hold(lock_);
      QueueCurrent(hold);
    }
  }
}

void Sha256Pipeline::End(bool keep) {
  std::unique_lock<std::mutex> hold(lock_);
  QueueCurrent(hold);
  queue_.push_back(Piece{-1, 0, fileTicket_, keep});
  changed_.notify_all();
}

std::optional<Sha256Digest> Sha256Pipeline::Take(uint64_t ticket) {
  std::unique_lock<std::mutex> hold(lock_);
  if (ticket == 0 || ticket >= nextTicket_) return std::nullopt;
  changed_.wait(hold, [&] { return hashedUpTo_ >= ticket || stop_; });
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
    changed_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped with nothing left to hash
    const Piece piece = queue_.front();
    queue_.pop_front();
    if (piece.buffer < 0) {
      const Sha256Digest digest = hash.Finish();
      hash = Sha256Hasher();
      if (piece.keep) digests_[piece.ticket] = digest;
      hashedUpTo_ = piece.ticket;
      changed_.notify_all();
      continue;
    }
    hold.unlock();
    hash.Update(buffers_[static_cast<size_t>(piece.buffer)].data(), piece.length);
    hold.lock();
    free_.push_back(piece.buffer);
    changed_.notify_all();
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
