#include "support/alloc_counter.h"

#include <cstddef>

// Every heap allocation goes through the C allocator (operator new, Eigen's aligned malloc,
// std containers), so hooking it here sees them all. Sanitizers bring their own allocator.
namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void note()
{
    if (counting)
        ++allocations;
}
} // namespace

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);

    void* malloc(std::size_t size)
    {
        note();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        note();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        note();
        return __libc_realloc(p, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        note();
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
}
#define ZEF_COUNTS_ALLOCATIONS 1
#endif

namespace zef_test
{
AllocationCounter::AllocationCounter()
{
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

std::size_t AllocationCounter::count() const
{
    return allocations;
}

bool AllocationCounter::active()
{
#ifdef ZEF_COUNTS_ALLOCATIONS
    return true;
#else
    return false;
#endif
}
} // namespace zef_test
