/*
 * Presents the devices of a DeviceRegistry as a table. Each row caches its cells' texts and sort
 * keys, copied from the registry when UpdateBoardInfo is told what changed, so data() never
 * touches the registry. rows_ keeps rows in arrival order and rowOf_ maps each devid to its index.
 * Views see only the first shown_ rows, which lets BeginLoad and EndLoad add many rows and
 * announce them once. Count keeps counters_ in step with each row's selection, state and busy
 * flag, and CountersMayHaveChanged emits countersChanged only when the counters differ from the
 * last announced ones and no Batch or load is open.
 */
#include "models/DeviceListModel.h"

#include "engine/DeviceRegistry.h"

#include <QByteArray>
#include <algorithm>
#include <functional>

namespace zlk {
namespace {

constexpr unsigned Bit(int column) {
    // A column's bit in a column mask: Bit(3) is 8. Columns must stay below 32.
    return 1U << static_cast<unsigned>(column);
}

// Which columns each mask bit refreshes. The state bit also refreshes the icon (StateRole).
struct MaskColumns {
    unsigned mask;
    unsigned columns;
};
// A change bit may appear in several entries. kSecure refreshes the host cell, whose port depends
// on it, as well as the Secure cell.
constexpr MaskColumns kMaskColumns[] = {
    {ChangeMask::kState, Bit(DeviceListModel::StatusColumn)},
    {ChangeMask::kName, Bit(DeviceListModel::NameColumn)},
    {ChangeMask::kGroup, Bit(DeviceListModel::GroupColumn)},
    {ChangeMask::kDescription, Bit(DeviceListModel::DescriptionColumn)},
    {ChangeMask::kAddress | ChangeMask::kSecure | ChangeMask::kPort | ChangeMask::kSecurePort,
     Bit(DeviceListModel::HostColumn)},
    {ChangeMask::kSecure, Bit(DeviceListModel::SecureColumn)},
    {ChangeMask::kStatusColumns,
     Bit(DeviceListModel::HostnameColumn) | Bit(DeviceListModel::SoftwareVersionColumn) |
         Bit(DeviceListModel::ProductNameColumn) | Bit(DeviceListModel::UptimeColumn)},
    {ChangeMask::kSendMail, Bit(DeviceListModel::SendMailColumn)},
};

// Change bits whose columns come from board.Fields(); Refresh reads the fields only when one of
// these is set.
constexpr unsigned kFieldBits = ChangeMask::kName | ChangeMask::kGroup | ChangeMask::kAddress |
                                ChangeMask::kSecure | ChangeMask::kPort | ChangeMask::kSecurePort |
                                ChangeMask::kDescription | ChangeMask::kSendMail;

// Indexed by column, in the same order as kTitles.
constexpr int kDefaultWidths[DeviceListModel::ColumnCount] = {120, 80,  80,  150, 60, 70,
                                                              100, 100, 100, 200, 60};
const char* const kTitles[DeviceListModel::ColumnCount] = {
    "Name",         "Group",           "Description", "Host Address:Port",
    "Secure",       "Status",          "Hostname",    "Software Version",
    "Product Name", "Uptime Duration", "Send Mail"};

QString YesNo(bool value) {
    return QString::fromLatin1(value ? "Yes" : "No");
}

// Sets the cell's text and key; true when the text changed.
bool SetCell(QString& text, std::string& key, const std::string& value, QString shown) {
    // The key is stored every time; only a change in the shown text counts, and that alone decides
    // which cells are announced again.
    key = value;
    if (text == shown) {
        return false;
    }
    text = std::move(shown);
    return true;
}
bool SetText(QString& text, std::string& key, const std::string& value) {
    return SetCell(text, key, value, QString::fromStdString(value));
}

template <class T> int Compare(const T& a, const T& b) {
    // A three-way result built from operator< alone.
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

DeviceListModel::DeviceListModel(DeviceRegistry& registry, QObject* parent)
    : QAbstractTableModel(parent), registry_(registry) {}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    // shown_, not rows_.size(): rows added during a load stay hidden until EndLoad.
    return parent.isValid() ? 0 : shown_;
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_ || index.column() >= ColumnCount) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return row.texts[column];
    case Qt::CheckStateRole:
        if (column == NameColumn) {
            return row.sel ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case StateRole:
        return static_cast<int>(row.state);
    case DevidRole:
        return row.devid;
    case BusyRole:
        return row.busy;
    case SortRole:
        // Secure, Status and SendMail store empty keys, so their order comes from the row's
        // values; every other column sorts by its key's bytes. The host column's key holds the
        // address without the port.
        switch (column) {
        case SecureColumn:
            return row.secure ? 1 : 0;
        case StatusColumn:
            return static_cast<int>(row.state);
        case SendMailColumn:
            return row.sendmail ? 1 : 0;
        default:
            return QByteArray::fromStdString(row.keys[column]);
        }
    default:
        return {};
    }
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount) {
        return QString::fromLatin1(kTitles[section]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == NameColumn) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

bool DeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the Name column's check box can be edited.
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != NameColumn ||
        index.row() >= shown_) {
        return false;
    }
    Row& row = rows_[static_cast<std::size_t>(index.row())];
    const bool sel = value.toInt() == Qt::Checked;
    // An unchanged value reports success without touching the registry or emitting anything.
    if (sel == row.sel) {
        return true;
    }
    {
        // The registry is updated first: a device already gone from it gives false and leaves the
        // row as it was. The block ends the hold on the board before any signal goes out.
        LockedDevice board = registry_.GetBoard(row.devid);
        if (!board) {
            return false;
        }
        board->SetSel(sel);
    }
    // The row is counted out before its selection changes and counted back in after, so counters_
    // follows the new value.
    Count(row, -1);
    row.sel = sel;
    Count(row, +1);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    CountersMayHaveChanged();
    emit modified();
    return true;
}

// Without a group every shown row is considered; with one, only rows whose group key equals it
// exactly. The registry's lock is held for the whole loop. Returns how many rows changed.
int DeviceListModel::SetChecked(bool checked, const std::optional<std::string>& group) {
    int changed = 0;
    int first = shown_;
    int last = -1;
    {
        auto lock = registry_.Lock();
        for (int index = 0; index < shown_; ++index) {
            Row& row = rows_[static_cast<std::size_t>(index)];
            if (row.sel == checked || (group && row.keys[GroupColumn] != *group)) {
                continue;
            }
            LockedDevice board = registry_.GetBoard(row.devid);
            if (!board) {
                continue; // gone: its row goes with the next removal
            }
            board->SetSel(checked);
            Count(row, -1);
            row.sel = checked;
            Count(row, +1);
            ++changed;
            first = std::min(first, index);
            last = index;
        }
    }
    if (changed == 0) {
        return 0;
    }
    // One signal spans the first to the last changed row, including unchanged rows between them:
    // changes at rows 2 and 7 give 2..7.
    emit dataChanged(index(first, NameColumn), index(last, NameColumn), {Qt::CheckStateRole});
    CountersMayHaveChanged();
    emit modified();
    return changed;
}

void DeviceListModel::UpdateBoardInfo(int devid, unsigned mask) {
    if (mask == 0) {
        return;
    }
    LockedDevice board = registry_.GetBoard(devid);
    if (!board) {
        return;
    }
    // Only a mask that is exactly kMailRequest is forwarded as a signal without refreshing the
    // row; that bit combined with others goes to the refresh below.
    if (mask == ChangeMask::kMailRequest) {
        board.Release();
        emit reportMailRequested(devid);
        return;
    }
    // An unknown devid gets a new row, filled as for ChangeMask::kNewDevice and appended.
    auto found = rowOf_.constFind(devid);
    if (found == rowOf_.cend()) {
        Row row;
        row.devid = devid;
        row.sel = board->Fields().sel;
        Refresh(row, *board, ChangeMask::kNewDevice);
        board.Release();
        AppendRow(std::move(row));
        return;
    }
    const int index = found.value();
    Row& row = rows_[static_cast<std::size_t>(index)];
    const DeviceState before = row.state;
    // The counters are adjusted around the refresh because it may change row.state.
    Count(row, -1);
    const unsigned columns = Refresh(row, *board, mask);
    board.Release();
    Count(row, +1);
    // Rows hidden by a load are refreshed but not announced.
    if (index < shown_) {
        EmitCellChanges(index, columns, row.state != before);
    }
    CountersMayHaveChanged();
}

unsigned DeviceListModel::Refresh(Row& row, const TavrelBoard& board, unsigned mask) {
    // The columns to refresh follow from the mask through kMaskColumns. The result holds only
    // those whose text actually changed.
    unsigned columns = 0;
    for (const MaskColumns& entry : kMaskColumns) {
        if ((mask & entry.mask) != 0) {
            columns |= entry.columns;
        }
    }
    unsigned changed = 0;
    auto set = [&](int column, bool didChange) {
        if (didChange) {
            changed |= Bit(column);
        }
    };
    if ((mask & kFieldBits) != 0) {
        const DeviceFields fields = board.Fields();
        auto& t = row.texts;
        auto& k = row.keys;
        if ((columns & Bit(NameColumn)) != 0) {
            set(NameColumn, SetText(t[NameColumn], k[NameColumn], fields.name));
        }
        if ((columns & Bit(GroupColumn)) != 0) {
            set(GroupColumn, SetText(t[GroupColumn], k[GroupColumn], fields.group));
        }
        if ((columns & Bit(DescriptionColumn)) != 0) {
            set(DescriptionColumn,
                SetText(t[DescriptionColumn], k[DescriptionColumn], fields.descr));
        }
        if ((columns & Bit(HostColumn)) != 0) {
            // The secure port is shown when the device is secure; the sort key keeps only the
            // address.
            const std::string shown =
                fields.address + ":" + (fields.secure ? fields.sport : fields.port);
            set(HostColumn, SetCell(t[HostColumn], k[HostColumn], fields.address,
                                    QString::fromStdString(shown)));
        }
        if ((columns & Bit(SecureColumn)) != 0) {
            row.secure = fields.secure;
            set(SecureColumn, SetCell(t[SecureColumn], k[SecureColumn], {}, YesNo(fields.secure)));
        }
        if ((columns & Bit(SendMailColumn)) != 0) {
            row.sendmail = fields.sendmail;
            set(SendMailColumn,
                SetCell(t[SendMailColumn], k[SendMailColumn], {}, YesNo(fields.sendmail)));
        }
    }
    // The state is read even when no field bit is set, and the status text comes from
    // DeviceStateName.
    if ((mask & ChangeMask::kState) != 0) {
        row.state = board.State();
        set(StatusColumn, SetCell(row.texts[StatusColumn], row.keys[StatusColumn], {},
                                  QString::fromLatin1(DeviceStateName(row.state))));
    }
    if ((mask & ChangeMask::kStatusColumns) != 0) {
        const DeviceStatus status = board.Status();
        auto& t = row.texts;
        auto& k = row.keys;
        set(HostnameColumn, SetText(t[HostnameColumn], k[HostnameColumn], status.hostName));
        set(SoftwareVersionColumn,
            SetText(t[SoftwareVersionColumn], k[SoftwareVersionColumn], status.softwareVersion));
        set(ProductNameColumn,
            SetText(t[ProductNameColumn], k[ProductNameColumn], status.productName));
        set(UptimeColumn, SetText(t[UptimeColumn], k[UptimeColumn], status.uptime));
    }
    return changed;
}

// One dataChanged per run of neighbouring changed columns, with the display and sort roles;
// the icon's StateRole goes with the Name column.
void DeviceListModel::EmitCellChanges(int row, unsigned columns, bool stateChanged) {
    // When the state changed, StateRole goes out on the Name cell. A changed Name text joins that
    // same signal and is removed from `columns`, so it is not announced twice.
    if (stateChanged) {
        QList<int> roles{StateRole};
        if ((columns & Bit(NameColumn)) != 0) {
            roles << Qt::DisplayRole << SortRole;
            columns &= ~Bit(NameColumn);
        }
        emit dataChanged(index(row, NameColumn), index(row, NameColumn), roles);
    }
    int column = 0;
    // For example, columns 1, 2 and 4 give two signals, one spanning 1 to 2 and one for 4 alone.
    while (column < ColumnCount) {
        if ((columns & Bit(column)) == 0) {
            ++column;
            continue;
        }
        int last = column;
        while (last + 1 < ColumnCount && (columns & Bit(last + 1)) != 0) {
            ++last;
        }
        emit dataChanged(index(row, column), index(row, last), {Qt::DisplayRole, SortRole});
        column = last + 1;
    }
}

void DeviceListModel::AppendRow(Row row) {
    // The new row's index is the current size. rowOf_ and the counters are updated even during a
    // load, but the row stays hidden until EndLoad.
    const auto index = static_cast<int>(rows_.size());
    rowOf_.insert(row.devid, index);
    Count(row, +1);
    if (loading_) {
        rows_.push_back(std::move(row));
        return;
    }
    beginInsertRows({}, index, index);
    rows_.push_back(std::move(row));
    shown_ = index + 1;
    endInsertRows();
    CountersMayHaveChanged();
}

void DeviceListModel::RemoveDevice(int devid) {
    RemoveDevices({devid});
}

// Unknown devids are skipped. Indexes are sorted from high to low, and repeated devids, now
// neighbours, are removed. Neighbouring indexes form runs: {5, 4, 2} becomes the runs 4..5 and
// 2..2. rowOf_ is then rebuilt from the smallest removed index, the first position whose rows
// moved.
void DeviceListModel::RemoveDevices(const std::vector<int>& devids) {
    std::vector<int> indexes;
    for (int devid : devids) {
        auto found = rowOf_.constFind(devid);
        if (found != rowOf_.cend()) {
            indexes.push_back(found.value());
        }
    }
    if (indexes.empty()) {
        return;
    }
    // From the last row up, so that the rows still to remove keep their indexes.
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::size_t i = 0;
    while (i < indexes.size()) {
        const int last = indexes[i];
        int first = last;
        while (i + 1 < indexes.size() && indexes[i + 1] == first - 1) {
            first = indexes[++i];
        }
        ++i;
        RemoveRun(first, last);
    }
    Reindex(indexes.back());
    CountersMayHaveChanged();
}

// Rows [first, last], of which those the views know are announced.
void DeviceListModel::RemoveRun(int first, int last) {
    // Rows at or beyond shown_ were never announced, so only the shown part is. With shown_ 3 and
    // the run 2..4, rows 2 to 4 are erased, only row 2 is announced, and shown_ becomes 2.
    const int lastShown = std::min(last, shown_ - 1);
    const bool announce = first <= lastShown;
    if (announce) {
        beginRemoveRows({}, first, lastShown);
    }
    for (int index = first; index <= last; ++index) {
        const Row& row = rows_[static_cast<std::size_t>(index)];
        Count(row, -1);
        rowOf_.remove(row.devid);
    }
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    if (announce) {
        shown_ -= lastShown - first + 1;
        endRemoveRows();
    }
}

void DeviceListModel::Reindex(int from) {
    // Rewrites the index of every row from `from` to the end, after earlier rows were erased.
    for (int i = from; i < static_cast<int>(rows_.size()); ++i) {
        rowOf_[rows_[static_cast<std::size_t>(i)].devid] = i;
    }
}

void DeviceListModel::Clear() {
    beginResetModel();
    rows_.clear();
    rowOf_.clear();
    shown_ = 0;
    // The counters are zeroed directly; the rows are gone, so there is nothing left for Count to
    // subtract.
    counters_ = {};
    endResetModel();
    CountersMayHaveChanged();
}

void DeviceListModel::SetBusy(int devid, bool busy) {
    auto found = rowOf_.constFind(devid);
    if (found == rowOf_.cend()) {
        return;
    }
    const int index = found.value();
    Row& row = rows_[static_cast<std::size_t>(index)];
    // No change means no signal and no counter update.
    if (row.busy == busy) {
        return;
    }
    Count(row, -1);
    row.busy = busy;
    Count(row, +1);
    if (index < shown_) {
        // The busy flag applies to the whole row, so every column is announced with BusyRole.
        emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1), {BusyRole});
    }
    CountersMayHaveChanged();
}

void DeviceListModel::BeginLoad() {
    loading_ = true;
}

void DeviceListModel::EndLoad() {
    // Without a matching BeginLoad this does nothing.
    if (!loading_) {
        return;
    }
    loading_ = false;
    const auto total = static_cast<int>(rows_.size());
    if (total > shown_) {
        // When nothing was shown, a reset is used; otherwise the hidden tail is inserted as a
        // single range.
        if (shown_ == 0) {
            // One reset lets a sorting proxy sort the whole list once.
            beginResetModel();
            shown_ = total;
            endResetModel();
        } else {
            beginInsertRows({}, shown_, total - 1);
            shown_ = total;
            endInsertRows();
        }
    }
    CountersMayHaveChanged();
}

DeviceListModel::Batch::Batch(DeviceListModel& model) : model_(model) {
    // Batches may nest. Each destructor calls CountersMayHaveChanged, but only the outermost one,
    // where batchDepth_ reaches 0, can emit.
    ++model_.batchDepth_;
}

DeviceListModel::Batch::~Batch() {
    --model_.batchDepth_;
    model_.CountersMayHaveChanged();
}

void DeviceListModel::Count(const Row& row, int sign) {
    // A sign of -1 takes the row's contributions out and +1 puts them back, so callers pair the
    // two around any change to state, sel or busy. For a checked, available row each of all,
    // available, checked and checkedAvailable moves by the sign.
    auto add = [sign](unsigned& counter, bool counts) {
        if (counts) {
            counter = static_cast<unsigned>(static_cast<int>(counter) + sign);
        }
    };
    const bool available = row.state == DeviceState::Available;
    add(counters_.all, true);
    add(counters_.available, available);
    add(counters_.unavailable, !available);
    add(counters_.checked, row.sel);
    add(counters_.checkedAvailable, row.sel && available);
    add(counters_.busy, row.busy);
}

void DeviceListModel::CountersMayHaveChanged() {
    // Comparing against announced_ means a change undone within the same batch emits nothing.
    if (batchDepth_ > 0 || loading_ || counters_ == announced_) {
        return;
    }
    announced_ = counters_;
    emit countersChanged();
}

int DeviceListModel::RowOf(int devid) const {
    auto found = rowOf_.constFind(devid);
    // -1 both for an unknown devid and for a row still hidden by a load.
    return found == rowOf_.cend() || found.value() >= shown_ ? -1 : found.value();
}

int DeviceListModel::DevidAt(int row) const {
    // These accessors use at(), which throws std::out_of_range beyond rows_. Hidden rows are
    // reachable through them.
    return rows_.at(static_cast<std::size_t>(row)).devid;
}

DeviceState DeviceListModel::StateAt(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).state;
}

bool DeviceListModel::CheckedAt(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).sel;
}

const std::string& DeviceListModel::GroupAt(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).keys[GroupColumn];
}

std::vector<int> DeviceListModel::Devids() const {
    // Only shown rows, in model order.
    std::vector<int> devids;
    devids.reserve(static_cast<std::size_t>(shown_));
    for (int i = 0; i < shown_; ++i) {
        devids.push_back(rows_[static_cast<std::size_t>(i)].devid);
    }
    return devids;
}

std::vector<int> DeviceListModel::CheckedDevids() const {
    std::vector<int> devids;
    for (int i = 0; i < shown_; ++i) {
        if (rows_[static_cast<std::size_t>(i)].sel) {
            devids.push_back(rows_[static_cast<std::size_t>(i)].devid);
        }
    }
    return devids;
}

bool DeviceListModel::LessThan(int leftRow, int rightRow, int column) const {
    // The row indexes are used unchecked; a column outside the table compares as not less.
    const Row& a = rows_[static_cast<std::size_t>(leftRow)];
    const Row& b = rows_[static_cast<std::size_t>(rightRow)];
    switch (column) {
    case SecureColumn:
        return Compare(a.secure, b.secure) < 0;
    case StatusColumn:
        return Compare(static_cast<int>(a.state), static_cast<int>(b.state)) < 0;
    case SendMailColumn:
        return Compare(a.sendmail, b.sendmail) < 0;
    default:
        if (column < 0 || column >= ColumnCount) {
            return false;
        }
        // std::string compares as unsigned bytes: the byte-wise, case-sensitive order.
        return a.keys[column] < b.keys[column];
    }
}

int DeviceListModel::DefaultColumnWidth(int column) {
    // A column outside the table gets 100.
    return column >= 0 && column < ColumnCount ? kDefaultWidths[column] : 100;
}

} // namespace zlk
