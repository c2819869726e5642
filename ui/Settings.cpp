/*
 * Turns the settings file into Options and back, and keeps the window's size, place and column
 * widths in the same file. Window values pass through QVariant: ToQt and OtherToQt read the forms
 * QSettings uses, and FromQt writes them, so the two directions must change together. Load starts
 * from the defaults, lets Checker replace those the file sets, and gathers a message for each
 * value it reports. Any such message also sets m_keepFile, which stops SetWindowValues from
 * writing until a Save succeeds. The file is read afresh by each operation and no copy is held
 * between calls.
 */
#include "ui/Settings.h"

#include "index/SettingsKeys.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QKeySequence>
#include <QRect>

#include <algorithm>
#include <optional>

namespace {

using Value = SettingsFile::Value;

// Puts a window key under its section. Checker's Typed and Widths add this prefix themselves,
// whereas Bool and HotKey are handed keys they use as they stand.
std::string WindowKey(std::string_view key)
{
    return std::string(settings_keys::kWindowSection) + "/" + std::string(key);
}

// The numbers of "@Size(640 480)" and its kin, when there are `count`.
std::optional<QList<int>> Numbers(const QString& text, qsizetype prefix, int count)
{
    // `prefix` counts the characters up to and including the opening bracket, and the extra 1
    // drops the closing one. "@Size(640 480)" has 14 characters, so with prefix 6 the middle 7,
    // "640 480", are split into 640 and 480. Repeated spaces do no harm, as empty parts are
    // skipped.
    const QStringList parts = text.mid(prefix, text.size() - prefix - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<int> numbers;
    for (const QString& part : parts) {
        bool ok = false;
        numbers << part.toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Callers index the list without looking at its length, so a wrong number of values must end
    // here.
    if (numbers.size() != count)
        return std::nullopt;
    return numbers;
}

// A value of another type, as QSettings reads its form back: sizes, points,
// rectangles, bytes, and any other type in its binary form; none of use
// when the form is not one of these.
QVariant OtherToQt(const std::string& stored)
{
    const QString text = QString::fromStdString(stored);
    if (text.startsWith(QLatin1String("@Size("))) {
        if (const auto n = Numbers(text, 6, 2))
            return QSize((*n)[0], (*n)[1]);
    } else if (text.startsWith(QLatin1String("@Point("))) {
        if (const auto n = Numbers(text, 7, 2))
            return QPoint((*n)[0], (*n)[1]);
    } else if (text.startsWith(QLatin1String("@Rect("))) {
        if (const auto n = Numbers(text, 6, 4))
            return QRect((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
    } else if (text.startsWith(QLatin1String("@ByteArray("))) {
        // 11 is the length of "@ByteArray(" and 12 adds the closing bracket. Latin-1 maps each
        // character to one byte, so the bytes come back as FromQt wrote them.
        return text.mid(11, text.size() - 12).toLatin1();
    } else if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
        // Any other type as QDataStream keeps it; times in a later form of
        // the stream, which keeps their zone.
        const bool time = text.startsWith(QLatin1String("@DateTime("));
        const qsizetype prefix = time ? 10 : 9;
        QByteArray bytes = text.mid(prefix, text.size() - prefix - 1).toLatin1();
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        // The version must be the one FromQt sets for the same prefix, since the layout of the
        // stream depends on it.
        stream.setVersion(time ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        QVariant value;
        stream >> value;
        if (stream.status() == QDataStream::Ok)
            return value;
    }
    // A known prefix with unreadable contents ends here too, so the caller gets an invalid
    // QVariant and not a half-read value.
    return {};
}

// A value of the file as QSettings would give it.
QVariant ToQt(const Value& value)
{
    switch (value.kind) {
    case Value::Kind::Text: return QString::fromStdString(value.text);
    case Value::Kind::List: {
        QStringList list;
        for (const std::string& item : value.items)
            list << QString::fromStdString(item);
        return list;
    }
    case Value::Kind::Empty: return {};
    // Only a single value can be in one of the special forms; a list of this kind gives an invalid
    // QVariant.
    case Value::Kind::Other: return value.items.empty() ? OtherToQt(value.text) : QVariant();
    }
    return {};
}

// Tells the types that are stored as their text alone. The type itself is not kept: an int 120 is
// written as "120" and a text read back is a QString, so readers convert it themselves.
bool IsPlain(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

std::vector<std::string> Items(const QStringList& list)
{
    std::vector<std::string> items;
    for (const QString& item : list)
        items.push_back(item.toStdString());
    return items;
}

// A value as QSettings writes it: texts and numbers as texts, lists of them
// comma-separated, sizes, points and rectangles in their own forms, and any
// other type in its binary form.
Value FromQt(const QVariant& value)
{
    if (!value.isValid()) {
        Value nothing;
        nothing.kind = Value::Kind::Empty;
        return nothing;
    }
    // Has to come before the list handling below, which expects that only lists and binary types
    // are left.
    if (IsPlain(value))
        return Value::OfText(value.toString().toStdString());
    switch (value.typeId()) {
    case QMetaType::QStringList: return Value::OfList(Items(value.toStringList()));
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return Value::OfOther(QStringLiteral("@Size(%1 %2)").arg(size.width()).arg(size.height()).toStdString());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return Value::OfOther(QStringLiteral("@Point(%1 %2)").arg(point.x()).arg(point.y()).toStdString());
    }
    case QMetaType::QRect: {
        const QRect rect = value.toRect();
        return Value::OfOther(QStringLiteral("@Rect(%1 %2 %3 %4)")
                                  .arg(rect.x())
                                  .arg(rect.y())
                                  .arg(rect.width())
                                  .arg(rect.height())
                                  .toStdString());
    }
    case QMetaType::QByteArray:
        return Value::OfOther(
            (QLatin1String("@ByteArray(") + QString::fromLatin1(value.toByteArray()) + QLatin1Char(')')).toStdString());
    default: break;
    }
    const QVariantList list = value.toList();
    // A list of exactly one item goes to the binary form below, because one item without a comma
    // would look like a single text. An empty list passes, since all_of holds for no items.
    if (value.typeId() == QMetaType::QVariantList && list.size() != 1 &&
        std::all_of(list.begin(), list.end(), IsPlain)) {
        QStringList texts;
        for (const QVariant& item : list)
            texts << item.toString();
        return Value::OfList(Items(texts));
    }
    // Picks the stream version and the prefix together; OtherToQt chooses its version from that
    // prefix.
    const bool time = value.typeId() == QMetaType::QDateTime;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(time ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
    stream << value;
    return Value::OfOther((QLatin1String(time ? "@DateTime(" : "@Variant(") + QString::fromLatin1(bytes) +
                           QLatin1Char(')'))
                              .toStdString());
}

// Gives an invalid QVariant both for a key that is absent and for one with an empty value, so
// Checker treats either as not set and falls back without a message.
QVariant ValueOf(const SettingsFile& file, const std::string& key)
{
    const Value* value = file.Find(key);
    return value ? ToQt(*value) : QVariant();
}

// A key's place for the user.
QString Where(const std::string& key) { return QString::fromStdString(SettingsFile::Place(key)); }

// A value that is a single text, as a person or the program wrote it.
bool IsText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

// Reads single values for Load, adding a message to the caller's list for each one it finds wrong.
// It holds references only, so the file and the list must outlive it.
class Checker {
public:
    Checker(const SettingsFile& file, QStringList& problems) : m_file(file), m_problems(problems) {}

    bool Bool(const char* key, bool fallback)
    {
        const QVariant value = ValueOf(m_file, key);
        if (!value.isValid())
            return fallback;
        // -1 stands for unreadable, which a list or any other non-text value is at once. Of the
        // readable results, 1 is true and 0 is false.
        const int read = IsText(value) ? IndexSettings::ReadBool(value.toString().toStdString()) : -1;
        if (read >= 0)
            return read == 1;
        m_problems << QStringLiteral("%1 is neither true nor false; %2 is used.")
                          .arg(Where(key), fallback ? QStringLiteral("true") : QStringLiteral("false"));
        return fallback;
    }

    QString HotKey(const char* key, const QString& fallback)
    {
        const QVariant value = ValueOf(m_file, key);
        if (!value.isValid())
            return fallback;
        if (IsText(value)) {
            const QString text = value.toString().trimmed();
            // An empty text is a choice and differs from a missing key: the first turns the hot
            // key off, the second gives the fallback.
            if (text.isEmpty())
                return {}; // no hot key
            const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
            // Exactly one key combination is accepted, so a sequence of two is reported. It is
            // returned in Qt's own portable spelling, not the file's: " meta+j " becomes "Meta+J",
            // which lets Options compare equal to the default.
            if (sequence.count() == 1 && sequence[0].key() != Qt::Key_unknown)
                return sequence.toString(QKeySequence::PortableText);
        }
        const QString what = IsText(value) ? QStringLiteral(" \"%1\"").arg(value.toString()) : QString();
        m_problems << QStringLiteral("%1%2 is not a key; %3 is used.").arg(Where(key), what, fallback);
        return fallback;
    }

    // Only reports a value of the wrong type. WindowSize and WindowPosition test the type again
    // when they read it, and so ignore it themselves.
    void Typed(const char* windowKey, QMetaType::Type type, const char* what)
    {
        const std::string key = WindowKey(windowKey);
        const QVariant value = ValueOf(m_file, key);
        if (value.isValid() && value.typeId() != type)
            m_problems << QStringLiteral("%1 is not %2; it is not used.").arg(Where(key), QLatin1String(what));
    }

    void Widths(const char* windowKey)
    {
        const std::string key = WindowKey(windowKey);
        const QVariant value = ValueOf(m_file, key);
        if (!value.isValid())
            return;
        // A single width has no comma and is read as a text, which toStringList turns into a list
        // of one.
        bool ok = IsText(value) || value.typeId() == QMetaType::QStringList;
        for (const QString& width : value.toStringList())
            ok = ok && width.toInt() >= 0 && !width.trimmed().isEmpty();
        if (!ok)
            m_problems << QStringLiteral("%1 is not a list of widths; it is not used.").arg(Where(key));
    }

private:
    const SettingsFile& m_file;
    QStringList& m_problems;
};

} // namespace

// An empty path means there is no home folder: Load then works without a file, Save returns an
// error, and the window's values are neither read nor written.
Settings::Settings(std::string path) : m_path(std::move(path)) {}

Options Settings::Load()
{
    Options options;
    // Load may run again, and messages from an earlier read must not pile up or keep m_keepFile
    // set.
    m_problems.clear();
    const Result<SettingsFile> file = m_path.empty() ? Result<SettingsFile>(Error("no home", ErrorCode::NotFound))
                                                     : SettingsFile::Read(m_path);
    // Takes the whole Result, failed or not, so the index part decides what a file that could not
    // be read means.
    IndexSettings index = IndexSettings::From(file, m_path);
    for (const std::string& problem : index.problems)
        m_problems << QString::fromStdString(problem);
    options.scope = std::move(index.scope);
    options.rebuildDays = index.rebuildDays;
    options.live = index.live;

    if (file) {
        Checker check(*file, m_problems);
        // Each current value is passed as its own fallback, so the defaults stand in one place,
        // the Options struct.
        options.asYouType = check.Bool(settings_keys::kAsYouType, options.asYouType);
        options.matchCase = check.Bool(settings_keys::kMatchCase, options.matchCase);
        options.matchPath = check.Bool(settings_keys::kMatchPath, options.matchPath);
        options.hotKey = check.HotKey(settings_keys::kHotKey, options.hotKey);
        options.notifications = check.Bool(settings_keys::kNotifications, options.notifications);
        check.Typed(settings_keys::kWindowSize, QMetaType::QSize, "a size");
        check.Typed(settings_keys::kWindowPosition, QMetaType::QPoint, "a position");
        check.Widths(settings_keys::kColumnWidths);
    }
    // Must come after the last check, as a wrong window value counts as much as a wrong option.
    m_keepFile = !m_problems.isEmpty();
    return options;
}

Status Settings::Save(const Options& options)
{
    if (m_path.empty())
        return Error("There is no home folder to keep the settings in", ErrorCode::NotFound);
    // Whatever else the file holds stays (the window's values among them).
    Result<SettingsFile> file = SettingsFile::ReadForChange(m_path);
    if (!file)
        return file.Failure();
    // The index part is written through IndexSettings, the same type Load reads it with, so both
    // agree on keys and forms.
    IndexSettings index;
    index.scope = options.scope;
    index.rebuildDays = options.rebuildDays;
    index.live = options.live;
    index.Store(*file);
    file->Set(settings_keys::kAsYouType, Value::OfFlag(options.asYouType));
    file->Set(settings_keys::kMatchCase, Value::OfFlag(options.matchCase));
    file->Set(settings_keys::kMatchPath, Value::OfFlag(options.matchPath));
    file->Set(settings_keys::kHotKey, Value::OfText(options.hotKey.toStdString()));
    file->Set(settings_keys::kNotifications, Value::OfFlag(options.notifications));
    if (Status written = file->Write(m_path); !written)
        return written;
    // Reached only once the file is written. After a failed write the messages and the hold on
    // window values stay as they were.
    m_keepFile = false;
    m_problems.clear();
    return {};
}

QVariant Settings::WindowValue(const QString& key) const
{
    if (m_path.empty())
        return {};
    const Result<SettingsFile> file = SettingsFile::Read(m_path);
    return file ? ValueOf(*file, WindowKey(key.toStdString())) : QVariant();
}

void Settings::SetWindowValues(const QVariantMap& values)
{
    // While the file holds values that were reported, it is left as the user wrote it, at the cost
    // of the window's place.
    if (m_keepFile || m_path.empty())
        return;
    Result<SettingsFile> file = SettingsFile::ReadForChange(m_path);
    if (!file)
        return;
    for (auto it = values.begin(); it != values.end(); ++it)
        file->Set(WindowKey(it.key().toStdString()), FromQt(it.value()));
    // Kept for the next start only: a file that cannot be written costs the
    // window its place, nothing more.
    (void)file->Write(m_path);
}

std::optional<QSize> Settings::WindowSize() const
{
    const QVariant value = WindowValue(QLatin1String(settings_keys::kWindowSize));
    // A QSize is valid when neither side is negative, so 0 by 0 passes and -1 by 480 does not.
    if (value.typeId() != QMetaType::QSize || !value.toSize().isValid())
        return std::nullopt;
    return value.toSize();
}

std::optional<QPoint> Settings::WindowPosition() const
{
    const QVariant value = WindowValue(QLatin1String(settings_keys::kWindowPosition));
    // Negative coordinates are accepted, as they occur on screens left of or above the main one.
    if (value.typeId() != QMetaType::QPoint)
        return std::nullopt;
    return value.toPoint();
}

QList<int> Settings::ColumnWidths() const
{
    QList<int> widths;
    for (const QString& text : WindowValue(QLatin1String(settings_keys::kColumnWidths)).toStringList()) {
        bool number = false;
        const int width = text.toInt(&number);
        // One bad entry discards the whole list: "100, x, 80" gives no widths, where skipping the
        // entry would hand 80 to the wrong column. A width of 0 is kept.
        if (!number || width < 0)
            return {};
        widths << width;
    }
    return widths;
}
