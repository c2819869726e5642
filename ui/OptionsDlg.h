#pragma once

#include "ui/Options.h"

#include <QDialog>

#include <functional>

class FolderListEdit;
class QCheckBox;
class QDialogButtonBox;
class QKeySequenceEdit;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTabWidget;

// The Options dialog: three tabs (Indexing, Search, General) and OK, Cancel
// and Apply. It edits a copy of the options; OK and Apply hand it to whoever
// opened the dialog, which puts into force what it can and says what it
// could not (a hot key another program holds), which the dialog then shows,
// keeping what was in force. Cancel, or closing it, changes nothing more.
class OptionsDlg : public QDialog {
    Q_OBJECT

public:
    // What applying gave: the options and start at login now in force, and
    // what could not be taken, for the user.
    struct Applied {
        Options options;
        bool startAtLogin = false;
        QString hotKeyProblem;
        QString problem;
    };
    // Applies the options wanted; `asking` is the dialog, for a question.
    using Applier = std::function<Applied(const Options& wanted, bool startAtLogin, QWidget* asking)>;

    OptionsDlg(const Options& current, bool startAtLogin, Applier apply, QWidget* parent = nullptr);

    // What the dialog shows now.
    Options Chosen() const;
    bool StartAtLogin() const;
    // Applies what is shown, as Apply does; true when all of it was taken.
    bool Apply();

    QTabWidget* Tabs() const { return m_tabs; }
    QDialogButtonBox* Buttons() const { return m_buttons; }
    QRadioButton* AllDisks() const { return m_allDisks; }
    QRadioButton* ChosenFolders() const { return m_chosenFolders; }
    FolderListEdit* Folders() const { return m_folders; }
    FolderListEdit* ExtraFolders() const { return m_extraFolders; }
    FolderListEdit* ExcludedFolders() const { return m_excludedFolders; }
    FolderListEdit* ExcludedNames() const { return m_excludedNames; }
    QSpinBox* RebuildDays() const { return m_rebuildDays; }
    QCheckBox* Live() const { return m_live; }
    QCheckBox* AsYouType() const { return m_asYouType; }
    QCheckBox* MatchCase() const { return m_matchCase; }
    QCheckBox* MatchPath() const { return m_matchPath; }
    QKeySequenceEdit* HotKey() const { return m_hotKey; }
    QLabel* HotKeyProblem() const { return m_hotKeyProblem; }
    QCheckBox* StartAtLoginBox() const { return m_startAtLogin; }
    QCheckBox* Notifications() const { return m_notifications; }
    QLabel* Problem() const { return m_problem; }

protected:
    // OK: applies, and closes unless something could not be taken.
    void accept() override;

private:
    QWidget* IndexingTab();
    QWidget* SearchTab();
    QWidget* GeneralTab();
    void Show(const Options& options, bool startAtLogin);
    void UpdateButtons();

    Applier m_apply;
    // What is in force: Apply is offered while the dialog shows otherwise.
    Options m_current;
    bool m_currentStartAtLogin;

    QTabWidget* m_tabs;
    QRadioButton* m_allDisks = nullptr;
    QRadioButton* m_chosenFolders = nullptr;
    FolderListEdit* m_folders = nullptr;
    FolderListEdit* m_extraFolders = nullptr;
    FolderListEdit* m_excludedFolders = nullptr;
    FolderListEdit* m_excludedNames = nullptr;
    QSpinBox* m_rebuildDays = nullptr;
    QCheckBox* m_live = nullptr;
    QCheckBox* m_asYouType = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QCheckBox* m_matchPath = nullptr;
    QKeySequenceEdit* m_hotKey = nullptr;
    QLabel* m_hotKeyProblem = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    QCheckBox* m_notifications = nullptr;
    QLabel* m_problem;
    QDialogButtonBox* m_buttons;
};
