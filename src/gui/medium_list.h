// The medium list of the medium page: one row per disk with its partitions,
// unallocated stretches or whole-disk record below it, and the "Image File"
// group with the image files the person added. Each partition and image
// row carries the driver row (with the engine of its last scan).
//
// Rows are known across refreshes by their identity (disk node, start and
// length), not by their position, so a refresh after a device came or went
// keeps the rows, engines and the current row of the media that stayed.
#pragma once

#include <QTreeWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/medium_list.h"
#include "engine/medium_row.h"

namespace mendwell::gui {

struct MediumEntry {
  enum class Kind { kDisk, kRecord, kImageGroup, kImage };
  Kind kind = Kind::kRecord;
  std::string key;
  DiskSummary disk;             // disks and records: their disk
  MediumRecord record;          // records
  std::string imagePath;        // images
  uint64_t imageBytes = 0;
  int imageId = 0;
  std::shared_ptr<MediumRow> row;  // records and images
};

class MediumListView : public QTreeWidget {
  Q_OBJECT
 public:
  enum RefreshMode { kFullRebuild = 0, kAddNew = 1, kDropGone = 2 };

  explicit MediumListView(QWidget* parent = nullptr);

  // Reads the machine's media again. kAddNew makes a new partition of a
  // removable disk the current row unless `busy`; every mode brings the
  // list in line with the machine (new media added, gone media dropped
  // with their engines, unless a scan still holds them).
  void Refresh(RefreshMode mode, bool busy = false);
  // Adds an image file row under "Image File" and makes it current.
  const MediumEntry* AddImage(const std::string& path);
  void ShowImageGroup(bool shown);
  // The row a mode button starts on: the first partition of a removable
  // disk, else the first partition of the first disk.
  void SelectScanEntry();

  const MediumEntry* CurrentEntry() const;
  const MediumEntry* EntryOf(const QTreeWidgetItem* item) const;
  // The rows a scan of the current row reads: a partition or image row
  // itself, or every row of a disk in list order.
  std::vector<std::shared_ptr<MediumRow>> RowsToScan() const;
  // Every record row (for tests and the medium page's checks).
  std::vector<const MediumEntry*> Records() const;
  QTreeWidgetItem* ItemOfKey(const std::string& key) const;
  // The name the list shows for a driver row ("" when it is not listed).
  QString NameOfRow(const MediumRow* row) const;

  void Retranslate();

 signals:
  // The current row changed (null when none).
  void currentEntryChanged(const mendwell::gui::MediumEntry* entry);

 private:
  void Rebuild();
  void FillItem(QTreeWidgetItem* item, const MediumEntry& entry) const;

  std::vector<std::string> order_;  // keys of disks and their records, in list order
  std::map<std::string, MediumEntry> entries_;
  std::vector<std::string> images_;  // keys of the image rows, in order added
  bool imageGroupShown_ = true;
  int nextImageId_ = 1000;
};

}  // namespace mendwell::gui
