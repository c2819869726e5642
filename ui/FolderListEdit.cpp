/*
 * The list widget itself holds the data, and Items reads its rows back. Typed and chosen entries
 * both go through Add, which brings them into the kept form with Plain, tests them with Takes and
 * then emits changed. The Add button is enabled by the same two steps, so it is live just when a
 * press would add something. SetItems goes around the checks and emits no changed.
 */
#include "ui/FolderListEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

FolderListEdit::FolderListEdit(Kind kind, const QString& placeholder, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_list(new QListWidget(this)), m_entry(new QLineEdit(this)),
      m_add(new QPushButton(tr("&Add"), this)), m_remove(new QPushButton(tr("&Remove"), this))
{
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Four rows show, more scroll: four lists share one tab.
    constexpr int kRowsShown = 4;
    m_list->setFixedHeight(kRowsShown * (m_list->fontMetrics().height() + 4) + 2 * m_list->frameWidth());
    m_entry->setPlaceholderText(placeholder);
    m_entry->setClearButtonEnabled(true);
    m_entry->installEventFilter(this);
    // A push button in a dialog is otherwise an auto-default one, which Enter could press.
    m_add->setAutoDefault(false);
    m_remove->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list, 0, 0, 3, 1);
    layout->addWidget(m_entry, 3, 0);
    layout->addWidget(m_add, 3, 1);
    if (m_kind == Kind::Folders) {
        m_choose = new QPushButton(tr("&Choose…"), this);
        m_choose->setAutoDefault(false);
        layout->addWidget(m_choose, 0, 1);
        connect(m_choose, &QPushButton::clicked, this, &FolderListEdit::Choose);
    }
    layout->addWidget(m_remove, 1, 1);
    // The empty third row takes the spare height beside the list, which keeps the buttons together
    // at the top.
    layout->setRowStretch(2, 1);

    connect(m_add, &QPushButton::clicked, this, &FolderListEdit::AddTyped);
    connect(m_remove, &QPushButton::clicked, this, &FolderListEdit::RemoveMarked);
    connect(m_entry, &QLineEdit::textChanged, this, &FolderListEdit::UpdateButtons);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &FolderListEdit::UpdateButtons);
    // No signal has fired yet, so the buttons get their first state here: both disabled, with
    // nothing typed and nothing marked.
    UpdateButtons();
}

QStringList FolderListEdit::Items() const
{
    QStringList items;
    for (int row = 0; row < m_list->count(); ++row)
        items << m_list->item(row)->text();
    return items;
}

void FolderListEdit::SetItems(const QStringList& items)
{
    m_list->clear();
    m_list->addItems(items);
    UpdateButtons();
}

// For folders, "~/Music//" becomes the home path followed by "/Music", while "/" alone stays.
// "~bob" is not expanded, and Takes then refuses it because it does not begin with a slash. Name
// patterns are only trimmed.
QString FolderListEdit::Plain(const QString& typed) const
{
    QString plain = typed.trimmed();
    if (m_kind == Kind::Names)
        return plain;
    // The home folder by its path, and a folder as the index writes it: no
    // slash at its end.
    if (plain == QLatin1String("~") || plain.startsWith(QLatin1String("~/")))
        plain = QDir::homePath() + plain.mid(1);
    while (plain.size() > 1 && plain.endsWith(QLatin1Char('/')))
        plain.chop(1);
    return plain;
}

bool FolderListEdit::Takes(const QString& item) const
{
    // Expects text that has been through Plain: "/data/" would not be found equal to a listed
    // "/data".
    if (item.isEmpty() || !m_list->findItems(item, Qt::MatchExactly).isEmpty())
        return false;
    return m_kind == Kind::Names || item.startsWith(QLatin1Char('/'));
}

bool FolderListEdit::Add(const QString& item)
{
    const QString plain = Plain(item);
    if (!Takes(plain))
        return false;
    m_list->addItem(plain);
    UpdateButtons();
    emit changed();
    return true;
}

void FolderListEdit::AddTyped()
{
    // Text that was refused stays in the line, so that the user can correct it.
    if (Add(m_entry->text()))
        m_entry->clear();
}

void FolderListEdit::Choose()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose a Folder"), QDir::homePath());
    if (!folder.isEmpty())
        Add(folder);
}

void FolderListEdit::RemoveMarked()
{
    const QList<QListWidgetItem*> marked = m_list->selectedItems();
    if (marked.isEmpty())
        return;
    // Deleting an item also takes it out of its list widget. The selection was copied into a list
    // of its own, so it does not shift meanwhile.
    qDeleteAll(marked);
    UpdateButtons();
    emit changed();
}

void FolderListEdit::UpdateButtons()
{
    m_add->setEnabled(Takes(Plain(m_entry->text())));
    m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}

bool FolderListEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_entry && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // A line with text keeps Enter to itself even when the entry is refused. With a blank
        // line, Enter goes on to the dialog as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_entry->text().trimmed().isEmpty()) {
            AddTyped();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
