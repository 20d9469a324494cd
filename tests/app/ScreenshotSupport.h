#pragma once

// Screenshots for a reviewer to look at: a grabbed widget is checked for content (a blank or
// black grab has a handful of colours) and saved under the build folder's screenshots/.

#include <QDir>
#include <QImage>
#include <QSet>
#include <QString>

namespace zlk::test {

// How many colours a grab shows, sampling every other pixel.
inline int ColourCount(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

// Saves `image` as screenshots/`name` in the build folder; false when it cannot.
inline bool SaveScreenshot(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(ZLK_BINARY_DIR "/screenshots");
    return QDir().mkpath(folder) && image.save(folder + "/" + name);
}

} // namespace zlk::test
