// Critical sections: a recursive pthread mutex kept inside the caller's CRITICAL_SECTION bytes,
// so that creating one never allocates and ThreadSanitizer sees an ordinary lock.
#include <windows.h>

#include <pthread.h>

#include <cstdlib>
#include <new>

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "the mutex must fit the Windows layout");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "the mutex must fit the Windows layout");

namespace {

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section)
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(section));
}

// A lock that cannot work is a broken process invariant; continuing would corrupt the state
// it guards, so the process stops here as it would on Windows with a corrupt section.
void Require(int status)
{
    if (status != 0)
        std::abort();
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutexattr_t attributes;
    Require(pthread_mutexattr_init(&attributes));
    Require(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE));
    auto* mutex = new (lpCriticalSection) pthread_mutex_t;
    Require(pthread_mutex_init(mutex, &attributes));
    pthread_mutexattr_destroy(&attributes);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    Require(pthread_mutex_lock(MutexOf(lpCriticalSection)));
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    Require(pthread_mutex_unlock(MutexOf(lpCriticalSection)));
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_destroy(MutexOf(lpCriticalSection));
}
