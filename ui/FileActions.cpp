#include "ui/FileActions.h"

#include "ui/FileManager.h"
#include "ui/PathsMimeData.h"

#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QDesktopServices>

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

QUrl LocalFileUrl(std::string_view path)
{
    // Percent-encoding the raw bytes (rather than decoding them into a QString
    // first) is what keeps a name that is not UTF-8 openable.
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

bool OpenPath(std::string_view path)
{
    return QDesktopServices::openUrl(LocalFileUrl(path));
}

void ShowInFolder(const std::string& path, const std::string& folder, QObject* context)
{
    ShowItemInFolder(path, context, [folder] { OpenPath(folder); });
}

void CopyPaths(const std::vector<std::string>& paths)
{
    if (!paths.empty())
        QApplication::clipboard()->setMimeData(NewPathsMimeData(paths));
}
