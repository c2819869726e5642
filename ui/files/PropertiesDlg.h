#pragma once

#include <QDialog>

#include <array>
#include <string>

class QLabel;

// The properties of a found file or folder, where no file manager shows them:
// its name, kind (the type its name suggests), folder, size in bytes and in units, last change, permissions
// and owner, read from the file system when the dialog opens (a link is shown
// as itself, as the index records it). A file that cannot be read any more
// says so and why. Every text can be selected and copied.
class CPropertiesDlg : public QDialog {
    Q_OBJECT

public:
    enum Fact { kName, kKind, kFolder, kSize, kModified, kPermissions, kOwner, kFactCount };

    // `path` is the index's own bytes, which need not be UTF-8.
    explicit CPropertiesDlg(const std::string& path, QWidget* parent = nullptr);
    ~CPropertiesDlg() override;

    // The text shown for `fact`; empty when the row is not shown.
    QString FactText(Fact fact) const;

    // The size as the dialog writes it: "1,843,912 bytes (1.8 MiB)".
    static QString SizeText(long long size);
    // Type and permission bits as `ls -l` writes them, with the octal value:
    // "-rwxr-x--- (0750)".
    static QString PermissionsText(unsigned mode);

private:
    std::array<QLabel*, kFactCount> m_facts{};
};
