// The list views: header clicks, the log pane's Copy and Clear, and the About box's version.

#include "models/EngineEventQueue.h"
#include "models/LogPaneModel.h"
#include "ui/CAboutDlg.h"
#include "ui/CBaseListView.h"
#include "ui/CLogView.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

using zlk::LogPaneModel;

namespace {

// Clicks the header section of `column`, as the user does.
void ClickHeader(QTableView& view, int column) {
    // sectionViewportPosition allows for scrolling, so the point is the middle of the section as
    // currently shown.
    QHeaderView* header = view.horizontalHeader();
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

// Reads the model it is given. In the sort test, the results show that a header click reorders the
// model itself.
QStringList Column(const QAbstractItemModel& model, int column) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        texts.append(model.index(row, column).data().toString());
    }
    return texts;
}

} // namespace

class ListViewTest : public QObject {
    Q_OBJECT
private slots:
    void headerClicksSortAscendingThenToggle() {
        QStandardItemModel model(0, 2);
        // Both columns hold the same text, so sorting either column gives the same row order.
        for (const char* name : {"b", "c", "a"}) {
            model.appendRow({new QStandardItem(name), new QStandardItem(name)});
        }
        zlk::CBaseListView view;
        view.setModel(&model);
        view.show();
        // The header needs real geometry before a click can land on a section.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        struct Click {
            int column = 0;
            bool descending = false;
            QStringList order;
        };
        const Click clicks[] = {
            {0, false, {"a", "b", "c"}}, // first click: ascending
            {0, true, {"c", "b", "a"}},  // again: descending
            {0, false, {"a", "b", "c"}}, // and ascending again
            {0, true, {"c", "b", "a"}},
            {1, false, {"a", "b", "c"}}, // another column always starts ascending
        };
        // Each click checks the view's sort state, the header's indicator and the resulting order.
        for (const Click& click : clicks) {
            ClickHeader(view, click.column);
            QCOMPARE(view.SortColumn(), click.column);
            QCOMPARE(view.SortDescending(), click.descending);
            QCOMPARE(view.horizontalHeader()->sortIndicatorOrder(),
                     click.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
            QCOMPARE(Column(model, 0), click.order);
        }
    }

    void logCopyPutsSelectedRowsInListOrderOnTheClipboard() {
        LogPaneModel model;
        // The expected clipboard shows kind 0 printed as Info and kind 2 as Error.
        model.AppendBatch({{0, "d1", "first"}, {1, "d2", "second"}, {2, "d3", "third"}});
        zlk::CLogView view(model);
        // Newest first puts "third" in row 0 and "first" in row 2. Copying rows 0 and 2 therefore
        // gives third before first, tab-separated, each row ending in CR LF.
        view.SetSort(LogPaneModel::DateColumn, true); // newest first
        view.selectRow(0);
        view.selectionModel()->select(view.model()->index(2, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(view.CopyAction()->isEnabled());
        QApplication::clipboard()->clear();
        view.CopyAction()->trigger();
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("Error\td3\tthird\r\nInfo\td1\tfirst\r\n"));

        view.clearSelection();
        QApplication::clipboard()->setText("kept");
        view.Copy(); // nothing selected: the clipboard stays as it was
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    void logClearDropsPendingLinesAndDeletesOnlySelectedRows() {
        LogPaneModel model;
        auto queue = zlk::EngineEventQueue::Create();
        // With the model attached, the Drain below shows whether the queued line was delivered or
        // dropped.
        queue->Attach(nullptr, &model);
        model.AppendBatch({{0, "d1", "a"}, {0, "d2", "b"}, {0, "d3", "c"}});
        zlk::CLogView view(model);
        view.SetDropPending([&queue] { queue->DropPendingLogLines(); });
        // Ascending by date, so the rows read a, b, c.
        view.SetSort(LogPaneModel::DateColumn, false);
        queue->AddLogPaneLine("pending", zlk::LogPaneKind::Info);

        view.Clear(); // no selection: nothing deleted, the pending line dropped
        QCOMPARE(Column(*view.model(), 2), (QStringList{"a", "b", "c"}));
        queue->Drain();
        // Still three rows, so the line queued before Clear was dropped, not delivered.
        QCOMPARE(model.rowCount(), 3);

        // Row 1 is "b", the only row Clear should delete.
        view.selectRow(1);
        view.ClearAction()->trigger();
        QCOMPARE(Column(*view.model(), 2), (QStringList{"a", "c"}));
        queue->Detach();
    }

    // The rows show the rules: a zero third part is left out, the fourth part is never shown, and
    // zeros in the first three parts give an empty text.
    void aboutVersionText_data() {
        QTest::addColumn<QList<int>>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("2.3.0.0") << QList<int>{2, 3, 0, 0} << "2.3";
        QTest::newRow("2.3.4.0") << QList<int>{2, 3, 4, 0} << "2.3.4";
        QTest::newRow("2.3.0.9") << QList<int>{2, 3, 0, 9} << "2.3";
        QTest::newRow("0.0.1.0") << QList<int>{0, 0, 1, 0} << "0.0.1";
        QTest::newRow("0.0.0.5") << QList<int>{0, 0, 0, 5} << "";
    }
    void aboutVersionText() {
        QFETCH(QList<int>, version);
        QFETCH(QString, text);
        QCOMPARE(zlk::AboutVersionText(static_cast<std::uint16_t>(version[0]),
                                       static_cast<std::uint16_t>(version[1]),
                                       static_cast<std::uint16_t>(version[2]),
                                       static_cast<std::uint16_t>(version[3])),
                 text);
    }

    void aboutBoxShowsTitleAndVersionLine() {
        zlk::CAboutDlg about;
        QCOMPARE(about.windowTitle(), "About");
        QVERIFY(about.VersionLine().startsWith("Version "));
        bool titled = false;
        for (const QLabel* label : about.findChildren<QLabel*>()) {
            // The test only requires that one label, whichever it is, carries the title.
            titled = titled || label->text() == "JT-Tavrel Configuration Console";
        }
        QVERIFY(titled);
    }
};

#include "ListViewTest.moc"
// Returns a new test object. The .moc include above supplies the meta-object code that Q_OBJECT
// needs for a class defined in a .cpp file.
QObject* MakeListViewTest() {
    return new ListViewTest;
}
