// The scan-log store: numbered log folders under the per-user data folder,
// and the index file "config" that remembers, for each medium scanned in
// professional mode, where its log is and how far the scan got, so that a
// scan of the same unchanged medium can be resumed or reopened later.
//
// Index file (little-endian): an 8-byte log-folder counter, then 1120-byte
// entries (see EncodeScanLogEntry). It is rewritten through "config.tmp"
// so that an interrupted save never loses the index.
//
// Several runs of the program may share one data folder at the same time.
// They never share a numbered folder: a number is claimed by creating its
// folder exclusively, and the claiming store holds a lock on the folder for
// as long as it lives. The index is read and rewritten only while holding
// the lock file "config.lock" in the root, and every save is made on the
// index as it is on disk at that moment, so that runs keep each other's
// entries and the highest counter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/byte_view.h"
#include "platform/file_lock.h"
#include "platform/status.h"
#include "platform/time.h"

namespace mendwell {

struct SectorDevice;

inline constexpr size_t kScanLogEntrySize = 1120;
inline constexpr size_t kScanLogHeaderSize = 8;
// Disk index written for image files.
inline constexpr int32_t kImageDiskIndex = 128;
// The files a result store writes beside its records file, named by adding
// these suffixes to the log name.
inline constexpr const char* kRelationFileSuffix = "_Relation";
inline constexpr const char* kFolderNameFileSuffix = "_DirInfo";
// A professional engine's checkpoint state beside its records file.
inline constexpr const char* kStateFileSuffix = "_State";

// Where an interrupted professional scan stands; written and read by the
// combined engine, kept here.
struct ResumePosition {
  uint64_t extentStart = 0;   // start of the extent being scanned, relative to the medium
  uint64_t extentLength = 0;  // its length in sectors
  uint64_t extentOffset = 0;  // sectors of it already scanned
  uint64_t sectorsDone = 0;
  uint64_t filesFound = 0;
};

struct ScanLogEntry {
  int32_t diskIndex = 0;      // @0
  uint32_t mediumMark = 0;    // @4 MediumMark of the medium scanned; 0 when not known (older entries)
  uint64_t startSector = 0;   // @8
  uint64_t sectorCount = 0;   // @16
  ResumePosition resume;      // @24..63
  uint64_t freeBytes = 0;     // @64 volume free bytes when written (0 unmounted/image)
  uint64_t imageTime = 0;     // @72 image last-write FILETIME (0 for partitions)
  std::string imagePath;      // @80 520 bytes UTF-16, NUL-terminated
  std::string logFolder;      // @600 520 bytes UTF-16, ends with "/"
};

void EncodeScanLogEntry(const ScanLogEntry& entry, uint8_t out[kScanLogEntrySize]);
ScanLogEntry DecodeScanLogEntry(ByteView bytes);

// A log name: prefix + start sector + local year, month, day, hour and
// minute, "%lld_%d%d%d%d%2d" (no separators, minute padded with a blank).
std::string MakeLogName(const char* prefix, uint64_t startSector, const CalendarTime& localTime);

class ScanLogStore {
 public:
  // root: the folder holding "config" and the numbered log folders.
  explicit ScanLogStore(std::string root);

  const std::string& root() const { return root_; }
  // The highest folder number known: the index's counter or a later claim.
  uint64_t counter() const { return counter_; }
  const std::vector<ScanLogEntry>& entries() const { return entries_; }

  // Loads "config" (renaming a leftover "config.tmp" first when "config" is
  // missing). Only complete entries are loaded.
  void LoadIndex();
  // Writes the index on disk, with this store's changes made since its last
  // successful save replayed on it, through "config.tmp"; the counter
  // written is the higher of the two. The store's entries become that index.
  Status SaveIndex();

  // The found entry's log folder, else the folder this store claimed last
  // (before any claim: root/<counter>/).
  std::string CurrentLogFolder() const;
  // Claims the next free folder number above the counter: its folder is
  // created exclusively and locked. Numbers are skipped when their folder
  // is in the index, is held by a live run, or is not a plain folder; a
  // folder left by a run that has ended is emptied and used again. On an
  // error (root not writable) CurrentLogFolder still moves to a new number,
  // which the result store then fails to create.
  Status NewScanFolder();

  // Looks a partition up by disk index, start, count, its volume's current
  // free bytes (0 when not mounted) and the medium's mark (MediumMark; 0
  // when it could not be read). Found: sets the "found" mark
  // (CurrentLogFolder becomes the entry's folder) and copies the entry.
  // An entry whose free bytes or mark differ is deleted with its folder:
  // the volume was written since, or another disk now sits in its place.
  bool LookupPartition(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, uint32_t mediumMark,
                       ScanLogEntry* out);
  // The same for an image file, by path, last-write time and mark.
  bool LookupImage(const std::string& imagePath, uint32_t mediumMark, ScanLogEntry* out);

  // Updates the medium's entry (or appends one) with the resume values and
  // the medium's mark, then saves the index. imagePath empty means a
  // partition.
  Status SaveEntry(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount, const ResumePosition& position,
                   const std::string& logFolder, const std::string& imagePath, uint32_t mediumMark);

  // Removes the folder's index entry (the file is rewritten at the next
  // save) and deletes the folder with its content. Only folders inside the
  // root are ever deleted, and never one that another live run holds.
  void DeleteLogFolder(const std::string& folder);

  // The records file of a log in folder: the first name, in name order, that
  // contains prefix, does not start with "." and is not a companion file
  // (kRelationFileSuffix, kFolderNameFileSuffix, kStateFileSuffix).
  static bool FindLogByPrefix(const std::string& prefix, const std::string& folder, std::string* name);

  // The matching rules behind the lookups: the place's entry that fits the
  // medium, or nullptr; the place's other entries (a changed medium's, or
  // another medium's) are deleted with their folders.
  const ScanLogEntry* FindPartitionEntry(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                         uint64_t freeBytes, uint32_t mediumMark);
  const ScanLogEntry* FindImageEntry(const std::string& imagePath, uint64_t imageTime, uint32_t mediumMark);

 private:
  // A change to the index not yet on disk: replayed on the index as read at
  // the next save, so that another run's save in between is kept.
  struct IndexChange {
    bool remove = false;  // remove the entry of this medium and folder; else update or append it
    ScanLogEntry entry;
  };
  static void ApplyChange(const IndexChange& change, std::vector<ScanLogEntry>& entries);
  const ScanLogEntry* FindEntry(const std::function<bool(const ScanLogEntry&)>& samePlace,
                                const std::function<bool(const ScanLogEntry&)>& unchanged);

  std::string ConfigPath() const { return root_ + "/config"; }
  std::string TempConfigPath() const { return root_ + "/config.tmp"; }
  std::string LockPath() const { return root_ + "/config.lock"; }
  std::string FolderOfNumber(uint64_t number) const { return root_ + "/" + std::to_string(number) + "/"; }
  bool IsInsideRoot(const std::string& folder) const;
  bool IsIndexed(const std::string& folder) const;
  // Creates the root and takes the index lock, waiting for other runs.
  Status LockIndex(FileLock* lock) const;
  // With the index lock held (locked false: read only, when the lock
  // cannot be had): the index on disk plus the unsaved changes become the
  // store's entries; the counter becomes the higher one.
  void ReloadLocked(bool locked = true);
  Status WriteIndexLocked();
  // Takes folder number n for this store, or says why not (183: skip it).
  Status ClaimFolder(uint64_t number);

  std::string root_;
  uint64_t counter_ = 0;
  uint64_t current_ = 0;  // this store's folder number
  std::vector<ScanLogEntry> entries_;
  std::vector<IndexChange> unsaved_;
  bool found_ = false;
  std::string foundFolder_;
  // Folders this store claimed, by canonical path; each lock is held until
  // the folder is deleted or the store ends, since engines keep reading and
  // writing their logs after the next scan has claimed its folder.
  std::map<std::string, FileLock> claims_;
};

// "<per-user data folder>/Quarvel Mendwell/ScanLog".
std::string DefaultScanLogRoot();

// The process-wide store, built (and its index loaded) on first use.
ScanLogStore& GetScanLogStore();

// Free bytes of the mounted volume at a partition of disk N; 0 when the
// partition is not mounted (or is part of an image file).
uint64_t PartitionVolumeFreeBytes(int32_t diskIndex, uint64_t startSector);

// What tells one medium from another that sits in the same place with the
// same layout (two cards of one size, formatted alike, in the same reader),
// from bytes that stay as they are while the medium is unchanged: the
// range's boot sector (volume serial) without the bytes file systems
// rewrite when mounted, an ext superblock's UUID, and for a range inside a
// disk the disk's MBR and GPT header (disk signature or GUID, partition
// table). A 64-bit FNV-1a sum folded to 32 bits, never 0; 0 when those
// sectors cannot be read or the range is not on the device, which matches
// any entry.
uint32_t MediumMark(SectorDevice& device, uint64_t startSector, uint64_t sectorCount);

}  // namespace mendwell
