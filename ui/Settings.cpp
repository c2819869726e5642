/*
 * Reads, checks and writes the program's settings file. Load leaves the index part to
 * IndexSettings, then a Checker goes over the remaining keys, noting a problem for a value it
 * refuses. Any problem sets m_keepFile, which stops SetWindowValues from writing until a Save
 * succeeds or a later Load finds nothing wrong. No QSettings object is kept between calls: each
 * method that needs the file opens its own.
 */
#include "ui/Settings.h"

#include <QKeySequence>
#include <QSettings>

namespace {

const QString kWindowSize = QStringLiteral("Size");
const QString kWindowPosition = QStringLiteral("Position");
const QString kColumnWidths = QStringLiteral("ColumnWidths");

QStringList ToQt(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

// A key's place for the user: [General] keys are written at the top level.
QString Where(const QString& key)
{
    // "Search/MatchCase" becomes "[Search] MatchCase", and "HotKey", having no slash, becomes
    // "[General] HotKey".
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("[General] ") + key
                     : QStringLiteral("[%1] %2").arg(key.left(slash), key.mid(slash + 1));
}

// A QSettings value that is a single text, as a person or the program wrote it.
bool IsText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// Checks single keys for Load. Bool and HotKey return the value to use, while Typed and Widths
// only report. A missing key is not a problem in any of them. The settings and the problem list
// are held by reference and must outlive the checker.
class Checker {
public:
    Checker(const QSettings& settings, QStringList& problems) : m_settings(settings), m_problems(problems) {}

    bool Bool(const QString& key, bool fallback)
    {
        const QVariant value = m_settings.value(key);
        if (!value.isValid())
            return fallback;
        if (value.typeId() == QMetaType::Bool) // as this process wrote it
            return value.toBool();
        // Read from the file, a value is text. Anything else, such as the list that QSettings
        // makes of "a, b", gets -1 and so is reported like an unreadable word.
        const int read = IsText(value) ? IndexSettings::ReadBool(value.toString().toStdString()) : -1;
        if (read >= 0)
            return read == 1;
        m_problems << QStringLiteral("%1 is neither true nor false; %2 is used.")
                          .arg(Where(key), fallback ? QStringLiteral("true") : QStringLiteral("false"));
        return fallback;
    }

    QString HotKey(const QString& key, const QString& fallback)
    {
        const QVariant value = m_settings.value(key);
        if (!value.isValid())
            return fallback;
        if (IsText(value)) {
            const QString text = value.toString().trimmed();
            // An empty text is a choice, not an error: it turns the hot key off, whereas a missing
            // key gives the fallback.
            if (text.isEmpty())
                return {}; // no hot key
            const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
            // A text can hold several key presses in a row; only a single one is taken. The count
            // is tested first because an empty sequence has no element 0. What is returned is Qt's
            // own spelling, so "meta+j" comes back as "Meta+J".
            if (sequence.count() == 1 && sequence[0].key() != Qt::Key_unknown)
                return sequence.toString(QKeySequence::PortableText);
        }
        // A value that is not one text, such as a list, cannot be quoted, so the message then
        // names only the key.
        const QString what = IsText(value) ? QStringLiteral(" \"%1\"").arg(value.toString()) : QString();
        // The three texts are filled in by one call, so a "%1" typed by the user is not taken for
        // a placeholder.
        m_problems << QStringLiteral("%1%2 is not a key; %3 is used.").arg(Where(key), what, fallback);
        return fallback;
    }

    // QSettings restores a size or position with its type only from its own notation. A
    // hand-written "800x600" arrives as text and is reported here.
    void Typed(const QString& key, QMetaType::Type type, const char* what)
    {
        const QVariant value = m_settings.value(key);
        if (value.isValid() && value.typeId() != type)
            m_problems << QStringLiteral("%1 is not %2; it is not used.").arg(Where(key), QLatin1String(what));
    }

    void Widths(const QString& key)
    {
        const QVariant value = m_settings.value(key);
        if (!value.isValid())
            return;
        // One width is read from the file as a single text, while "120, 80" is split at the comma
        // into a string list; a list of variants is accepted too.
        bool ok = IsText(value) || value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
        for (const QString& width : value.toStringList())
            ok = ok && width.toInt() >= 0 && !width.trimmed().isEmpty();
        if (!ok)
            m_problems << QStringLiteral("%1 is not a list of widths; it is not used.").arg(Where(key));
    }

private:
    const QSettings& m_settings;
    QStringList& m_problems;
};

} // namespace

// Nothing is read yet: until Load runs there are no problems and the file may be written.
Settings::Settings(std::string path) : m_path(std::move(path)) {}

Options Settings::Load()
{
    // Starts out holding the defaults, which are then passed to the checks below as the fallbacks.
    Options options;
    // Problems of an earlier Load would otherwise be told again and keep the file locked.
    m_problems.clear();
    IndexSettings index = IndexSettings::Load(m_path);
    for (const std::string& problem : index.problems)
        m_problems << QString::fromStdString(problem);
    options.scope = std::move(index.scope);
    options.rebuildDays = index.rebuildDays;
    options.live = index.live;

    if (!m_path.empty()) {
        // What QSettings cannot read is told by the reader above.
        const QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
        Checker check(settings, m_problems);
        options.asYouType = check.Bool(QStringLiteral("Search/AsYouType"), options.asYouType);
        options.matchCase = check.Bool(QStringLiteral("Search/MatchCase"), options.matchCase);
        options.matchPath = check.Bool(QStringLiteral("Search/MatchPath"), options.matchPath);
        options.hotKey = check.HotKey(QStringLiteral("HotKey"), options.hotKey);
        options.notifications = check.Bool(QStringLiteral("Notifications"), options.notifications);
        // The window's values are only reported on here, not stored in the options; their getters
        // read the file again and repeat the type test.
        check.Typed(QStringLiteral("Window/") + kWindowSize, QMetaType::QSize, "a size");
        check.Typed(QStringLiteral("Window/") + kWindowPosition, QMetaType::QPoint, "a position");
        check.Widths(QStringLiteral("Window/") + kColumnWidths);
    }
    // Set last, once both readers have added their problems.
    m_keepFile = !m_problems.isEmpty();
    return options;
}

Status Settings::Save(const Options& options)
{
    if (m_path.empty())
        return Error("There is no home folder to keep the settings in", ErrorCode::NotFound);
    // Keys not set below, such as the window's, keep their place in the file.
    QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Index/Folders"), ToQt(options.scope.folders));
    settings.setValue(QStringLiteral("Index/ExtraFolders"), ToQt(options.scope.extraFolders));
    settings.setValue(QStringLiteral("Index/ExcludedFolders"), ToQt(options.scope.excludedFolders));
    settings.setValue(QStringLiteral("Index/ExcludedNames"), ToQt(options.scope.excludedNames));
    settings.setValue(QStringLiteral("Index/RebuildDays"), options.rebuildDays);
    settings.setValue(QStringLiteral("Index/Live"), options.live);
    settings.setValue(QStringLiteral("Search/AsYouType"), options.asYouType);
    settings.setValue(QStringLiteral("Search/MatchCase"), options.matchCase);
    settings.setValue(QStringLiteral("Search/MatchPath"), options.matchPath);
    settings.setValue(QStringLiteral("HotKey"), options.hotKey);
    settings.setValue(QStringLiteral("Notifications"), options.notifications);
    // Writes now instead of when the object is destroyed, so that the status tested next includes
    // this write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return Error("Cannot write the settings file " + m_path, ErrorCode::Denied);
    // Reached only after a successful write; a failed one leaves the problems and the protection
    // of the file as they were.
    m_keepFile = false;
    m_problems.clear();
    return {};
}

QVariant Settings::WindowValue(const QString& key) const
{
    if (m_path.empty())
        return {};
    const QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
    return settings.value(QStringLiteral("Window/") + key);
}

void Settings::SetWindowValues(const QVariantMap& values)
{
    if (m_keepFile || m_path.empty())
        return;
    QSettings settings(QString::fromStdString(m_path), QSettings::IniFormat);
    // Within the group, "Size" is stored as "Window/Size", the key that WindowValue reads. The
    // values are written out when `settings` is destroyed on return.
    settings.beginGroup(QStringLiteral("Window"));
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

std::optional<QSize> Settings::WindowSize() const
{
    const QVariant value = WindowValue(kWindowSize);
    // Load checks the type alone, so a size with a negative side passes there but gives none here.
    if (value.typeId() != QMetaType::QSize || !value.toSize().isValid())
        return std::nullopt;
    return value.toSize();
}

std::optional<QPoint> Settings::WindowPosition() const
{
    const QVariant value = WindowValue(kWindowPosition);
    // Negative coordinates are accepted: a screen can lie left of or above the main one.
    if (value.typeId() != QMetaType::QPoint)
        return std::nullopt;
    return value.toPoint();
}

// All or nothing: "120, x, 80" gives an empty list, since skipping the bad entry would move 80 to
// the wrong column.
QList<int> Settings::ColumnWidths() const
{
    QList<int> widths;
    for (const QString& text : WindowValue(kColumnWidths).toStringList()) {
        bool number = false;
        // toInt gives 0 both for "0" and for "x"; only the flag tells them apart.
        const int width = text.toInt(&number);
        if (!number || width < 0)
            return {};
        widths << width;
    }
    return widths;
}
