/*
 * Replaces the global new and delete operators so that heap traffic can be counted per thread. The
 * operators go through three helpers, which bump thread-local counters only while the thread's
 * depth is above zero. A scope notes the counters, raises the depth, and later reports the
 * difference. The counters are never reset, so an outer scope also sees what a nested one counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local int countingDepth = 0;
thread_local long allocationCount = 0;
thread_local long freeCount = 0;

void* allocate (std::size_t size)
{
    if (countingDepth > 0)
        ++allocationCount;
    // malloc may return null for zero bytes, which would look like a failure here, so an empty
    // request takes one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (countingDepth > 0)
        ++allocationCount;
    const auto a = static_cast<std::size_t> (align);
    // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64
    // = 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release (void* p)
{
    // Deleting null releases nothing, so it is not counted as a free.
    if (p != nullptr && countingDepth > 0)
        ++freeCount;
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace cv::test
{

AllocationScope::AllocationScope() : startAllocations (allocationCount), startFrees (freeCount)
{
    ++countingDepth;
}

AllocationScope::~AllocationScope()
{
    --countingDepth;
}

long AllocationScope::allocations() const { return allocationCount - startAllocations; }
long AllocationScope::frees() const { return freeCount - startFrees; }

} // namespace cv::test
