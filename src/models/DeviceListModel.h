#pragma once

#include "engine/DeviceTypes.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zlk {

class DeviceRegistry;

// What the status bar and the enabling rules need, kept up to date as events arrive so that
// nobody walks the rows under the registry lock to answer them.
struct DeviceCounters {
    unsigned available = 0;        // rows whose state is Available
    unsigned unavailable = 0;      // rows whose state is anything else (Unknown included)
    unsigned all = 0;              // rows
    unsigned checked = 0;          // rows whose check box is set
    unsigned checkedAvailable = 0; // checked rows that are Available
    unsigned busy = 0;             // rows whose device performs a request other than a poll

    bool operator==(const DeviceCounters&) const = default;
};

// The device list: one row per registered device, in the order the devices were announced
// (sorting is the proxy's, DeviceSortProxy). Every row caches its display texts and sort keys,
// so data() never takes the registry lock; a devid -> row hash finds a row in O(1).
//
// Fed by UpdateBoardInfo with the engine's change masks (through EngineEventQueue): a mask
// refreshes exactly the cells its bits name and emits dataChanged for those columns and roles
// only. A mask never changes a check box: the check box mirrors the device's `sel`, set when
// the row is created and afterwards only by the user (setData), which writes `sel` back into
// the registry and emits modified().
//
// GUI thread only. The registry must outlive the model. The registry does not announce
// removals: whoever deletes or unloads devices calls RemoveDevice or Clear.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column : int {
        NameColumn = 0,
        GroupColumn,
        DescriptionColumn,
        HostColumn, // "address:port", the port in effect
        SecureColumn,
        StatusColumn,
        HostnameColumn,
        SoftwareVersionColumn,
        ProductNameColumn,
        UptimeColumn,
        SendMailColumn,
        ColumnCount
    };
    enum Role : int {
        // The DeviceState as an int, on every column; the view draws the row's icon from it on
        // the Name column.
        StateRole = Qt::UserRole + 1,
        // The value rows are sorted by: the text's UTF-8 bytes (QByteArray, compared byte-wise)
        // for text columns, the address alone for the host column, ints for the flags and the
        // state.
        SortRole,
        DevidRole, // the row's device identifier, on every column
        BusyRole,  // bool, on every column
    };

    explicit DeviceListModel(DeviceRegistry& registry, QObject* parent = nullptr);

    // QAbstractItemModel.
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Qt::CheckStateRole on the Name column only: sets the device's `sel` in the registry and
    // emits modified() when the state really changed. False for a device that is gone.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Sets the check box of every row (`group` none) or of every row whose group is exactly
    // `group`, writing each device's `sel` under one registry lock: one dataChanged, one
    // modified() and one counter update however many rows change. Returns how many changed.
    int SetChecked(bool checked, const std::optional<std::string>& group = std::nullopt);

    // A device-changed notification (ChangeMask). 0 changes nothing; exactly kMailRequest
    // emits reportMailRequested for a registered device and refreshes nothing; any other mask
    // refreshes the cells its bits name, or appends the row (with its check box from `sel`)
    // when the device has none yet. A device that is no longer registered is ignored.
    void UpdateBoardInfo(int devid, unsigned mask);
    // Removes the device's row (after DeviceRegistry::DeleteBoard); nothing when it has none.
    void RemoveDevice(int devid);
    // RemoveDevice for many (after DeviceRegistry::DeleteBoards): one pass, one removal per run
    // of neighbouring rows.
    void RemoveDevices(const std::vector<int>& devids);
    // Removes every row (after DeviceRegistry::Unload).
    void Clear();
    // The device's busy flag, from EngineEvents::BusyChanged; counted in DeviceCounters::busy.
    void SetBusy(int devid, bool busy);

    // Loading a workspace: between BeginLoad and EndLoad new rows are held back and appear at
    // EndLoad in one block (one reset when the model was empty), so the proxy sorts once and
    // not once per device, and the counters are announced once.
    void BeginLoad();
    void EndLoad();
    [[nodiscard]] bool Loading() const { return loading_; }

    // Several updates announced as one: countersChanged is emitted once, at the end of the
    // outermost batch, and only if the counters changed.
    class Batch {
    public:
        explicit Batch(DeviceListModel& model);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        DeviceListModel& model_;
    };

    [[nodiscard]] const DeviceCounters& Counters() const { return counters_; }
    // -1 when the device has no row.
    [[nodiscard]] int RowOf(int devid) const;
    [[nodiscard]] int DevidAt(int row) const;
    [[nodiscard]] DeviceState StateAt(int row) const;
    [[nodiscard]] bool CheckedAt(int row) const;
    [[nodiscard]] const std::string& GroupAt(int row) const;
    // Identifiers in model order.
    [[nodiscard]] std::vector<int> Devids() const;
    [[nodiscard]] std::vector<int> CheckedDevids() const;
    [[nodiscard]] DeviceRegistry& Registry() const { return registry_; }

    // Compares two rows by `column` in ascending order: byte-wise texts, the address alone for
    // the host column, "No" before "Yes", Unavailable before Available before Unknown. The
    // proxy's fast path; the same order as SortRole.
    [[nodiscard]] bool LessThan(int leftRow, int rightRow, int column) const;

    // Default column widths in pixels, for the view's first run.
    static int DefaultColumnWidth(int column);

signals:
    void countersChanged();
    // The engine asks for the device's report mail (exactly kMailRequest), in arrival order.
    void reportMailRequested(int devid);
    // The user changed a check box: the workspace is modified.
    void modified();

private:
    struct Row {
        int devid = -1;
        DeviceState state = DeviceState::Unknown;
        bool sel = false;
        bool secure = false;
        bool sendmail = false;
        bool busy = false;
        std::array<QString, ColumnCount> texts;
        // Byte-wise sort keys of the text columns (empty for the flag and state columns).
        std::array<std::string, ColumnCount> keys;
    };
    // Refreshes the cached cells of `row` named by `mask` from the device; returns the
    // columns whose cells changed as bits (1 << column).
    static unsigned Refresh(Row& row, const class TavrelBoard& board, unsigned mask);
    void AppendRow(Row row);
    void RemoveRun(int first, int last);
    void Reindex(int from);
    void EmitCellChanges(int row, unsigned columns, bool stateChanged);
    void Count(const Row& row, int sign);
    void CountersMayHaveChanged();

    DeviceRegistry& registry_;
    // Every row, those held back while loading included: they are the tail beyond shown_.
    std::vector<Row> rows_;
    QHash<int, int> rowOf_; // devid -> index into rows_
    int shown_ = 0;         // rows the views know of
    bool loading_ = false;
    int batchDepth_ = 0;
    DeviceCounters counters_;
    DeviceCounters announced_;
};

} // namespace zlk
