/*
 * Answers and changes the login start through small desktop entry files, keeping no state of its
 * own: each call works out the paths from the environment again and looks at the disk. Reading
 * asks for the user's file first and falls back to the shared one only when the user's does not
 * exist. Writing touches only the user's file, and failures come back as a Status with the path in
 * the message.
 */
#include "ui/Autostart.h"

#include "ui/desktop/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

QString ConfigHome()
{
    // A relative or unset value falls back to .config in the home folder.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    return xdg.startsWith(QLatin1Char('/')) ? xdg : QDir::homePath() + QStringLiteral("/.config");
}

// A path for the entry's Exec key: as it is when it holds plain characters
// only, else quoted, with what quoting reserves escaped and each backslash
// doubled for the entry's string syntax.
QString ExecPath(const QString& program)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (plain.match(program).hasMatch())
        return program;
    QString quoted = program;
    // Backslashes go first, so that those added for the reserved characters are not escaped twice
    // at this level. The second doubling then covers both kinds: /opt/a$b becomes /opt/a\$b, then
    // "/opt/a\\$b" in its quotes, and a backslash in the path ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    for (const QChar reserved : {QLatin1Char('"'), QLatin1Char('`'), QLatin1Char('$')})
        quoted.replace(reserved, QStringLiteral("\\") + reserved);
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

Status WriteEntry(const QString& path, const QByteArray& content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Error(("Cannot make the folder of " + path).toStdString(), ErrorCode::Denied);
    // The content goes to a temporary file that replaces the old entry only on commit, so a failed
    // write leaves the old one whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return Error(("Cannot write " + path + ": " + file.errorString()).toStdString(), ErrorCode::Denied);
    return {};
}

} // namespace

QString Autostart::EntryName()
{
    return CSingleInstance::AppId() + QStringLiteral(".desktop");
}

QString Autostart::UserEntryPath()
{
    return ConfigHome() + QStringLiteral("/autostart/") + EntryName();
}

QString Autostart::SystemEntryPath()
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    // The first folder listed that holds an entry wins, even if that entry is switched off;
    // relative folders are skipped.
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString path = dir + QStringLiteral("/autostart/") + EntryName();
        if (dir.startsWith(QLatin1Char('/')) && QFileInfo::exists(path))
            return path;
    }
    return {};
}

bool Autostart::Starts(const QString& path)
{
    QFile file(path);
    // An entry that cannot be opened counts as off.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool Autostart::IsEnabled() const
{
    const QString user = UserEntryPath();
    if (QFileInfo::exists(user))
        return Starts(user);
    const QString system = SystemEntryPath();
    return !system.isEmpty() && Starts(system);
}

Status Autostart::SetEnabled(bool enabled, const QString& program)
{
    const QString user = UserEntryPath();
    if (enabled) {
        const QByteArray entry = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Lumidex\n"
                                 "Comment=Keeps the file index fresh and the hot key ready\n"
                                 "Exec=" + ExecPath(program).toUtf8() + " --hidden\n"
                                 "Icon=lumidex\n"
                                 "Terminal=false\n"
                                 "NoDisplay=true\n"
                                 "X-GNOME-Autostart-enabled=true\n";
        return WriteEntry(user, entry);
    }
    // Merely removing the user's file would let the shared entry decide again.
    if (!SystemEntryPath().isEmpty())
        return WriteEntry(user, "[Desktop Entry]\nType=Application\nName=Lumidex\nHidden=true\n");
    // No file to remove counts as success, so turning it off twice is fine.
    if (QFileInfo::exists(user) && !QFile::remove(user))
        return Error(("Cannot remove " + user).toStdString(), ErrorCode::Denied);
    return {};
}
