#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <sys/mman.h>
#include <vector>

// An allocator for the large arrays a search image is gathered in: each one
// of at least kLeastBytes is mapped from the system on its own and unmapped
// when freed, so the memory goes back at once, whichever thread built it.
// From the heap, a thread that built an image once would keep tens of MiB
// resident for good (the heap raises its threshold for returning memory
// after freeing large blocks, and never gives back the top of a thread's
// arena below it). Smaller arrays come from the heap as usual.
template <class T>
class PageAllocator {
public:
    using value_type = T;
    static constexpr std::size_t kLeastBytes = 256 * 1024;

    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kLeastBytes)
            return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(bytes < kHugeBytes ? MapFresh(bytes) : MapHuge(bytes));
    }

    void deallocate(T* pointer, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kLeastBytes)
            ::operator delete(pointer);
        else
            munmap(pointer, bytes < kHugeBytes ? bytes : HugeLength(bytes));
    }

    template <class U>
    bool operator==(const PageAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    // An array of this size or more lies in huge pages where the system
    // has them: an array that grows to hold a whole index is written page
    // by fresh page, and in a virtual machine a fault for each small page
    // costs more than the work done in it.
    static constexpr std::size_t kHugeBytes = std::size_t{2} << 20;

    static void* MapFresh(std::size_t bytes)
    {
        void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        return pages;
    }

    // Whole huge pages: a small page's first touch is what costs, and the
    // end of an array is written as surely as its start.
    static std::size_t HugeLength(std::size_t bytes) { return (bytes + kHugeBytes - 1) & ~(kHugeBytes - 1); }

    // Mapped on a huge page's boundary (more is mapped, and what lies before
    // and after the array is given back), so that all of it can be huge pages.
    static void* MapHuge(std::size_t bytes)
    {
        const std::size_t length = HugeLength(bytes);
        auto* const mapped = static_cast<char*>(MapFresh(length + kHugeBytes));
        const auto address = reinterpret_cast<std::uintptr_t>(mapped);
        char* const start = mapped + (((address + kHugeBytes - 1) & ~(kHugeBytes - 1)) - address);
        if (start != mapped)
            munmap(mapped, static_cast<std::size_t>(start - mapped));
        if (const std::size_t after = kHugeBytes - static_cast<std::size_t>(start - mapped))
            munmap(start + length, after);
#ifdef MADV_HUGEPAGE
        madvise(start, length, MADV_HUGEPAGE);
#endif
        return start;
    }
};

// Maps the pages of a fresh array of `bytes` at `data` at once, in huge
// pages where the system has them. Mapped a small page at a time as it is
// first written, a fresh array costs a fault per 4 KiB, and in a virtual
// machine those cost more than all the work done in the pages. Advice only:
// where the kernel does not know it, pages are mapped as written.
inline void MapPages(void* data, std::size_t bytes)
{
    if (bytes < PageAllocator<char>::kLeastBytes)
        return;
    // Advice goes by whole pages: those inside the array.
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end <= begin)
        return;
    void* const pages = reinterpret_cast<void*>(begin);
#ifdef MADV_HUGEPAGE
    madvise(pages, end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(pages, end - begin, MADV_POPULATE_WRITE);
#endif
}

// The arrays an image is gathered in.
template <class T>
using PageVector = std::vector<T, PageAllocator<T>>;
using PageString = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;
