#include "gui/thumbnails.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "gui/picture_decode.h"
#include "gui/preview.h"
#include "gui/results_page.h"
#include "preview/preview_kind.h"

namespace mendwell::gui {

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent) {
  worker_ = std::thread([this] { Run(); });
}

ThumbnailLoader::~ThumbnailLoader() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void ThumbnailLoader::Request(uint32_t file, const FoundFile& found) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(Job{file, found});
  }
  wake_.notify_one();
}

void ThumbnailLoader::Drop() {
  std::unique_lock<std::mutex> hold(lock_);
  jobs_.clear();
  wake_.wait(hold, [this] { return !busy_; });
}

size_t ThumbnailLoader::pending() {
  std::lock_guard<std::mutex> hold(lock_);
  return jobs_.size() + (busy_ ? 1 : 0);
}

void ThumbnailLoader::Run() {
  std::vector<uint8_t> buffer;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      // Newest first: what is on screen now.
      job = std::move(jobs_.back());
      jobs_.pop_back();
      busy_ = true;
    }
    QImage image;
    if (job.found.engine) {
      buffer.resize(kPreviewMemoryBytes);
      uint32_t size = kPreviewMemoryBytes;
      Status st;
      {
        std::lock_guard<std::mutex> hold(EngineExtractLock());
        st = job.found.engine->Extract(&job.found.record, nullptr, buffer.data(), &size, nullptr, nullptr);
      }
      // A damaged picture may still show its top.
      if (size > 0 && (st == kOk || st == kErrReadFault || st == kErrHandleEof))
        DecodePicture(QByteArray(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(size)),
                      QSize(kThumbnailSide, kThumbnailSide), &image);
    }
    QMetaObject::invokeMethod(
        this, [this, file = job.file, image] { emit ready(file, image); }, Qt::QueuedConnection);
    {
      std::lock_guard<std::mutex> hold(lock_);
      busy_ = false;
    }
    wake_.notify_all();
  }
}

ThumbnailModel::ThumbnailModel(FileListModel* files, QObject* parent) : QIdentityProxyModel(parent), files_(files) {
  setSourceModel(files);
  cache_.setMaxCost(3000);
  connect(&loader_, &ThumbnailLoader::ready, this, &ThumbnailModel::Ready);
}

void ThumbnailModel::SetFound(const std::vector<FoundFile>* found) {
  loader_.Drop();
  found_ = found;
  cache_.clear();
  asked_.clear();
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DecorationRole || index.column() != 0 || !found_)
    return QIdentityProxyModel::data(index, role);
  const auto& rows = files_->rows();
  if (index.row() < 0 || static_cast<size_t>(index.row()) >= rows.size()) return {};
  const uint32_t file = rows[static_cast<size_t>(index.row())];
  if (const QImage* image = cache_.object(file)) {
    if (!image->isNull()) return QPixmap::fromImage(*image);
    return Placeholder(index);
  }
  if (!asked_.contains(file) && file < found_->size()) {
    asked_.insert(file);
    loader_.Request(file, (*found_)[file]);
  }
  return Placeholder(index);
}

QPixmap ThumbnailModel::Placeholder(const QModelIndex& index) const {
  // Every cell is as large as a thumbnail (the grid sizes all cells by
  // one), with the file's own icon in its middle.
  QPixmap cell(kThumbnailSide, kThumbnailSide);
  cell.fill(Qt::transparent);
  const QVariant icon = QIdentityProxyModel::data(index, Qt::DecorationRole);
  QPainter painter(&cell);
  const QRect middle((kThumbnailSide - 32) / 2, (kThumbnailSide - 32) / 2, 32, 32);
  if (icon.canConvert<QIcon>()) icon.value<QIcon>().paint(&painter, middle);
  else if (icon.canConvert<QPixmap>()) painter.drawPixmap(middle, icon.value<QPixmap>());
  return cell;
}

void ThumbnailModel::Ready(uint32_t file, QImage image) {
  asked_.remove(file);
  cache_.insert(file, new QImage(std::move(image)));
  const auto& rows = files_->rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != file) continue;
    const QModelIndex at = index(static_cast<int>(i), 0);
    emit dataChanged(at, at, {Qt::DecorationRole});
    break;
  }
  emit thumbnailShown(file);
}

}  // namespace mendwell::gui
