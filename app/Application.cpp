#include "app/Application.h"

#include "index/DataLocations.h"
#include "ui/desktop/DesktopSearch.h"
#include "ui/desktop/SingleInstance.h"
#include "ui/ExitSignals.h"
#include "ui/Icons.h"
#include "ui/MainDlg.h"
#include "ui/StartupFeedback.h"
#include "ui/tray/HotKey.h"
#include "ui/tray/SystemTray.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>

int RunApplication(int argc, char** argv, IndexRunner::DriveListFactory drives, IndexSchedule schedule)
{
    // Read before the application object takes them for its own windows.
    const QVariantMap launchData = CSingleInstance::LaunchPlatformData();

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelSoftware"));
    QApplication::setApplicationName(QStringLiteral("Lumidex"));
    QApplication::setApplicationVersion(QStringLiteral(LUMIDEX_VERSION_STRING));
    QApplication::setDesktopFileName(CSingleInstance::AppId());
    QApplication::setWindowIcon(LumidexIcon());
    // The window only hides when closed, and the About box may be the last
    // window shown: the program ends by "Exit" alone.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Finds files by name in an instant."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption show(QStringLiteral("show"),
                                  QStringLiteral("Show the window of the running Lumidex, or start Lumidex."));
    const QCommandLineOption hidden(QStringLiteral("hidden"),
                                    QStringLiteral("Start in the notification area (as at login), unless Lumidex "
                                                   "runs already or nothing could bring the window back."));
    options.addOption(show);
    options.addOption(hidden);
    options.process(app);
    const bool startHidden = options.isSet(hidden) && !options.isSet(show);

    // The desktop's search is on the bus before the name is taken: a call
    // that started Lumidex on demand is delivered once the name is ours.
    DesktopSearch desktopSearch(GetDatabasePath(false));
    desktopSearch.Register(QDBusConnection::sessionBus());

    // A start while Lumidex runs brings its window forward and ends.
    CSingleInstance instance;
    switch (instance.Claim(!startHidden, launchData)) {
    case CSingleInstance::Role::HandedOver:
    case CSingleInstance::Role::Running:
        EndStartupFeedback(launchData.value(QStringLiteral("desktop-startup-id")).toString());
        return 0;
    case CSingleInstance::Role::Alone:
    case CSingleInstance::Role::Owner:
        break;
    }

    CMainDlg window(std::move(drives), std::move(schedule));
    window.StartLiveIndex();
    QObject::connect(&instance, &CSingleInstance::showRequested, &window, &CMainDlg::ShowFromTray);
    QObject::connect(&desktopSearch, &DesktopSearch::searchRequested, &window, &CMainDlg::SearchFor);
    // Logout and the like end the program as "Exit" does; the window's
    // destructor stops any run, which removes its scratch file.
    ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::received, &window, &CMainDlg::ExitWithoutAsking);
    // Hidden only where the tray or the hot key can bring the window back.
    if (!startHidden || !(CSystemTray::IsTrayAvailable() || window.HotKey()->IsRegistered()))
        window.show();
    return app.exec();
}
