#include "gui/medium_list.h"

#include <QHeaderView>
#include <QStyle>
#include <set>

#include "app/language_manager.h"
#include "engine/display_text.h"
#include "gui/gui_text.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace mendwell::gui {

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;

std::string DiskKey(const DiskSummary& disk) { return "disk:" + disk.node; }

std::string RecordKey(const DiskSummary& disk, const MediumRecord& r) {
  return "part:" + disk.node + ":" + std::to_string(r.startSector) + ":" + std::to_string(r.sectorCount) + ":" +
         std::to_string(static_cast<int>(r.kind));
}

}  // namespace

MediumListView::MediumListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("DiskList"));
  setColumnCount(3);
  setUniformRowHeights(true);
  setIconSize(QSize(22, 22));
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  header()->setSectionsClickable(false);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { emit currentEntryChanged(EntryOf(item)); });
  Retranslate();
}

const MediumEntry* MediumListView::EntryOf(const QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  auto it = entries_.find(item->data(0, kKeyRole).toString().toStdString());
  return it == entries_.end() ? nullptr : &it->second;
}

const MediumEntry* MediumListView::CurrentEntry() const { return EntryOf(currentItem()); }

QTreeWidgetItem* MediumListView::ItemOfKey(const std::string& key) const {
  const QString k = QString::fromStdString(key);
  for (QTreeWidgetItemIterator it(const_cast<MediumListView*>(this)); *it; ++it)
    if ((*it)->data(0, kKeyRole).toString() == k) return *it;
  return nullptr;
}

void MediumListView::Refresh(RefreshMode mode, bool busy) {
  MediumList list;
  list.Refresh();
  std::vector<MediumRecord> records;
  list.ListAll(&records);
  std::map<int32_t, DiskSummary> disks;
  for (const MediumRecord& r : records)
    if (!disks.count(r.diskIndex)) DescribeDisk(r.diskIndex, &disks[r.diskIndex]);

  std::map<std::string, MediumEntry> fresh;
  std::vector<std::string> order;
  std::string newRemovable;
  for (const MediumRecord& r : records) {
    const DiskSummary& disk = disks[r.diskIndex];
    const std::string diskKey = DiskKey(disk);
    if (!fresh.count(diskKey)) {
      MediumEntry d;
      d.kind = MediumEntry::Kind::kDisk;
      d.key = diskKey;
      d.disk = disk;
      fresh.emplace(diskKey, d);
      order.push_back(diskKey);
    }
    MediumEntry e;
    e.kind = MediumEntry::Kind::kRecord;
    e.key = RecordKey(disk, r);
    e.disk = disk;
    e.record = r;
    auto old = entries_.find(e.key);
    if (old != entries_.end() && old->second.row) {
      e.row = old->second.row;
    } else {
      e.row = std::make_shared<MediumRow>();
      if (old == entries_.end() && mode == kAddNew && disk.removable && r.kind == MediumKind::kPartition &&
          newRemovable.empty())
        newRemovable = e.key;
    }
    // Numbers and disk indices may move when media come or go.
    MediumRow fresh_row = MediumRow::Partition(r.diskIndex, r.startSector, r.sectorCount,
                                               static_cast<uint16_t>(r.rowNumber));
    e.row->kind = fresh_row.kind;
    e.row->diskIndex = fresh_row.diskIndex;
    e.row->startSector = fresh_row.startSector;
    e.row->sectorCount = fresh_row.sectorCount;
    e.row->tag = fresh_row.tag;
    fresh.emplace(e.key, e);
    order.push_back(e.key);
  }
  for (const std::string& key : images_) fresh.emplace(key, entries_[key]);

  std::string current;
  if (const MediumEntry* c = CurrentEntry()) current = c->key;
  if (!newRemovable.empty() && !busy) current = newRemovable;
  entries_ = std::move(fresh);
  order_ = std::move(order);
  Rebuild();
  if (QTreeWidgetItem* item = current.empty() ? nullptr : ItemOfKey(current)) {
    setCurrentItem(item);
  } else {
    emit currentEntryChanged(CurrentEntry());
  }
}

const MediumEntry* MediumListView::AddImage(const std::string& path) {
  MediumEntry e;
  e.kind = MediumEntry::Kind::kImage;
  e.imageId = ++nextImageId_;
  e.key = "image:" + std::to_string(e.imageId);
  e.imagePath = path;
  FileHandle file;
  if (file.OpenReadOnly(path) == kOk) file.Size(&e.imageBytes);
  e.row = std::make_shared<MediumRow>(MediumRow::Image(path, static_cast<uint16_t>(e.imageId)));
  entries_[e.key] = e;
  images_.push_back(e.key);
  Rebuild();
  QTreeWidgetItem* item = ItemOfKey(e.key);
  setCurrentItem(item);
  return EntryOf(item);
}

void MediumListView::ShowImageGroup(bool shown) {
  imageGroupShown_ = shown;
  if (QTreeWidgetItem* group = ItemOfKey("imagegroup")) group->setHidden(!shown);
  if (!shown) {
    if (const MediumEntry* c = CurrentEntry(); c && c->kind == MediumEntry::Kind::kImage) setCurrentItem(nullptr);
  }
}

void MediumListView::SelectScanEntry() {
  QTreeWidgetItem* firstPartition = nullptr;
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    const MediumEntry* e = EntryOf(*it);
    if (!e || e->kind != MediumEntry::Kind::kRecord) continue;
    if (e->disk.removable && e->record.kind == MediumKind::kPartition) {
      setCurrentItem(*it);
      return;
    }
    if (!firstPartition) firstPartition = *it;
  }
  if (firstPartition) setCurrentItem(firstPartition);
}

std::vector<std::shared_ptr<MediumRow>> MediumListView::RowsToScan() const {
  std::vector<std::shared_ptr<MediumRow>> rows;
  QTreeWidgetItem* item = currentItem();
  const MediumEntry* e = EntryOf(item);
  if (!e) return rows;
  if (e->row) {
    rows.push_back(e->row);
    return rows;
  }
  if (e->kind == MediumEntry::Kind::kDisk)
    for (int i = 0; i < item->childCount(); ++i)
      if (const MediumEntry* child = EntryOf(item->child(i)); child && child->row) rows.push_back(child->row);
  return rows;
}

std::vector<const MediumEntry*> MediumListView::Records() const {
  std::vector<const MediumEntry*> out;
  for (const std::string& key : order_)
    if (const MediumEntry& e = entries_.at(key); e.kind == MediumEntry::Kind::kRecord) out.push_back(&e);
  return out;
}

QString MediumListView::NameOfRow(const MediumRow* row) const {
  for (const auto& [key, entry] : entries_)
    if (entry.row.get() == row)
      if (QTreeWidgetItem* item = ItemOfKey(key)) return item->text(0);
  return {};
}

void MediumListView::FillItem(QTreeWidgetItem* item, const MediumEntry& e) const {
  item->setData(0, kKeyRole, QString::fromStdString(e.key));
  switch (e.kind) {
    case MediumEntry::Kind::kDisk: {
      const char* key = e.disk.removable ? "MSG0202" : "MSG0201";
      item->setText(0, Utf8(FormatChecked("%s %d", "sd", Language().Text("Messages", key).c_str(),
                                          e.disk.diskIndex + 1)));
      item->setText(2, Utf8(SizeText(static_cast<int64_t>(e.disk.lengthBytes))));
      item->setIcon(0, style()->standardIcon(e.disk.removable ? QStyle::SP_DriveFDIcon : QStyle::SP_DriveHDIcon));
      QString tip = Utf8(e.disk.node);
      if (!e.disk.model.empty()) tip += QStringLiteral(" (") + Utf8(e.disk.model) + QLatin1Char(')');
      item->setToolTip(0, tip);
      break;
    }
    case MediumEntry::Kind::kRecord: {
      const MediumRecord& r = e.record;
      std::string label = r.volumeLabel;
      if (label.empty() && r.kind == MediumKind::kUnallocated) label = Language().Text("Gui", "Unallocated");
      if (label.empty() && r.kind == MediumKind::kWholeDisk) label = Language().Text("Gui", "WholeDisk");
      item->setText(0, Utf8(FormatChecked("%d: %s", "ds", r.rowNumber, label.c_str())));
      item->setText(1, Utf8(r.fileSystem));
      item->setText(2, Utf8(SizeText(static_cast<int64_t>(r.totalBytes))));
      item->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
      item->setToolTip(0, Utf8(r.volumePath.empty() ? e.disk.node : r.volumePath));
      break;
    }
    case MediumEntry::Kind::kImageGroup:
      item->setText(0, Msg("MSG1218"));
      item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
      break;
    case MediumEntry::Kind::kImage:
      item->setText(0, Utf8(BaseName(e.imagePath)));
      item->setText(2, Utf8(SizeText(static_cast<int64_t>(e.imageBytes))));
      item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
      item->setToolTip(0, Utf8(e.imagePath));
      break;
  }
}

void MediumListView::Rebuild() {
  std::string current;
  if (const MediumEntry* c = CurrentEntry()) current = c->key;
  std::set<std::string> collapsed;
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (!topLevelItem(i)->isExpanded())
      collapsed.insert(topLevelItem(i)->data(0, kKeyRole).toString().toStdString());

  const bool blocked = blockSignals(true);
  clear();
  QTreeWidgetItem* disk = nullptr;
  for (const std::string& key : order_) {
    const MediumEntry& e = entries_.at(key);
    if (e.kind == MediumEntry::Kind::kDisk) {
      disk = new QTreeWidgetItem(this);
      FillItem(disk, e);
      disk->setExpanded(!collapsed.count(key));
    } else if (disk) {
      FillItem(new QTreeWidgetItem(disk), e);
    }
  }
  if (!images_.empty()) {
    MediumEntry group;
    group.kind = MediumEntry::Kind::kImageGroup;
    group.key = "imagegroup";
    entries_[group.key] = group;
    auto* groupItem = new QTreeWidgetItem(this);
    FillItem(groupItem, group);
    for (const std::string& key : images_) FillItem(new QTreeWidgetItem(groupItem), entries_.at(key));
    groupItem->setExpanded(true);
    groupItem->setHidden(!imageGroupShown_);
  }
  if (QTreeWidgetItem* item = current.empty() ? nullptr : ItemOfKey(current)) setCurrentItem(item);
  blockSignals(blocked);
  emit currentEntryChanged(CurrentEntry());
}

void MediumListView::Retranslate() {
  setHeaderLabels({Msg("MSG1217"), Msg("MSG1216"), Msg("MSG1212")});
  for (QTreeWidgetItemIterator it(this); *it; ++it)
    if (const MediumEntry* e = EntryOf(*it)) FillItem(*it, *e);
}

}  // namespace mendwell::gui
