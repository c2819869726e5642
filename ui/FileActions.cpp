#include "ui/FileActions.h"

#include <QByteArray>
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
