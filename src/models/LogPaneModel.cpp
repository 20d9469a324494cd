/*
 * Presents log lines as a three-column table for Qt views, keeping rows in a deque in arrival
 * order, each stamped with an arrival number that only grows. AppendBatch is the path that adds
 * rows. It trims the oldest rows first so the count stays within kMaxRows, and it wraps each
 * change in the begin/end notifications that views rely on. data serves display text, the raw
 * kind, the arrival number and a per-column sort key, while LessThan gives the sorting proxy the
 * same keys directly.
 */
#include "models/LogPaneModel.h"

#include <algorithm>
#include <ctime>

namespace zlk {
namespace {

// Indexed by Column; DefaultColumnWidth returns 100 for any other index.
constexpr int kDefaultWidths[LogPaneModel::ColumnCount] = {80, 130, 640};
const char* const kTitles[LogPaneModel::ColumnCount] = {"Type", "Date", "Description"};

} // namespace

LogPaneModel::LogPaneModel(QObject* parent) : QAbstractTableModel(parent) {}

int LogPaneModel::rowCount(const QModelIndex& parent) const {
    // A table has no children, so any valid parent yields zero rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogPaneModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogPaneModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TypeColumn:
            return KindText(row.kind);
        case DateColumn:
            return row.dateTime;
        default:
            return row.description;
        }
    case KindRole:
        return row.kind;
    case ArrivalRole:
        return QVariant::fromValue<qulonglong>(row.arrival);
    // Date sorts by arrival number rather than by the locale-formatted text, which need not sort
    // in time order.
    case SortRole:
        switch (index.column()) {
        case TypeColumn:
            return row.kind;
        case DateColumn:
            return QVariant::fromValue<qulonglong>(row.arrival);
        default:
            return row.description;
        }
    default:
        return {};
    }
}

QVariant LogPaneModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount) {
        return QString::fromLatin1(kTitles[section]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void LogPaneModel::AppendBatch(const std::vector<LogPaneLine>& lines) {
    if (lines.empty()) {
        return;
    }
    // Only the newest kMaxRows lines of a batch can stay.
    const auto count = std::min<std::size_t>(lines.size(), kMaxRows);
    const std::size_t skipped = lines.size() - count;
    // Lines dropped from the front of an oversized batch still use up arrival numbers. For
    // example, with 6000 lines, count is 5000, skipped is 1000, and the first kept line is
    // numbered nextArrival_ + 1000.
    nextArrival_ += skipped;
    const std::size_t overflow =
        rows_.size() + count > kMaxRows ? rows_.size() + count - kMaxRows : 0;
    // Room is made before inserting. With 4990 rows and 20 new lines, overflow is 10, rows 0 to 9
    // go, and the new lines land at 4980 to 4999. When count equals kMaxRows, every old row goes.
    if (overflow > 0) {
        beginRemoveRows({}, 0, static_cast<int>(overflow) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(overflow));
        endRemoveRows();
    }
    const auto first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(count) - 1);
    for (std::size_t i = skipped; i < lines.size(); ++i) {
        rows_.push_back(
            Row{nextArrival_++, lines[i].kind, lines[i].dateTime, lines[i].description});
    }
    endInsertRows();
}

void LogPaneModel::AddNow(const QString& description, int kind) {
    AppendBatch({LogPaneLine{kind, DateTimeNow(), description}});
}

void LogPaneModel::Clear() {
    if (rows_.empty()) {
        return;
    }
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void LogPaneModel::RemoveRows(QList<int> rows) {
    // From the last row up, so that the rows still to remove keep their numbers; neighbours
    // go in one removal.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // After sorting and deduplication, {3,5,4,9,9} becomes {9,5,4,3}, giving the ranges 9..9 and
    // then 3..5.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    qsizetype i = 0;
    while (i < rows.size()) {
        const int last = rows[i];
        int first = last;
        while (i + 1 < rows.size() && rows[i + 1] == first - 1) {
            first = rows[++i];
        }
        ++i;
        // A range with either end out of bounds is skipped whole, including its in-range rows.
        if (first < 0 || last >= rowCount()) {
            continue;
        }
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
    }
}

QString LogPaneModel::CopyText(const QList<int>& rows) const {
    QString text;
    for (int row : rows) {
        // Out-of-range rows are skipped, and a row listed twice is copied twice.
        if (row < 0 || row >= rowCount()) {
            continue;
        }
        const Row& entry = rows_[static_cast<std::size_t>(row)];
        text += KindText(entry.kind) + u'\t' + entry.dateTime + u'\t' + entry.description +
                QStringLiteral("\r\n");
    }
    return text;
}

bool LogPaneModel::LessThan(int leftRow, int rightRow, int column) const {
    const Row& a = rows_[static_cast<std::size_t>(leftRow)];
    const Row& b = rows_[static_cast<std::size_t>(rightRow)];
    switch (column) {
    case TypeColumn:
        return a.kind < b.kind;
    case DateColumn:
        return a.arrival < b.arrival;
    case DescriptionColumn:
        return a.description.compare(b.description, Qt::CaseInsensitive) < 0;
    default:
        return false;
    }
}

QString LogPaneModel::KindText(int kind) {
    switch (kind) {
    case 1:
        return QStringLiteral("Warning");
    case 2:
        return QStringLiteral("Error");
    default:
        return QStringLiteral("Info");
    }
}

QString LogPaneModel::DateTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return {};
    }
    char text[128];
    // strftime returns 0 when the text does not fit in 128 bytes, and that gives an empty string.
    // The bytes are decoded with the local 8-bit encoding.
    const std::size_t length = std::strftime(text, sizeof text, "%x %X", &local);
    return length == 0 ? QString() : QString::fromLocal8Bit(text, static_cast<qsizetype>(length));
}

int LogPaneModel::DefaultColumnWidth(int column) {
    return column >= 0 && column < ColumnCount ? kDefaultWidths[column] : 100;
}

} // namespace zlk
