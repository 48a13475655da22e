// BSTR storage with the Windows layout: the byte length as a 32-bit word just before the first
// character, the characters, then a 16-bit terminator. The block comes from task memory, with
// an 8-byte header so that the characters stay 8-byte aligned.
//
// Like the Windows library, each thread keeps a few freed blocks of short strings and hands them
// out again before asking task memory: making and freeing result texts then mostly skips the
// heap (bstr.h). OANOCACHE turns the cache off, as on Windows; armed allocation failures bypass
// it, so that every allocation still reaches task memory and can fail.
#include "oleaut/bstr.h"

#include <numbrel_platform.h>
#include <objbase.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace platform::oleaut::bstr_block;

__thread BlockCache platform::oleaut::bstr_block::threadCache __attribute__((tls_model("initial-exec")));

namespace {

constexpr size_t kTerminatorBytes = sizeof(OLECHAR);
// Byte lengths are kept in 32 bits; refuse anything whose block size would not fit either.
constexpr UINT kMaxByteLength = UINT_MAX - kHeaderBytes - kTerminatorBytes;

// Gives a block of a class back to task memory.
void Release(BYTE* block, int sizeClass)
{
    Unpoison(block, ClassCapacity(sizeClass));
    CoTaskMemFree(block);
}

// Gives the cached blocks back to task memory when the thread ends.
struct CacheCloser {
    ~CacheCloser()
    {
        BlockCache& cache = threadCache;
        if (cache.spare != nullptr)
            Release(BlockOf(cache.spare), cache.spareClass);
        cache.spare = nullptr;
        for (int c = 0; c < kClasses; ++c) {
            while (cache.count[c] != 0)
                Release(cache.blocks[c][--cache.count[c]], c);
        }
        cache.state = CacheState::Closed;
    }
    void Arm() {}
};

thread_local CacheCloser closer;

// Settles the thread's cache on its first BSTR: on unless OANOCACHE says otherwise.
bool CacheOn()
{
    BlockCache& cache = threadCache;
    if (cache.state == CacheState::Unset) [[unlikely]] {
        const char* setting = std::getenv("OANOCACHE");
        const bool off = setting != nullptr && *setting != '\0' && strcmp(setting, "0") != 0;
        cache.state = off ? CacheState::Off : CacheState::On;
        closer.Arm();
    }
    return cache.state == CacheState::On;
}

// A new block of a class's capacity. A cached block is written again and again, often by one
// vector store across its whole room, and a store that spans two pages costs many times one that
// does not: a block that straddles a page is exchanged once for another (taken while it is held,
// so it is another one), unless allocations are being counted for failure tests.
BYTE* AllocateClassBlock(size_t capacity)
{
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(capacity));
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    if (block != nullptr && (start ^ (start + capacity - 1)) >= kPage && !platform::com::AllocationFailuresArmed()) {
        if (BYTE* other = static_cast<BYTE*>(CoTaskMemAlloc(capacity))) {
            CoTaskMemFree(block);
            block = other;
        }
    }
    return block;
}

// The block for `blockBytes` bytes and its header tag: the size class plus one for a block of a
// class's capacity, 0 for one of exactly the size asked for.
BYTE* AllocateBlock(size_t blockBytes, DWORD* tag)
{
    if (blockBytes <= kLargestClassBytes && CacheOn()) {
        const int sizeClass = ClassOf(blockBytes);
        *tag = DWORD(sizeClass + 1);
        if (const BSTR spare = TakeSpare(sizeClass, blockBytes))
            return BlockOf(spare);
        BlockCache& cache = threadCache;
        if (cache.count[sizeClass] != 0 && !platform::com::AllocationFailuresArmed()) {
            BYTE* block = cache.blocks[sizeClass][--cache.count[sizeClass]];
            Unpoison(block, blockBytes);
            return block;
        }
        return AllocateClassBlock(ClassCapacity(sizeClass));
    }
    *tag = 0;
    return static_cast<BYTE*>(CoTaskMemAlloc(blockBytes));
}

// The `byteLength` bytes of a new BSTR, copied from `source` when given, zeroed otherwise, and
// its terminator.
void Fill(BSTR characters, const void* source, UINT byteLength)
{
    BYTE* bytes = reinterpret_cast<BYTE*>(characters);
    if (source != nullptr)
        memcpy(bytes, source, byteLength);
    else
        memset(bytes, 0, byteLength);
    memset(bytes + byteLength, 0, kTerminatorBytes);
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
    const BSTR characters = Finish(block, tag, byteLength);
    Fill(characters, source, byteLength);
    return characters;
}

UINT WideLength(const OLECHAR* text)
{
    UINT length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

DWORD ByteLengthOf(BSTR bstr)
{
    DWORD length;
    memcpy(&length, reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), sizeof length);
    return length;
}

// Keeps a freed block of a class as the spare, the spare before it going to its class's stack
// (or back to task memory when that is full); gives other blocks back to task memory.
[[gnu::noinline]] void Free(BSTR bstr)
{
    BYTE* block = reinterpret_cast<BYTE*>(bstr) - kHeaderBytes;
    DWORD tag;
    memcpy(&tag, block, sizeof tag);
    BlockCache& cache = threadCache;
    if (tag - 1 < DWORD(kClasses) && CacheOn()) {
        const int sizeClass = int(tag - 1);
        const BSTR previous = cache.spare;
        const int previousClass = cache.spareClass;
        Poison(block, ClassCapacity(sizeClass));
        cache.spare = bstr;
        cache.spareClass = sizeClass;
        if (previous != nullptr) {
            if (cache.count[previousClass] < kBlocksPerClass)
                cache.blocks[previousClass][cache.count[previousClass]++] = BlockOf(previous);
            else
                Release(BlockOf(previous), previousClass);
        }
        return;
    }
    CoTaskMemFree(block);
}

}  // namespace

BSTR platform::oleaut::bstr_block::AllocateUncached(UINT room)
{
    DWORD tag;
    BYTE* block = AllocateBlock(kHeaderBytes + size_t(room) * sizeof(OLECHAR), &tag);
    if (block == nullptr)
        return nullptr;
    return Finish(block, tag, 0);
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
    const UINT byteLength = ui * UINT(sizeof(OLECHAR));
    // Usually the thread's spare block serves, and is taken without a call.
    if (const BSTR spare = platform::oleaut::TakeSpareBstr(ui + 1)) {
        Fill(spare, strIn, byteLength);
        platform::oleaut::SetBstrLength(spare, ui);
        return spare;
    }
    return AllocateBytes(strIn, byteLength);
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
    DWORD tag;
    memcpy(&tag, reinterpret_cast<BYTE*>(bstrString) - kHeaderBytes, sizeof tag);
    // Only blocks of a class's capacity carry a class tag. The usual case, a block of a class
    // freed while the spare is empty, becomes the spare straight away (every other goes out of
    // line, so that this one saves no registers).
    BlockCache& cache = threadCache;
    if (tag - 1 >= DWORD(kClasses) || cache.spare != nullptr || cache.state != CacheState::On) [[unlikely]]
        return Free(bstrString);
    Poison(BlockOf(bstrString), ClassCapacity(int(tag - 1)));
    cache.spare = bstrString;
    cache.spareClass = int(tag - 1);
}

UINT WINAPI SysStringByteLen(BSTR bstr)
{
    return bstr == nullptr ? 0 : ByteLengthOf(bstr);
}

UINT WINAPI SysStringLen(BSTR pbstr)
{
    return pbstr == nullptr ? 0 : ByteLengthOf(pbstr) / UINT(sizeof(OLECHAR));
}

UINT WINAPI PlatformCachedBstrBlocks(void)
{
    BlockCache& cache = threadCache;
    UINT blocks = cache.spare != nullptr ? 1 : 0;
    for (int c = 0; c < kClasses; ++c)
        blocks += cache.count[c];
    return blocks;
}
