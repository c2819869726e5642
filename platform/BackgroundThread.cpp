/*
 * Runs a job on one owned std::thread and reports a failed start as a Status. Both ways of
 * starting move the job into a shared_ptr and pass it to Launch. Destruction asks the job to stop,
 * then joins.
 */
#include "platform/BackgroundThread.h"

#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

BackgroundThread::BackgroundThread(const char* name, Priority priority, std::function<void()> stop)
    : m_name(name), m_priority(priority), m_stop(std::move(stop))
{
}

BackgroundThread::~BackgroundThread()
{
    // A moved-from object has no joinable thread, so it never calls the stop it gave away.
    if (m_thread.joinable() && m_stop)
        m_stop();
    Join();
}

Status BackgroundThread::Start(std::function<void()> job)
{
    std::shared_ptr<std::function<void()>> shared;
    try {
        shared = std::make_shared<std::function<void()>>(std::move(job));
    } catch (const std::bad_alloc&) {
        return Error::FromErrno(ENOMEM, Context());
    }
    return Launch(std::move(shared));
}

Status BackgroundThread::StartOrRunHere(std::function<void()> job)
{
    std::shared_ptr<std::function<void()>> shared;
    try {
        shared = std::make_shared<std::function<void()>>(std::move(job));
    } catch (const std::bad_alloc&) {
        // The allocation fails before the move constructor runs, so `job` still holds its
        // callable.
        job();
        return Error::FromErrno(ENOMEM, Context());
    }
    Status started = Launch(shared);
    // Launch took a copy of the pointer, so the job outlives a failed start, including one refused
    // because an earlier thread is unjoined.
    if (!started)
        (*shared)();
    return started;
}

std::string BackgroundThread::Context() const { return std::string("cannot start the thread ") + m_name; }

// The job is shared with the thread, so that it is still at hand when no
// thread could be started to take it.
Status BackgroundThread::Launch(std::shared_ptr<std::function<void()>> job)
{
    // Assigning over a joinable std::thread would call std::terminate.
    if (m_thread.joinable())
        return Error(Context() + ": it is already running");
    try {
        // Captures copies, not `this`, so the object can be moved while the thread runs.
        m_thread = std::thread([name = m_name, priority = m_priority, job = std::move(job)] {
            NameThisThread(name);
            if (priority == Priority::Lowered)
                LowerThreadPriority();
            else if (priority == Priority::Idle)
                IdleThreadPriority();
            (*job)();
        });
    } catch (const std::system_error& error) {
        return Error::FromErrno(error.code().value(), Context());
    } catch (const std::bad_alloc&) {
        return Error::FromErrno(ENOMEM, Context());
    }
    return Status::Done();
}

void BackgroundThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}
