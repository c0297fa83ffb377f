#include "gui/results_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QListView>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "app/language_manager.h"
#include "engine/display_text.h"
#include "engine/file_classification.h"
#include "gui/preview.h"
#include "gui/thumbnails.h"
#include "gui/gui_text.h"

namespace mendwell::gui {

namespace {

constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;
enum ItemKind { kCategoryItem = 0, kTypeItem = 1, kFolderItem = 2 };

const char* const kCategoryKeys[kTypeGroupCount] = {"MSG0807", "MSG0808", "MSG0809", "MSG0810", "MSG0811", "MSG0812"};

// Small file icons by kind (the file-type icon rule), drawn once: a sheet
// in the kind's colour, with a red corner for a file whose content does
// not match its type.
QIcon FileIcon(const std::string& key, bool intact) {
  static QHash<QString, QIcon> cache;
  const QString name = QString::fromStdString(FileIconOf(key, intact));
  auto it = cache.find(name);
  if (it != cache.end()) return *it;
  QColor colour(120, 120, 120);
  if (name.contains(QLatin1String("folder"))) colour = QColor(226, 168, 44);
  else if (name.contains(QLatin1String("image"))) colour = QColor(46, 139, 87);
  else if (name.contains(QLatin1String("music"))) colour = QColor(128, 70, 170);
  else if (name.contains(QLatin1String("video"))) colour = QColor(200, 60, 60);
  else if (name.contains(QLatin1String("doc"))) colour = QColor(40, 100, 190);
  else if (name.contains(QLatin1String("zip"))) colour = QColor(150, 100, 50);
  else if (name.contains(QLatin1String("exe"))) colour = QColor(60, 60, 60);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(colour.darker(130));
  p.setBrush(colour);
  if (name.contains(QLatin1String("folder"))) {
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1.5, 1.5);
    p.drawRect(QRectF(1.5, 2.5, 5, 2));
  } else {
    p.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 1.5, 1.5);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 5.5));
    p.drawLine(QPointF(5.5, 8.5), QPointF(10.5, 8.5));
  }
  if (name.contains(QLatin1String("_error"))) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 0, 0));
    p.drawEllipse(QRectF(9, 9, 7, 7));
  }
  p.end();
  return cache.insert(name, QIcon(pixmap)).value();
}

QString FileName(const FileRecord& r) { return Utf8(std::string(r.Name())); }

}  // namespace

// ---------------------------------------------------------------------------
// FileListModel

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) { Retranslate(); }

void FileListModel::SetSource(const std::vector<FoundFile>* found, TickSet* ticks) {
  beginResetModel();
  found_ = found;
  ticks_ = ticks;
  rows_.clear();
  endResetModel();
}

void FileListModel::SetRows(std::vector<uint32_t> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  ApplySort();
  endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString FileListModel::TypeText(const FileRecord& r) const {
  if (r.isFolder) return folderWord_;
  const std::string ext = TypeTextOfName(std::string(r.Name()));
  return ext.empty() ? fileWord_ : Utf8(ext);
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!found_ || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const uint32_t file = rows_[static_cast<size_t>(index.row())];
  const FileRecord& r = (*found_)[file].record;
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case kName:
        return FileName(r);
      case kSize:
        return r.isFolder ? folderWord_ : Utf8(SizeText(static_cast<int64_t>(r.size)));
      case kType:
        return TypeText(r);
      case kModified:
        return Utf8(ListTimeText(r.modified));
      case kCreated:
        return Utf8(ListTimeText(r.created));
    }
  }
  if (role == Qt::CheckStateRole && index.column() == kName)
    return ticks_ && ticks_->IsTicked(file) ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::DecorationRole && index.column() == kName) {
    std::string key = r.isFolder ? "folder" : ExtensionOfName(r.Name());
    if (key.empty()) key = "file";
    return FileIcon(key, r.intact != 0 || r.isFolder);
  }
  if (role == Qt::TextAlignmentRole && index.column() == kSize) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !ticks_ || index.column() != kName ||
      index.row() >= static_cast<int>(rows_.size()))
    return false;
  const bool on = value.toInt() == Qt::Checked;
  if (ticks_->Set(rows_[static_cast<size_t>(index.row())], on)) {
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit ticked();
  }
  return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.column() == kName) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const keys[kColumnCount] = {"MSG1211", "MSG1212", "MSG1213", "MSG1214", "MSG1215"};
  return section >= 0 && section < kColumnCount ? Msg(keys[section]) : QVariant();
}

void FileListModel::Retranslate() {
  fileWord_ = Msg("MSG1220");
  folderWord_ = Msg("MSG1219");
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kColumnCount - 1));
}

void FileListModel::TicksChanged() {
  if (!rows_.empty()) emit dataChanged(index(0, kName), index(static_cast<int>(rows_.size()) - 1, kName), {Qt::CheckStateRole});
}

void FileListModel::SortBy(int column) {
  if (column < 0 || column >= kColumnCount) return;
  ascending_[column] = !ascending_[column];
  sortColumn_ = column;
  beginResetModel();
  ApplySort();
  endResetModel();
}

void FileListModel::ApplySort() {
  if (sortColumn_ < 0 || !found_ || rows_.empty()) return;
  const std::vector<FoundFile>& found = *found_;
  const bool asc = ascending_[sortColumn_];
  // Sort positions by a key computed once per row.
  std::vector<uint32_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 0u);
  auto sortWith = [&](auto less) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return asc ? less(a, b) : less(b, a); });
  };
  if (sortColumn_ == kSize) {
    sortWith([&](uint32_t a, uint32_t b) { return found[rows_[a]].record.size < found[rows_[b]].record.size; });
  } else if (sortColumn_ == kModified || sortColumn_ == kCreated) {
    // Times sort by time, not by their text ("2024-10-1" is later than
    // "2024-9-30"); a missing time sorts first.
    const bool modified = sortColumn_ == kModified;
    sortWith([&](uint32_t a, uint32_t b) {
      const FileRecord& x = found[rows_[a]].record;
      const FileRecord& y = found[rows_[b]].record;
      return (modified ? x.modified : x.created) < (modified ? y.modified : y.created);
    });
  } else {
    std::vector<QString> keys(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
      const FileRecord& r = found[rows_[i]].record;
      keys[i] = (sortColumn_ == kName ? FileName(r) : TypeText(r)).toCaseFolded();
    }
    // Case-insensitive text order; an empty text sorts first.
    sortWith([&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  }
  std::vector<uint32_t> sorted(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = rows_[order[i]];
  rows_.swap(sorted);
}

// ---------------------------------------------------------------------------
// ResultsPage

ResultsPage::ResultsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RecoverFile"));
  typeTree_ = new QTreeWidget(this);
  typeTree_->setObjectName(QStringLiteral("TypeTree"));
  typeTree_->setHeaderHidden(true);
  typeTree_->setUniformRowHeights(true);
  folderTree_ = new QTreeWidget(this);
  folderTree_->setObjectName(QStringLiteral("FolderTree"));
  folderTree_->setHeaderHidden(true);
  folderTree_->setUniformRowHeights(true);
  views_ = new QTabWidget(this);
  views_->setObjectName(QStringLiteral("ResultViews"));
  views_->addTab(typeTree_, QString());
  views_->addTab(folderTree_, QString());

  for (int g = 0; g < kTypeGroupCount; ++g) {
    auto* item = new QTreeWidgetItem(typeTree_);
    item->setData(0, kKindRole, kCategoryItem);
    item->setData(0, kIndexRole, g);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setHidden(true);
  }

  model_ = new FileListModel(this);
  model_->SetSource(nullptr, &ticks_);
  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("FileList"));
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(false);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(FileListModel::kName, QHeaderView::Stretch);
  list_->header()->resizeSection(FileListModel::kSize, 90);
  list_->header()->resizeSection(FileListModel::kType, 60);
  list_->header()->resizeSection(FileListModel::kModified, 140);
  list_->header()->resizeSection(FileListModel::kCreated, 140);
  list_->header()->setMinimumSectionSize(50);

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("SearchBox"));
  search_->setClearButtonEnabled(true);
  minSize_ = new QComboBox(this);
  minSize_->setObjectName(QStringLiteral("MinSize"));
  tickAll_ = new QCheckBox(this);
  tickAll_->setObjectName(QStringLiteral("ChkAllListSel"));
  auto* minLabel = new QLabel(this);
  minLabel->setObjectName(QStringLiteral("LblMinSize"));
  minLabel->setBuddy(minSize_);
  searchDelay_ = new QTimer(this);
  searchDelay_->setSingleShot(true);
  searchDelay_->setInterval(250);

  thumbs_ = new ThumbnailModel(model_, this);
  grid_ = new QListView(this);
  grid_->setObjectName(QStringLiteral("ThumbnailGrid"));
  grid_->setViewMode(QListView::IconMode);
  grid_->setModel(thumbs_);
  grid_->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
  grid_->setGridSize(QSize(kThumbnailSide + 28, kThumbnailSide + 40));
  grid_->setResizeMode(QListView::Adjust);
  grid_->setMovement(QListView::Static);
  grid_->setUniformItemSizes(true);
  grid_->setWordWrap(false);
  grid_->setTextElideMode(Qt::ElideMiddle);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  listStack_ = new QStackedWidget(this);
  listStack_->addWidget(list_);
  listStack_->addWidget(grid_);
  thumbView_ = new QToolButton(this);
  thumbView_->setObjectName(QStringLiteral("ThumbView"));
  thumbView_->setCheckable(true);
  thumbView_->setChecked(false);
  thumbView_->setEnabled(false);
  preview_ = new PreviewPane(this);

  auto* filters = new QHBoxLayout;
  filters->addWidget(tickAll_);
  filters->addWidget(thumbView_);
  filters->addStretch(1);
  filters->addWidget(search_, 2);
  filters->addWidget(minLabel);
  filters->addWidget(minSize_);
  auto* right = new QWidget(this);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addLayout(filters);
  auto* listAndPreview = new QSplitter(Qt::Vertical, this);
  listAndPreview->setObjectName(QStringLiteral("ListAndPreview"));
  listAndPreview->addWidget(listStack_);
  listAndPreview->addWidget(preview_);
  listAndPreview->setStretchFactor(0, 1);
  listAndPreview->setStretchFactor(1, 1);
  listAndPreview->setChildrenCollapsible(false);
  // The preview gets the larger share: pictures need the room more than rows.
  listAndPreview->setSizes({180, 240});
  rightLayout->addWidget(listAndPreview, 1);
  auto* splitter = new QSplitter(this);
  splitter->addWidget(views_);
  splitter->addWidget(right);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({250, 700});
  auto* layout = new QVBoxLayout(this);
  // The same margins as the medium page, so the views line up with the
  // page heading.
  layout->setContentsMargins(18, 6, 18, 6);
  layout->addWidget(splitter);

  connect(typeTree_, &QTreeWidget::itemChanged, this, &ResultsPage::OnItemChanged);
  connect(folderTree_, &QTreeWidget::itemChanged, this, &ResultsPage::OnItemChanged);
  connect(typeTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ShowFilesOf(item); });
  connect(folderTree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ShowFilesOf(item); });
  connect(views_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab == 1 && !folderTreeBuilt_) BuildFolderTree();
    ShowFilesOf(tab == 0 ? typeTree_->currentItem() : folderTree_->currentItem());
  });
  connect(model_, &FileListModel::ticked, this, [this] {
    RefreshStates();
    emit selectionChanged();
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    model_->SortBy(column);
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setSortIndicator(column, model_->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  // A preview follows the current row, once the selection has settled.
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& at) {
    if (!at.isValid() || static_cast<size_t>(at.row()) >= model_->rows().size()) return;
    const uint32_t file = model_->rows()[static_cast<size_t>(at.row())];
    QMetaObject::invokeMethod(this, [this, file] { emit previewRequested(file); }, Qt::QueuedConnection);
  });
  // The grid's current picture becomes the list's current row.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& at) {
    if (!at.isValid()) return;
    list_->setCurrentIndex(model_->index(at.row(), 0));
  });
  connect(thumbView_, &QToolButton::toggled, this, [this] { UpdateListView(); });
  connect(tickAll_, &QCheckBox::clicked, this, [this](bool on) {
    for (uint32_t file : model_->rows()) ticks_.Set(file, on);
    AfterTicks();
  });
  connect(search_, &QLineEdit::textChanged, searchDelay_, qOverload<>(&QTimer::start));
  connect(searchDelay_, &QTimer::timeout, this, &ResultsPage::ApplyFilters);
  connect(minSize_, &QComboBox::currentIndexChanged, this, &ResultsPage::ApplyFilters);
  Retranslate();
}

QTreeWidgetItem* ResultsPage::CategoryItem(int group) const {
  return group >= 0 && group < kTypeGroupCount ? typeTree_->topLevelItem(group) : nullptr;
}

void ResultsPage::Clear() {
  found_ = nullptr;
  typeNodes_.clear();
  folderNodes_.clear();
  folderTreeBuilt_ = false;
  shown_.clear();
  ticks_.Reset(nullptr);
  listSource_ = nullptr;
  thumbs_->SetFound(nullptr);
  preview_->Clear();
  model_->SetSource(nullptr, &ticks_);
  pictureNode_ = false;
  UpdateListView();
  const bool blocked = typeTree_->blockSignals(true);
  for (int g = 0; g < kTypeGroupCount; ++g) {
    QTreeWidgetItem* category = CategoryItem(g);
    qDeleteAll(category->takeChildren());
    category->setHidden(true);
    category->setCheckState(0, Qt::Unchecked);
  }
  typeTree_->setCurrentItem(nullptr);
  typeTree_->blockSignals(blocked);
  folderTree_->blockSignals(true);
  folderTree_->clear();
  folderTree_->blockSignals(false);
  emit selectionChanged();
}

void ResultsPage::SetResults(const std::vector<FoundFile>* found, std::vector<QString> rowNames,
                             const ChosenTypes& chosen, std::function<std::string(const FoundFile&)> pathOf) {
  Clear();
  found_ = found;
  rowNames_ = std::move(rowNames);
  pathOf_ = std::move(pathOf);
  ticks_.Reset(found);
  model_->SetSource(found, &ticks_);
  thumbs_->SetFound(found);
  typeNodes_ = BuildTypeNodes(*found, chosen);
  shown_.assign(found->size(), true);
  BuildTypeTree();
  if (views_->currentIndex() == 1) BuildFolderTree();
  ApplyFilters();
  // Start on the first group with files.
  for (int g = 0; g < kTypeGroupCount; ++g)
    if (!CategoryItem(g)->isHidden()) {
      typeTree_->setCurrentItem(CategoryItem(g));
      break;
    }
  emit selectionChanged();
}

void ResultsPage::BuildTypeTree() {
  const bool blocked = typeTree_->blockSignals(true);
  for (size_t i = 0; i < typeNodes_.size(); ++i) {
    auto* item = new QTreeWidgetItem(CategoryItem(static_cast<int>(typeNodes_[i].group)));
    item->setData(0, kKindRole, kTypeItem);
    item->setData(0, kIndexRole, static_cast<int>(i));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    std::string key = typeNodes_[i].key;
    if (key == "unknow") key = "file";
    item->setIcon(0, FileIcon(key, true));
  }
  for (int g = 0; g < kTypeGroupCount; ++g) CategoryItem(g)->setExpanded(true);
  typeTree_->blockSignals(blocked);
}

void ResultsPage::BuildFolderTree() {
  if (!found_) return;
  folderTreeBuilt_ = true;
  folderNodes_ = mendwell::BuildFolderTree(*found_, rowNames_.size(), pathOf_);
  const bool blocked = folderTree_->blockSignals(true);
  folderTree_->clear();
  std::vector<QTreeWidgetItem*> items(folderNodes_.size(), nullptr);
  for (size_t i = 0; i < folderNodes_.size(); ++i) {
    const FolderNode& n = folderNodes_[i];
    QTreeWidgetItem* item = n.parent < 0 ? new QTreeWidgetItem(folderTree_)
                                         : new QTreeWidgetItem(items[static_cast<size_t>(n.parent)]);
    items[i] = item;
    item->setData(0, kKindRole, kFolderItem);
    item->setData(0, kIndexRole, static_cast<int>(i));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setIcon(0, FileIcon("folder", true));
  }
  // Children were created in the order found; show them by name.
  for (QTreeWidgetItem* item : items)
    if (item) item->sortChildren(0, Qt::AscendingOrder);
  for (int i = 0; i < folderTree_->topLevelItemCount(); ++i) folderTree_->topLevelItem(i)->setExpanded(true);
  folderTree_->blockSignals(blocked);
  RefreshStates();
  if (folderTree_->topLevelItemCount() > 0) folderTree_->setCurrentItem(folderTree_->topLevelItem(0));
}

void ResultsPage::Collect(const QTreeWidgetItem* item, bool below, std::vector<uint32_t>* out) const {
  if (!item || !found_) return;
  const int kind = item->data(0, kKindRole).toInt();
  const int index = item->data(0, kIndexRole).toInt();
  if (kind == kTypeItem) {
    for (uint32_t f : typeNodes_[static_cast<size_t>(index)].files)
      if (Shown(f)) out->push_back(f);
  } else if (kind == kCategoryItem) {
    for (int i = 0; i < item->childCount(); ++i) Collect(item->child(i), below, out);
  } else {
    CollectFolder(index, below, out);
  }
}

void ResultsPage::CollectFolder(int node, bool below, std::vector<uint32_t>* out) const {
  const FolderNode& n = folderNodes_[static_cast<size_t>(node)];
  for (uint32_t f : n.files)
    if (Shown(f)) out->push_back(f);
  if (below)
    for (int child : n.children) CollectFolder(child, true, out);
}

void ResultsPage::ShowFilesOf(QTreeWidgetItem* item) {
  // Another folder or type lists other files: the last preview goes with it.
  if (item != listSource_) preview_->Clear();
  listSource_ = item;
  std::vector<uint32_t> files;
  Collect(item, false, &files);
  model_->SetRows(std::move(files));
  // The thumbnail grid serves the picture category and its types.
  pictureNode_ = false;
  if (item && item->data(0, kKindRole).toInt() == kCategoryItem)
    pictureNode_ = item->data(0, kIndexRole).toInt() == static_cast<int>(TypeGroup::kPhoto);
  else if (item && item->data(0, kKindRole).toInt() == kTypeItem)
    pictureNode_ = typeNodes_[static_cast<size_t>(item->data(0, kIndexRole).toInt())].group == TypeGroup::kPhoto;
  UpdateListView();
  RefreshStates();
}

void ResultsPage::UpdateListView() {
  thumbView_->setEnabled(pictureNode_);
  listStack_->setCurrentWidget(pictureNode_ && thumbView_->isChecked() ? static_cast<QWidget*>(grid_) : list_);
}

void ResultsPage::StopThumbnails() { thumbs_->loader().Drop(); }

void ResultsPage::TickItem(QTreeWidgetItem* item, bool on) {
  std::vector<uint32_t> files;
  Collect(item, true, &files);
  for (uint32_t f : files) ticks_.Set(f, on);
  AfterTicks();
}

void ResultsPage::AfterTicks() {
  model_->TicksChanged();
  RefreshStates();
  emit selectionChanged();
}

void ResultsPage::OnItemChanged(QTreeWidgetItem* item, int column) {
  if (updating_ || column != 0) return;
  TickItem(item, item->checkState(0) == Qt::Checked);
}

void ResultsPage::ApplyFilters() {
  if (!found_) return;
  const QString needle = search_->text().trimmed();
  const uint64_t minimum = minSize_->currentData().toULongLong();
  for (size_t i = 0; i < found_->size(); ++i) {
    const FileRecord& r = (*found_)[i].record;
    bool shown = r.isFolder || r.size >= minimum;
    if (shown && !needle.isEmpty()) shown = FileName(r).contains(needle, Qt::CaseInsensitive);
    shown_[i] = shown;
  }
  ShowFilesOf(listSource_);
}

static Qt::CheckState StateOf(size_t ticked, size_t shown) {
  if (ticked == 0) return Qt::Unchecked;
  return ticked == shown ? Qt::Checked : Qt::PartiallyChecked;
}

void ResultsPage::RefreshStates() {
  updating_ = true;
  const std::string nodeFormat = Language().Text("Gui", "TypeNode");
  if (found_) {
    // Type tree.
    for (int g = 0; g < kTypeGroupCount; ++g) {
      QTreeWidgetItem* category = CategoryItem(g);
      size_t groupShown = 0, groupTicked = 0;
      bool anyChild = false;
      for (int c = 0; c < category->childCount(); ++c) {
        QTreeWidgetItem* item = category->child(c);
        const TypeNode& node = typeNodes_[static_cast<size_t>(item->data(0, kIndexRole).toInt())];
        size_t shown = 0, ticked = 0;
        for (uint32_t f : node.files)
          if (Shown(f)) {
            ++shown;
            ticked += ticks_.IsTicked(f);
          }
        std::string name;
        if (node.option >= 0) {
          name = TypeNameOfOption(Language().Text("FileTypes", FileTypeOptions()[static_cast<size_t>(node.option)].id));
        } else if (node.key == "unknow") {
          name = Language().Text("Gui", "NoExtension");
        } else {
          std::string upper = node.key;
          for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          name = FormatChecked(Language().Text("Gui", "UnlistedType"), "s", upper.c_str());
        }
        item->setText(0, Utf8(FormatChecked(nodeFormat, "sd", name.c_str(), static_cast<int>(shown))));
        item->setCheckState(0, StateOf(ticked, shown));
        item->setHidden(shown == 0);
        anyChild = anyChild || shown > 0;
        groupShown += shown;
        groupTicked += ticked;
      }
      category->setHidden(!anyChild);
      category->setText(0, Utf8(FormatChecked(nodeFormat, "sd", Language().Text("Messages", kCategoryKeys[g]).c_str(),
                                              static_cast<int>(groupShown))));
      category->setCheckState(0, StateOf(groupTicked, groupShown));
    }
    // Folder tree: counts of everything below each folder.
    if (folderTreeBuilt_) {
      std::vector<size_t> shown(folderNodes_.size(), 0), ticked(folderNodes_.size(), 0);
      for (size_t i = folderNodes_.size(); i-- > 0;) {
        for (uint32_t f : folderNodes_[i].files)
          if (Shown(f)) {
            ++shown[i];
            ticked[i] += ticks_.IsTicked(f);
          }
        for (int c : folderNodes_[i].children) {
          shown[i] += shown[static_cast<size_t>(c)];
          ticked[i] += ticked[static_cast<size_t>(c)];
        }
      }
      for (QTreeWidgetItemIterator it(folderTree_); *it; ++it) {
        const size_t i = static_cast<size_t>((*it)->data(0, kIndexRole).toInt());
        const FolderNode& n = folderNodes_[i];
        const QString name = n.parent < 0 ? (n.rowIndex < rowNames_.size() ? rowNames_[n.rowIndex] : QString())
                                          : Utf8(n.name);
        (*it)->setText(0, Utf8(FormatChecked(nodeFormat, "sd", name.toUtf8().constData(), static_cast<int>(shown[i]))));
        (*it)->setCheckState(0, StateOf(ticked[i], shown[i]));
        (*it)->setHidden(shown[i] == 0 && n.parent >= 0);
      }
    }
  }
  // The list's own box: ticked when every listed file is.
  const auto& rows = model_->rows();
  bool all = !rows.empty();
  for (uint32_t f : rows)
    if (!ticks_.IsTicked(f)) {
      all = false;
      break;
    }
  tickAll_->setChecked(all);
  tickAll_->setEnabled(!rows.empty());
  updating_ = false;
}

void ResultsPage::Retranslate() {
  views_->setTabText(0, GuiText("ByType"));
  views_->setTabText(1, GuiText("ByFolder"));
  search_->setPlaceholderText(GuiText("SearchName"));
  tickAll_->setText(GuiText("TickAllListed"));
  thumbView_->setText(GuiText("ThumbView"));
  preview_->Retranslate();
  if (auto* label = findChild<QLabel*>(QStringLiteral("LblMinSize"))) label->setText(GuiText("MinimumSize"));
  const int current = std::max(0, minSize_->currentIndex());
  const bool blocked = minSize_->blockSignals(true);
  minSize_->clear();
  minSize_->addItem(GuiText("AnySize"), QVariant::fromValue<qulonglong>(0));
  for (qulonglong kb : {1ull, 10ull, 100ull, 1024ull, 10240ull})
    minSize_->addItem(kb < 1024 ? QStringLiteral("%1 KB").arg(kb) : QStringLiteral("%1 MB").arg(kb / 1024),
                      QVariant::fromValue<qulonglong>(kb * 1024));
  minSize_->setCurrentIndex(current);
  minSize_->blockSignals(blocked);
  model_->Retranslate();
  RefreshStates();
}

}  // namespace mendwell::gui
