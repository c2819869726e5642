/*
 * Turns the settings file into an IndexSettings and back. Load reads the file and hands the result
 * to From, which starts with the defaults and lets a KeyReader look up one key after another. A
 * value that cannot be used adds a sentence to `problems` instead of ending the load, so the
 * caller gets settings whatever the file held. Store writes the same six keys back from the
 * fields.
 */
#include "index/IndexSettings.h"

#include "index/SettingsFile.h"
#include "index/SettingsKeys.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    // The entry lies in storage that a later getpwuid may overwrite; returning a string copies the
    // folder out of it.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return {};
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The texts of a list setting; false when the value is of another type.
bool ReadList(const SettingsFile::Value& value, std::vector<std::string>& items)
{
    // Names passes the settings' own list in, so clearing first means that even a value of the
    // wrong type leaves it empty, as its message says.
    items.clear();
    switch (value.kind) {
    // A lone text counts as a list of one, and an empty text as an empty list.
    case SettingsFile::Value::Kind::Text:
        if (!value.text.empty())
            items.push_back(value.text);
        return true;
    case SettingsFile::Value::Kind::List:
        for (const std::string& item : value.items)
            if (!item.empty())
                items.push_back(item);
        return true;
    case SettingsFile::Value::Kind::Empty:
        return true;
    case SettingsFile::Value::Kind::Other:
        break;
    }
    return false;
}

// One value of one type as read, or the problem it had.
class KeyReader {
public:
    KeyReader(const SettingsFile& file, IndexSettings& settings) : m_file(file), m_settings(settings) {}

    void Folders(const char* key, std::vector<std::string>& folders)
    {
        const SettingsFile::Value* value = m_file.Find(key);
        if (!value)
            return;
        std::vector<std::string> items;
        if (!ReadList(*value, items)) {
            Problem(key, "is not a list of folders; none is used");
            return;
        }
        // One bad item costs only itself: the others are still added, in the file's order.
        for (const std::string& item : items) {
            std::string folder = IndexSettings::ExpandFolder(item);
            if (folder.empty())
                Problem(key, Quoted(item) + " is not an absolute folder; it is passed over");
            else
                folders.push_back(std::move(folder));
        }
    }

    void Names(const char* key, std::vector<std::string>& names)
    {
        const SettingsFile::Value* value = m_file.Find(key);
        if (value && !ReadList(*value, names))
            Problem(key, "is not a list of names; none is used");
    }

    void Days(const char* key, int& days)
    {
        const SettingsFile::Value* value = m_file.Find(key);
        if (!value)
            return;
        // ReadDays gives 0 for text it cannot use, so 0 serves here for a value of the wrong type
        // too. `days` is then left alone, and the message can name the number that stays in force.
        const int read = value->kind == SettingsFile::Value::Kind::Text ? IndexSettings::ReadDays(value->text) : 0;
        if (read > 0)
            days = read;
        else
            Problem(key, "is not a whole number of days from 1 to " + std::to_string(IndexSettings::kMostRebuildDays) +
                             "; " + std::to_string(days) + " is used");
    }

    void Bool(const char* key, bool& flag)
    {
        const SettingsFile::Value* value = m_file.Find(key);
        if (!value)
            return;
        // Three outcomes: 1 and 0 are the flag's values, and -1 leaves it as it was.
        const int read = value->kind == SettingsFile::Value::Kind::Text ? IndexSettings::ReadBool(value->text) : -1;
        if (read >= 0)
            flag = read == 1;
        else
            Problem(key, std::string("is neither true nor false; ") + (flag ? "true" : "false") + " is used");
    }

private:
    void Problem(const char* key, const std::string& what)
    {
        m_settings.problems.push_back(SettingsFile::Place(key) + " " + what + ".");
    }

    const SettingsFile& m_file;
    IndexSettings& m_settings;
};

} // namespace

std::string IndexSettings::FilePath()
{
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const std::string home = HomeFolder();
        if (home.empty())
            return {};
        config = home + "/.config";
    }
    // `config` begins with a slash on both paths, so it is never empty here and back() is valid.
    if (config.back() != '/')
        config += '/';
    return config + "ZelSoftware/Lumidex.conf";
}

std::string IndexSettings::ExpandFolder(const std::string& folder)
{
    if (folder == "~" || folder.starts_with("~/")) {
        const std::string home = HomeFolder();
        // Only the tilde is dropped: with the home /home/ann, "~/Music" becomes "/home/ann/Music".
        // A form such as "~bob" is not expanded and, being relative, comes back empty below.
        return home.empty() ? home : home + folder.substr(1);
    }
    return folder.starts_with('/') ? folder : std::string();
}

int IndexSettings::ReadDays(const std::string& text)
{
    // Digits only, so signs and spaces are refused, and at most four of them, so atoi cannot
    // overflow. "0007" reads as 7, while "00007" is refused for its length.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int days = std::atoi(text.c_str());
    return days >= 1 && days <= kMostRebuildDays ? days : 0;
}

int IndexSettings::ReadBool(const std::string& text)
{
    std::string lower = text;
    // Folds ASCII letters alone, so the result does not depend on the locale.
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "true" || lower == "1")
        return 1;
    if (lower == "false" || lower == "0")
        return 0;
    return -1;
}

IndexSettings IndexSettings::Load(const std::string& path)
{
    if (path.empty())
        return {};
    return From(SettingsFile::Read(path), path);
}

IndexSettings IndexSettings::From(const Result<SettingsFile>& file, const std::string& path)
{
    IndexSettings settings;
    if (!file) {
        // Having no file yet is normal and goes unreported; any other failure is told.
        if (file.Code() != ErrorCode::NotFound)
            settings.problems.push_back(file.Reason() + "; the defaults are used.");
        return settings;
    }
    if (const std::vector<int>& bad = file->BadLines(); !bad.empty()) {
        // A file of junk has a line for every few bytes: the first few tell.
        constexpr std::size_t kLinesTold = 3;
        std::string lines = bad.size() == 1 ? "line " : "lines ";
        for (std::size_t i = 0; i < bad.size() && i < kLinesTold; ++i)
            lines += (i == 0 ? "" : ", ") + std::to_string(bad[i]);
        if (bad.size() > kLinesTold)
            lines += " and " + std::to_string(bad.size() - kLinesTold) + " more";
        settings.problems.push_back(path + ": " + lines + (bad.size() == 1 ? " is" : " are") +
                                    " not a setting; passed over.");
    }
    KeyReader read(*file, settings);
    read.Folders(settings_keys::kFolders, settings.scope.folders);
    read.Folders(settings_keys::kExtraFolders, settings.scope.extraFolders);
    read.Folders(settings_keys::kExcludedFolders, settings.scope.excludedFolders);
    read.Names(settings_keys::kExcludedNames, settings.scope.excludedNames);
    read.Days(settings_keys::kRebuildDays, settings.rebuildDays);
    read.Bool(settings_keys::kLive, settings.live);
    return settings;
}

// Folders loaded through From are stored expanded, so "~/Music" is written as its absolute path,
// and items that were passed over are not written again.
void IndexSettings::Store(SettingsFile& file) const
{
    using Value = SettingsFile::Value;
    file.Set(settings_keys::kFolders, Value::OfList(scope.folders));
    file.Set(settings_keys::kExtraFolders, Value::OfList(scope.extraFolders));
    file.Set(settings_keys::kExcludedFolders, Value::OfList(scope.excludedFolders));
    file.Set(settings_keys::kExcludedNames, Value::OfList(scope.excludedNames));
    file.Set(settings_keys::kRebuildDays, Value::OfNumber(rebuildDays));
    file.Set(settings_keys::kLive, Value::OfFlag(live));
}
