// BSTR storage internals shared with the text conversions of the platform.
//
// A BSTR's block starts with an 8-byte header (a tag word, then the byte length just before the
// first character), so that the characters stay 8-byte aligned. Each thread keeps a few freed
// blocks of short strings, in size classes of 16 bytes, and hands them out again before asking
// task memory. The cache's hit paths are inline here, so that a text conversion that makes a
// new BSTR reaches its thread's blocks without a call.
#pragma once

#include "com/task_memory.h"

#include <oleauto.h>

#include <cassert>
#include <cstddef>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUMBREL_BSTR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NUMBREL_BSTR_ASAN 1
#endif
#if defined(NUMBREL_BSTR_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace platform::oleaut {

namespace bstr_block {

constexpr size_t kHeaderBytes = 8;

// Size classes of 32, 48, ... 144 bytes: texts of up to 67 characters. A block of a class is
// allocated at the class's full capacity and carries the class plus one in its tag word (0 for
// a block of exactly the size asked for), so any block of a class serves any string of it.
constexpr size_t kClassStep = 16;
constexpr int kClasses = 8;
constexpr int kBlocksPerClass = 4;
constexpr size_t kLargestClassBytes = kClassStep * (kClasses + 1);

constexpr size_t ClassCapacity(int sizeClass)
{
    return kClassStep * size_t(sizeClass + 2);
}
constexpr int ClassOf(size_t blockBytes)
{
    return blockBytes <= 2 * kClassStep ? 0 : int((blockBytes + kClassStep - 1) / kClassStep) - 2;
}

enum class CacheState : unsigned char { Unset, On, Off, Closed };

// Plain data, so that it can be reached without a guard and even after the thread's closer has
// run (error objects released at thread exit free their texts after it). The platform library
// is loaded with the programs that use it, so its thread data sits in the initial block and is
// reached without a call.
//
// The block freed last waits as the spare, whatever its class; the one before it goes to its
// class's stack. A string made and freed again and again (a result text) then goes through the
// spare alone: freeing it does not have to read its class before storing it, and taking it back
// reads one pointer, so one call's block does not wait for the last call's bookkeeping. The
// spare is kept as the string that was freed, which is what the next one made of it is: no
// arithmetic stands between the pointer freed and the pointer handed out again.
struct BlockCache {
    CacheState state;  // Unset until the thread's first BSTR; On unless OANOCACHE turned it off
    unsigned char count[kClasses];
    int spareClass;
    BSTR spare;  // the characters of the spare block; only ever set while the state is On
    BYTE* blocks[kClasses][kBlocksPerClass];
};

extern __thread BlockCache threadCache __attribute__((tls_model("initial-exec"), visibility("hidden")));

// A cached block stays poisoned for AddressSanitizer, so that a use after SysFreeString is
// still caught while the block waits in the cache.
inline void Poison([[maybe_unused]] BYTE* block, [[maybe_unused]] size_t bytes)
{
#if defined(NUMBREL_BSTR_ASAN)
    ASAN_POISON_MEMORY_REGION(block, bytes);
#endif
}

inline void Unpoison([[maybe_unused]] BYTE* block, [[maybe_unused]] size_t bytes)
{
#if defined(NUMBREL_BSTR_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#endif
}

inline BYTE* BlockOf(BSTR bstr)
{
    return reinterpret_cast<BYTE*>(bstr) - kHeaderBytes;
}

// The characters of a new block, its header written.
inline BSTR Finish(BYTE* block, DWORD tag, DWORD byteLength)
{
    memcpy(block, &tag, sizeof tag);
    memcpy(block + kHeaderBytes - sizeof(DWORD), &byteLength, sizeof byteLength);
    return reinterpret_cast<BSTR>(block + kHeaderBytes);
}

// The characters of the thread's spare block, taken, when it is of `sizeClass` and allocation
// failures are not armed (then every allocation reaches task memory and can fail); null
// otherwise.
inline BSTR TakeSpare(int sizeClass, size_t blockBytes)
{
    BlockCache& cache = threadCache;
    const BSTR spare = cache.spare;
    if (spare == nullptr || cache.spareClass != sizeClass || com::AllocationFailuresArmed())
        return nullptr;
    cache.spare = nullptr;
    Unpoison(BlockOf(spare), blockBytes);
    return spare;
}

// AllocateBstrToFill when the spare does not serve.
BSTR AllocateUncached(UINT room);

}  // namespace bstr_block

// AllocateBstrToFill's way without a call: a new BSTR from the thread's spare block when that
// serves `room` characters; null otherwise (then AllocateBstrToFill takes the whole way).
inline BSTR TakeSpareBstr(UINT room)
{
    using namespace bstr_block;
    const size_t blockBytes = kHeaderBytes + size_t(room) * sizeof(OLECHAR);
    if (blockBytes > kLargestClassBytes)
        return nullptr;
    const int sizeClass = ClassOf(blockBytes);
    const BSTR spare = TakeSpare(sizeClass, blockBytes);
    if (spare == nullptr)
        return nullptr;
    // The tag alone: the length is stored once, by SetBstrLength, so that each word of the
    // header has one store that a later load of it (SysStringLen, SysFreeString) takes its
    // value from.
    const DWORD tag = DWORD(sizeClass + 1);
    memcpy(BlockOf(spare), &tag, sizeof tag);
    return spare;
}

// A new BSTR whose block has room for `room` characters, the terminator included, which the
// caller writes before it sets the length with SetBstrLength. Null when memory runs out.
inline BSTR AllocateBstrToFill(UINT room)
{
    if (const BSTR spare = TakeSpareBstr(room))
        return spare;
    return bstr_block::AllocateUncached(room);
}

// Sets the length, in characters, of a BSTR from AllocateBstrToFill.
inline void SetBstrLength(BSTR bstr, UINT length)
{
    // The length must name the terminator the caller wrote, inside the block: readers of the
    // length prefix and readers of the terminator must see the same text.
    assert(bstr[length] == 0);
    [[maybe_unused]] DWORD tag;
    memcpy(&tag, bstr_block::BlockOf(bstr), sizeof tag);
    assert(tag == 0 || bstr_block::kHeaderBytes + (size_t(length) + 1) * sizeof(OLECHAR) <=
                           bstr_block::ClassCapacity(int(tag) - 1));
    const DWORD byteLength = length * DWORD(sizeof(OLECHAR));
    memcpy(reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), &byteLength, sizeof byteLength);
}

}  // namespace platform::oleaut
