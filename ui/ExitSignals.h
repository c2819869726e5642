#pragma once

#include "platform/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Turns SIGTERM (logout, shutdown), SIGHUP and SIGINT into a signal on the
// window's thread, so that the program ends as "Exit" ends it: any run
// stopped and its scratch file removed, nothing left behind. The handler only
// writes the signal's number into a pipe the event loop watches. One object
// at a time; the handlers are put back as they were when it goes.
class ExitSignals : public QObject {
    Q_OBJECT

public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

signals:
    void received(int signal);

private:
    void OnReadable();

    UniqueFd m_read;
    UniqueFd m_write;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
