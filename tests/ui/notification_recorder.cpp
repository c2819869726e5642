// Owns org.freedesktop.Notifications on the session bus and writes each
// notification it receives as one line to the file named on its command
// line: app name, summary, icon, the id it replaces, time-out and body,
// separated by tabs, with the body's line breaks written as \n. The ids it
// hands out are 101, 102... Prints "ready" once it owns the name.

#include "support/NotificationRecorder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: notification_recorder OUTPUT\n");
        return 2;
    }
    QFile output(QString::fromLocal8Bit(argv[1]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return 1;

    NotificationRecorder recorder;
    QObject::connect(&recorder, &NotificationRecorder::received, [&output](const auto& notification) {
        QString body = notification.body;
        body.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        QTextStream(&output) << notification.appName << '\t' << notification.summary << '\t' << notification.icon
                             << '\t' << notification.replacesId << '\t' << notification.timeout << '\t' << body << '\n';
        output.flush();
    });

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
