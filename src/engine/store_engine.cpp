/*
 * Opens a device and then the volume on it, keeps what a scan finds in a ResultStore, and answers
 * listings, paths and copies from that store. The open calls go through OpenAt to the engine's
 * OpenVolume, and only its success sets opened_, which Recover and Extract require. Scan and
 * OpenLogStore each replace store_ with a fresh store on a named or newly named log. Every copy
 * runs the engine's CopyContent into a sink, passes its status through Outcome, fails a copy
 * shorter than the record, and deletes what a failed copy wrote. Progress goes to the callbacks
 * and scale set by SetCallbacks.
 */
#include "engine/store_engine.h"

#include <algorithm>
#include <deque>
#include <set>

#include "engine/file_classification.h"
#include "engine/recovery_paths.h"
#include "engine/scan_log_store.h"
#include "engine/store_queries.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/time.h"

namespace mendwell {

namespace {

// Preview targets must stay below Windows' path limit, which the stored
// paths keep; longer ones go to memory.
constexpr size_t kMaxTargetPath = 260;

// Content statuses below 0 other than a cancel (a record that no longer
// holds the file) mean the file is gone; a caller counting failures by a
// positive code sees "not found".
Status Outcome(Status st) { return st < 0 && st != RESULT_CANCELLED ? kErrFileNotFound : st; }

}  // namespace

// A name whose extension is in the picture list maps to "<root>/tmp.jpg", and audio or video maps
// to "<root>/tmp.avi". An extension in none of the lists leaves target empty, which sends the file
// to memory.
std::string PreviewTarget(const FileRecord& record) {
  const std::string folder = DefaultScanLogRoot() + "/";
  const std::string ext = ExtensionOfName(record.Name());
  std::string target;
  if (ExtensionInList(ext, kAudioList) || ExtensionInList(ext, kVideoList))
    target = folder + "tmp.avi";
  else if (ExtensionInList(ext, kPictureList))
    target = folder + "tmp.jpg";
  else if (ExtensionInList(ext, kPreviewCopyList))
    target = folder + SafeFileName(record.Name());
  // A target of 260 characters or more also returns "", so Extract copies to the buffer instead.
  return target.size() < kMaxTargetPath ? target : std::string();
}

StoreEngine::~StoreEngine() {
  // The store is closed before the device it was read from.
  if (store_) store_->CloseStore();
  CloseDevice(device_);
}

Status StoreEngine::OpenAt(uint64_t startSector, uint64_t sectorCount, uint16_t tag) {
  startSector_ = startSector;
  tag_ = tag;
  // A medium too short for a boot sector gives the open an empty start:
  // the carving engine needs none, a file system refuses it.
  std::vector<uint8_t> boot(kVolumeStartBytes);
  // A failed read leaves a zero-length view, not 4096 bytes of zeros.
  if (ReadVolumeStart(device_, startSector, boot.data(), boot.size()) != kOk) boot.clear();
  Status st = OpenVolume(ByteView(boot.data(), boot.size()), startSector, sectorCount, tag);
  // A failed open leaves opened_ false, so a later Open call tries again instead of returning
  // early.
  opened_ = st == kOk;
  return st;
}

Status StoreEngine::OpenImage(const std::string& path, uint16_t tag) {
  if (opened_) return kOk;
  Status st = OpenImageDevice(device_, path);
  // An image is opened whole: from sector 0 for the device's full sector count.
  return st != kOk ? st : OpenAt(0, device_.sectorCount, tag);
}

Status StoreEngine::OpenPartition(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, uint16_t tag) {
  if (opened_) return kOk;
  Status st = OpenDiskDevice(device_, diskIndex);
  return st != kOk ? st : OpenAt(startSector, sectorCount, tag);
}

Status StoreEngine::OpenDevice(SectorDevice device, uint16_t tag) {
  if (opened_) return kOk;
  // Any device held before is closed, since the new one replaces it.
  CloseDevice(device_);
  device_ = std::move(device);
  return OpenAt(0, device_.sectorCount, tag);
}

Status StoreEngine::SetCallbacks(ScanProgressFn scanProgress, CopyProgressFn copyProgress, void* user,
                                 int32_t scale) {
  scanFn_ = scanProgress;
  copyFn_ = copyProgress;
  user_ = user;
  scale_ = scale;
  return kOk;
}

int32_t StoreEngine::ReportScan(int32_t percent, int32_t secondsLeft) {
  // The count is clamped to the callback's int range; 3,000,000,000 bad sectors are reported as
  // 2,147,483,647.
  const int32_t bad = static_cast<int32_t>(std::min<uint64_t>(device_.badSectors, INT32_MAX));
  return scanFn_ ? scanFn_(user_, percent, scale_, secondsLeft, 0, 0, 0, bad) : 0;
}

void StoreEngine::BeginTreeWalk() {
  walkReported_ = TickMs();
  walkSteps_ = 0;
}

int32_t StoreEngine::TreeWalkStep() {
  constexpr uint64_t kStepMs = 5000;
  const uint64_t now = TickMs();
  // Between steps no report is made and 0 is returned.
  if (now - walkReported_ < kStepMs) return 0;
  walkReported_ = now;
  ++walkSteps_;
  // At scale 100 after three steps (15 s) this reports 4 % with 97 seconds left; at scale 9 it
  // reports 23 % with -1. Both stop at 79 %, and any other scale reports nothing.
  if (scale_ == 100) return ReportScan(std::min(1 + walkSteps_, 79), std::max(100 - walkSteps_, 1));
  if (scale_ == 9) return ReportScan(std::min(20 + walkSteps_, 79), -1);
  return 0;
}

Status StoreEngine::Scan(const char* logName) {
  store_ = std::make_unique<ResultStore>();
  // A given log is reopened as it stands: no scan, and the engine need not be open.
  if (logName) {
    logName_ = logName;
    return store_->OpenStore(logName_);
  }
  if (!opened_) return kErrInvalidParameter;
  logName_ = MakeLogName(logPrefix_, startSector_, LocalNow());
  Status st = store_->OpenStore(logName_);
  if (st != kOk) return st;
  // The store is flushed even after a failed scan, but the scan's own error wins over the flush's.
  st = ScanVolume();
  // Records that could not be written are lost: the scan says so.
  Status flushed = store_->Flush();
  return st != kOk ? st : flushed;
}

Status StoreEngine::OpenLogStore(const char* logName) {
  store_ = std::make_unique<ResultStore>();
  store_->SetListCallback(listFn_, listUser_);
  // An empty name is treated like null and starts a new log.
  logName_ = logName && *logName ? std::string(logName) : MakeLogName(logPrefix_, startSector_, LocalNow());
  return store_->OpenStore(logName_);
}

Status StoreEngine::RemoveLogStore() {
  if (!store_) return kOk;
  const std::string records = store_->recordsPath();
  const std::string state = records + kStateFileSuffix;
  // The paths are taken before the store is released, since they come from it.
  const std::string files[] = {records, store_->relationPath(), store_->folderNamePath(), state, state + ".tmp"};
  store_.reset();
  // A store with no records path has no files, and this check keeps the bare suffix names from
  // being removed.
  if (records.empty()) return kOk;
  Status result = kOk;
  for (const std::string& file : files) {
    const Status st = RemoveFile(file);
    // Files already gone are not errors. The first other error is kept, but the remaining files
    // are still removed.
    if (st != kOk && st != kErrFileNotFound && st != kErrPathNotFound && result == kOk) result = st;
  }
  return result;
}

Status StoreEngine::FlushStoreDurably() {
  if (!store_ || !store_->isOpen()) return kErrInvalidParameter;
  // Flush comes first so that buffered records are in the files before they are synced.
  if (Status st = store_->Flush(); st != kOk) return st;
  for (const std::string& path : {store_->recordsPath(), store_->relationPath(), store_->folderNamePath()}) {
    FileHandle file;
    // A file that cannot be opened (not created) is skipped.
    if (file.OpenReadOnly(path) != kOk) continue;
    if (Status st = file.Sync(); st != kOk) return st;
  }
  return kOk;
}

Status StoreEngine::ListChildren(const FileRecord* folder, int32_t depth, std::vector<FileRecord>& out) {
  // A null folder means the root, which is only valid at depth 0.
  if (!folder && depth != 0) return kErrInvalidParameter;
  return QueryChildren(store_.get(), ChildrenKey(folder, depth), out);
}

Status StoreEngine::CountFiles(const FileRecord* folder, int32_t depth, uint32_t* count) {
  if (!folder && depth != 0) return kErrInvalidParameter;
  return QueryCount(store_.get(), ChildrenKey(folder, depth), count);
}

uint64_t StoreEngine::GetFoundCount() { return store_ ? store_->AppendedCount() : 0; }

Status StoreEngine::GetPath(const FileRecord* record, std::string* path) {
  return QueryPath(store_.get(), record, path);
}

Status StoreEngine::SetListCallback(ListProgressFn fn, void* user) {
  listFn_ = fn;
  listUser_ = user;
  if (store_) store_->SetListCallback(fn, user);
  return kOk;
}

int32_t StoreEngine::ListByType(const std::string& filter, std::vector<FileRecord>& out) {
  return QueryByType(store_.get(), listFn_, listUser_, filter, out);
}

int32_t StoreEngine::NextFreeExtent(uint64_t* position, uint64_t* length) {
  // The result is 1 whatever the map returns.
  freeMap_.NextFreeExtent(position, length);
  return 1;
}

FileRecord& StoreEngine::AppendLostFolder(uint32_t sourceEngine, uint32_t number, uint32_t nodeId, uint64_t key) {
  FileRecord& slot = store_->AppendRecord();
  slot.driveLetter = tag_;
  slot.sourceEngine = sourceEngine;
  slot.isFolder = 1;
  slot.intact = 1;
  slot.nodeId = nodeId;
  const std::string name = "LostFolder" + std::to_string(number);
  slot.SetName(name);
  // The relation files the folder under key with nodeId, which is where its children are looked
  // up.
  store_->AddRelation(key, slot.recordId, nodeId, name.c_str());
  return slot;
}

Status StoreEngine::CopyToFile(const FileRecord& record, const std::string& path) {
  RecoveryRecorder* recorder = CurrentRecoveryRecorder();
  // Hashing is done only when a recorder is installed and asks for digests.
  const bool hash = recorder && recorder->WantsDigests();
  FileDigest digest;
  FileHandle out;
  uint64_t damaged = 0;
  // A fresh file: writing over an existing one would keep a stale tail.
  Status st = out.CreateTruncate(path);
  if (st == kOk) {
    FileCopySink sink(out);
    FileHasher hasher(hash ? recorder->HashPipeline() : nullptr);
    if (hash) sink.ObserveWrites(&hasher);
    CopyProgress progress;
    progress.copy = copyFn_;
    progress.user = user_;
    progress.destinationPath = path.c_str();
    // Negative statuses other than a cancel become kErrFileNotFound.
    st = Outcome(CopyContent(record, sink, progress));
    // A file is recovered only when all its bytes were written.
    if (st == kOk && sink.written() != record.size) st = kErrHandleEof;
    // The digest of a file that stays; none of one that failed.
    if (hash) digest = hasher.Finish(st == kOk);
    out.Close();
    // Nothing in the destination may look recovered that is not. A file
    // with unreadable sectors stays, zero-filled there, and is reported as
    // damaged with their count: a read fault, never a clean success.
    damaged = st == kOk ? sink.damagedSectors() : 0;
    if (damaged != 0) st = kErrReadFault;
    // A damaged copy stays, because damaged is set only when the copy itself succeeded. Any other
    // failure removes the file.
    if (st != kOk && damaged == 0) RemoveFile(path);
  }
  // A cancel returns before the recorder and the final report, so a cancelled file gets neither.
  if (st == RESULT_CANCELLED) return st;
  if (recorder) ReportRecovered(*recorder, record, path, st, digest);
  if (copyFn_) {
    // The report object lives through the callback so that the damaged count is there while the
    // report is made.
    DamagedSectorReport report(damaged);
    // Only statuses above zero are passed as the outcome; success reports 0.
    int32_t answer = copyFn_(user_, 100, 100, st > 0 ? st : 0, path.c_str());
    if (answer == RESULT_CANCELLED) return answer;
  }
  return st;
}

void StoreEngine::ReportRecovered(RecoveryRecorder& recorder, const FileRecord& record, const std::string& path,
                                  Status status, const FileDigest& digest) {
  RecoveredFile file;
  file.record = record;
  file.destinationPath = path;
  file.status = status;
  file.sha256 = digest.value;
  file.hashTicket = digest.ticket;
  recorder.FileWritten(*this, file);
}

Status StoreEngine::Recover(const FileRecord* record, const std::string& destinationPath, int32_t) {
  if (!record || !opened_) return kErrInvalidParameter;
  if (!record->isFolder) {
    Status st = CreateParentFolder(destinationPath);
    if (st != kOk) return st;
    return CopyToFile(*record, destinationPath);
  }
  Status st = CreateDirectories(destinationPath);
  if (st != kOk) return st;
  if (!store_) return kOk;
  // Records still buffered are written so that the child queries below can see them.
  store_->Flush();
  // Breadth first through the folder's tree; every folder is walked once,
  // so a damaged tree that files a folder below itself still ends.
  struct Pending {
    FileRecord folder;
    std::string path;
    int32_t depth;
  };
  // The walk starts at the depth where the engine files this folder's children.
  std::deque<Pending> queue{{*record, destinationPath, ChildrenDepth(*record)}};
  std::set<uint64_t> walked;
  Status result = kOk;
  while (!queue.empty()) {
    Pending item = std::move(queue.front());
    queue.pop_front();
    const uint64_t key = ChildrenKey(&item.folder, item.depth);
    // A folder key seen before is skipped, which ends a tree that loops.
    if (!walked.insert(key).second) continue;
    std::vector<FileRecord> children;
    // A listing error is kept as the result, but the walk goes on with whatever children were
    // returned.
    if (Status listed = store_->Children(key, children); listed != kOk && result == kOk) result = listed;
    for (const FileRecord& child : children) {
      // UniquePath keeps two children with the same safe name from overwriting each other.
      const std::string childPath = UniquePath(item.path + "/" + SafeFileName(child.Name()));
      if (child.isFolder) {
        // A folder that cannot be made fails each of its files in turn.
        if (Status made = CreateDirectories(childPath); made != kOk && result == kOk) result = made;
        // A child folder is queued even if it could not be created, so its files fail one by one.
        queue.push_back({child, childPath, item.depth + 1});
        continue;
      }
      Status copied = CopyToFile(child, childPath);
      // A cancel stops the whole walk at once.
      if (copied == RESULT_CANCELLED) return copied;
      if (copied != kOk && result == kOk) result = copied;
    }
  }
  return result;
}

Status StoreEngine::Extract(const FileRecord* record, std::string* pathOut, uint8_t* buffer, uint32_t* size,
                            ExtractProgressFn progress, void* user) {
  auto report = [&](int32_t percent, Status st) {
    if (progress) progress(user, percent, st);
  };
  if (!record || !opened_) {
    report(100, kErrInvalidParameter);
    return kErrInvalidParameter;
  }
  CopyProgress chunks;
  chunks.extract = progress;
  chunks.user = user;
  const std::string target = PreviewTarget(*record);
  Status st;
  // A file target is used only when the record has one and the caller gave pathOut. Otherwise the
  // copy goes to the buffer.
  if (!target.empty() && pathOut) {
    CreateDirectories(DefaultScanLogRoot());
    // Preview names such as tmp.jpg are shared, so an earlier preview is removed first.
    RemoveFile(target);
    *pathOut = target;
    FileHandle out;
    st = out.CreateTruncate(target);
    if (st == kOk) {
      FileCopySink sink(out);
      st = Outcome(CopyContent(*record, sink, chunks));
      if (st == kOk && sink.written() != record->size) st = kErrHandleEof;
      out.Close();
    }
    if (st != kOk) {
      RemoveFile(target);
      pathOut->clear();
    }
    // In file mode nothing is put in the buffer, so its size is set to 0.
    if (size) *size = 0;
  } else {
    // The buffer's capacity is *size; a null size gives a capacity of 0.
    MemoryCopySink sink(buffer, size ? *size : 0);
    FileRecord limited = *record;
    // A 10 MB record previewed into a 65,536-byte buffer is copied as its first 65,536 bytes, so a
    // short copy is not a failure here.
    limited.size = std::min<uint64_t>(record->size, sink.Capacity());
    st = Outcome(CopyContent(limited, sink, chunks));
    if (size) *size = static_cast<uint32_t>(std::min<uint64_t>(sink.used(), sink.Capacity()));
  }
  // One final report is made for a failure above zero, or for a success whose chunks never reached
  // 100 %. Other negative statuses (a cancel) get none.
  if (st > 0 || (st == kOk && chunks.reported < 100)) report(100, st);
  return st;
}

}  // namespace mendwell
