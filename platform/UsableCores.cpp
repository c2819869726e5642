/*
 * Counts the CPUs in the calling thread's affinity mask, first with a fixed cpu_set_t, then with
 * doubling heap masks when that one is too small, and falls back to the hardware count and at last
 * to 1.
 */
#include "platform/UsableCores.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sched.h>
#include <thread>

namespace {

// A machine of more CPUs than a cpu_set_t holds: masks of growing size until
// the kernel's fits.
unsigned CoresOfLargeMask()
{
    constexpr int kMostCpus = 1 << 20;
    for (int cpus = 2 * CPU_SETSIZE; cpus <= kMostCpus; cpus *= 2) {
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(cpus), [](cpu_set_t* set) { CPU_FREE(set); });
        if (!mask)
            return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (sched_getaffinity(0, size, mask.get()) == 0)
            return static_cast<unsigned>(CPU_COUNT_S(size, mask.get()));
        // EINVAL here means the mask is still too small, so the loop doubles it; a larger mask
        // would not cure another error.
        if (errno != EINVAL)
            return 0;
    }
    return 0;
}

} // namespace

unsigned UsableCores()
{
    cpu_set_t mask;
    unsigned cores = 0;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&mask));
    else if (errno == EINVAL)
        cores = CoresOfLargeMask();
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return std::max(cores, 1u);
}
