/*
 * Runs the ribbon and list-view Qt test objects in turn under one QApplication, and exits with 1
 * when any run reports failures.
 */
#include <QApplication>
#include <QTest>
#include <memory>

QObject* MakeRibbonTest();
QObject* MakeListViewTest();

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    int failed = 0;
    for (auto make : {MakeRibbonTest, MakeListViewTest}) {
        std::unique_ptr<QObject> test(make());
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
