/*
 * Keeps each device's progress in a hash that the setters update and paint reads, and bunches
 * repaints through one single-shot timer. paint draws a style progress bar for a row whose device
 * has a report with a non-zero total, and the normal cell otherwise.
 */
#include "ui/TransferProgressDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

namespace zlk {

TransferProgressDelegate::TransferProgressDelegate(int devidRole, QAbstractItemView& view)
    : QStyledItemDelegate(&view), devidRole_(devidRole), view_(view) {
    repaint_.setSingleShot(true);
    repaint_.setInterval(kRepaintMs);
    connect(&repaint_, &QTimer::timeout, this, [this] { view_.viewport()->update(); });
}

void TransferProgressDelegate::MarkDirty() {
    // The timer is started only when idle, so forty reports within 250 ms cause one viewport
    // update when it fires.
    if (!repaint_.isActive()) {
        repaint_.start();
    }
}

void TransferProgressDelegate::SetProgress(int devid, std::uint64_t done, std::uint64_t total) {
    progress_.insert(devid, {done, total});
    MarkDirty();
}

void TransferProgressDelegate::Clear(int devid) {
    // Clearing a device that has no bar triggers no repaint.
    if (progress_.remove(devid)) {
        MarkDirty();
    }
}

void TransferProgressDelegate::ClearAll() {
    progress_.clear();
    MarkDirty();
}

std::optional<TransferProgressDelegate::Progress>
TransferProgressDelegate::ProgressOf(int devid) const {
    const auto found = progress_.constFind(devid);
    if (found == progress_.cend()) {
        return std::nullopt;
    }
    return *found;
}

void TransferProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const auto found = progress_.constFind(index.data(devidRole_).toInt());
    // A total of 0 cannot be scaled, so that row is drawn normally.
    if (found == progress_.cend() || found->total == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    constexpr int kSteps = 1000;
    // done is capped at total, then scaled to tenths of a percent: done 423 of total 1000 gives
    // step 423 and the text "42%".
    const auto step = static_cast<int>(std::min<std::uint64_t>(found->done, found->total) * kSteps /
                                       found->total);
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = kSteps;
    bar.progress = step;
    bar.text = QStringLiteral("%1%").arg(step / 10);
    bar.textVisible = true;
    bar.state = option.state | QStyle::State_Horizontal;
    QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

} // namespace zlk
