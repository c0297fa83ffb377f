#include "gui/picture_decode.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace mendwell::gui {

namespace {

// The largest size a whole picture is decoded at for the preview pane;
// larger ones are decoded scaled down.
constexpr int kPreviewSide = 4096;

bool Decode(QImageReader& reader, QSize box, QImage* out) {
  // Set once, before the first decode: megabytes one decoded picture may
  // take.
  static const bool limited = [] {
    QImageReader::setAllocationLimit(512);
    return true;
  }();
  (void)limited;
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  const QSize claimed = reader.size();
  if (claimed.isValid()) {
    if (static_cast<qint64>(claimed.width()) * claimed.height() > kMaxPicturePixels) return false;
    if (!box.isValid()) box = QSize(kPreviewSide, kPreviewSide);
    if (claimed.width() > box.width() || claimed.height() > box.height())
      reader.setScaledSize(claimed.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image;
  if (!reader.read(&image) || image.isNull() || image.width() < 1 || image.height() < 1) return false;
  if (box.isValid() && (image.width() > box.width() || image.height() > box.height()))
    image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  *out = std::move(image);
  return true;
}

}  // namespace

bool DecodePicture(const QString& path, QSize box, QImage* out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&file);
  return Decode(reader, box, out);
}

bool DecodePicture(const QByteArray& bytes, QSize box, QImage* out) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer);
  return Decode(reader, box, out);
}

}  // namespace mendwell::gui
