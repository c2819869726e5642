/*
 * Decodes UTF-8, then overwrites control characters in place; surrogate halves have another
 * category and stay.
 */
#include "ui/desktop/DesktopText.h"

QString DisplayText(std::string_view bytes)
{
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return text;
}
