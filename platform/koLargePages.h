#pragma once
// SPDX-License-Identifier: MIT
// An allocator for large arrays that are read at random (spatial indexes): blocks of 4 MB and
// more are aligned to 2 MB and offered to the kernel for transparent huge pages before they are
// first touched, so that random reads over them do not miss the address translation cache at
// almost every step. Smaller blocks are plain malloc blocks. Every block is freed with free.
#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

template <class T>
struct koLargePageAllocator
{
    using value_type = T;

    koLargePageAllocator() = default;
    template <class U>
    koLargePageAllocator(const koLargePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        const std::size_t huge = std::size_t(2) << 20;
        void* p = nullptr;
        if (bytes >= 2 * huge)
        {
            const std::size_t rounded = (bytes + huge - 1) & ~(huge - 1);
            p = std::aligned_alloc(huge, rounded);
#ifdef MADV_HUGEPAGE
            if (p)
                madvise(p, rounded, MADV_HUGEPAGE);
#endif
        }
        if (!p)
            p = std::malloc(bytes ? bytes : 1);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    bool operator==(const koLargePageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const koLargePageAllocator<U>&) const noexcept
    {
        return false;
    }
};
