/*
 * Asks the desktop's file manager over D-Bus to show a file or its properties. Both requests share
 * one helper that sends the call, returns at once and leaves the outcome to a watcher, which runs
 * the caller's fallback on an error reply.
 */
#include "ui/files/FileManager.h"

#include "ui/files/FileActions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>

namespace {

// Long enough for a file manager started on demand to answer; a hung one
// gets the fallback after this.
constexpr int kAnswerTimeoutMs = 10000;

void CallFileManager(const char* method, const std::string& path, QObject* context, std::function<void()> fallback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Here the fallback runs before the function returns, not later from the event loop.
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
    // The method takes a list, so one path travels as a list of one URL. Percent-encoding has left
    // only ASCII, so Latin-1 loses nothing.
    call << QStringList{QString::fromLatin1(LocalFileUrl(path).toEncoded())} << QString();
    // As a child of `context` the watcher dies with it, and a late answer then runs nothing.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         // A timeout arrives as an error too.
                         if (answered->isError())
                             fallback();
                     });
}

} // namespace

void ShowItemInFolder(const std::string& path, QObject* context, std::function<void()> fallback)
{
    CallFileManager("ShowItems", path, context, std::move(fallback));
}

void ShowItemProperties(const std::string& path, QObject* context, std::function<void()> fallback)
{
    CallFileManager("ShowItemProperties", path, context, std::move(fallback));
}
