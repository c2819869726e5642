/*
 * Lays out a small fixed-size box in a three-column grid: an icon, two lines of text and an OK
 * button, with a third row for a watch status that starts out hidden. The version line is filled
 * once, in the constructor, from the version macros. WatchTextOf only composes a status from
 * counts, while SetWatchText shows a given text and sizes the box anew; neither calls the other.
 */
#include "ui/AboutDlg.h"

#include "ui/DialogUnits.h"
#include "ui/Icons.h"

#include <QGridLayout>
#include <QLocale>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_version(new QLabel(this)), m_watch(new QLabel(this))
{
    setWindowTitle(tr("About Lumidex"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const DialogUnits du(font());

    auto* icon = new QLabel(this);
    icon->setPixmap(LumidexIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon->setFixedWidth(du.X(20));

    m_version->setTextFormat(Qt::PlainText);
    m_version->setText(VersionText(LUMIDEX_VERSION_MAJOR, LUMIDEX_VERSION_MINOR, LUMIDEX_VERSION_PATCH,
                                   LUMIDEX_VERSION_TWEAK));
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copyright = new QLabel(tr("Copyright \u00A9 2026 ZelSoftware"), this);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    ok->setMinimumWidth(du.X(50));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(7));
    layout->setHorizontalSpacing(du.X(13));
    layout->setVerticalSpacing(du.Y(7));
    layout->addWidget(icon, 0, 0, 2, 1);
    layout->addWidget(m_version, 0, 1);
    layout->addWidget(copyright, 1, 1, Qt::AlignTop);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    m_watch->setTextFormat(Qt::PlainText);
    m_watch->setWordWrap(true);
    // While hidden, the label takes no room in the grid, so no empty third row shows.
    m_watch->hide();
    layout->addWidget(m_watch, 2, 1);
    layout->setColumnStretch(1, 1);

    setMinimumWidth(du.X(235));
    setFixedSize(sizeHint().expandedTo(minimumSize()));
}

QString CAboutDlg::VersionText(int major, int minor, int build, int revision)
{
    (void)revision;
    return QStringLiteral("Lumidex v%1.%2 Build %3").arg(major).arg(minor).arg(build);
}

QString CAboutDlg::Version() const
{
    return m_version->text();
}

void CAboutDlg::SetWatchText(const QString& text)
{
    m_watch->setText(text);
    m_watch->setVisible(!text.isEmpty());
    // A fixed size does not follow the content, so it is worked out again. The earlier call also
    // set the minimum size, so the box grows for a longer text but does not shrink back.
    setFixedSize(sizeHint().expandedTo(minimumSize()));
}

QString CAboutDlg::WatchText() const
{
    return m_watch->text();
}

QString CAboutDlg::WatchTextOf(std::size_t watched, std::size_t swept, const QString& limitSetting, bool watching)
{
    if (!watching && watched == 0)
        return tr("No folders are watched for changes: the index is brought up to date by its rebuilds.");
    const QLocale locale;
    const QString text = tr("Watching %1 folders for changes.").arg(locale.toString(static_cast<qulonglong>(watched)));
    if (swept == 0)
        return text;
    // Lumidex takes half of the limit, leaving the rest to other programs.
    const auto wanted = static_cast<qulonglong>(2 * (watched + swept));
    // With 1,000 folders watched and 200 swept, wanted is 2 * 1,200 = 2,400. The single arg call
    // fills the three markers in one pass, so a percent sign in limitSetting is not taken for a
    // marker.
    return text + QLatin1Char(' ') +
           tr("%1 more are checked for changes every few minutes instead; to watch every folder, raise the "
              "sysctl %2 to %3.")
               .arg(locale.toString(static_cast<qulonglong>(swept)), limitSetting, locale.toString(wanted));
}
