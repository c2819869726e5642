/*
 * Turns paths into clipboard or drag data in two forms: exact file URLs for programs, and decoded
 * text for people.
 */
#include "ui/files/PathsMimeData.h"

#include "ui/files/FileActions.h"

#include <QMimeData>
#include <QString>

QByteArray UriList(const std::vector<std::string>& paths)
{
    QByteArray list;
    for (const std::string& path : paths)
        list += LocalFileUrl(path).toEncoded() + "\r\n";
    return list;
}

QMimeData* NewPathsMimeData(const std::vector<std::string>& paths)
{
    QString text;
    for (const std::string& path : paths) {
        // The newline goes between paths only: /a and /b give two lines, and a single path pastes
        // without a line break.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    }
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), UriList(paths));
    data->setText(text);
    return data;
}
