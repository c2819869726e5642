/*
 * Builds two independent pairs of worker and service and exports both services on one bus
 * connection. Register replaces the placeholder connection with the real one and records whether
 * anything was exported, which tells the destructor whether to unregister.
 */
#include "ui/desktop/DesktopSearch.h"

DesktopSearch::DesktopSearch(std::string indexPath, QObject* parent)
    : QObject(parent), m_shellWorker(indexPath), m_runnerWorker(std::move(indexPath)), m_shell(m_shellWorker),
      m_runner(m_runnerWorker), m_bus(QString())
{
    connect(&m_shell, &ShellSearchProvider::searchRequested, this, &DesktopSearch::searchRequested);
}

DesktopSearch::~DesktopSearch()
{
    if (!m_registered)
        return;
    m_bus.unregisterObject(ShellSearchProvider::ObjectPath());
    m_bus.unregisterObject(KRunnerService::ObjectPath());
}

bool DesktopSearch::Register(QDBusConnection bus)
{
    m_bus = std::move(bus);
    if (!m_bus.isConnected())
        return false;
    constexpr auto exported = QDBusConnection::ExportAllSlots;
    const bool shell = m_bus.registerObject(ShellSearchProvider::ObjectPath(), &m_shell, exported);
    const bool runner = m_bus.registerObject(KRunnerService::ObjectPath(), &m_runner, exported);
    // One success is enough to need cleanup, yet the caller hears true only for both.
    m_registered = shell || runner;
    return shell && runner;
}
