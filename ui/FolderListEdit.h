#pragma once

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QPushButton;

// A list of folders (or of name patterns) the user builds: typed into the
// line and added, or, for folders, chosen with the desktop's folder picker;
// a marked one removed. Enter in the line adds what it holds rather than
// closing the dialog.
class FolderListEdit : public QWidget {
    Q_OBJECT

public:
    enum class Kind {
        Folders, // absolute folders; "~" is taken as the home folder
        Names,   // anything but empty
    };

    FolderListEdit(Kind kind, const QString& placeholder, QWidget* parent = nullptr);

    QStringList Items() const;
    void SetItems(const QStringList& items);
    // Adds `item` when it is one this list takes and not in it yet.
    bool Add(const QString& item);

    QListWidget* List() const { return m_list; }
    QLineEdit* Entry() const { return m_entry; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* ChooseButton() const { return m_choose; }
    QPushButton* RemoveButton() const { return m_remove; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the user typed as this list keeps it.
    QString Plain(const QString& typed) const;
    bool Takes(const QString& item) const;
    void AddTyped();
    void Choose();
    void RemoveMarked();
    void UpdateButtons();

    Kind m_kind;
    QListWidget* m_list;
    QLineEdit* m_entry;
    QPushButton* m_add;
    QPushButton* m_choose = nullptr;
    QPushButton* m_remove;
};
