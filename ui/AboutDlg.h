#pragma once

#include <QDialog>

class QLabel;

// The About box: the application icon, the product name with its version
// and build number, and a copyright line.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // "Lumidex v1.0 Build 31" for version 1.0.31.0: major, minor and the third
    // part as the build; the fourth part is not shown.
    static QString VersionText(int major, int minor, int build, int revision);

    QString Version() const;
    // Tells how many folders are watched for changes ("" shows nothing).
    void SetWatchText(const QString& text);
    QString WatchText() const;
    // "Watching 1,234 folders for changes." or, with none, why not; with
    // `swept` folders beyond the budget, also how often those are checked
    // and which system setting (`limitSetting`) watches them all once raised.
    static QString WatchTextOf(std::size_t watched, std::size_t swept, const QString& limitSetting, bool watching);

private:
    QLabel* m_version;
    QLabel* m_watch;
};
