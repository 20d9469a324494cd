// What the main window remembers between runs: placement, pane heights, column widths and
// sort state, and how stored sort columns out of range are corrected.

#include "ConsoleFixture.h"
#include "models/DeviceListModel.h"
#include "ui/CBoardsView.h"
#include "ui/CLogView.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTest>

using zlk::test::Console;
using zlk::test::TempDir;

// QtTest runs init before every test function and every data row, so each slot starts on the
// temporary settings in dir_; within one slot, what a closed Console leaves behind is what the
// next Console reads.
class PersistenceTest : public QObject {
    Q_OBJECT
    TempDir dir_;

    // QVERIFY inside a helper returns only from the helper, so a window that never gets exposed
    // records a failure while the calling slot goes on.
    static void Show(Console& console) {
        console.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(console.frame.get()));
    }

private slots:
    void init() { zlk::test::UseTemporarySettings(dir_); }

    void firstRunGivesFilesAndDevicesAQuarterEach() {
        Console console;
        Show(console);
        const QList<int> sizes = console.frame->Splitter()->sizes();
        // Three panes have two handles between them, so the handle widths are added back: sizes
        // 200, 200 and 392 with a handle width of 4 give a total of 800, whose quarter is 200.
        const int total =
            sizes[0] + sizes[1] + sizes[2] + 2 * console.frame->Splitter()->handleWidth();
        // A four-pixel tolerance absorbs the splitter's rounding; on failure the message prints
        // all three sizes.
        QVERIFY2(qAbs(sizes[0] - total / 4) <= 4 && qAbs(sizes[1] - total / 4) <= 4,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(sizes[0]).arg(sizes[1]).arg(sizes[2])));
        QVERIFY(sizes[2] > sizes[0]);
        // A fresh installation sorts the devices by name and the log by date.
        QCOMPARE(console.frame->BoardsView()->SortColumn(), 0);
        QCOMPARE(console.frame->LogView()->SortColumn(), 1);
    }

    void layoutIsRestoredAfterARestart() {
        QRect geometry;
        QList<int> sizes;
        {
            Console console;
            Show(console);
            // Geometry is set after showing, and the short wait lets the resulting events arrive
            // before the geometry is read back.
            console.frame->setGeometry(40, 60, 1000, 640);
            QTest::qWait(20);
            console.frame->Splitter()->setSizes({100, 250, 200});
            // The sizes are read back instead of reusing the requested list, because the splitter
            // may scale a request to the space it has.
            sizes = console.frame->Splitter()->sizes();
            geometry = console.frame->geometry();
            console.frame->BoardsView()->setColumnWidth(3, 222);
            console.frame->BoardsView()->SetSort(zlk::DeviceListModel::StatusColumn, true);
            console.frame->LogView()->setColumnWidth(2, 333);
            console.frame->LogView()->SetSort(2, false);
            // The window closes and this Console is destroyed at the end of the block, so the
            // values checked below can reach the second Console only through the stored settings.
            QVERIFY(console.frame->close());
        }
        Console console;
        Show(console);
        QCOMPARE(console.frame->geometry(), geometry);
        // Only the first two sizes are compared, since the last pane takes whatever width remains.
        QCOMPARE(console.frame->Splitter()->sizes().mid(0, 2), sizes.mid(0, 2));
        QCOMPARE(console.frame->BoardsView()->columnWidth(3), 222);
        QCOMPARE(console.frame->BoardsView()->SortColumn(),
                 int{zlk::DeviceListModel::StatusColumn});
        QVERIFY(console.frame->BoardsView()->SortDescending());
        // Besides the stored flag, the header's visible indicator must show the restored
        // descending order.
        QCOMPARE(console.frame->BoardsView()->horizontalHeader()->sortIndicatorOrder(),
                 Qt::DescendingOrder);
        QCOMPARE(console.frame->LogView()->columnWidth(2), 333);
        QCOMPARE(console.frame->LogView()->SortColumn(), 2);
        QVERIFY(!console.frame->LogView()->SortDescending());
    }

    // Fresh settings: the default widths never cut a column title or a state name, and widths
    // that already fit keep their values; a stored width, even a narrow one, is kept as it is.
    void defaultWidthsShowTitlesAndStatesWhole() {
        {
            Console console;
            Show(console);
            zlk::CBoardsView& view = *console.frame->BoardsView();
            const QHeaderView& header = *view.horizontalHeader();
            for (int column = 0; column < zlk::DeviceListModel::ColumnCount; ++column) {
                const QString title = view.model()->headerData(column, Qt::Horizontal).toString();
                // Each column must be strictly wider than its title measured in the header's font.
                QVERIFY2(view.columnWidth(column) > header.fontMetrics().horizontalAdvance(title),
                         qPrintable(title));
                QVERIFY(view.columnWidth(column) >=
                        zlk::DeviceListModel::DefaultColumnWidth(column));
            }
            QCOMPARE(view.columnWidth(zlk::DeviceListModel::NameColumn), 120);
            const int status = view.columnWidth(zlk::DeviceListModel::StatusColumn);
            QVERIFY(status > view.fontMetrics().horizontalAdvance("Unavailable"));
            // A stored width of 45, narrower than the state text, must come back as 45 after the
            // restart and not be widened.
            view.setColumnWidth(zlk::DeviceListModel::StatusColumn, 45);
            QVERIFY(console.frame->close());
        }
        Console console;
        Show(console);
        QCOMPARE(console.frame->BoardsView()->columnWidth(zlk::DeviceListModel::StatusColumn), 45);
    }

    void storedSortColumnsOutOfRangeAreCorrected_data() {
        QTest::addColumn<int>("devices");
        QTest::addColumn<int>("log");
        QTest::addColumn<int>("devicesUsed");
        QTest::addColumn<int>("logUsed");
        // Rows out of range expect the fresh-installation defaults, 0 for devices and 1 for the
        // log; the in-range row keeps both stored values.
        QTest::newRow("beyond the columns") << 11 << 7 << 0 << 1;
        QTest::newRow("negative") << -1 << -1 << 0 << 1;
        QTest::newRow("in range") << 10 << 0 << 10 << 0;
    }
    void storedSortColumnsOutOfRangeAreCorrected() {
        QFETCH(int, devices);
        QFETCH(int, log);
        QFETCH(int, devicesUsed);
        QFETCH(int, logUsed);
        {
            // The QSettings object is scoped so its destructor writes the values out before the
            // Console is built and reads them.
            QSettings settings;
            settings.setValue("BoardsView/SortColumn", devices);
            settings.setValue("LogView/SortColumn", log);
        }
        // The window is never shown: the corrected sort columns are already in place once the
        // Console is constructed.
        Console console;
        QCOMPARE(console.frame->BoardsView()->SortColumn(), devicesUsed);
        QCOMPARE(console.frame->LogView()->SortColumn(), logUsed);
    }
};

QTEST_MAIN(PersistenceTest)
#include "PersistenceTest.moc"
