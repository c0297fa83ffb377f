// The thumbnail grid of the picture categories: the file list shown as
// small pictures. Each picture is extracted to memory by its engine and
// decoded on a worker thread, newest request first, so the pictures on
// screen come before those scrolled past; decoded thumbnails are kept in a
// cache, so scrolling back costs nothing.
#pragma once

#include <QCache>
#include <QIdentityProxyModel>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/scan_driver.h"

namespace mendwell::gui {

class FileListModel;

inline constexpr int kThumbnailSide = 128;

// Decodes thumbnails on its own thread.
class ThumbnailLoader : public QObject {
  Q_OBJECT
 public:
  explicit ThumbnailLoader(QObject* parent = nullptr);
  ~ThumbnailLoader() override;
  // Asks for the thumbnail of a found file (answered by `ready`).
  void Request(uint32_t file, const FoundFile& found);
  // Forgets the requests not yet started and waits for the one running,
  // so that the engines are free (before a recovery or a new search).
  void Drop();
  size_t pending();

 signals:
  // GUI thread; a null image when nothing decoded.
  void ready(uint32_t file, QImage image);

 private:
  void Run();

  struct Job {
    uint32_t file;
    FoundFile found;
  };
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// The file list with thumbnails for decorations.
class ThumbnailModel : public QIdentityProxyModel {
  Q_OBJECT
 public:
  explicit ThumbnailModel(FileListModel* files, QObject* parent = nullptr);
  void SetFound(const std::vector<FoundFile>* found);
  QVariant data(const QModelIndex& index, int role) const override;
  ThumbnailLoader& loader() { return loader_; }
  // Decoded or failed thumbnails kept.
  int cached() const { return cache_.count(); }

 signals:
  void thumbnailShown(uint32_t file);

 private:
  void Ready(uint32_t file, QImage image);
  QPixmap Placeholder(const QModelIndex& index) const;

  FileListModel* files_;
  const std::vector<FoundFile>* found_ = nullptr;
  mutable ThumbnailLoader loader_;
  mutable QCache<uint32_t, QImage> cache_;
  mutable QSet<uint32_t> asked_;
};

}  // namespace mendwell::gui
