#include "support/alloc_counter.h"

#include <cstddef>

// Every heap allocation goes through the C allocator (operator new, Eigen's aligned malloc,
// std containers), so hooking it here sees them all. Sanitizers bring their own allocator.
namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t locks = 0;

inline void note()
{
    if (counting)
        ++allocations;
}

inline void noteLock()
{
    if (counting)
        ++locks;
}
} // namespace

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#include <pthread.h>

// The C library's own entry points, which the definitions below forward to (they are exported
// only under their version).
__asm__(".symver zef_libc_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver zef_libc_mutex_trylock,__pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver zef_libc_rwlock_rdlock,__pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver zef_libc_rwlock_wrlock,__pthread_rwlock_wrlock@GLIBC_2.2.5");

extern "C"
{
    int zef_libc_mutex_lock(pthread_mutex_t*);
    int zef_libc_mutex_trylock(pthread_mutex_t*);
    int zef_libc_rwlock_rdlock(pthread_rwlock_t*);
    int zef_libc_rwlock_wrlock(pthread_rwlock_t*);

    // Mutexes (std::mutex, the framework's critical sections) and read-write locks: a successful
    // try counts as a lock taken too.
    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        noteLock();
        return zef_libc_mutex_lock(mutex);
    }
    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        const int result = zef_libc_mutex_trylock(mutex);
        if (result == 0)
            noteLock();
        return result;
    }
    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        noteLock();
        return zef_libc_rwlock_rdlock(lock);
    }
    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        noteLock();
        return zef_libc_rwlock_wrlock(lock);
    }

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
    locks = 0;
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

std::size_t AllocationCounter::lockCount() const
{
    return locks;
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
