/*
 * Implements the shared list view. The constructor sets up row selection and routes header clicks
 * to HeaderClicked instead of Qt's own sorting. SetSort is where the sort state, the header mark
 * and the model's order all change, for both clicks and RestoreState. RestoreState and SaveState
 * use a default QSettings, so the application's organisation and name choose the file, with one
 * group per list.
 */
#include "ui/CBaseListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QSettings>
#include <algorithm>

namespace zlk {

CBaseListView::CBaseListView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false); // the header clicks are ours, see HeaderClicked
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    // The row height is the font height plus 6 pixels.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(header, &QHeaderView::sectionClicked, this, &CBaseListView::HeaderClicked);
    // The selection stays visible when the list loses the focus.
    QPalette shown = palette();
    shown.setColor(QPalette::Inactive, QPalette::Highlight,
                   shown.color(QPalette::Active, QPalette::Highlight));
    shown.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   shown.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(shown);
}

void CBaseListView::HeaderClicked(int column) {
    // The wait cursor covers the model's sort and is restored once SetSort returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Example: with column 2 sorted ascending, a click on 2 sorts descending; another click on 2
    // sorts ascending again; a click on 3 always starts ascending.
    const bool descending = column == sortColumn_ && !sortDescending_;
    SetSort(column, descending);
    QApplication::restoreOverrideCursor();
}

void CBaseListView::SetSort(int column, bool descending) {
    sortColumn_ = column;
    sortDescending_ = descending;
    const Qt::SortOrder order = descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    QHeaderView* header = horizontalHeader();
    // A column outside the model, such as -1, hides the mark, but the column is still passed to
    // the model's sort.
    const bool named = model() != nullptr && column >= 0 && column < model()->columnCount();
    header->setSortIndicatorShown(named);
    if (named) {
        header->setSortIndicator(column, order);
    }
    if (model() != nullptr) {
        model()->sort(column, order);
    }
    // Emitted even when no model is set, so listeners always see the new state.
    emit sortChanged(column, descending);
}

int CBaseListView::TextWidth(const QString& text) const {
    // The text and the cell's margins on both sides.
    constexpr int kCellMargins = 12;
    return fontMetrics().horizontalAdvance(text) + kCellMargins;
}

void CBaseListView::RestoreState(const QString& group, const QList<int>& widths,
                                 const std::function<int(int)>& correct) {
    QSettings settings;
    settings.beginGroup(group);
    for (int i = 0; i < widths.size(); ++i) {
        // The default widths were chosen for another platform's fonts: a default never cuts
        // its own column title here. A stored width is the administrator's and stays.
        const int fitted = std::max(widths[i], horizontalHeader()->sectionSizeHint(i));
        setColumnWidth(i, settings.value(QStringLiteral("Column%1").arg(i), fitted).toInt());
    }
    // The caller's function gets the stored column, or -1 when none is stored, and may map an
    // out-of-range column before it is applied.
    const int column = correct(settings.value(QStringLiteral("SortColumn"), -1).toInt());
    // Any stored value other than 1 means ascending.
    const bool descending = settings.value(QStringLiteral("SortOrder"), 0).toInt() == 1;
    settings.endGroup();
    SetSort(column, descending);
}

void CBaseListView::SaveState(const QString& group) const {
    QSettings settings;
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("SortColumn"), sortColumn_);
    settings.setValue(QStringLiteral("SortOrder"), sortDescending_ ? 1 : 0);
    const QHeaderView* header = horizontalHeader();
    // Writes a width for every column the header has, which may be more than the defaults passed
    // to RestoreState.
    for (int i = 0; i < header->count(); ++i) {
        settings.setValue(QStringLiteral("Column%1").arg(i), header->sectionSize(i));
    }
    settings.endGroup();
}

} // namespace zlk
