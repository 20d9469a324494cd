/*
 * Tests how DeviceListModel shows devices held in the registry, and how the sort proxies order and
 * filter those rows. The fixture's scripted protocol can hold poll calls matching a predicate
 * until Open, so rows can be kept Unknown or brought to a chosen state. Registry changes reach the
 * model as UpdateBoardInfo calls with a change mask. The model answers with dataChanged,
 * reportMailRequested, countersChanged and modified, and the tests watch these with QSignalSpy.
 * Row bookkeeping (RowOf, Devids, Counters) is checked across adds, edits, removals and
 * BeginLoad/EndLoad blocks.
 */
#include "ModelFixture.h"
#include "engine/DeviceListFile.h"
#include "support/TempDir.h"

#include <QSignalSpy>
#include <set>

namespace zlk::test {
namespace {

using Model = DeviceListModel;

// What one row shows: every column's text, the icon's state and the check box.
struct RowSnapshot {
    // Each column's DisplayRole text, in column order.
    std::vector<QString> texts;
    // The -1 defaults are replaced by Snapshot.
    int state = -1;
    int check = -1;
};

// The state and the check box are read from column 0 only, which is where the model keeps those
// roles.
RowSnapshot Snapshot(const DeviceListModel& model, int row) {
    RowSnapshot shot;
    for (int column = 0; column < Model::ColumnCount; ++column) {
        shot.texts.push_back(model.index(row, column).data().toString());
    }
    shot.state = model.index(row, 0).data(Model::StateRole).toInt();
    shot.check = model.index(row, 0).data(Qt::CheckStateRole).toInt();
    return shot;
}

// The columns whose DisplayRole a dataChanged spy announced, and whether StateRole or
// CheckStateRole was announced anywhere.
struct Announced {
    std::set<int> columns;
    bool state = false;
    bool check = false;
};

// Each dataChanged emission carries topLeft, bottomRight and a list of roles. In Qt an empty list
// means every role, so it counts as a display and a check change. StateRole counts only when it is
// named.
Announced FromSpy(const QSignalSpy& spy) {
    Announced announced;
    for (const QList<QVariant>& args : spy) {
        const auto from = args[0].toModelIndex();
        const auto to = args[1].toModelIndex();
        const auto roles = args[2].value<QList<int>>();
        // Every emission is expected to span a single row.
        EXPECT_EQ(from.row(), to.row());
        for (int column = from.column(); column <= to.column(); ++column) {
            if (roles.isEmpty() || roles.contains(Qt::DisplayRole)) {
                announced.columns.insert(column);
            }
        }
        announced.state |= roles.contains(Model::StateRole);
        announced.check |= roles.isEmpty() || roles.contains(Qt::CheckStateRole);
    }
    return announced;
}

class DeviceListModelTest : public ModelFixture {};

// Each device's row is made from its first fields while it is Unknown; then the device is
// edited so that every shown field differs, polled to Available with its status texts and
// unchecked, all without the model hearing of it. A mask must then refresh exactly the cells
// its bits name.
TEST_F(DeviceListModelTest, MaskRefreshesExactlyItsCells) {
    // columns lists the cells whose text must change; icon says whether StateRole changes; mail
    // says whether reportMailRequested fires once.
    struct Case {
        unsigned mask;
        std::set<int> columns;
        bool icon;
        bool mail;
    };
    // Sixteen cases, one device each. Combined masks show the bits adding up: 0x0801 gives
    // 0x0001's status cell and icon plus 0x0800's four cells. But 0x1002 lists NameColumn and
    // SendMailColumn and no mail request, while 0x1000 alone requests mail. 0xFFFF lists columns 0
    // to 10, which matches every column only while ColumnCount is 11.
    const std::vector<Case> cases = {
        {0x0000, {}, false, false},
        {0x0001, {Model::StatusColumn}, true, false},
        {0x0002, {Model::NameColumn}, false, false},
        {0x0004, {Model::GroupColumn}, false, false},
        {0x0008, {Model::HostColumn}, false, false},
        {0x0010, {Model::HostColumn, Model::SecureColumn}, false, false},
        {0x0020, {Model::HostColumn}, false, false},
        {0x0040, {Model::HostColumn}, false, false},
        {0x0080, {}, false, false},
        {0x0100, {}, false, false},
        {0x0400, {Model::DescriptionColumn}, false, false},
        {0x0800,
         {Model::HostnameColumn, Model::SoftwareVersionColumn, Model::ProductNameColumn,
          Model::UptimeColumn},
         false,
         false},
        {0x1000, {}, false, true},
        {0x1002, {Model::NameColumn, Model::SendMailColumn}, false, false},
        {0x0801,
         {Model::StatusColumn, Model::HostnameColumn, Model::SoftwareVersionColumn,
          Model::ProductNameColumn, Model::UptimeColumn},
         true,
         false},
        {0xFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, false},
    };

    queue->Attach(nullptr, log.get()); // the model hears only what the test says
    // GetInfo calls are held, so every device stays Unknown and its row shows only the first
    // fields.
    protocol->Hold([](const ScriptedCall& call) { return call.action == DeviceAction::GetInfo; });
    std::vector<int> devids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int devid = registry->AddBoard(Device("dev" + std::to_string(i), "first"));
        // The row is built now, from the first fields, before any poll completes.
        devices->UpdateBoardInfo(devid, ChangeMask::kNewDevice);
        devids.push_back(devid);
    }
    // Releases the held calls; from here the devices are polled.
    protocol->Open();
    for (int devid : devids) {
        ASSERT_TRUE(Until([&] { return State(devid) == DeviceState::Available; }));
        // Every shown field is changed: name, group, address, secure, port, description and
        // send-mail.
        DeviceFields edited = Device("renamed" + std::to_string(devid), "second");
        edited.address = "127.0.0.2";
        edited.secure = false;
        edited.port = "8080";
        edited.descr = "moved";
        edited.sendmail = true;
        ASSERT_TRUE(registry->EditBoard(devid, edited));
        // Waits again, because an edit can restart the device and make it Unknown until its next
        // poll.
        ASSERT_TRUE(Until([&] { return State(devid) == DeviceState::Available; }));
        // Unchecked on the board itself, so the model's check box keeps its old state.
        registry->GetBoard(devid)->SetSel(false);
    }

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        const int row = devices->RowOf(devids[i]);
        ASSERT_GE(row, 0);
        const RowSnapshot before = Snapshot(*devices, row);
        // Still Unknown in the row, which shows that the model was told nothing of the polls or
        // edits.
        ASSERT_EQ(before.texts[Model::StatusColumn], "Unknown");
        // The spies are made per case, so they count only the one UpdateBoardInfo below.
        QSignalSpy changed(devices.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy mail(devices.get(), &DeviceListModel::reportMailRequested);

        devices->UpdateBoardInfo(devids[i], c.mask);

        const RowSnapshot after = Snapshot(*devices, row);
        std::set<int> differing;
        for (int column = 0; column < Model::ColumnCount; ++column) {
            if (before.texts[column] != after.texts[column]) {
                differing.insert(column);
            }
        }
        EXPECT_EQ(differing, c.columns);
        EXPECT_EQ(after.state != before.state, c.icon);
        EXPECT_EQ(after.check, before.check) << "a mask never sets the check box";
        const Announced announced = FromSpy(changed);
        EXPECT_EQ(announced.columns, c.columns);
        EXPECT_EQ(announced.state, c.icon);
        // No mask may announce a check box change, not even by an empty role list.
        EXPECT_FALSE(announced.check);
        EXPECT_EQ(mail.count(), c.mail ? 1 : 0);
    }
    // The last case's device was refreshed with 0xFFFF, so its row must show all the edited
    // values.
    const int row = devices->RowOf(devids.back());
    // The host cell joins address and port with a colon.
    EXPECT_EQ(devices->index(row, Model::HostColumn).data().toString(), "127.0.0.2:8080");
    EXPECT_EQ(devices->index(row, Model::SecureColumn).data().toString(), "No");
    EXPECT_EQ(devices->index(row, Model::SendMailColumn).data().toString(), "Yes");
    // The host name cell comes from the scripted poll, which reports "host" followed by the devid.
    EXPECT_EQ(devices->index(row, Model::HostnameColumn).data().toString(),
              QString("host%1").arg(devids.back()));
}

TEST_F(DeviceListModelTest, NewDeviceRowTakesItsCheckBoxAndMissingDevicesAreIgnored) {
    // Every call is held, so the row keeps the values it had when it was added.
    protocol->Hold([](const ScriptedCall&) { return true; });
    DeviceFields unchecked = Device("quiet");
    unchecked.sel = false;
    const int devid = registry->AddBoard(unchecked);
    // The row appears as soon as the registry adds the device, with no UpdateBoardInfo call from
    // the test.
    ASSERT_EQ(devices->rowCount(), 1);
    EXPECT_EQ(Cell(devid, 0, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(Cell(devid, Model::StatusColumn), "Unknown");
    // Fields that only a poll fills in show "N/A" until then.
    EXPECT_EQ(Cell(devid, Model::SoftwareVersionColumn), "N/A");
    EXPECT_EQ(Cell(devid, Model::HostColumn), "127.0.0.1:443");

    QSignalSpy anything(devices.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy mail(devices.get(), &DeviceListModel::reportMailRequested);
    // Devid 42 was never added: neither a new-device mask nor a mail request may add a row or emit
    // anything.
    devices->UpdateBoardInfo(42, ChangeMask::kNewDevice);
    devices->UpdateBoardInfo(42, ChangeMask::kMailRequest);
    EXPECT_EQ(devices->rowCount(), 1);
    EXPECT_EQ(anything.count(), 0);
    EXPECT_EQ(mail.count(), 0);
}

// A fresh proxy per case, so that rows that compare equal stay in the model's order.
TEST_F(DeviceListModelTest, ProxySortsEachColumnAsTheListSays) {
    // Names and groups differ only in case, and the addresses differ in their last part (.10, .9,
    // .100).
    DeviceFields beta = Device("beta", "b");
    beta.address = "127.0.0.10";
    beta.sendmail = true;
    DeviceFields upperAlpha = Device("Alpha", "a");
    upperAlpha.address = "127.0.0.9";
    upperAlpha.secure = false;
    DeviceFields alpha = Device("alpha", "B");
    alpha.address = "127.0.0.100";
    alpha.secure = false;
    // With devid 1's scripted poll and devid 2 held, the three rows end Available, Unavailable and
    // Unknown.
    protocol->ScriptPolls(1, {false});
    protocol->Hold([](const ScriptedCall& call) { return call.devid == 2; });
    AddShown(beta, DeviceState::Available);
    AddShown(upperAlpha, DeviceState::Unavailable);
    registry->AddBoard(alpha);

    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> names;
    };
    // Text is compared by character code, so group "B" sorts before "a" and "b". Ties keep model
    // order: beta, Alpha, alpha for send-mail descending.
    const std::vector<Case> cases = {
        {Model::NameColumn, Qt::AscendingOrder, {"Alpha", "alpha", "beta"}},
        {Model::NameColumn, Qt::DescendingOrder, {"beta", "alpha", "Alpha"}},
        {Model::GroupColumn, Qt::AscendingOrder, {"alpha", "Alpha", "beta"}},
        // By the address alone: with its port "127.0.0.100:443" would sort first.
        {Model::HostColumn, Qt::AscendingOrder, {"beta", "alpha", "Alpha"}},
        {Model::SecureColumn, Qt::AscendingOrder, {"Alpha", "alpha", "beta"}},
        {Model::StatusColumn, Qt::AscendingOrder, {"Alpha", "beta", "alpha"}},
        {Model::StatusColumn, Qt::DescendingOrder, {"alpha", "beta", "Alpha"}},
        {Model::SendMailColumn, Qt::AscendingOrder, {"Alpha", "alpha", "beta"}},
        {Model::SendMailColumn, Qt::DescendingOrder, {"beta", "Alpha", "alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " order " << c.order);
        // A new proxy per case, because resorting one proxy would start from the order the
        // previous case left.
        DeviceSortProxy fresh;
        fresh.setSourceModel(devices.get());
        fresh.sort(c.column, c.order);
        std::vector<std::string> names;
        for (int row = 0; row < fresh.rowCount(); ++row) {
            names.push_back(fresh.index(row, 0).data().toString().toStdString());
        }
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(DeviceListModelTest, RowsMoveInTheSortedProxyAsTheyChange) {
    // The proxy member is sorted before any row exists, so each row is placed as it arrives.
    proxy.sort(Model::StatusColumn, Qt::AscendingOrder);
    protocol->ScriptPolls(0, {false});
    const int first = AddShown(Device("first"), DeviceState::Unavailable);
    AddShown(Device("second"), DeviceState::Available);
    // Ascending status puts Unavailable before Available.
    EXPECT_EQ(ProxyNames(), (std::vector<std::string>{"first", "second"}));

    // A restart makes "first" Unknown until its poll, which is held: it moves behind.
    protocol->Hold([](const ScriptedCall& call) { return call.devid == 0; });
    DeviceFields edited = Device("first");
    edited.password = "changed";
    // Changing the password is enough to restart the device.
    ASSERT_TRUE(registry->EditBoard(first, edited));
    ASSERT_TRUE(WaitShown(first, DeviceState::Unknown));
    // Unknown sorts after Available, so the row moves without the test resorting.
    EXPECT_EQ(ProxyNames(), (std::vector<std::string>{"second", "first"}));

    // A new device is appended to the model and placed by the proxy's sort.
    proxy.sort(Model::NameColumn, Qt::AscendingOrder);
    const int added = registry->AddBoard(Device("aaa"));
    // The model appends at the end (row 2), while the proxy places the device first by name.
    EXPECT_EQ(devices->RowOf(added), 2);
    EXPECT_EQ(ProxyNames(), (std::vector<std::string>{"aaa", "first", "second"}));
}

// Commands act on checked devices whether the filter shows them or not, in the order the list
// would show them.
TEST_F(DeviceListModelTest, DisplayOrderKeepsRowsTheFilterHides) {
    // Added out of order, so every order seen below comes from the proxy's sort.
    for (const char* name : {"delta", "alpha", "charlie", "bravo"}) {
        AddShown(Device(name));
    }
    auto names = [this] {
        std::vector<std::string> found;
        // Source rows of every device, filtered out or not, in the proxy's sort order.
        for (int source : proxy.SourceRowsInDisplayOrder()) {
            found.push_back(devices->index(source, 0).data().toString().toStdString());
        }
        return found;
    };
    struct Case {
        Qt::SortOrder order;
        QString filter;
        std::vector<std::string> shown;
        std::vector<std::string> all;
    };
    // The filter "ha" matches only alpha and charlie. The full order still includes bravo and
    // delta and follows the sort direction.
    const std::vector<Case> cases = {
        {Qt::AscendingOrder,
         "",
         {"alpha", "bravo", "charlie", "delta"},
         {"alpha", "bravo", "charlie", "delta"}},
        {Qt::AscendingOrder, "ha", {"alpha", "charlie"}, {"alpha", "bravo", "charlie", "delta"}},
        {Qt::DescendingOrder, "ha", {"charlie", "alpha"}, {"delta", "charlie", "bravo", "alpha"}},
    };
    for (const Case& c : cases) {
        proxy.SetFilterText(c.filter);
        proxy.sort(Model::NameColumn, c.order);
        EXPECT_EQ(ProxyNames(), c.shown) << c.filter.toStdString();
        EXPECT_EQ(names(), c.all) << c.filter.toStdString();
    }
}

TEST_F(DeviceListModelTest, CountersFollowStatesChecksBusyAndRemovals) {
    protocol->ScriptPolls(1, {false});
    protocol->Hold([](const ScriptedCall& call) { return call.devid == 2; });
    QSignalSpy countersChanged(devices.get(), &DeviceListModel::countersChanged);
    const int up = AddShown(Device("up"), DeviceState::Available);
    const int down = AddShown(Device("down"), DeviceState::Unavailable);
    const int unknown = registry->AddBoard(Device("unknown"));
    // Taken after one device is Available, one Unavailable and one held Unknown, all checked.
    EXPECT_EQ(devices->Counters(), (DeviceCounters{1, 2, 3, 3, 1, 0}));
    EXPECT_GT(countersChanged.count(), 0);

    // The user's check box reaches the registry and marks the workspace modified, once.
    QSignalSpy modified(devices.get(), &DeviceListModel::modified);
    const QModelIndex upCheck = devices->index(devices->RowOf(up), 0);
    EXPECT_TRUE(devices->setData(upCheck, Qt::Unchecked, Qt::CheckStateRole));
    // Setting the same value again still returns true but does not emit modified a second time.
    EXPECT_TRUE(devices->setData(upCheck, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(modified.count(), 1);
    EXPECT_FALSE(registry->GetBoard(up)->Fields().sel);
    EXPECT_EQ(devices->Counters(), (DeviceCounters{1, 2, 3, 2, 0, 0}));
    // Only checked devices, in row order.
    EXPECT_EQ(devices->CheckedDevids(), (std::vector<int>{down, unknown}));

    const std::uint64_t generation = registry->Generation();
    // Busy changes carry the registry's current generation. The unknown device becomes busy and
    // then idle, so only the down device counts.
    queue->BusyChanged(down, generation, true);
    queue->BusyChanged(unknown, generation, true);
    queue->BusyChanged(unknown, generation, false);
    // Busy changes go through the queue, so the counters are read only once it has drained.
    ASSERT_TRUE(Until([&] { return queue->Pending() == 0; }));
    EXPECT_EQ(devices->Counters().busy, 1U);

    // Removing a row keeps the devid -> row index right for the rows after it.
    registry->DeleteBoard(down, false);
    devices->RemoveDevice(down);
    EXPECT_EQ(devices->Counters(), (DeviceCounters{1, 1, 2, 1, 0, 0}));
    EXPECT_EQ(devices->RowOf(down), -1);
    // The unknown device's row moved up by one and still reads its own cells.
    EXPECT_EQ(Cell(unknown, Model::NameColumn), "unknown");
    EXPECT_EQ(devices->Devids(), (std::vector<int>{up, unknown}));

    registry->Unload();
    // After Unload, Clear empties the rows and resets every counter to its default.
    devices->Clear();
    EXPECT_EQ(devices->Counters(), DeviceCounters{});
    EXPECT_EQ(devices->rowCount(), 0);
}

TEST_F(DeviceListModelTest, RemovingManyKeepsTheRowIndexRight) {
    // All calls are held; devids 0 to 4 are assigned in order, so the devid lists below match
    // these names.
    protocol->Hold([](const ScriptedCall&) { return true; });
    for (const char* name : {"d0", "d1", "d2", "d3", "d4"}) {
        registry->AddBoard(Device(name));
    }
    QSignalSpy removed(devices.get(), &QAbstractItemModel::rowsRemoved);
    ASSERT_EQ(registry->DeleteBoards({3, 0, 1}, false), 3U);
    // Devid 42 has no row and is ignored.
    devices->RemoveDevices({3, 0, 1, 42});
    // Devids 0 and 1 sit in adjacent rows and go in one block; devid 3 goes in another.
    EXPECT_EQ(removed.count(), 2) << "rows 0-1 and row 3";
    EXPECT_EQ(devices->Devids(), (std::vector<int>{2, 4}));
    // Devid 4 moves from row 4 to row 1 after three rows above it are removed.
    EXPECT_EQ(devices->RowOf(4), 1);
    EXPECT_EQ(Cell(4, Model::NameColumn), "d4");
    EXPECT_EQ(devices->Counters().all, 2U);
}

// Loading holds the rows back and shows them in one block, sorted once, counted once.
TEST_F(DeviceListModelTest, LoadShowsTheWholeListAtOnce) {
    TempDir dir;
    const std::string path = dir / "office.zlk";
    {
        // A second registry with its own event recorder writes the file, so the model under test
        // sees none of its adds.
        auto recorder = std::make_shared<RecordingEngineEvents>();
        DeviceRegistry writer(recorder, protocol, settings);
        for (const char* name : {"delta", "alpha", "charlie"}) {
            writer.AddBoard(Device(name));
        }
        ASSERT_TRUE(SaveToFile(writer, path));
    }
    protocol->Hold([](const ScriptedCall&) { return true; });
    proxy.sort(Model::NameColumn, Qt::AscendingOrder);
    QSignalSpy inserted(devices.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(devices.get(), &QAbstractItemModel::modelReset);
    QSignalSpy countersChanged(devices.get(), &DeviceListModel::countersChanged);

    // Between BeginLoad and EndLoad the loaded devices must not appear as rows.
    devices->BeginLoad();
    ASSERT_TRUE(LoadFromFile(*registry, path));
    EXPECT_EQ(devices->rowCount(), 0);
    devices->EndLoad();

    // Loading onto an empty list shows as one reset, with no row insertions and one counters
    // update.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(countersChanged.count(), 1);
    EXPECT_EQ(ProxyNames(), (std::vector<std::string>{"alpha", "charlie", "delta"}));
    EXPECT_EQ(devices->Counters().all, 3U);

    // Loading onto rows that are already there appends one block.
    devices->BeginLoad();
    ASSERT_TRUE(LoadFromFile(*registry, path));
    devices->EndLoad();
    ASSERT_EQ(inserted.count(), 1);
    // rowsInserted carries parent, first and last: rows 3 to 5, appended after the existing three.
    EXPECT_EQ(inserted[0][1].toInt(), 3);
    EXPECT_EQ(inserted[0][2].toInt(), 5);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(proxy.rowCount(), 6);
}

} // namespace
} // namespace zlk::test
