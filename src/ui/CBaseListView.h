#pragma once

#include <QList>
#include <QString>
#include <QTableView>
#include <functional>

namespace zlk {

// The report-style list shared by the three panes: full-row selection, the selection shown
// without focus, and the sort state of the list base. A header click sorts ascending, except
// a click on the column already sorted ascending, which sorts descending (Qt's own header
// toggling differs by style, so the view keeps the state itself). Column widths and the sort
// state persist in a settings group as "Column%d", "SortColumn" and "SortOrder".
//
// The model set on the view sorts itself (QAbstractItemModel::sort, normally a proxy); a sort
// column of -1 leaves it unsorted. GUI thread only.
class CBaseListView : public QTableView {
    Q_OBJECT
public:
    explicit CBaseListView(QWidget* parent = nullptr);

    [[nodiscard]] int SortColumn() const { return sortColumn_; }
    [[nodiscard]] bool SortDescending() const { return sortDescending_; }
    // Sets the sort state, shows the header mark and sorts the model.
    void SetSort(int column, bool descending);

    // Reads the widths ("Column%d", defaults `widths`, widened to show each column's title) and
    // the sort state of `group`; a stored
    // sort column is passed through `correct` first. Call once the model is set.
    void RestoreState(const QString& group, const QList<int>& widths,
                      const std::function<int(int)>& correct);
    // Writes the sort state and every header column's current width to `group`.
    void SaveState(const QString& group) const;

signals:
    void sortChanged(int, bool); // column, descending

protected:
    // The width a cell needs to show `text` whole.
    [[nodiscard]] int TextWidth(const QString& text) const;

private:
    void HeaderClicked(int column);

    int sortColumn_ = -1;
    bool sortDescending_ = false;
};

} // namespace zlk
