/*
 * Opens CPropertiesDlg on files, a folder and a link made in a temporary tree, and on paths that
 * do not exist, and compares the text of its facts with known values. The two static formatters,
 * SizeText and PermissionsText, are checked on their own with tables of values. All expected texts
 * are English, so initTestCase has to fix the locale before any dialog is made.
 */
#include "support/TempFolder.h"
#include "ui/files/PropertiesDlg.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets access and modification time to a whole second. With AT_SYMLINK_NOFOLLOW a link would get
// the time itself, not its target.
void SetModified(const std::string& path, std::int64_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QCOMPARE(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Formats with the default locale and the local time zone, so the expected text holds wherever the
// test runs.
QString Modified(std::int64_t seconds)
{
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::LongFormat);
}

// New files belong to the process's effective user and group, hence geteuid and getegid. Both ids
// need an entry in the system's user and group databases.
QString Me()
{
    return QStringLiteral("%1, group %2")
        .arg(QString::fromLocal8Bit(getpwuid(geteuid())->pw_name), QString::fromLocal8Bit(getgrgid(getegid())->gr_name));
}

} // namespace

// The properties dialog of our own, over files made for the test.
class PropertiesDlgTest : public QObject {
    Q_OBJECT

private slots:
    // Fixes the comma as the thousands separator as well as the wording of dates.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void sizesInBytesAndUnits_data()
    {
        QTest::addColumn<qlonglong>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << 0LL << "0 bytes";
        QTest::newRow("one") << 1LL << "1 byte";
        // The last size without a unit in brackets; from 1024 on, the rounded value follows the
        // exact one.
        QTest::newRow("below a KiB") << 1023LL << "1,023 bytes";
        QTest::newRow("a KiB") << 1024LL << "1,024 bytes (1.0 KiB)";
        // 1843912 / 1048576 is about 1.758, shown with one decimal as 1.8.
        QTest::newRow("MiB") << 1843912LL << "1,843,912 bytes (1.8 MiB)";
        QTest::newRow("GiB") << 1073741824LL << "1,073,741,824 bytes (1.0 GiB)";
    }

    void sizesInBytesAndUnits()
    {
        QFETCH(qlonglong, size);
        QFETCH(QString, text);
        QCOMPARE(CPropertiesDlg::SizeText(size), text);
    }

    void permissionsAsLsWritesThem_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("file") << uint(S_IFREG | 0644) << "-rw-r--r-- (0644)";
        QTest::newRow("program") << uint(S_IFREG | 0750) << "-rwxr-x--- (0750)";
        // The sticky bit takes the place of the last x and shows as a small t, because others may
        // also enter.
        QTest::newRow("sticky folder") << uint(S_IFDIR | 01777) << "drwxrwxrwt (1777)";
        QTest::newRow("set-user-id") << uint(S_IFREG | 04755) << "-rwsr-xr-x (4755)";
        // The group has no x here, so the set-group-id bit shows as a capital S; with x it would
        // be a small one.
        QTest::newRow("set-group-id, no x") << uint(S_IFREG | 02644) << "-rw-r-Sr-- (2644)";
        QTest::newRow("link") << uint(S_IFLNK | 0777) << "lrwxrwxrwx (0777)";
        // A type with no permission bits at all: the letter p for a pipe, then nine dashes.
        QTest::newRow("nothing") << uint(S_IFIFO) << "p--------- (0000)";
    }

    void permissionsAsLsWritesThem()
    {
        QFETCH(uint, mode);
        QFETCH(QString, text);
        QCOMPARE(CPropertiesDlg::PermissionsText(mode), text);
    }

    void aFileShowsItsFacts()
    {
        const std::string path = m_tree.WriteFile("docs/Annual report.pdf");
        // Stretches the file to the wanted size without writing that much data.
        QCOMPARE(truncate(path.c_str(), 1843912), 0);
        QCOMPARE(chmod(path.c_str(), 0640), 0);
        // Comes after truncate, which would otherwise set the modification time to now.
        SetModified(path, 1700000000);

        CPropertiesDlg dialog(path);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Annual report.pdf Properties"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kName), QStringLiteral("Annual report.pdf"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kKind), QStringLiteral("PDF document"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kFolder), QString::fromStdString(m_tree / "docs"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kSize), QStringLiteral("1,843,912 bytes (1.8 MiB)"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kModified), Modified(1700000000));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kPermissions), QStringLiteral("-rw-r----- (0640)"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kOwner), Me());
    }

    void aFolderALinkAndANameThatIsNotUtf8()
    {
        const std::string folder = m_tree / "Pictures";
        // The umask still applies to this mode; the usual 022 takes nothing away from 0755.
        QCOMPARE(mkdir(folder.c_str(), 0755), 0);
        CPropertiesDlg folderDialog(folder);
        QCOMPARE(folderDialog.FactText(CPropertiesDlg::kKind), QStringLiteral("Folder"));
        QCOMPARE(folderDialog.FactText(CPropertiesDlg::kSize), QString()); // a folder's own size says nothing
        QCOMPARE(folderDialog.FactText(CPropertiesDlg::kPermissions), QStringLiteral("drwxr-xr-x (0755)"));

        const std::string link = m_tree / "latest";
        // The target does not exist, so the dialog can only be describing the link itself. Its
        // size is the length of the target's text: 8 for "Pictures", 1 for the slash and 8 for
        // "gone.png" make 17.
        QCOMPARE(symlink("Pictures/gone.png", link.c_str()), 0);
        CPropertiesDlg linkDialog(link);
        QCOMPARE(linkDialog.FactText(CPropertiesDlg::kKind), QStringLiteral("Link to Pictures/gone.png"));
        QCOMPARE(linkDialog.FactText(CPropertiesDlg::kSize), QStringLiteral("17 bytes"));

        // The byte 0xFF never occurs in UTF-8. The name is shown with the replacement character,
        // yet the size is still found, so the file must be reached by its original bytes and not
        // by the displayed name.
        const std::string odd = m_tree.WriteFile("bad\xff name", "12345");
        CPropertiesDlg oddDialog(odd);
        QCOMPARE(oddDialog.FactText(CPropertiesDlg::kKind), QStringLiteral("File")); // no type to tell
        QCOMPARE(oddDialog.FactText(CPropertiesDlg::kName), QStringLiteral("bad\uFFFD name"));
        QCOMPARE(oddDialog.FactText(CPropertiesDlg::kSize), QStringLiteral("5 bytes"));
    }

    void aFileThatIsGoneSaysSo()
    {
        // Name and folder can be taken from the path alone. The reason for the failure takes the
        // place of the kind, and the facts that need the file stay empty.
        CPropertiesDlg dialog(m_tree / "gone/nothing.txt");
        QCOMPARE(dialog.FactText(CPropertiesDlg::kName), QStringLiteral("nothing.txt"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kFolder), QString::fromStdString(m_tree / "gone"));
        QCOMPARE(dialog.FactText(CPropertiesDlg::kKind), QStringLiteral("It cannot be read: No such file or directory"));
        for (const auto fact : {CPropertiesDlg::kSize, CPropertiesDlg::kModified, CPropertiesDlg::kPermissions,
                                CPropertiesDlg::kOwner})
            QCOMPARE(dialog.FactText(fact), QString());
    }

    void aFileInTheRootFolder()
    {
        CPropertiesDlg dialog("/no-such-file-in-the-root");
        QCOMPARE(dialog.FactText(CPropertiesDlg::kName), QStringLiteral("no-such-file-in-the-root"));
        // Cutting the path at its last slash would leave nothing here, so the root needs its slash
        // kept.
        QCOMPARE(dialog.FactText(CPropertiesDlg::kFolder), QStringLiteral("/"));
    }

private:
    // Shared by all tests of the run, so each uses names of its own; "gone" must never be created
    // in it.
    TempFolder m_tree;
};

QTEST_MAIN(PropertiesDlgTest)
#include "PropertiesDlgTest.moc"
