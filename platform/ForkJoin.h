#pragma once

#include <algorithm>
#include <cstddef>

// Work spread over threads for one call and joined before the call returns:
// a scan, a ranking, a sort cut into parts that run side by side.
//
// ForkJoin(parts, part) calls part(i) once for each i in [0, parts): part 0
// on the calling thread, each other part on a helper thread of its own, and
// returns once every call has returned. A helper that cannot be started
// (the process or its user is out of threads, or out of memory) leaves its
// part, and those of the helpers after it, to the calling thread, which
// calls them in order after its own. The same calls are made whatever
// happens, only on fewer threads: a result that does not depend on which
// thread made a call is the same with no helper at all, and no thread the
// system refuses ever ends the work (nothing is thrown for it).
//
// The first exception a call throws, on whichever thread, is thrown from
// ForkJoin once every helper has ended; parts left to the calling thread
// that it has not begun by then are not called.
//
// Thread safety: the calls run at once on several threads, so `part` must
// be safe to call so (each part its own output, most often). Helpers show
// under the calling thread's name and run at its priority, as a thread
// inherits them.
//
// Cost: one thread started and joined per helper, and nothing else; no
// allocation for up to kInlineHelpers helpers. One part starts no thread.
template <class Part>
void ForkJoin(std::size_t parts, const Part& part);

// How `items` items are cut into stretches for up to `threads` threads: one
// stretch per thread, but none shorter than `least` items (one stretch of
// them all when there are fewer), each `Length()` long but the last, which
// may be shorter. The stretches cover [0, items) in order, each item once.
class StretchPlan {
public:
    StretchPlan(std::size_t items, unsigned threads, std::size_t least)
        : m_items(items),
          m_count(std::clamp<std::size_t>(least ? items / least : items, 1, std::max(threads, 1u))),
          m_length((items + m_count - 1) / m_count)
    {
    }

    std::size_t Count() const { return m_count; }
    std::size_t Length() const { return m_length; }
    std::size_t Begin(std::size_t part) const { return std::min(m_items, part * m_length); }
    std::size_t End(std::size_t part) const { return std::min(m_items, (part + 1) * m_length); }

private:
    std::size_t m_items;
    std::size_t m_count;
    std::size_t m_length;
};

// Calls stretch(part, begin, end) for each stretch of `plan` through
// ForkJoin: the stretches side by side, the calling thread taking the first
// (and whatever no helper could be started for).
template <class Stretch>
void SpreadOverThreads(const StretchPlan& plan, const Stretch& stretch)
{
    ForkJoin(plan.Count(), [&](std::size_t part) { stretch(part, plan.Begin(part), plan.End(part)); });
}

namespace fork_join_detail {

// Helpers up to this many need no room beyond the calling thread's stack.
inline constexpr std::size_t kInlineHelpers = 32;

using PartCall = void (*)(const void* part, std::size_t index);
void Run(std::size_t parts, PartCall call, const void* part);

} // namespace fork_join_detail

template <class Part>
void ForkJoin(std::size_t parts, const Part& part)
{
    if (parts <= 1) {
        if (parts == 1)
            part(std::size_t{0});
        return;
    }
    fork_join_detail::Run(
        parts, [](const void* erased, std::size_t index) { (*static_cast<const Part*>(erased))(index); }, &part);
}
