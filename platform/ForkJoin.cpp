#include "platform/ForkJoin.h"

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>

namespace fork_join_detail {

namespace {

// What the threads of one fork-join share: the parts, and the first
// exception one of them threw.
class Parts {
public:
    Parts(PartCall call, const void* part) : m_call(call), m_part(part) {}

    // Calls part `index`, keeping what it throws for the calling thread.
    void Call(std::size_t index) noexcept
    {
        try {
            m_call(m_part, index);
        } catch (...) {
            const std::lock_guard lock(m_lock);
            if (!m_failure)
                m_failure = std::current_exception();
            m_failed.store(true, std::memory_order_relaxed);
        }
    }
    bool Failed() const { return m_failed.load(std::memory_order_relaxed); }
    void RethrowFailure()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    const PartCall m_call;
    const void* const m_part;
    std::mutex m_lock;
    std::exception_ptr m_failure;
    std::atomic<bool> m_failed{false};
};

// A helper thread and the part it calls.
struct Helper {
    pthread_t thread;
    Parts* parts;
    std::size_t index;
};

void* HelperMain(void* helper)
{
    const Helper& self = *static_cast<Helper*>(helper);
    self.parts->Call(self.index);
    return nullptr;
}

// The helpers started, joined when it goes, however the calling thread's
// share ends.
class Started {
public:
    explicit Started(Helper* helpers) : m_helpers(helpers) {}
    ~Started()
    {
        for (std::size_t i = 0; i < m_count; ++i)
            pthread_join(m_helpers[i].thread, nullptr);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // Starts helper `i`, which must be the next; false when no thread can be had.
    bool Start(std::size_t i)
    {
        if (pthread_create(&m_helpers[i].thread, nullptr, HelperMain, &m_helpers[i]) != 0)
            return false;
        ++m_count;
        return true;
    }
    std::size_t Count() const { return m_count; }

private:
    Helper* const m_helpers;
    std::size_t m_count = 0;
};

} // namespace

void Run(std::size_t parts, PartCall call, const void* part)
{
    Parts shared(call, part);
    const std::size_t wanted = parts - 1;
    std::array<Helper, kInlineHelpers> inlineRoom;
    std::unique_ptr<Helper[]> room;
    Helper* helpers = inlineRoom.data();
    std::size_t most = std::min(wanted, kInlineHelpers);
    if (wanted > kInlineHelpers) {
        // Without room for them all, as many helpers as fit on the stack.
        room.reset(new (std::nothrow) Helper[wanted]);
        if (room) {
            helpers = room.get();
            most = wanted;
        }
    }
    {
        Started started(helpers);
        for (std::size_t i = 0; i < most; ++i) {
            helpers[i].parts = &shared;
            helpers[i].index = i + 1;
            if (!started.Start(i))
                break; // the calling thread takes the rest
        }
        shared.Call(0);
        for (std::size_t index = started.Count() + 1; index < parts && !shared.Failed(); ++index)
            shared.Call(index);
    }
    shared.RethrowFailure();
}

} // namespace fork_join_detail
