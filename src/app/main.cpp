#include "app/CMainFrame.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Norvane Technologies"));
    QApplication::setApplicationName(QStringLiteral("ZLK"));
    zlk::CMainFrame frame;
    frame.show();
    return QApplication::exec();
}
