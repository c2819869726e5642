/*
 * Builds the options dialog's three tabs, fills their controls from an Options value and reads
 * them back into one. The start at login travels beside that value, since Options has no field for
 * it. A change in a control leads to UpdateButtons(), which compares what the controls say with
 * what is in force and enables the Apply button only when they differ. Apply() hands the choice to
 * the callback given to the constructor and takes what that returns as the new state in force. The
 * tabs must all be built before Show() or UpdateButtons() runs, because both reach into controls
 * of every tab.
 */
#include "ui/OptionsDlg.h"

#include "ui/FolderListEdit.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Reads the bytes as UTF-8 and keeps order and duplicates; an empty vector gives an empty list.
QStringList ToQt(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

std::vector<std::string> FromQt(const QStringList& list)
{
    std::vector<std::string> items;
    for (const QString& item : list)
        items.push_back(item.toStdString());
    return items;
}

// A note under a control, in the smaller, dimmer text the desktop uses for one.
QLabel* Note(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    // A palette role rather than a fixed colour, so the note follows the desktop's theme.
    note->setForegroundRole(QPalette::PlaceholderText);
    return note;
}

// A problem to tell, in a red that reads on light and dark themes alike.
QLabel* ProblemLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // The text comes from the callback, so a "<" in it must show as it is and not be taken for
    // markup.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    label->setPalette(palette);
    // Hidden, it takes no room in the layout; Apply() shows it once there is something to tell.
    label->hide();
    return label;
}

} // namespace

// `current` and `startAtLogin` are what is in force when the dialog opens, the state later choices
// are compared with. `apply` must hold a callable, as Apply() calls it without a check.
OptionsDlg::OptionsDlg(const Options& current, bool startAtLogin, Applier apply, QWidget* parent)
    : QDialog(parent), m_apply(std::move(apply)), m_current(current), m_currentStartAtLogin(startAtLogin),
      m_tabs(new QTabWidget(this)), m_problem(ProblemLabel(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this))
{
    setWindowTitle(tr("Options"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The order counts: Apply() turns to index 2, the General tab, when the hot key was refused.
    m_tabs->addTab(IndexingTab(), tr("&Indexing"));
    m_tabs->addTab(SearchTab(), tr("&Search"));
    m_tabs->addTab(GeneralTab(), tr("&General"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_problem);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &OptionsDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &OptionsDlg::reject);
    connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &OptionsDlg::Apply);

    // Comes after the tabs and the button box, as it fills the controls and then sets the Apply
    // button.
    Show(m_current, m_currentStartAtLogin);
    // At least 520 wide, while the 0 leaves the height to the hint: a hint of 400 by 600 gives 520
    // by 600.
    resize(sizeHint().expandedTo(QSize(520, 0)));
}

QWidget* OptionsDlg::IndexingTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);

    auto* what = new QGroupBox(tr("What to index"), tab);
    auto* whatLayout = new QVBoxLayout(what);
    m_allDisks = new QRadioButton(tr("All local &disks"), what);
    m_chosenFolders = new QRadioButton(tr("&Only these folders:"), what);
    auto* group = new QButtonGroup(what);
    group->addButton(m_allDisks);
    group->addButton(m_chosenFolders);
    m_folders = new FolderListEdit(FolderListEdit::Kind::Folders, tr("A folder, such as ~/Documents"), what);
    whatLayout->addWidget(m_allDisks);
    whatLayout->addWidget(m_chosenFolders);
    whatLayout->addWidget(m_folders);
    auto* extraLabel = new QLabel(tr("Also inde&x, each on its own (a removable disk, a network share):"), what);
    m_extraFolders = new FolderListEdit(FolderListEdit::Kind::Folders, tr("A folder, such as /media/me/Backup"), what);
    extraLabel->setBuddy(m_extraFolders->Entry());
    whatLayout->addWidget(extraLabel);
    whatLayout->addWidget(m_extraFolders);
    layout->addWidget(what);

    auto* leave = new QGroupBox(tr("What to leave out"), tab);
    auto* leaveLayout = new QFormLayout(leave);
    m_excludedFolders = new FolderListEdit(FolderListEdit::Kind::Folders, tr("A folder and all below it"), leave);
    m_excludedNames = new FolderListEdit(FolderListEdit::Kind::Names, tr("A name or pattern: node_modules, .git, *.o"),
                                         leave);
    leaveLayout->addRow(tr("&Folders:"), m_excludedFolders);
    leaveLayout->addRow(tr("&Names:"), m_excludedNames);
    layout->addWidget(leave);

    auto* keep = new QFormLayout;
    m_rebuildDays = new QSpinBox(tab);
    // The spin box holds a value to this range, so options with 0 days show as 1, and Chosen()
    // then returns 1, which counts as a change.
    m_rebuildDays->setRange(1, IndexSettings::kMostRebuildDays);
    m_rebuildDays->setSuffix(tr(" days"));
    keep->addRow(tr("&Rebuild the index every:"), m_rebuildDays);
    m_live = new QCheckBox(tr("&Keep the index up to date between rebuilds"), tab);
    keep->addRow(m_live);
    layout->addLayout(keep);

    // Connected after the controls are set up: setRange() above moves the value from 0 to 1, and a
    // signal then would run UpdateButtons() before the other tabs' controls exist. One radio
    // button is enough, since the two exclude each other and a switch toggles both.
    connect(m_allDisks, &QRadioButton::toggled, this, &OptionsDlg::UpdateButtons);
    for (FolderListEdit* list : {m_folders, m_extraFolders, m_excludedFolders, m_excludedNames})
        connect(list, &FolderListEdit::changed, this, &OptionsDlg::UpdateButtons);
    // Adding a folder of one's own is choosing folders over the disks.
    connect(m_folders, &FolderListEdit::changed, this, [this] {
        // An empty list switches nothing. Checking the button toggles m_allDisks if that was
        // checked, which runs UpdateButtons() again with the new choice.
        if (!m_folders->Items().isEmpty())
            m_chosenFolders->setChecked(true);
    });
    connect(m_rebuildDays, &QSpinBox::valueChanged, this, &OptionsDlg::UpdateButtons);
    connect(m_live, &QCheckBox::toggled, this, &OptionsDlg::UpdateButtons);
    return tab;
}

QWidget* OptionsDlg::SearchTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    m_asYouType = new QCheckBox(tr("Search as you &type"), tab);
    layout->addWidget(m_asYouType);
    layout->addWidget(Note(tr("Otherwise Enter, the Lumidex button or a tab starts the search."), tab));
    layout->addSpacing(layout->spacing());
    m_matchCase = new QCheckBox(tr("Match &case"), tab);
    m_matchPath = new QCheckBox(tr("Match the full &path, not only the name"), tab);
    layout->addWidget(m_matchCase);
    layout->addWidget(m_matchPath);
    layout->addWidget(Note(tr("case: and path: before a word ask for it for that word alone."), tab));
    layout->addStretch(1);
    for (QCheckBox* box : {m_asYouType, m_matchCase, m_matchPath})
        connect(box, &QCheckBox::toggled, this, &OptionsDlg::UpdateButtons);
    return tab;
}

QWidget* OptionsDlg::GeneralTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    auto* form = new QFormLayout;
    auto* keyRow = new QHBoxLayout;
    m_hotKey = new QKeySequenceEdit(tab);
    auto* clear = new QToolButton(tab);
    clear->setText(tr("None"));
    clear->setToolTip(tr("No hot key"));
    keyRow->addWidget(m_hotKey, 1);
    keyRow->addWidget(clear);
    auto* keyLabel = new QLabel(tr("Global &hot key:"), tab);
    keyLabel->setBuddy(m_hotKey);
    form->addRow(keyLabel, keyRow);
    m_hotKeyProblem = ProblemLabel(tab);
    form->addRow(QString(), m_hotKeyProblem);
    form->addRow(QString(), Note(tr("Brings the Lumidex window forward from anywhere."), tab));
    layout->addLayout(form);
    layout->addSpacing(layout->spacing());
    m_startAtLogin = new QCheckBox(tr("&Start Lumidex at login"), tab);
    m_notifications = new QCheckBox(tr("Show &notifications"), tab);
    layout->addWidget(m_startAtLogin);
    layout->addWidget(m_notifications);
    layout->addStretch(1);

    // One key with its modifiers: what a second key pressed would add is left out.
    connect(m_hotKey, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& sequence) {
        // Ctrl+K, Ctrl+B becomes Ctrl+K. Setting it emits this signal again, nested, but with a
        // count of 1, so it goes no deeper.
        if (sequence.count() > 1)
            m_hotKey->setKeySequence(QKeySequence(sequence[0]));
        UpdateButtons();
    });
    // Clearing leaves an empty sequence, which Chosen() turns into the empty text that means no
    // hot key.
    connect(clear, &QToolButton::clicked, m_hotKey, &QKeySequenceEdit::clear);
    for (QCheckBox* box : {m_startAtLogin, m_notifications})
        connect(box, &QCheckBox::toggled, this, &OptionsDlg::UpdateButtons);
    return tab;
}

void OptionsDlg::Show(const Options& options, bool startAtLogin)
{
    (options.scope.folders.empty() ? m_allDisks : m_chosenFolders)->setChecked(true);
    m_folders->SetItems(ToQt(options.scope.folders));
    m_extraFolders->SetItems(ToQt(options.scope.extraFolders));
    m_excludedFolders->SetItems(ToQt(options.scope.excludedFolders));
    m_excludedNames->SetItems(ToQt(options.scope.excludedNames));
    m_rebuildDays->setValue(options.rebuildDays);
    m_live->setChecked(options.live);
    m_asYouType->setChecked(options.asYouType);
    m_matchCase->setChecked(options.matchCase);
    m_matchPath->setChecked(options.matchPath);
    m_hotKey->setKeySequence(QKeySequence::fromString(options.hotKey, QKeySequence::PortableText));
    m_startAtLogin->setChecked(startAtLogin);
    m_notifications->setChecked(options.notifications);
    // Needed even though the controls' signals lead here too: a control set to the value it
    // already had emits none.
    UpdateButtons();
}

// Starts from the defaults and overwrites them from the controls. A field added to Options needs a
// line here and in Show(), or the dialog would hand back its default in place of the user's
// setting.
Options OptionsDlg::Chosen() const
{
    Options options;
    // Only these folders, with none listed, is all disks: an index of
    // nothing is no choice.
    if (m_chosenFolders->isChecked())
        options.scope.folders = FromQt(m_folders->Items());
    // These count with either radio button, unlike the folders above, which are left out while all
    // disks are chosen though their list keeps them.
    options.scope.extraFolders = FromQt(m_extraFolders->Items());
    options.scope.excludedFolders = FromQt(m_excludedFolders->Items());
    options.scope.excludedNames = FromQt(m_excludedNames->Items());
    options.rebuildDays = m_rebuildDays->value();
    options.live = m_live->isChecked();
    options.asYouType = m_asYouType->isChecked();
    options.matchCase = m_matchCase->isChecked();
    options.matchPath = m_matchPath->isChecked();
    options.hotKey = m_hotKey->keySequence().toString(QKeySequence::PortableText);
    options.notifications = m_notifications->isChecked();
    return options;
}

bool OptionsDlg::StartAtLogin() const
{
    return m_startAtLogin->isChecked();
}

// Returns true only when the callback reports no problem at all, which is what lets accept() close
// the dialog.
bool OptionsDlg::Apply()
{
    const Applied applied = m_apply(Chosen(), StartAtLogin(), this);
    // What the callback says is in force, not what was asked for. If Meta+K is refused and Meta+J
    // kept, m_current holds Meta+J and the field below goes back to it.
    m_current = applied.options;
    m_currentStartAtLogin = applied.startAtLogin;
    // What could not be taken shows as it is in force.
    if (!applied.hotKeyProblem.isEmpty())
        m_hotKey->setKeySequence(QKeySequence::fromString(m_current.hotKey, QKeySequence::PortableText));
    if (applied.startAtLogin != StartAtLogin())
        m_startAtLogin->setChecked(applied.startAtLogin);
    // Set on every call, so a message from an earlier try goes away once its text comes back
    // empty.
    m_hotKeyProblem->setText(applied.hotKeyProblem);
    m_hotKeyProblem->setVisible(!applied.hotKeyProblem.isEmpty());
    m_problem->setText(applied.problem);
    m_problem->setVisible(!applied.problem.isEmpty());
    if (!applied.hotKeyProblem.isEmpty())
        m_tabs->setCurrentIndex(2);
    // After a plain success no control has changed, only m_current, so no signal would disable the
    // Apply button.
    UpdateButtons();
    return applied.hotKeyProblem.isEmpty() && applied.problem.isEmpty();
}

// OK applies first and closes only if that went through; otherwise the dialog stays open with the
// problem showing.
void OptionsDlg::accept()
{
    if (Apply())
        QDialog::accept();
}

void OptionsDlg::UpdateButtons()
{
    // Only disabled, not emptied: the folders are there again when the user returns to that
    // choice.
    m_folders->setEnabled(m_chosenFolders->isChecked());
    const bool changed = !(Chosen() == m_current) || StartAtLogin() != m_currentStartAtLogin;
    m_buttons->button(QDialogButtonBox::Apply)->setEnabled(changed);
}
