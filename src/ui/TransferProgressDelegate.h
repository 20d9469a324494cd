#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QTimer>
#include <cstdint>
#include <optional>

class QAbstractItemView;

namespace zlk {

// Draws a device's running upload or download as a bar over its Status cell ("42%"), from
// the engine's progress reports. Reports only mark the list dirty; the view is repainted at
// most kRepaintMs apart however many devices report, so a busy fleet costs a few repaints a
// second. The row's device identifier comes from `devidRole`.
//
// Parented to the view it draws for; GUI thread only.
class TransferProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TransferProgressDelegate(int devidRole, QAbstractItemView& view);

    static constexpr int kRepaintMs = 250;

    struct Progress {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    void SetProgress(int devid, std::uint64_t done, std::uint64_t total);
    // The device finished its transfer (it became idle): its bar goes.
    void Clear(int devid);
    // Everything (the device list was unloaded).
    void ClearAll();
    [[nodiscard]] std::optional<Progress> ProgressOf(int devid) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    void MarkDirty();

    int devidRole_;
    QAbstractItemView& view_;
    QHash<int, Progress> progress_;
    QTimer repaint_;
};

} // namespace zlk
