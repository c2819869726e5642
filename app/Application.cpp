#include "app/Application.h"

#include "ui/ExitSignals.h"
#include "ui/Icons.h"
#include "ui/MainDlg.h"

#include <QApplication>

int RunApplication(int argc, char** argv, IndexRunner::DriveListFactory drives, IndexSchedule schedule)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelSoftware"));
    QApplication::setApplicationName(QStringLiteral("Lumidex"));
    QApplication::setApplicationVersion(QStringLiteral(LUMIDEX_VERSION_STRING));
    QApplication::setDesktopFileName(QStringLiteral("lumidex"));
    QApplication::setWindowIcon(LumidexIcon());
    // The window only hides when closed, and the About box may be the last
    // window shown: the program ends by "Exit" alone.
    QApplication::setQuitOnLastWindowClosed(false);

    CMainDlg window(std::move(drives), std::move(schedule));
    // Logout and the like end the program as "Exit" does; the window's
    // destructor stops any run, which removes its scratch file.
    ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::received, &window, &CMainDlg::ExitWithoutAsking);
    window.show();
    return app.exec();
}
