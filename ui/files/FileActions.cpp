#include "ui/files/FileActions.h"

#include "ui/files/FileManager.h"
#include "ui/files/PathsMimeData.h"

#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QPointer>
#include <QProcess>

QUrl LocalFileUrl(std::string_view path)
{
    // Percent-encoding the raw bytes (rather than decoding them into a QString
    // first) is what keeps a name that is not UTF-8 openable.
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

// The opener's exit codes that mean it could not do it: 3, no way to open
// this kind of file was found; 4, the handler it tried failed.
constexpr int kOpenerFoundNothing = 3;
constexpr int kOpenerFailed = 4;

void OpenPath(std::string_view path, QObject* context, ActionFailed failed)
{
    // A child of the application, not of `context`, so that a window closed
    // meanwhile never kills an opener still at work; the guard drops the
    // answer instead.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QString::fromLatin1(LocalFileUrl(path).toEncoded())});
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    const QPointer<QObject> guard(context);
    const bool wanted = context && failed;
    const QString name = QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
    const auto tell = [guard, failed, wanted](const QString& reason) {
        if (wanted && guard)
            failed(reason);
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, tell](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tell(QCoreApplication::translate("FileActions", "The desktop has no program to open files with (xdg-open)."));
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, tell, name](int code, QProcess::ExitStatus how) {
        if (how == QProcess::NormalExit && (code == kOpenerFoundNothing || code == kOpenerFailed))
            tell(QCoreApplication::translate("FileActions", "No application could open '%1'.").arg(name));
        opener->deleteLater();
    });
    opener->start();
}

void ShowInFolder(const std::string& path, const std::string& folder, QObject* context, ActionFailed failed)
{
    ShowItemInFolder(path, context, [folder, context, failed] {
        OpenPath(folder, context, [folder, failed](const QString&) {
            if (failed)
                failed(QCoreApplication::translate("FileActions",
                                                   "Neither a file manager nor an application could show '%1'.")
                           .arg(QString::fromLocal8Bit(folder.data(), static_cast<qsizetype>(folder.size()))));
        });
    });
}

void CopyPaths(const std::vector<std::string>& paths)
{
    if (!paths.empty())
        QApplication::clipboard()->setMimeData(NewPathsMimeData(paths));
}
