/*
 * Checks the log pane model and its sort proxy: the row cap applied in arrival order, sorting by
 * type, date and description, copying rows as text, removing selected rows and the date format.
 * Rows arrive in batches through AppendBatch or one at a time through AddNow. The fixture's
 * logProxy and the fresh proxies all view the same model, and Descriptions reads the description
 * column in the row order of whichever model it is given.
 */
#include "ModelFixture.h"

#include <QRegularExpression>
#include <clocale>

namespace zlk::test {
namespace {

using Pane = LogPaneModel;

class LogPaneModelTest : public ModelFixture {
protected:
    // Builds count lines of kind 0 with date "t" and description "line N", with N counting up from
    // `from`.
    static std::vector<LogPaneLine> Lines(int from, int count) {
        std::vector<LogPaneLine> lines;
        for (int i = from; i < from + count; ++i) {
            lines.push_back({0, "t", QString("line %1").arg(i)});
        }
        return lines;
    }
    static std::vector<std::string> Descriptions(const QAbstractItemModel& model) {
        std::vector<std::string> texts;
        for (int row = 0; row < model.rowCount(); ++row) {
            texts.push_back(
                model.index(row, Pane::DescriptionColumn).data().toString().toStdString());
        }
        return texts;
    }
};

// At the cap the oldest line by arrival goes, whichever row the view shows first.
TEST_F(LogPaneModelTest, CapRemovesTheOldestByArrivalWhateverTheSort) {
    struct Case {
        int column;
        Qt::SortOrder order;
    };
    for (const Case& c :
         {Case{Pane::DateColumn, Qt::AscendingOrder}, Case{Pane::DateColumn, Qt::DescendingOrder},
          Case{Pane::DescriptionColumn, Qt::DescendingOrder}}) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " order " << c.order);
        log->Clear();
        logProxy.sort(c.column, c.order);
        log->AppendBatch(Lines(0, Pane::kMaxRows));
        log->AppendBatch(Lines(Pane::kMaxRows, 3));
        ASSERT_EQ(logProxy.rowCount(), Pane::kMaxRows);
        // The source model keeps arrival order. After 5003 lines the first three are gone, so the
        // cap kMaxRows is 5000 whatever the proxy's sort.
        const auto texts = Descriptions(*log);
        EXPECT_EQ(texts.front(), "line 3");
        EXPECT_EQ(texts.back(), "line 5002");
        const auto shown = Descriptions(logProxy);
        // The dropped line must also leave the proxy, and the newest line must appear there
        // exactly once.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "line 2"), 0);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "line 5002"), 1);
    }
    // One batch beyond the cap keeps its newest lines.
    log->Clear();
    log->AppendBatch(Lines(0, Pane::kMaxRows + 10));
    EXPECT_EQ(Descriptions(*log).front(), "line 10");
}

TEST_F(LogPaneModelTest, SortsByEachColumn) {
    log->AppendBatch({{2, "d1", "beta"},
                      {0, "d2", "Ready"},
                      {1, "d3", "alpha"},
                      {0, "d4", "Charlie"},
                      {7, "d5", "delta"}});
    // Kind 7 has no name of its own and displays as Info, while KindRole still returns the stored
    // 7.
    EXPECT_EQ(log->index(4, Pane::TypeColumn).data().toString(), "Info") << "unknown kind";
    EXPECT_EQ(log->index(4, Pane::TypeColumn).data(Pane::KindRole).toInt(), 7);

    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> texts;
    };
    // The type column sorts by the stored kind number, so kind 7 comes last in ascending order.
    // Equal kinds, such as Ready and Charlie (both 0), keep their arrival order in both
    // directions. The description column sorts without regard to case.
    const std::vector<Case> cases = {
        {Pane::TypeColumn, Qt::AscendingOrder, {"Ready", "Charlie", "alpha", "beta", "delta"}},
        {Pane::TypeColumn, Qt::DescendingOrder, {"delta", "beta", "alpha", "Ready", "Charlie"}},
        {Pane::DateColumn, Qt::AscendingOrder, {"beta", "Ready", "alpha", "Charlie", "delta"}},
        {Pane::DateColumn, Qt::DescendingOrder, {"delta", "Charlie", "alpha", "Ready", "beta"}},
        {Pane::DescriptionColumn,
         Qt::AscendingOrder,
         {"alpha", "beta", "Charlie", "delta", "Ready"}},
        {Pane::DescriptionColumn,
         Qt::DescendingOrder,
         {"Ready", "delta", "Charlie", "beta", "alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " order " << c.order);
        // A new proxy for each case keeps any earlier sort state from carrying over.
        LogPaneSortProxy fresh;
        fresh.setSourceModel(log.get());
        fresh.sort(c.column, c.order);
        EXPECT_EQ(Descriptions(fresh), c.texts);
    }
}

TEST_F(LogPaneModelTest, CopyClearAndRemoveSelectedRows) {
    log->AppendBatch({{2, "12/12/26 22:00:01", "hq (Reboot): Failed"},
                      {0, "12/12/26 22:00:02", "Ready"},
                      {9, "12/12/26 22:00:03", "odd kind"},
                      {1, "12/12/26 22:00:04", "four"}});
    // Rows come out in the order given, not in model order. Each row is type, date and description
    // joined by tabs and ended by CR LF, and kind 9 shows as Info.
    EXPECT_EQ(log->CopyText({2, 0}), "Info\t12/12/26 22:00:03\todd kind\r\n"
                                     "Error\t12/12/26 22:00:01\thq (Reboot): Failed\r\n");
    EXPECT_EQ(log->CopyText({}), "");

    // The selection, in any order, neighbours or not.
    log->RemoveRows({3, 0, 2});
    EXPECT_EQ(Descriptions(*log), (std::vector<std::string>{"Ready"}));
    // A later line still sorts after what is left by arrival.
    logProxy.sort(Pane::DateColumn, Qt::DescendingOrder);
    log->AddNow("later", 0);
    // Sorted by date in descending order, the line added after the removals comes first.
    EXPECT_EQ(Descriptions(logProxy), (std::vector<std::string>{"later", "Ready"}));

    log->Clear();
    EXPECT_EQ(log->rowCount(), 0);
    EXPECT_EQ(logProxy.rowCount(), 0);
}

TEST_F(LogPaneModelTest, DateTimeFollowsTheLocalesDateAndTime) {
    // The locale name is copied into a string because the pointer setlocale returns may be
    // overwritten by the next setlocale call. The saved locale is restored right after the call
    // under test.
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
    const QString now = Pane::DateTimeNow();
    std::setlocale(LC_TIME, saved.c_str());
    // In the C locale the date and the time each come out as three two-digit fields.
    EXPECT_TRUE(QRegularExpression(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d$)").match(now).hasMatch())
        << now.toStdString();
}

} // namespace
} // namespace zlk::test
