// BSTR storage with the Windows layout: the byte length as a 32-bit word just before the first
// character, the characters, then a 16-bit terminator. The block comes from task memory, with
// an 8-byte header so that the characters stay 8-byte aligned.
//
// Like the Windows library, each thread keeps a few freed blocks of short strings and hands them
// out again before asking task memory: making and freeing result texts then mostly skips the
// heap. Blocks of cacheable size are allocated at their size class's full capacity and carry the
// class in the header's first word, so any block of a class serves any string of that class.
// OANOCACHE turns the cache off, as on Windows; armed allocation failures bypass it, so that
// every allocation still reaches task memory and can fail.
#include "oleaut/bstr.h"

#include "com/task_memory.h"

#include <numbrel_platform.h>
#include <objbase.h>

#include <climits>
#include <cstdlib>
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

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kTerminatorBytes = sizeof(OLECHAR);
// Byte lengths are kept in 32 bits; refuse anything whose block size would not fit either.
constexpr UINT kMaxByteLength = UINT_MAX - kHeaderBytes - kTerminatorBytes;

// Size classes of 32, 48, ... 144 bytes: texts of up to 67 characters.
constexpr size_t kClassStep = 16;
constexpr int kClasses = 8;
constexpr int kBlocksPerClass = 4;
constexpr size_t kLargestClassBytes = kClassStep * (kClasses + 1);

constexpr size_t ClassCapacity(int sizeClass) { return kClassStep * size_t(sizeClass + 2); }
constexpr int ClassOf(size_t blockBytes) { return blockBytes <= 2 * kClassStep ? 0 : int((blockBytes + kClassStep - 1) / kClassStep) - 2; }

// A cached block stays poisoned for AddressSanitizer, so that a use after SysFreeString is
// still caught while the block waits in the cache.
void Poison([[maybe_unused]] BYTE* block, [[maybe_unused]] size_t bytes)
{
#if defined(NUMBREL_BSTR_ASAN)
    ASAN_POISON_MEMORY_REGION(block, bytes);
#endif
}

void Unpoison([[maybe_unused]] BYTE* block, [[maybe_unused]] size_t bytes)
{
#if defined(NUMBREL_BSTR_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#endif
}

enum class CacheState : unsigned char { Unset, On, Off, Closed };

// Plain data, so that it can be reached without a guard and even after the thread's closer has
// run (error objects released at thread exit free their texts after it). The platform library
// is loaded with the programs that use it, so its thread data can sit in the initial block and
// be reached without a call.
struct BlockCache {
    CacheState state;
    unsigned char count[kClasses];
    BYTE* blocks[kClasses][kBlocksPerClass];
};

[[gnu::tls_model("initial-exec")]] thread_local BlockCache cache;

// Gives the cached blocks back to task memory when the thread ends.
struct CacheCloser {
    ~CacheCloser()
    {
        for (int c = 0; c < kClasses; ++c) {
            while (cache.count[c] != 0) {
                BYTE* block = cache.blocks[c][--cache.count[c]];
                Unpoison(block, ClassCapacity(c));
                CoTaskMemFree(block);
            }
        }
        cache.state = CacheState::Closed;
    }
    void Arm() {}
};

thread_local CacheCloser closer;

inline bool CacheOn()
{
    if (cache.state == CacheState::Unset) [[unlikely]] {
        const char* setting = std::getenv("OANOCACHE");
        const bool off = setting != nullptr && *setting != '\0' && strcmp(setting, "0") != 0;
        cache.state = off ? CacheState::Off : CacheState::On;
        closer.Arm();
    }
    return cache.state == CacheState::On;
}

BYTE* BlockOf(BSTR bstr)
{
    return reinterpret_cast<BYTE*>(bstr) - kHeaderBytes;
}

// The block for `blockBytes` bytes and its header tag: the size class plus one for a block of a
// class's capacity, 0 for one of exactly the size asked for.
BYTE* AllocateBlock(size_t blockBytes, DWORD* tag)
{
    if (blockBytes <= kLargestClassBytes && CacheOn()) {
        const int sizeClass = ClassOf(blockBytes);
        *tag = DWORD(sizeClass + 1);
        if (cache.count[sizeClass] != 0 && !platform::com::AllocationFailuresArmed()) {
            BYTE* block = cache.blocks[sizeClass][--cache.count[sizeClass]];
            Unpoison(block, blockBytes);
            return block;
        }
        return static_cast<BYTE*>(CoTaskMemAlloc(ClassCapacity(sizeClass)));
    }
    *tag = 0;
    return static_cast<BYTE*>(CoTaskMemAlloc(blockBytes));
}

// A new BSTR of `byteLength` bytes, copied from `source` when given, zeroed otherwise.
BSTR AllocateBytes(const void* source, UINT byteLength)
{
    if (byteLength > kMaxByteLength)
        return nullptr;
    DWORD tag;
    BYTE* block = AllocateBlock(kHeaderBytes + byteLength + kTerminatorBytes, &tag);
    if (block == nullptr)
        return nullptr;
    const DWORD length = byteLength;
    memcpy(block, &tag, sizeof tag);
    memcpy(block + kHeaderBytes - sizeof(DWORD), &length, sizeof length);
    BYTE* characters = block + kHeaderBytes;
    if (source != nullptr)
        memcpy(characters, source, byteLength);
    else
        memset(characters, 0, byteLength);
    memset(characters + byteLength, 0, kTerminatorBytes);
    return reinterpret_cast<BSTR>(characters);
}

UINT WideLength(const OLECHAR* text)
{
    UINT length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

}  // namespace

BSTR platform::oleaut::AllocateBstrToFill(UINT length, UINT room)
{
    const size_t units = room > length ? room : size_t(length) + 1;
    DWORD tag;
    BYTE* block = AllocateBlock(kHeaderBytes + units * sizeof(OLECHAR), &tag);
    if (block == nullptr)
        return nullptr;
    const DWORD byteLength = length * DWORD(sizeof(OLECHAR));
    memcpy(block, &tag, sizeof tag);
    memcpy(block + kHeaderBytes - sizeof(DWORD), &byteLength, sizeof byteLength);
    return reinterpret_cast<BSTR>(block + kHeaderBytes);
}

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr)
        return nullptr;
    return SysAllocStringLen(psz, WideLength(psz));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    if (ui > kMaxByteLength / sizeof(OLECHAR))
        return nullptr;
    return AllocateBytes(strIn, ui * UINT(sizeof(OLECHAR)));
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    return AllocateBytes(psz, len);
}

INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (pbstr == nullptr)
        return FALSE;
    return SysReAllocStringLen(pbstr, psz, psz == nullptr ? 0 : WideLength(psz));
}

INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (pbstr == nullptr)
        return FALSE;
    // The source may lie inside the old string, so the new one is made before the old is freed.
    BSTR replacement = SysAllocStringLen(psz, len);
    if (replacement == nullptr)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = replacement;
    return TRUE;
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (bstrString == nullptr)
        return;
    BYTE* block = BlockOf(bstrString);
    DWORD tag;
    memcpy(&tag, block, sizeof tag);
    if (tag != 0 && tag <= DWORD(kClasses) && CacheOn()) {
        const int sizeClass = int(tag - 1);
        if (cache.count[sizeClass] < kBlocksPerClass) {
            cache.blocks[sizeClass][cache.count[sizeClass]++] = block;
            Poison(block, ClassCapacity(sizeClass));
            return;
        }
    }
    CoTaskMemFree(block);
}

UINT WINAPI SysStringByteLen(BSTR bstr)
{
    if (bstr == nullptr)
        return 0;
    DWORD length = 0;
    memcpy(&length, reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), sizeof length);
    return length;
}

UINT WINAPI SysStringLen(BSTR pbstr)
{
    return SysStringByteLen(pbstr) / UINT(sizeof(OLECHAR));
}

UINT WINAPI PlatformCachedBstrBlocks(void)
{
    UINT blocks = 0;
    for (int c = 0; c < kClasses; ++c)
        blocks += cache.count[c];
    return blocks;
}
