// FindResourceA, LoadResource, LockResource, SizeofResource, FreeResource over the indexed
// resources of a module file. A resource handle is the address of its index entry and is
// checked against the module's index before use; the data stays valid until the module or
// data file is closed.
#include "kernel/data_file.h"
#include "kernel/resource_image.h"

#include <new>

namespace platform {

namespace {

const ResourceImage* ImageOf(HMODULE module, DWORD& error)
{
    if (const ResourceImage* image = DataFileImage(module))
        return image;
    return LoadedModuleImage(module, error);
}

}  // namespace

}  // namespace platform

using platform::ResourceEntry;
using platform::ResourceImage;
using platform::ResourceKey;

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    DWORD error = ERROR_SUCCESS;
    const ResourceImage* image = platform::ImageOf(hModule, error);
    if (image == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    try {
        ResourceKey type;
        ResourceKey name;
        if (!platform::ResourceKeyFromArgument(lpType, type)) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return nullptr;
        }
        if (!platform::ResourceKeyFromArgument(lpName, name)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        const ResourceEntry* entry = image->Find(type, name, error);
        if (entry == nullptr) {
            SetLastError(error);
            return nullptr;
        }
        return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

namespace {

// The entry behind a resource handle of `module`, or null with the last error set.
const ResourceEntry* EntryOf(HMODULE module, HRSRC resource)
{
    DWORD error = ERROR_SUCCESS;
    const ResourceImage* image = platform::ImageOf(module, error);
    if (image == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    const auto* entry = reinterpret_cast<const ResourceEntry*>(resource);
    if (!image->Owns(entry)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return entry;
}

}  // namespace

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo)
{
    const ResourceEntry* entry = EntryOf(hModule, hResInfo);
    if (entry == nullptr)
        return nullptr;
    return const_cast<BYTE*>(entry->data);
}

LPVOID WINAPI LockResource(HGLOBAL hResData)
{
    return hResData;
}

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo)
{
    const ResourceEntry* entry = EntryOf(hModule, hResInfo);
    return entry != nullptr ? entry->size : 0;
}

BOOL WINAPI FreeResource(HGLOBAL)
{
    // Resource data belongs to its module and lives until the module is closed.
    return FALSE;
}
