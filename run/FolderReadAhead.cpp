#include "run/FolderReadAhead.h"

#include "platform/DirectoryListing.h"
#include "platform/UsableCores.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/sysmacros.h>

namespace {

// How long a reader with nothing to read, or the walk waiting for a folder,
// stays awake before it sleeps: the reading of a few folders.
constexpr std::chrono::microseconds kAwake{50};

// What the read-ahead holds at most: folders asked for and not yet taken, and
// the entries of those read. Enough to keep every reader busy far ahead of
// the walk; little beside the index being made.
constexpr std::size_t kMostFolders = 1024;
constexpr std::size_t kMostEntries = 256 * 1024;

// A moment of waiting that leaves the core's other thread and the memory bus be.
void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits awake until `ready` holds, for kAwake at most; whether it holds.
template <class Ready>
bool AwaitAwake(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (unsigned spins = 1;; ++spins) {
        if (ready())
            return true;
        if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
        Relax();
    }
}

} // namespace

struct FolderReadAhead::Request {
    explicit Request(std::shared_ptr<const Place> place) : place(std::move(place)) {}

    const std::shared_ptr<const Place> place;
    std::atomic<bool> begun{false};
    // Set by the reader once `folder` holds the folder read.
    std::atomic<bool> done{false};
    std::unique_ptr<Folder> folder;
};

void FolderReadAhead::SpinLock::lock()
{
    for (unsigned spins = 1; m_held.exchange(true, std::memory_order_acquire); ++spins) {
        // A holder that lost its core would keep everyone spinning: let it run.
        if (spins % 128 == 0)
            sched_yield();
        while (m_held.load(std::memory_order_relaxed))
            Relax();
    }
}

bool FolderReadAhead::Later::operator()(const Ticket& a, const Ticket& b) const
{
    // The top of the queue is the folder the walk comes to first.
    return a->place->position > b->place->position;
}

unsigned FolderReadAhead::ReadersWanted()
{
    constexpr unsigned kMost = 6;
    if (const char* wanted = std::getenv("LUMIDEX_READERS")) {
        unsigned count = 0;
        const char* end = wanted + std::strlen(wanted);
        if (const auto [at, error] = std::from_chars(wanted, end, count); error == std::errc() && at == end)
            return std::min(count, 64u);
    }
    const unsigned cores = UsableCores();
    return cores <= 1 ? 0 : std::clamp(cores - 1, 2u, kMost);
}

FolderReadAhead::FolderReadAhead(unsigned threads, bool lowPriority, Planner planner) : m_planner(std::move(planner))
{
    const auto priority = lowPriority ? BackgroundThread::Priority::Lowered : BackgroundThread::Priority::Inherited;
    m_readers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        BackgroundThread reader("lumidex-read", priority);
        if (!reader.Start([this] { ReaderLoop(); }))
            break; // the walk reads what the readers there are leave, every folder when there are none
        m_readers.push_back(std::move(reader));
    }
}

FolderReadAhead::~FolderReadAhead()
{
    m_stopping.store(true);
    m_unclaimed.fetch_add(1); // a change that wakes every sleeping reader
    m_unclaimed.notify_all();
    for (BackgroundThread& reader : m_readers)
        reader.Join();
}

std::unique_ptr<FolderReadAhead::Folder> FolderReadAhead::ReadRoot(std::shared_ptr<const Place> root)
{
    return Take(Ask(std::move(root)));
}

void FolderReadAhead::AskBelow(Folder& folder)
{
    for (; folder.asked < folder.below.size() && HasRoom(); ++folder.asked) {
        Subfolder& subfolder = folder.below[folder.asked];
        subfolder.ticket = Ask(subfolder.place);
    }
}

std::unique_ptr<FolderReadAhead::Folder> FolderReadAhead::TakeBelow(Folder& folder)
{
    Subfolder& next = folder.below[folder.taken];
    if (folder.asked == folder.taken) {
        // No room was left for it: it is wanted now.
        next.ticket = Ask(next.place);
        ++folder.asked;
    }
    std::unique_ptr<Folder> taken = Take(next.ticket);
    next.ticket.reset();
    ++folder.taken;
    return taken;
}

void FolderReadAhead::Recycle(std::unique_ptr<Folder> folder)
{
    m_outstanding.fetch_sub(folder->asked - folder->taken); // the walk stopped before it came to them
    folder->place.reset();
    folder->contents.Clear();
    folder->opened = false;
    folder->failedTo = nullptr;
    folder->error = 0;
    folder->marks.clear();
    folder->failure.clear();
    folder->below.clear();
    folder->asked = folder->taken = 0;
    std::lock_guard lock(m_lock);
    m_free.push_back(std::move(folder));
}

bool FolderReadAhead::HasRoom() const
{
    return m_outstanding.load(std::memory_order_relaxed) < kMostFolders &&
           m_heldEntries.load(std::memory_order_relaxed) < kMostEntries;
}

FolderReadAhead::Ticket FolderReadAhead::Ask(std::shared_ptr<const Place> place)
{
    auto ticket = std::make_shared<Request>(std::move(place));
    m_outstanding.fetch_add(1);
    if (m_readers.empty())
        return ticket;
    {
        std::lock_guard lock(m_lock);
        m_pending.push(ticket);
    }
    // A reader asleep is woken only when those awake are too few.
    const std::uint32_t unclaimed = m_unclaimed.fetch_add(1) + 1;
    if (m_sleepingReaders.load() > 0 && unclaimed > m_idleReaders.load())
        m_unclaimed.notify_one();
    return ticket;
}

std::unique_ptr<FolderReadAhead::Folder> FolderReadAhead::Take(const Ticket& ticket)
{
    std::unique_ptr<Folder> folder;
    if (!ticket->begun.exchange(true)) {
        // No reader has come to it yet: the walk reads it rather than wait,
        // and there is one folder less for the readers to claim.
        std::uint32_t unclaimed = m_unclaimed.load();
        while (unclaimed > 0 && !m_unclaimed.compare_exchange_weak(unclaimed, unclaimed - 1)) {
        }
        {
            std::lock_guard lock(m_lock);
            folder = FreeFolder();
        }
        Read(*ticket, *folder, m_walkListing);
    } else {
        if (!AwaitAwake([&] { return ticket->done.load(); })) {
            // The reader, having said it is done, looks whether the walk
            // sleeps: one of the two sees the other.
            m_walkSleeps.store(true);
            ticket->done.wait(false);
            m_walkSleeps.store(false);
        }
        folder = std::move(ticket->folder);
    }
    m_outstanding.fetch_sub(1);
    m_heldEntries.fetch_sub(folder->contents.Count());
    return folder;
}

std::unique_ptr<FolderReadAhead::Folder> FolderReadAhead::FreeFolder()
{
    if (m_free.empty())
        return std::make_unique<Folder>();
    std::unique_ptr<Folder> folder = std::move(m_free.back());
    m_free.pop_back();
    return folder;
}

bool FolderReadAhead::AwaitClaim()
{
    for (;;) {
        std::uint32_t unclaimed = m_unclaimed.load();
        if (m_stopping.load())
            return false;
        if (unclaimed > 0) {
            if (m_unclaimed.compare_exchange_weak(unclaimed, unclaimed - 1))
                return true;
            continue;
        }
        m_idleReaders.fetch_add(1);
        const bool asked = AwaitAwake([&] { return m_unclaimed.load() > 0 || m_stopping.load(); });
        m_idleReaders.fetch_sub(1);
        if (!asked) {
            // Whoever asks next sees this reader asleep, or it sees the ask.
            m_sleepingReaders.fetch_add(1);
            m_unclaimed.wait(0);
            m_sleepingReaders.fetch_sub(1);
        }
    }
}

FolderReadAhead::Ticket FolderReadAhead::Claim(std::unique_ptr<Folder>& into)
{
    std::lock_guard lock(m_lock);
    while (!m_pending.empty()) {
        Ticket ticket = m_pending.top();
        m_pending.pop();
        if (!ticket->begun.exchange(true)) {
            into = FreeFolder();
            return ticket;
        }
    }
    return nullptr; // the walk took the one claimed first
}

void FolderReadAhead::ReaderLoop()
{
    DirectoryListing listing;
    while (AwaitClaim()) {
        std::unique_ptr<Folder> folder;
        const Ticket ticket = Claim(folder);
        if (!ticket)
            continue;
        Read(*ticket, *folder, listing);
        ticket->folder = std::move(folder);
        ticket->done.store(true);
        if (m_walkSleeps.load())
            ticket->done.notify_one();
    }
}

void FolderReadAhead::Read(const Request& request, Folder& folder, DirectoryListing& listing)
{
    const Place& place = *request.place;
    folder.place = request.place;
    const auto failed = [&](const char* action, int error) {
        folder.failedTo = action;
        folder.error = error;
    };
    std::size_t below = place.rootLength; // where the path below the root begins
    if (below < place.path.size() && place.path[below] == '/')
        ++below;
    const UniqueFd fd = OpenFolderBeneath(place.root->Get(), std::string_view(place.path).substr(below));
    if (!fd.IsOpen()) {
        // A mount on the way, or a rename the kernel could not see past: not
        // the folder listed, whatever lies there now.
        if (errno != EXDEV && errno != EAGAIN)
            failed("open", errno);
        return;
    }
    struct statx self;
    if (statx(fd.Get(), "", AT_EMPTY_PATH, STATX_INO, &self) != 0) {
        failed("open", errno);
        return;
    }
    if (makedev(self.stx_dev_major, self.stx_dev_minor) != place.device || self.stx_ino != place.inode)
        return;
    folder.opened = true;
    try {
        if (!folder.contents.Read(fd.Get(), listing))
            failed("list", errno);
        m_planner(folder);
    } catch (const std::bad_alloc&) {
        folder.contents.Clear();
        folder.marks.clear();
        folder.below.clear();
        failed("read", ENOMEM);
    }
    m_heldEntries.fetch_add(folder.contents.Count());
    AskBelow(folder);
}
