/*
 * Turns the professional FAT sweep state and a checkpoint header into a little-endian byte stream,
 * and reads that stream back with every count, layout and length checked. EncodeAll writes the
 * fields in one fixed order through an Encoder that feeds each byte into a running FNV-1a hash,
 * then appends the 64-bit hash itself, unhashed. DecodeSweepCheckpoint checks the magic and the
 * hash first, then reads the same order through a Decoder whose first failure sticks.
 * WriteSweepCheckpoint streams through a buffered FileSink into "<path>.tmp" and hands it to
 * ReplaceDurably, while ReadSweepCheckpoint loads a size-capped file and decodes it. EncodeAll and
 * the decoder must stay field-for-field alike.
 */
#include "fat/professional_fat_state.h"

#include <cstring>

#include "platform/file.h"
#include "platform/fnv.h"
#include "platform/paths.h"

namespace mendwell {

namespace {

constexpr char kMagic[8] = {'M', 'W', 'P', 'F', 'A', 'T', 'S', 'T'};
// Any other version makes DecodeSweepCheckpoint return false, so such a file is never restored.
constexpr uint32_t kVersion = 2;
// The encoded size of one layout: sectorsPerCluster, dataStart and rootSectors at 4 bytes each,
// plus volumeStart at 8. The Decoder uses it as a minimum item size.
constexpr size_t kLayoutBytes = 20;
// Larger than any state the bounds allow.
constexpr uint64_t kMaxCheckpointBytes = 160ull << 20;

// Serialises into a sink (Put(data, size)) and hashes what it wrote.
template <typename Sink>
class Encoder {
 public:
  explicit Encoder(Sink& sink) : sink_(sink) {}
  // Every byte goes through here, so the hash covers exactly what the sink received, in the same
  // order.
  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    hash_ = Fnv1a(p, size, hash_);
    sink_.Put(p, size);
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    PutLe16(b, v);
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    Bytes(b, 4);
  }
  void U64(uint64_t v) {
    uint8_t b[8];
    PutLe64(b, v);
    Bytes(b, 8);
  }
  void Layout(const FatLayout& l) {
    U32(l.sectorsPerCluster);
    U32(l.dataStart);
    U64(l.volumeStart);
    U32(l.rootSectors);
  }
  void Record(const FileRecord& r) {
    uint8_t b[kFileRecordSize];
    EncodeFileRecord(r, b);
    Bytes(b, sizeof b);
  }
  void Placement(const FatPlacement& p) {
    U8(p.valid ? 1 : 0);
    Layout(p.layout);
    U32(p.cluster);
    U64(p.sector);
  }
  // Counts are 4 bytes wide. Decoder::Count reads them back against a limit.
  void Count(size_t n) { U32(static_cast<uint32_t>(n)); }
  uint64_t hash() const { return hash_; }

 private:
  Sink& sink_;
  uint64_t hash_ = kFnv1aOffset;
};

// The order of the calls below is the file format.
template <typename Sink>
void EncodeAll(Sink& sink, const ProFatCheckpointHeader& header, const ProFatSweepState& s) {
  Encoder<Sink> e(sink);
  e.Bytes(kMagic, sizeof kMagic);
  e.U32(kVersion);
  e.U32(header.bytesPerSector);
  e.U64(header.volumeStart);
  e.U64(header.recordCount);
  e.U64(header.mark);
  e.U32(s.rootCluster);
  e.U8(s.bootLayout ? 1 : 0);
  e.Count(s.layouts.size());
  for (const FatLayout& l : s.layouts) e.Layout(l);
  e.Count(s.anchors.size());
  for (const FatAnchor& a : s.anchors) {
    e.U32(a.cluster);
    e.U64(a.sector);
  }
  e.U8(s.hasLastFolderStart ? 1 : 0);
  e.U32(s.lastFolderStart.cluster);
  e.U64(s.lastFolderStart.sector);
  e.Placement(s.continuation);
  e.Placement(s.pendingPass);
  e.Count(s.folders.size());
  for (const auto& [cluster, f] : s.folders) {
    e.U32(cluster);
    e.Layout(f.layout);
    e.Record(f.record);
  }
  e.Count(s.emit.size());
  for (const auto& [cluster, m] : s.emit) {
    e.U32(cluster);
    e.Layout(m.layout);
    e.U64(m.sector);
  }
  e.Count(s.orphans.size());
  for (const FatOrphan& o : s.orphans) {
    e.U8(o.resolved ? 1 : 0);
    e.Record(o.record);
  }
  e.Count(s.pending.size());
  // Each pending copy is stored as exactly bytesPerSector bytes, zero-padded when shorter and cut
  // when longer. This lets the decoder read fixed-size entries of 8 + bytesPerSector bytes.
  std::vector<uint8_t> sector(header.bytesPerSector, 0);
  for (const auto& [number, bytes] : s.pending) {
    e.U64(number);
    std::memset(sector.data(), 0, sector.size());
    std::memcpy(sector.data(), bytes.data(), std::min(bytes.size(), sector.size()));
    e.Bytes(sector.data(), sector.size());
  }
  e.Count(s.tails.size());
  for (const FatNameTail& t : s.tails) {
    e.U8(t.checksum);
    e.Layout(t.layout);
    e.U32(t.cluster);
    e.U64(t.sector);
    e.U16(t.length);
    // Only the used length is stored, after its U16 length, so tail entries vary in size.
    e.Bytes(t.bytes.data(), t.length);
  }
  // The hash is taken before the trailer, which goes straight to the sink so it is not hashed
  // itself.
  const uint64_t hash = e.hash();
  uint8_t b[8];
  PutLe64(b, hash);
  sink.Put(b, 8);
}

struct VectorSink {
  std::vector<uint8_t>& out;
  void Put(const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }
};

// Buffered writes to a file; the first error sticks.
struct FileSink {
  FileHandle& file;
  std::vector<uint8_t> buffer;
  uint64_t offset = 0;
  Status error = kOk;

  // When the new bytes would overflow 64 KiB, what is buffered is written first. A piece larger
  // than the buffer then goes straight to the file. Example: with 60 KiB buffered, an 8 KiB Put
  // writes the 60 KiB and buffers the 8 KiB.
  void Put(const uint8_t* data, size_t size) {
    if (buffer.size() + size > kBufferBytes) Drain();
    if (size > kBufferBytes) {
      Write(data, size);
      return;
    }
    buffer.insert(buffer.end(), data, data + size);
  }
  void Drain() {
    if (!buffer.empty()) Write(buffer.data(), buffer.size());
    buffer.clear();
  }
  // After the first failure, later writes are skipped, and that error is what the caller sees.
  void Write(const uint8_t* data, size_t size) {
    if (error != kOk) return;
    error = file.WriteAll(offset, data, size);
    offset += size;
  }
  static constexpr size_t kBufferBytes = 1u << 16;
};

// Bounds-checked reads; the first failure sticks and every later read
// gives 0.
class Decoder {
 public:
  explicit Decoder(ByteView bytes) : v_(bytes) {}
  bool ok() const { return ok_; }
  // This only checks bounds. The caller advances pos_ after reading.
  bool Take(size_t n) {
    if (!ok_ || !v_.Has(pos_, n)) {
      ok_ = false;
      return false;
    }
    return true;
  }
  uint8_t U8() {
    if (!Take(1)) return 0;
    return v_.u8(pos_++);
  }
  uint16_t U16() {
    if (!Take(2)) return 0;
    uint16_t v = v_.le16(pos_);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    if (!Take(4)) return 0;
    uint32_t v = v_.le32(pos_);
    pos_ += 4;
    return v;
  }
  uint64_t U64() {
    if (!Take(8)) return 0;
    uint64_t v = v_.le64(pos_);
    pos_ += 8;
    return v;
  }
  ByteView Bytes(size_t n) {
    if (!Take(n)) return {};
    ByteView out = v_.Sub(pos_, n);
    pos_ += n;
    return out;
  }
  // Any byte other than 0 or 1 fails the decode.
  bool Flag() {
    uint8_t v = U8();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  // A count that may not pass `limit`, and whose items (each at least
  // itemBytes long) must fit in what is left.
  size_t Count(size_t limit, size_t itemBytes) {
    // The second bound stops a damaged count from running the loop far past the data. Example:
    // with 100 bytes left and 20-byte items, at most 5 pass.
    uint32_t n = U32();
    if (!ok_ || n > limit || (itemBytes != 0 && n > (v_.size() - pos_) / itemBytes)) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  // Accepts a sectorsPerCluster of 0 or any power of two up to 1024, and up to 65536 root sectors.
  // Anything else fails the decode.
  FatLayout Layout() {
    FatLayout l;
    l.sectorsPerCluster = U32();
    l.dataStart = U32();
    l.volumeStart = U64();
    l.rootSectors = U32();
    // Boot-sector layouts may carry clusters of up to 128 sectors of 4 KiB
    // counted in 512-byte sectors.
    if (l.sectorsPerCluster > 1024 || (l.sectorsPerCluster & (l.sectorsPerCluster - 1)) != 0 ||
        l.rootSectors > 65536)
      ok_ = false;
    return l;
  }
  FileRecord Record() {
    ByteView b = Bytes(kFileRecordSize);
    return ok_ ? DecodeFileRecord(b) : FileRecord();
  }
  // Only a valid placement must carry a layout that HasLayout accepts. An invalid placement keeps
  // whatever fields were read.
  FatPlacement Placement() {
    FatPlacement p;
    p.valid = Flag();
    p.layout = Layout();
    p.cluster = U32();
    p.sector = U64();
    if (p.valid && !HasLayout(p.layout)) ok_ = false;
    return p;
  }
  // Used to reject bytes left over after the last field.
  bool AtEnd() const { return pos_ == v_.size(); }

 private:
  ByteView v_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

// Produces the same bytes that WriteSweepCheckpoint writes to disk.
std::vector<uint8_t> EncodeSweepCheckpoint(const ProFatCheckpointHeader& header, const ProFatSweepState& state) {
  std::vector<uint8_t> out;
  VectorSink sink{out};
  EncodeAll(sink, header, state);
  return out;
}

// *header and *state are written only when the whole file decodes.
bool DecodeSweepCheckpoint(ByteView bytes, uint32_t bytesPerSector, ProFatCheckpointHeader* header,
                           ProFatSweepState* state) {
  // The smallest acceptable file is the magic plus the 8-byte hash trailer.
  if (bytes.size() < sizeof kMagic + 8 || !bytes.Equals(0, kMagic, sizeof kMagic)) return false;
  const size_t body = bytes.size() - 8;
  if (Fnv1a(bytes.data(), body) != bytes.le64(body)) return false;
  // The Decoder sees only the body, so AtEnd means the end of the body and the trailer is never
  // read as data.
  Decoder d(bytes.Sub(0, body));
  d.Bytes(sizeof kMagic);
  if (d.U32() != kVersion) return false;
  ProFatCheckpointHeader h;
  h.bytesPerSector = d.U32();
  // The sector size must equal the caller's and be non-zero, because pending copies are sized by
  // it.
  if (h.bytesPerSector != bytesPerSector || bytesPerSector == 0) return false;
  h.volumeStart = d.U64();
  h.recordCount = d.U64();
  h.mark = d.U64();
  ProFatSweepState s;
  s.rootCluster = d.U32();
  s.bootLayout = d.Flag();
  // Each loop stops as soon as the decoder fails; the check at the end turns that into false.
  for (size_t n = d.Count(kProFatMaxLayouts, kLayoutBytes); n > 0 && d.ok(); --n) {
    FatLayout l = d.Layout();
    if (!HasLayout(l)) return false;
    s.layouts.push_back(l);
  }
  // A file that claims a boot-sector layout must carry at least one layout.
  if (s.bootLayout && s.layouts.empty()) return false;
  // 12 bytes per anchor: a U32 cluster and a U64 sector.
  for (size_t n = d.Count(kProFatMaxAnchors, 12); n > 0 && d.ok(); --n) {
    FatAnchor a;
    a.cluster = d.U32();
    a.sector = d.U64();
    s.anchors.push_back(a);
  }
  s.hasLastFolderStart = d.Flag();
  s.lastFolderStart.cluster = d.U32();
  s.lastFolderStart.sector = d.U64();
  s.continuation = d.Placement();
  s.pendingPass = d.Placement();
  for (size_t n = d.Count(kProFatMaxFolders, 4 + kLayoutBytes + kFileRecordSize); n > 0 && d.ok(); --n) {
    uint32_t cluster = d.U32();
    FatFolderEntry f;
    f.layout = d.Layout();
    f.record = d.Record();
    // A repeated cluster key fails the decode, since the encoder writes each map key once.
    if (!s.folders.emplace(cluster, f).second) return false;
  }
  for (size_t n = d.Count(kProFatMaxEmitted, 4 + kLayoutBytes + 8); n > 0 && d.ok(); --n) {
    uint32_t cluster = d.U32();
    FatEmitEntry m;
    m.layout = d.Layout();
    m.sector = d.U64();
    if (!s.emit.emplace(cluster, m).second) return false;
  }
  for (size_t n = d.Count(kProFatMaxOrphans, 1 + kFileRecordSize); n > 0 && d.ok(); --n) {
    FatOrphan o;
    o.resolved = d.Flag();
    o.record = d.Record();
    s.orphans.push_back(o);
  }
  for (size_t n = d.Count(ProFatMaxPendingSectors(bytesPerSector), 8 + bytesPerSector); n > 0 && d.ok(); --n) {
    uint64_t number = d.U64();
    ByteView b = d.Bytes(bytesPerSector);
    if (!d.ok()) return false;
    if (!s.pending.emplace(number, std::vector<uint8_t>(b.data(), b.data() + b.size())).second) return false;
  }
  // 14 bytes are the cluster, sector and length. The tail's own bytes are checked after its length
  // is read.
  for (size_t n = d.Count(kProFatMaxTails, 1 + kLayoutBytes + 14); n > 0 && d.ok(); --n) {
    FatNameTail t;
    t.checksum = d.U8();
    t.layout = d.Layout();
    t.cluster = d.U32();
    t.sector = d.U64();
    t.length = d.U16();
    // The length must be non-zero, a multiple of the 32-byte directory entry, and at most
    // kProFatMaxRunBytes before it is copied into t.bytes.
    if (t.length == 0 || t.length > kProFatMaxRunBytes || t.length % 32 != 0) return false;
    ByteView b = d.Bytes(t.length);
    if (!d.ok()) return false;
    std::memcpy(t.bytes.data(), b.data(), t.length);
    s.tails.push_back(t);
  }
  // A failed read anywhere, or trailing bytes, rejects the whole file.
  if (!d.ok() || !d.AtEnd()) return false;
  *header = h;
  *state = std::move(s);
  return true;
}

Status WriteSweepCheckpoint(const std::string& path, const ProFatCheckpointHeader& header,
                            const ProFatSweepState& state) {
  // The state is written to a temporary file first. ReplaceDurably receives the write error along
  // with both paths.
  const std::string temporary = path + ".tmp";
  FileHandle file;
  Status st = file.CreateTruncate(temporary);
  if (st != kOk) return st;
  FileSink sink{file, {}, 0, kOk};
  sink.buffer.reserve(FileSink::kBufferBytes);
  EncodeAll(sink, header, state);
  // Flushes the rest of the buffer, so sink.error covers every write.
  sink.Drain();
  return ReplaceDurably(file, sink.error, temporary, path);
}

bool ReadSweepCheckpoint(const std::string& path, uint32_t bytesPerSector, ProFatCheckpointHeader* header,
                         ProFatSweepState* state) {
  FileHandle file;
  if (file.OpenReadOnly(path) != kOk) return false;
  uint64_t size = 0;
  // A file over the cap is refused before anything is allocated.
  if (file.Size(&size) != kOk || size > kMaxCheckpointBytes) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file skips the read, and the decoder rejects it as too short.
  if (size != 0 && file.ReadAll(0, bytes.data(), bytes.size()) != kOk) return false;
  return DecodeSweepCheckpoint(ByteView(bytes.data(), bytes.size()), bytesPerSector, header, state);
}

}  // namespace mendwell
