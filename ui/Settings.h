#pragma once

#include "index/IndexSettings.h"
#include "index/SettingsFile.h"
#include "platform/Result.h"
#include "ui/Options.h"

#include <QList>
#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <string>

// The settings file, $XDG_CONFIG_HOME/ZelSoftware/Lumidex.conf, in the form
// QSettings gives it on Linux (an INI file a person can edit), read and
// written through the core's SettingsFile, its keys in SettingsKeys.h:
//
//   [General]  HotKey=Meta+J  Notifications=true
//   [Index]    Folders  ExtraFolders  ExcludedFolders  ExcludedNames
//              RebuildDays=3  Live=true                 (see IndexSettings)
//   [Search]   AsYouType=false  MatchCase=false  MatchPath=false
//   [Window]   Size  Position  ColumnWidths, and whatever else the window
//              keeps there (WindowValue)
//
// The [Index] part is read by the core's IndexSettings, as lumidex-cli reads
// it, so that the window and the command line index alike. A missing file
// means the defaults. A file that cannot be read, or a value of the wrong type,
// gives that value's default and a problem to tell once; such a file is then
// left exactly as it is, the window's own values included, until the user
// saves options.
class Settings {
public:
    explicit Settings(std::string path = IndexSettings::FilePath());

    const std::string& Path() const { return m_path; }

    // Reads every option and checks the window's values.
    Options Load();
    // What the last Load found wrong, and what it used instead.
    const QStringList& Problems() const { return m_problems; }
    // Writes every option. From now on the file is the program's to write.
    Status Save(const Options& options);
    // The file had problems at the last Load and is not written until Save.
    bool KeepsFileAsItIs() const { return m_keepFile; }

    // [Window]: any value a part of the window keeps between starts (an
    // invalid one when there is none), as QSettings would read and write it:
    // texts, numbers and truth values (read back as texts), lists of texts,
    // sizes, points, rectangles, bytes, and other types in QDataStream's
    // form. Written at once, unless the file is kept as it is.
    QVariant WindowValue(const QString& key) const;
    void SetWindowValues(const QVariantMap& values);

    // The window's own values, checked by Load: none when missing or of the
    // wrong type.
    std::optional<QSize> WindowSize() const;
    std::optional<QPoint> WindowPosition() const;
    QList<int> ColumnWidths() const;

private:
    std::string m_path;
    QStringList m_problems;
    bool m_keepFile = false;
};
