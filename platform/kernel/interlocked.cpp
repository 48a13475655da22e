// Atomic counters with full barriers, as the Interlocked functions give on Windows.
#include <windows.h>

LONG WINAPI InterlockedIncrement(LONG volatile* Addend)
{
    // add_fetch returns the value after the increment, as the Windows function does.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* Addend)
{
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand)
{
    // On a mismatch the builtin writes the current value into Comperand; on a match Comperand
    // already equals it. Either way the initial value is returned: with *Destination 5 and
    // Comperand 3, the result is 5.
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comperand;
}
