#include "ui/index/IndexRunner.h"

#include "run/CIndexingThread.h"
#include "run/IndexingListener.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

// One indexing run: its thread, and what the thread reports, kept until the
// window's thread picks it up.
class IndexRunner::Run final : public IndexingListener {
public:
    Run(IndexRunner& owner, std::uint64_t generation, std::unique_ptr<DriveList> drives, Exclusions excluded)
        : m_owner(owner), m_generation(generation), m_thread(*this, std::move(drives), {}, std::move(excluded))
    {
    }
    ~Run() override { Cancel(); }

    std::uint64_t Generation() const { return m_generation; }
    bool Start() { return m_thread.Start(); }
    void SetPaused(bool paused) { m_thread.SetPaused(paused); }
    bool IsFinished() const { return m_thread.IsFinished(); }
    bool IsHeld() const { return m_thread.IsHeld(); }
    bool IsHandingOver() const { return m_handingOver.load(); }

    // From now on nothing of this run reaches the window, and a run waiting
    // for its new index to be taken goes on (and removes the file) at once.
    void Cancel()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_released.notify_all();
        m_thread.RequestStop();
    }

    // The window has put the new index in place (or removed it).
    void ReleaseDone()
    {
        {
            std::lock_guard lock(m_mutex);
            m_handled = true;
        }
        m_released.notify_all();
    }

    // The latest progress text and count, when there is one not shown yet.
    bool TakeProgress(std::string& text, int& fileCount)
    {
        std::lock_guard lock(m_mutex);
        if (!m_progressChanged)
            return false;
        text = m_progress;
        fileCount = m_progressCount;
        m_progressChanged = false;
        return true;
    }

private:
    // The run's thread: store the text, never wait for the window.
    void OnIndexProgress(const std::string& text, int fileCount) override
    {
        std::lock_guard lock(m_mutex);
        m_progress = text;
        m_progressCount = fileCount;
        m_progressChanged = true;
    }

    // The run's thread: hand the file to the window and wait until the window
    // has taken it, or has cut the run off (stop, or the window going away).
    void OnIndexDone(const std::string& databasePath, int fileCount) override
    {
        std::unique_lock lock(m_mutex);
        if (!m_cancelled) {
            m_handingOver = true;
            IndexRunner* owner = &m_owner;
            const std::uint64_t generation = m_generation;
            QMetaObject::invokeMethod(
                owner, [owner, generation, databasePath, fileCount] {
                    owner->OnRunDone(generation, databasePath, fileCount);
                },
                Qt::QueuedConnection);
            m_released.wait(lock, [this] { return m_handled || m_cancelled; });
        }
        // A run cut off never puts its file in place.
        if (!m_handled)
            unlink(databasePath.c_str());
    }

    void OnIndexFailed(const std::string& reason) override
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        IndexRunner* owner = &m_owner;
        const std::uint64_t generation = m_generation;
        const QString text = QString::fromStdString(reason);
        QMetaObject::invokeMethod(
            owner, [owner, generation, text] { owner->OnRunFailed(generation, text); }, Qt::QueuedConnection);
    }

    IndexRunner& m_owner;
    const std::uint64_t m_generation;
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::string m_progress;
    int m_progressCount = 0;
    bool m_progressChanged = false;
    bool m_cancelled = false;
    bool m_handled = false;
    std::atomic<bool> m_handingOver{false};
    // Last, so that it is joined before the state it reports into goes.
    CIndexingThread m_thread;
};

IndexRunner::IndexRunner(DriveListFactory drives, QObject* parent) : QObject(parent), m_drives(std::move(drives))
{
    m_progressTimer.setInterval(kProgressIntervalMs);
    m_reapTimer.setInterval(kReapIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &IndexRunner::ShowProgress);
    connect(&m_reapTimer, &QTimer::timeout, this, &IndexRunner::Reap);
}

IndexRunner::~IndexRunner()
{
    // Cut every run off first, so that none is left waiting for this thread,
    // then wait for their threads: nothing of them outlives the window.
    m_startPending = false;
    if (m_current)
        m_current->Cancel();
    for (const auto& run : m_retired)
        run->Cancel();
    m_current.reset();
    m_retired.clear();
}

void IndexRunner::Start()
{
    if (IsRunning())
        return;
    Reap();
    if (!m_retired.empty()) {
        m_startPending = true;
        m_reapTimer.start();
        return;
    }
    Launch();
}

void IndexRunner::Launch()
{
    m_current = std::make_unique<Run>(*this, ++m_generation, ScopeDriveList(m_scope, m_drives()),
                                      Exclusions(m_scope.excludedFolders, m_scope.excludedNames));
    m_progressTimer.start();
    if (!m_current->Start()) {
        const std::uint64_t generation = m_current->Generation();
        // Told from the event loop, like every other end of a run, so that
        // the caller has finished starting before it hears of the failure.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                OnRunFailed(generation, QStringLiteral("The indexing thread could not be started"));
            },
            Qt::QueuedConnection);
    }
}

void IndexRunner::Stop()
{
    m_startPending = false;
    if (!m_current)
        return;
    m_current->Cancel();
    Retire();
}

void IndexRunner::SetPaused(bool paused)
{
    if (m_current)
        m_current->SetPaused(paused);
}

bool IndexRunner::IsHeld() const { return m_current && m_current->IsHeld(); }

bool IndexRunner::IsHandingOver() const { return m_current && m_current->IsHandingOver(); }

bool IndexRunner::IsWindingDown() const
{
    return std::any_of(m_retired.begin(), m_retired.end(), [](const auto& run) { return !run->IsFinished(); });
}

void IndexRunner::ShowProgress()
{
    std::string text;
    int fileCount = 0;
    if (m_current && m_current->TakeProgress(text, fileCount))
        emit progress(QString::fromStdString(text), fileCount);
}

void IndexRunner::OnRunDone(std::uint64_t generation, const std::string& databasePath, int fileCount)
{
    if (!m_current || m_current->Generation() != generation)
        return; // a run cut off: it has removed its file itself
    // The last folder the walk met, then the end.
    ShowProgress();
    Run* run = m_current.get();
    Retire();
    emit done(databasePath, fileCount);
    run->ReleaseDone();
}

void IndexRunner::OnRunFailed(std::uint64_t generation, const QString& reason)
{
    if (!m_current || m_current->Generation() != generation)
        return;
    Retire();
    emit failed(reason);
}

// The run under way is no longer the window's; its thread is left to end by
// itself and reaped once it has.
void IndexRunner::Retire()
{
    m_progressTimer.stop();
    m_retired.push_back(std::move(m_current));
    m_reapTimer.start();
}

void IndexRunner::Reap()
{
    std::erase_if(m_retired, [](const std::unique_ptr<Run>& run) { return run->IsFinished(); });
    if (!m_retired.empty())
        return;
    m_reapTimer.stop();
    if (m_startPending) {
        m_startPending = false;
        Launch();
    }
}
