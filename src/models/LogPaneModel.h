#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

namespace zlk {

// One line for the log pane as queued: its kind (0 Info, 1 Warning, 2 Error; any other value
// shows "Info"), the local date and time it was queued at, and its description.
struct LogPaneLine {
    int kind = 0;
    QString dateTime;
    QString description;
};

// The log pane's rows: "Type", "Date", "Description". The model keeps its rows in arrival
// order and gives each a 64-bit arrival number, which is the Date column's sort key, so the
// order never wraps; sorting is the proxy's (LogPaneSortProxy). At most kMaxRows rows: a new
// line beyond that removes the oldest by arrival, whatever the view's sort.
//
// GUI thread only. Lines from other threads come through EngineEventQueue.
class LogPaneModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kMaxRows = 5000;

    enum Column : int { TypeColumn = 0, DateColumn, DescriptionColumn, ColumnCount };
    enum Role : int {
        KindRole = Qt::UserRole + 1, // the kind as given (the icon index), on every column
        SortRole,                    // kind, arrival number (qulonglong) or description
        ArrivalRole,                 // the arrival number, on every column
    };

    explicit LogPaneModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

    // Appends the lines in their order, removing the oldest rows beyond kMaxRows first (one
    // removal and one insertion per batch).
    void AppendBatch(const std::vector<LogPaneLine>& lines);
    // A line of now, at once (the start-up's "Ready").
    void AddNow(const QString& description, int kind = 0);
    // Removes every row.
    void Clear();
    // Removes the given rows (model rows, any order; the view's selection).
    void RemoveRows(QList<int> rows);

    // What Copy puts on the clipboard for the given model rows, in the order given: per row
    // the Type, Date and Description texts separated by tabs, and CR LF.
    [[nodiscard]] QString CopyText(const QList<int>& rows) const;

    // Ascending comparison of two model rows by `column`: kind, arrival, or description
    // without regard to letter case. Rows of other columns compare equal.
    [[nodiscard]] bool LessThan(int leftRow, int rightRow, int column) const;

    // "Info", "Warning", "Error"; "Info" for any other kind.
    static QString KindText(int kind);
    // The local time now as "%x %X" in the process's locale; empty when it cannot be made.
    static QString DateTimeNow();
    static int DefaultColumnWidth(int column);

private:
    struct Row {
        std::uint64_t arrival = 0;
        int kind = 0;
        QString dateTime;
        QString description;
    };

    std::deque<Row> rows_;
    std::uint64_t nextArrival_ = 0;
};

} // namespace zlk
