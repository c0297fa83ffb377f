// The results page: the found files by type (six groups, one node per
// type) or by the folder they were found in, the file list of the chosen
// node with a tick box per file, a name search box and a minimum size. The
// list is a model over the found list, so half a million files scroll as
// smoothly as fifty.
//
// The search box and the minimum size decide which files are shown: the
// list, the counts in the trees and the ticking of a tree node cover the
// files shown. Files ticked before a filter hid them stay ticked.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/result_groups.h"

class QCheckBox;
class QComboBox;
class QListView;
class QStackedWidget;
class QToolButton;
class QLineEdit;
class QTabWidget;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace mendwell::gui {

class PreviewPane;
class ThumbnailModel;

class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kSize, kType, kModified, kCreated, kColumnCount };

  explicit FileListModel(QObject* parent = nullptr);
  void SetSource(const std::vector<FoundFile>* found, TickSet* ticks);
  // Shows these files (indices into the found list) in the current order.
  void SetRows(std::vector<uint32_t> rows);
  const std::vector<uint32_t>& rows() const { return rows_; }
  // A header click: the column's direction toggles (name and type start
  // ascending, size and times descending).
  void SortBy(int column);
  int sortColumn() const { return sortColumn_; }
  bool ascending() const { return sortColumn_ >= 0 && ascending_[sortColumn_]; }
  void TicksChanged();
  void Retranslate();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  void ticked();

 private:
  void ApplySort();
  QString TypeText(const FileRecord& record) const;

  const std::vector<FoundFile>* found_ = nullptr;
  TickSet* ticks_ = nullptr;
  std::vector<uint32_t> rows_;
  int sortColumn_ = -1;
  bool ascending_[kColumnCount] = {false, true, false, true, true};
  QString fileWord_, folderWord_;
};

class ResultsPage : public QWidget {
  Q_OBJECT
 public:
  explicit ResultsPage(QWidget* parent = nullptr);

  // Shows a found list (kept by the caller until the next SetResults or
  // Clear). rowNames name the scanned rows (the roots of the folder view);
  // pathOf gives a file's folder path for that view.
  void SetResults(const std::vector<FoundFile>* found, std::vector<QString> rowNames, const ChosenTypes& chosen,
                  std::function<std::string(const FoundFile&)> pathOf);
  void Clear();

  TickSet& ticks() { return ticks_; }
  QTreeWidget* typeTree() const { return typeTree_; }
  QTreeWidget* folderTree() const { return folderTree_; }
  QTreeView* fileList() const { return list_; }
  FileListModel* listModel() const { return model_; }
  QLineEdit* searchBox() const { return search_; }
  QComboBox* minSizeBox() const { return minSize_; }
  QCheckBox* tickAllBox() const { return tickAll_; }
  QTabWidget* views() const { return views_; }
  PreviewPane* previewPane() const { return preview_; }
  // The thumbnail grid (shown instead of the list for pictures when the
  // thumbnail button is on).
  QListView* thumbnailGrid() const { return grid_; }
  ThumbnailModel* thumbnailModel() const { return thumbs_; }
  QToolButton* thumbnailButton() const { return thumbView_; }
  // Stops the thumbnail work, so that the engines are free for a recovery
  // or a new search.
  void StopThumbnails();
  // The category node of a group (0 photo .. 5 other).
  QTreeWidgetItem* CategoryItem(int group) const;

  // Ticks or clears every shown file of a tree node (and below it).
  void TickItem(QTreeWidgetItem* item, bool on);
  // Applies the search box and the minimum size now.
  void ApplyFilters();
  void Retranslate();

 signals:
  void selectionChanged();
  // The person selected one found file (index into the found list) in the
  // list or the grid.
  void previewRequested(uint32_t file);

 private:
  void UpdateListView();
  void BuildTypeTree();
  void BuildFolderTree();
  void RefreshStates();
  void ShowFilesOf(QTreeWidgetItem* item);
  void Collect(const QTreeWidgetItem* item, bool below, std::vector<uint32_t>* out) const;
  void CollectFolder(int node, bool below, std::vector<uint32_t>* out) const;
  void OnItemChanged(QTreeWidgetItem* item, int column);
  void AfterTicks();
  bool Shown(uint32_t file) const { return file < shown_.size() && shown_[file]; }

  const std::vector<FoundFile>* found_ = nullptr;
  std::vector<QString> rowNames_;
  std::function<std::string(const FoundFile&)> pathOf_;
  std::vector<TypeNode> typeNodes_;
  std::vector<FolderNode> folderNodes_;
  bool folderTreeBuilt_ = false;
  std::vector<bool> shown_;
  TickSet ticks_;
  bool updating_ = false;
  QTreeWidgetItem* listSource_ = nullptr;

  QTabWidget* views_;
  QTreeWidget* typeTree_;
  QTreeWidget* folderTree_;
  QTreeView* list_;
  FileListModel* model_;
  QLineEdit* search_;
  QComboBox* minSize_;
  QCheckBox* tickAll_;
  QTimer* searchDelay_;
  PreviewPane* preview_;
  QListView* grid_;
  ThumbnailModel* thumbs_;
  QToolButton* thumbView_;
  QStackedWidget* listStack_;
  bool pictureNode_ = false;
};

}  // namespace mendwell::gui
