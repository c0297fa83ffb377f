// Decoding pictures for the preview and the thumbnails through Qt's image
// readers (with the image-formats plugins: TIFF, WebP, ...). A picture
// that claims more pixels than any camera makes is refused before a byte
// of it is decoded, and the readers' own allocation limit stays in force,
// so a crafted header cannot make the program allocate gigabytes.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace mendwell::gui {

// Most pixels a picture may claim (a 400-megapixel scan passes).
inline constexpr qint64 kMaxPicturePixels = 400'000'000;

// Decodes the picture in a file (its format taken from its content, not
// its name) or in memory. box: when valid, the picture is decoded at most
// that large (kept in proportion; JPEG decodes straight at the smaller
// size). False when nothing decodes or the claimed size is refused.
bool DecodePicture(const QString& path, QSize box, QImage* out);
bool DecodePicture(const QByteArray& bytes, QSize box, QImage* out);

}  // namespace mendwell::gui
