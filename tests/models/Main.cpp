// The model tests run headless under a QCoreApplication. QAbstractItemModelTester reports a
// broken model contract as a warning of its logging category; each one fails the running test.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstring>
#include <gtest/gtest.h>

namespace {

QtMessageHandler previousHandler = nullptr;

void FailOnModelTesterWarnings(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
    if (context.category != nullptr && std::strcmp(context.category, "qt.modeltest") == 0 &&
        type != QtDebugMsg && type != QtInfoMsg) {
        ADD_FAILURE() << "QAbstractItemModelTester: " << message.toStdString();
    }
    previousHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(FailOnModelTesterWarnings);
    return RUN_ALL_TESTS();
}
