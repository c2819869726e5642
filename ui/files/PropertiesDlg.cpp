/*
 * Reads one path's metadata once, while the dialog is constructed, and lays it out as selectable
 * labels under an icon and name. Helpers turn the raw stat values into text. A fact that does not
 * apply keeps an empty label, which is hidden instead of getting a row, so later code asks the
 * label itself whether the fact is shown.
 */
#include "ui/files/PropertiesDlg.h"

#include "platform/Paths.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kIconSize = 32;

QString Text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The entry's strings point into `buffer`, so the name is copied into a QString before returning.
// An unknown user is no error to getpwuid_r: it returns 0 and leaves `found` null, hence both
// tests. Such an id is shown as its number, 1000 as "1000".
QString UserName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Works as UserName does, with the bare number for a group that has no entry.
QString GroupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// What a link points at, byte for byte.
std::string LinkTarget(const std::string& path, std::size_t size)
{
    // Some file systems, /proc among them, report size 0 for a link, so that case gets a fixed
    // 4096 bytes.
    std::string target(size > 0 ? size + 1 : 4096, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    // readlink adds no terminating null and returns the count of bytes written, so the rest of the
    // buffer is cut off here. A failure gives an empty target.
    return length < 0 ? std::string() : target.substr(0, static_cast<std::size_t>(length));
}

// Matching by extension goes by the name alone and never reads the content, so decoding the path
// to text cannot lead to the wrong file being opened.
QMimeType MimeTypeOf(const std::string& path)
{
    return QMimeDatabase().mimeTypeForFile(Text(path), QMimeDatabase::MatchExtension);
}

QString KindText(const std::string& path, const struct stat& status)
{
    switch (status.st_mode & S_IFMT) {
    case S_IFDIR: return CPropertiesDlg::tr("Folder");
    case S_IFREG: {
        // The type its name suggests, as the desktop calls it.
        const QMimeType type = MimeTypeOf(path);
        // The default type means that the name matched nothing known. It is shown as plain "File",
        // as is a type without a description.
        QString kind = type.isDefault() ? QString() : type.comment();
        if (kind.isEmpty())
            return CPropertiesDlg::tr("File");
        // Descriptions may start in lower case: "plain text document" becomes "Plain text
        // document".
        kind[0] = kind[0].toUpper();
        return kind;
    }
    case S_IFLNK:
        return CPropertiesDlg::tr("Link to %1").arg(Text(LinkTarget(path, static_cast<std::size_t>(status.st_size))));
    case S_IFIFO: return CPropertiesDlg::tr("Named pipe");
    case S_IFSOCK: return CPropertiesDlg::tr("Socket");
    case S_IFCHR: return CPropertiesDlg::tr("Character device");
    case S_IFBLK: return CPropertiesDlg::tr("Block device");
    }
    return CPropertiesDlg::tr("Other");
}

QIcon IconOf(const std::string& path, bool folder)
{
    if (folder)
        return QIcon::fromTheme(QStringLiteral("folder"));
    const QMimeType type = MimeTypeOf(path);
    // The theme may lack the exact type's icon, so the broader generic one stands behind it.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}

QLabel* NewFactLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // A QLabel otherwise guesses the format, and a file named "<b>x</b>" would be drawn as markup
    // instead of by its name.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString CPropertiesDlg::SizeText(long long size)
{
    const QLocale locale;
    const QString bytes = tr("%1 bytes").arg(locale.toString(size));
    // Below 1024 a unit would only repeat the count: 1023 stays in bytes, while 1536 also gets
    // "1.5 KiB".
    if (size < 1024)
        return size == 1 ? tr("1 byte") : bytes;
    return tr("%1 (%2)").arg(bytes, locale.formattedDataSize(size, 1, QLocale::DataSizeIecFormat));
}

QString CPropertiesDlg::PermissionsText(unsigned mode)
{
    // Position 0 holds the type and 1 to 9 the permissions. A regular file matches no case below
    // and keeps its dash.
    QString text(10, QLatin1Char('-'));
    switch (mode & S_IFMT) {
    case S_IFDIR: text[0] = 'd'; break;
    case S_IFLNK: text[0] = 'l'; break;
    case S_IFIFO: text[0] = 'p'; break;
    case S_IFSOCK: text[0] = 's'; break;
    case S_IFCHR: text[0] = 'c'; break;
    case S_IFBLK: text[0] = 'b'; break;
    }
    const char* letters = "rwxrwxrwx";
    // The mask moves from 0400, the owner's read bit at position 1, down to 0001, the others'
    // execute bit at position 9.
    for (int bit = 0; bit < 9; ++bit)
        if (mode & (0400u >> bit))
            text[bit + 1] = QLatin1Char(letters[bit]);
    // The special bits take the execute places, in capitals where the
    // execute bit itself is off.
    const auto special = [&](unsigned flag, int at, char set, char setOnly) {
        if (mode & flag)
            text[at] = QLatin1Char(text[at] == QLatin1Char('-') ? setOnly : set);
    };
    // These run after the loop because they look at the execute letter already written. Mode 04755
    // turns "-rwxr-xr-x" into "-rwsr-xr-x", and 04644 gives "-rwSr--r--".
    special(S_ISUID, 3, 's', 'S');
    special(S_ISGID, 6, 's', 'S');
    special(S_ISVTX, 9, 't', 'T');
    return QStringLiteral("%1 (%2)").arg(text).arg(mode & 07777u, 4, 8, QLatin1Char('0'));
}

CPropertiesDlg::CPropertiesDlg(const std::string& path, QWidget* parent) : QDialog(parent)
{
    // "/" and a path without any slash have no folder to split off: the whole path serves as the
    // name, and the folder row stays out.
    const bool isRoot = path.find('/') == std::string::npos || path.size() == 1;
    const std::string name = isRoot ? path : std::string(BaseName(path));
    const std::string folder = isRoot ? std::string() : FolderOf(path);

    struct stat status{};
    // lstat describes a link itself where stat would follow it, so a link whose target is gone
    // still shows its facts.
    const bool found = lstat(path.c_str(), &status) == 0;
    // Taken at once, since later calls may overwrite errno before the message is built.
    const int error = found ? 0 : errno;

    setWindowTitle(tr("%1 Properties").arg(Text(name)));

    for (QLabel*& label : m_facts)
        label = NewFactLabel(this);
    m_facts[kName]->setText(Text(name));
    QFont bold = m_facts[kName]->font();
    bold.setBold(true);
    m_facts[kName]->setFont(bold);
    m_facts[kFolder]->setText(Text(folder));
    if (!found) {
        m_facts[kKind]->setText(tr("It cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    } else {
        m_facts[kKind]->setText(KindText(path, status));
        // A folder's own st_size is not the size of what it holds, so its row is left out.
        if (!S_ISDIR(status.st_mode))
            m_facts[kSize]->setText(SizeText(static_cast<long long>(status.st_size)));
        // Seconds and nanoseconds are joined into milliseconds: 5 s and 250,000,000 ns give 5250.
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000);
        m_facts[kModified]->setText(QLocale().toString(modified, QLocale::LongFormat));
        m_facts[kPermissions]->setText(PermissionsText(status.st_mode));
        m_facts[kOwner]->setText(tr("%1, group %2").arg(UserName(status.st_uid), GroupName(status.st_gid)));
    }

    auto* icon = new QLabel(this);
    // When lstat failed, the folder flag is false and the icon is chosen by name alone.
    icon->setPixmap(IconOf(path, found && S_ISDIR(status.st_mode)).pixmap(kIconSize, kIconSize));
    icon->setFixedSize(kIconSize, kIconSize);
    auto* header = new QHBoxLayout;
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addWidget(m_facts[kName], 1, Qt::AlignVCenter);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    // The order here is the order on screen, independent of the enum's. The name is absent because
    // it sits in the header.
    const std::pair<Fact, QString> rows[] = {
        {kKind, tr("Kind:")},          {kFolder, tr("Folder:")},           {kSize, tr("Size:")},
        {kModified, tr("Modified:")}, {kPermissions, tr("Permissions:")}, {kOwner, tr("Owner:")},
    };
    for (const auto& [fact, label] : rows) {
        // The labels are already children of the dialog, so one merely left out of the form would
        // still be drawn over the other contents. It has to be hidden.
        if (m_facts[fact]->text().isEmpty())
            m_facts[fact]->hide();
        else
            form->addRow(label, m_facts[fact]);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its click arrives as `rejected`.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(line);
    layout->addLayout(form);
    layout->addSpacing(layout->spacing());
    layout->addWidget(buttons);
    // Wide enough for most paths and dates on one line, and as tall as its
    // facts need at that width (wrapped texts would guess a narrower one).
    setMinimumWidth(480);
    const int width = std::max(minimumWidth(), sizeHint().width());
    // Wrapped labels grow taller as they get narrower, so the height is asked for at the width
    // just chosen.
    resize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : sizeHint().height());
}

CPropertiesDlg::~CPropertiesDlg() = default;

QString CPropertiesDlg::FactText(Fact fact) const
{
    const QLabel* label = m_facts[fact];
    // isHidden reports only this label's own state, so the answer also holds before the dialog is
    // shown, when isVisible would be false for every label.
    return label->isHidden() ? QString() : label->text();
}
