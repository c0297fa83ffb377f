#include "ntfs/professional_ntfs_state.h"

#include "platform/file.h"
#include "platform/fnv.h"
#include "platform/paths.h"

namespace mendwell {

namespace {

constexpr char kMagic[8] = {'M', 'W', 'P', 'N', 'T', 'F', 'S', '1'};
constexpr size_t kRunBytes = 17;
constexpr size_t kMftHeaderBytes = 32;
constexpr size_t kKeyBytes = 12;
constexpr size_t kItemBytes = 20;

class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U32(uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    out_.insert(out_.end(), b, b + 4);
  }
  void U64(uint64_t v) {
    uint8_t b[8];
    PutLe64(b, v);
    out_.insert(out_.end(), b, b + 8);
  }
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// Reads fields in order; once a field is missing every later read fails.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}
  bool U8(uint8_t* v) { return Take(1) && (*v = bytes_.u8(at_ - 1), true); }
  bool U32(uint32_t* v) { return Take(4) && (*v = bytes_.le32(at_ - 4), true); }
  bool U64(uint64_t* v) { return Take(8) && (*v = bytes_.le64(at_ - 8), true); }
  // Whether `count` records of `size` bytes can still follow.
  bool Fits(uint64_t count, size_t size) const { return ok_ && count <= (bytes_.size() - at_) / size; }
  size_t at() const { return at_; }

 private:
  bool Take(size_t n) {
    if (!ok_ || !bytes_.Has(at_, n)) return ok_ = false;
    at_ += n;
    return true;
  }
  ByteView bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::vector<uint8_t> EncodeProNtfsState(const ProNtfsState& state) {
  Writer w;
  w.bytes().assign(kMagic, kMagic + sizeof(kMagic));
  w.U32(kProNtfsStateVersion);
  w.U32(state.bytesPerSector);
  w.U32(state.sectorsPerCluster);
  w.U64(state.recordCount);
  w.U64(state.mark);
  w.U32(static_cast<uint32_t>(state.mfts.size()));
  for (const OldMft& mft : state.mfts) {
    w.U64(mft.recordZeroSector);
    w.U64(mft.origin);
    w.U64(mft.validSectors);
    w.U32(mft.sectorsPerCluster);
    w.U32(static_cast<uint32_t>(mft.runs.size()));
    for (const NtfsRun& run : mft.runs) {
      w.U64(run.length);
      w.U64(static_cast<uint64_t>(run.offset));
      w.U8(run.sparse ? 1 : 0);
    }
  }
  w.U32(static_cast<uint32_t>(state.keys.size()));
  for (const auto& [key, index] : state.keys) {
    w.U64(key);
    w.U32(index);
  }
  w.U32(static_cast<uint32_t>(state.items.size()));
  for (const ProNtfsFolderItem& item : state.items) {
    w.U32(item.number);
    w.U32(item.placement.mft);
    w.U32(item.placement.sectorsPerCluster);
    w.U64(item.placement.mftStart);
  }
  w.U32(static_cast<uint32_t>(state.cycleBreaks.size()));
  for (uint32_t number : state.cycleBreaks) w.U32(number);
  w.U64(Fnv1a(w.bytes().data(), w.bytes().size()));
  return std::move(w.bytes());
}

bool DecodeProNtfsState(ByteView bytes, size_t maxItems, size_t maxBreaks, ProNtfsState* state) {
  if (!state || bytes.size() < sizeof(kMagic) + 8 || !bytes.Equals(0, kMagic, sizeof(kMagic))) return false;
  const size_t body = bytes.size() - 8;
  if (Fnv1a(bytes.data(), body) != bytes.le64(body)) return false;
  Reader r(bytes.Sub(0, body));
  for (size_t i = 0; i < sizeof(kMagic); ++i) {
    uint8_t skip;
    r.U8(&skip);
  }
  ProNtfsState s;
  uint32_t version = 0, mftCount = 0;
  if (!r.U32(&version) || version != kProNtfsStateVersion) return false;
  if (!r.U32(&s.bytesPerSector) || !r.U32(&s.sectorsPerCluster) || !r.U64(&s.recordCount) || !r.U64(&s.mark) ||
      !r.U32(&mftCount))
    return false;
  if (mftCount > kMaxOldMfts || !r.Fits(mftCount, kMftHeaderBytes)) return false;
  s.mfts.resize(mftCount);
  for (OldMft& mft : s.mfts) {
    uint32_t runCount = 0;
    if (!r.U64(&mft.recordZeroSector) || !r.U64(&mft.origin) || !r.U64(&mft.validSectors) ||
        !r.U32(&mft.sectorsPerCluster) || !r.U32(&runCount) || mft.validSectors == 0)
      return false;
    if (runCount > kMaxStateRunsPerMft || !r.Fits(runCount, kRunBytes)) return false;
    mft.runs.resize(runCount);
    for (NtfsRun& run : mft.runs) {
      uint64_t offset = 0;
      uint8_t sparse = 0;
      if (!r.U64(&run.length) || !r.U64(&offset) || !r.U8(&sparse) || sparse > 1 || run.length > UINT32_MAX)
        return false;
      run.offset = static_cast<int64_t>(offset);
      run.sparse = sparse != 0;
    }
  }
  uint32_t keyCount = 0;
  if (!r.U32(&keyCount) || keyCount > mftCount || !r.Fits(keyCount, kKeyBytes)) return false;
  for (uint32_t i = 0; i < keyCount; ++i) {
    uint64_t key = 0;
    uint32_t index = 0;
    if (!r.U64(&key) || !r.U32(&index) || index >= mftCount || !s.keys.emplace(key, index).second) return false;
  }
  uint32_t itemCount = 0;
  if (!r.U32(&itemCount) || itemCount > maxItems || !r.Fits(itemCount, kItemBytes)) return false;
  s.items.resize(itemCount);
  for (ProNtfsFolderItem& item : s.items) {
    if (!r.U32(&item.number) || !r.U32(&item.placement.mft) || !r.U32(&item.placement.sectorsPerCluster) ||
        !r.U64(&item.placement.mftStart))
      return false;
    if (item.placement.mft != kNoMft && item.placement.mft >= mftCount) return false;
  }
  uint32_t breakCount = 0;
  if (!r.U32(&breakCount) || breakCount > maxBreaks || !r.Fits(breakCount, 4)) return false;
  s.cycleBreaks.resize(breakCount);
  for (uint32_t& number : s.cycleBreaks)
    if (!r.U32(&number)) return false;
  if (r.at() != body) return false;
  *state = std::move(s);
  return true;
}

Status WriteProNtfsState(const std::string& path, const ProNtfsState& state) {
  const std::vector<uint8_t> bytes = EncodeProNtfsState(state);
  const std::string temporary = path + ".tmp";
  FileHandle file;
  Status st = file.CreateTruncate(temporary);
  if (st != kOk) return st;
  return ReplaceDurably(file, file.WriteAll(0, bytes.data(), bytes.size()), temporary, path);
}

}  // namespace mendwell
