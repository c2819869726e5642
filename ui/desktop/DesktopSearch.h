#pragma once

#include "ui/desktop/KRunnerService.h"
#include "ui/desktop/ShellSearchProvider.h"
#include "ui/index/SearchWorker.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <string>

// Lumidex in the desktop's own search: GNOME Shell's search provider and
// KRunner's runner, each over a search worker of its own (so that neither
// overtakes the other's searches, nor waits for them or the window's), put on
// the session bus beside the application's own object. They are registered before the
// application's name is taken, so that a call which started Lumidex on demand
// finds them the moment the name is Lumidex's.
class DesktopSearch : public QObject {
    Q_OBJECT

public:
    explicit DesktopSearch(std::string indexPath, QObject* parent = nullptr);
    // Takes both services off the bus they were put on.
    ~DesktopSearch() override;
    DesktopSearch(const DesktopSearch&) = delete;
    DesktopSearch& operator=(const DesktopSearch&) = delete;

    // Puts both services on `bus`. False when either could not be.
    bool Register(QDBusConnection bus);

    SearchWorker& ShellWorker() { return m_shellWorker; }
    SearchWorker& RunnerWorker() { return m_runnerWorker; }
    ShellSearchProvider& Shell() { return m_shell; }
    KRunnerService& Runner() { return m_runner; }

signals:
    // The shell asked to see `text` searched in the window.
    void searchRequested(const QString& text);

private:
    // Gone last, with any answer still on its way: answers reach the services
    // only through the event loop, which does not run while this goes.
    SearchWorker m_shellWorker;
    SearchWorker m_runnerWorker;
    ShellSearchProvider m_shell;
    KRunnerService m_runner;
    QDBusConnection m_bus;
    bool m_registered = false;
};
