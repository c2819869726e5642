#include "ui/Icons.h"
#include "ui/MainDlg.h"

#include <QApplication>

// The window program: the search window, for as long as it lives.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelSoftware"));
    QApplication::setApplicationName(QStringLiteral("Lumidex"));
    QApplication::setApplicationVersion(QStringLiteral(LUMIDEX_VERSION_STRING));
    QApplication::setDesktopFileName(QStringLiteral("lumidex"));
    QApplication::setWindowIcon(LumidexIcon());

    CMainDlg window;
    window.show();
    return app.exec();
}
