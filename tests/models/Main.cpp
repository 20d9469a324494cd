// The model tests run headless under a QCoreApplication. QAbstractItemModelTester reports a
// broken model contract as a warning of its logging category; each one fails the running test.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

void FailOnModelTesterWarnings(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
    if (context.category != nullptr && std::strcmp(context.category, "qt.modeltest") == 0 &&
        type != QtDebugMsg && type != QtInfoMsg) {
        ADD_FAILURE() << "QAbstractItemModelTester: " << message.toStdString();
    }
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(FailOnModelTesterWarnings);
    return RUN_ALL_TESTS();
}
