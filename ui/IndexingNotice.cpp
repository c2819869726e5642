/*
 * Keeps a click-through label over the list's viewport and swaps its text between building and
 * waiting. Each Show call sets the text and reveals the label; hiding it again is the caller's
 * part.
 */
#include "ui/IndexingNotice.h"

#include <QEvent>
#include <QLocale>

IndexingNotice::IndexingNotice(QWidget* viewport) : QLabel(viewport)
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::PlaceholderText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMargin(fontMetrics().height());
    setGeometry(viewport->rect());
    // No layout places this label, so the viewport's resize events are what keep it at full size.
    viewport->installEventFilter(this);
    hide();
}

void IndexingNotice::ShowBuilding(int found)
{
    QString text = tr("Lumidex is building its index…");
    if (found >= 0)
        text += QLatin1Char('\n') + tr("%1 files found so far.").arg(QLocale().toString(found));
    setText(text);
    show();
}

void IndexingNotice::ShowWaiting(const QString& reason)
{
    setText(reason.isEmpty() ? tr("Lumidex is about to build its index…")
                             : tr("Lumidex could not build its index.") + QLatin1Char('\n') + reason);
    show();
}

bool IndexingNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(static_cast<QWidget*>(watched)->rect());
    // Passed on rather than consumed, so the viewport still handles its own resize.
    return QLabel::eventFilter(watched, event);
}
