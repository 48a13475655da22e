// BSTR storage with the Windows layout: the byte length as a 32-bit word just before the first
// character, the characters, then a 16-bit terminator. The block comes from task memory, with
// an 8-byte header so that the characters stay 8-byte aligned.
#include <objbase.h>

#include <climits>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kTerminatorBytes = sizeof(OLECHAR);
// Byte lengths are kept in 32 bits; refuse anything whose block size would not fit either.
constexpr UINT kMaxByteLength = UINT_MAX - kHeaderBytes - kTerminatorBytes;

BYTE* BlockOf(BSTR bstr)
{
    return reinterpret_cast<BYTE*>(bstr) - kHeaderBytes;
}

// A new BSTR of `byteLength` bytes, copied from `source` when given, zeroed otherwise.
BSTR AllocateBytes(const void* source, UINT byteLength)
{
    if (byteLength > kMaxByteLength)
        return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kHeaderBytes + byteLength + kTerminatorBytes));
    if (block == nullptr)
        return nullptr;
    const DWORD length = byteLength;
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
    if (bstrString != nullptr)
        CoTaskMemFree(BlockOf(bstrString));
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
