/*
 * Builds a main window on its own, with no engine or prompts passed in. It checks the untitled
 * title, the vertical splitter with its three named panes in order and the Ready status, and then
 * that closing the window hides it.
 */
#include "app/CMainFrame.h"

#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

class CMainFrameTest : public QObject {
    Q_OBJECT
private slots:
    void opensWithTitleAndThreePanes() {
        zlk::CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCOMPARE(frame.windowTitle(),
                 QStringLiteral("JT-Tavrel Configuration Console - [Untitled]"));
        QCOMPARE(frame.Splitter()->count(), 3);
        QCOMPARE(frame.Splitter()->orientation(), Qt::Vertical);
        QStringList names;
        for (int i = 0; i < frame.Splitter()->count(); ++i) {
            names << frame.Splitter()->widget(i)->objectName();
        }
        QCOMPARE(names, (QStringList{"FilesView", "BoardsView", "LogView"}));
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("Ready"));
    }

    void closesCleanly() {
        // Held in a unique_ptr so the frame outlives close() and is destroyed at the end of the
        // slot.
        auto frame = std::make_unique<zlk::CMainFrame>();
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        QVERIFY(frame->close());
        QVERIFY(!frame->isVisible());
    }
};

QTEST_MAIN(CMainFrameTest)
#include "CMainFrameTest.moc"
