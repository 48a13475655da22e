// Data files: module files opened only to read their resources. Each open reads the file once
// into memory and indexes its resources; the handle is the image's address with the lowest bit
// set, so it can never be mistaken for a loaded module's handle.
#include "kernel/data_file.h"

#include "kernel/resource_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_map>

namespace platform {

namespace {

constexpr uintptr_t kDataFileTag = 1;

struct OpenFiles {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::unique_ptr<ResourceImage>> images;
};

OpenFiles& Files()
{
    static OpenFiles files;
    return files;
}

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_READ_FAULT;
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    int Get() const { return descriptor_; }

private:
    int descriptor_;
};

// Reads `length` bytes at `offset` of the file into `bytes`; a file that ends sooner leaves the
// rest zero, and `read` (when given) is set to how far the file went.
bool ReadAt(int file, BYTE* bytes, uint64_t offset, uint64_t length, uint64_t* read = nullptr)
{
    uint64_t done = 0;
    while (done < length) {
        const ssize_t got = pread(file, bytes + offset + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;  // the file shrank while being read: index what is there
        done += uint64_t(got);
    }
    if (read != nullptr)
        *read = done;
    return true;
}

// The file in memory, or an error code: of an ELF module only the parts its resources are found
// through (a module's debugging information can be most of it), of any other file all of it.
// Opened without waiting, so that a FIFO or a device is refused below instead of blocking the
// open.
DWORD ReadModuleFile(LPCSTR path, FileBytes& bytes, size_t& size)
{
    const FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0)
        return ErrorFromErrno(errno);
    struct stat status {};
    if (fstat(file.Get(), &status) != 0)
        return ErrorFromErrno(errno);
    if (S_ISDIR(status.st_mode))
        return ERROR_ACCESS_DENIED;
    if (!S_ISREG(status.st_mode) || status.st_size <= 0)
        return ERROR_BAD_EXE_FORMAT;
    size = size_t(status.st_size);
    bytes = FileBytes(size);
    if (bytes.Get() == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    const ByteView view(std::span<const BYTE>(bytes.Get(), size));
    if (ReadElfResourceParts(
            view, [&](uint64_t offset, uint64_t length) { return ReadAt(file.Get(), bytes.Get(), offset, length); }))
        return ERROR_SUCCESS;
    uint64_t done = 0;
    if (!ReadAt(file.Get(), bytes.Get(), 0, size, &done))
        return ERROR_READ_FAULT;
    size = size_t(done);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD LoadResourceImage(LPCSTR path, std::unique_ptr<ResourceImage>& image)
{
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (path[0] == '\0')
        return ERROR_FILE_NOT_FOUND;
    FileBytes bytes;
    size_t size = 0;
    const DWORD readError = ReadModuleFile(path, bytes, size);
    if (readError != ERROR_SUCCESS)
        return readError;
    image.reset(new (std::nothrow) ResourceImage);
    if (!image)
        return ERROR_NOT_ENOUGH_MEMORY;
    const DWORD parseError = image->Parse(std::move(bytes), size);
    if (parseError != ERROR_SUCCESS)
        image.reset();
    return parseError;
}

HMODULE OpenDataFile(LPCSTR path)
{
    std::unique_ptr<ResourceImage> image;
    const DWORD error = LoadResourceImage(path, image);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    const uintptr_t handle = reinterpret_cast<uintptr_t>(image.get()) | kDataFileTag;
    OpenFiles& files = Files();
    try {
        const std::lock_guard<std::mutex> guard(files.lock);
        files.images.emplace(handle, std::move(image));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(handle);
}

bool IsDataFile(HMODULE module)
{
    const auto handle = reinterpret_cast<uintptr_t>(module);
    if ((handle & kDataFileTag) == 0)
        return false;
    OpenFiles& files = Files();
    const std::lock_guard<std::mutex> guard(files.lock);
    return files.images.count(handle) != 0;
}

BOOL CloseDataFile(HMODULE module)
{
    std::unique_ptr<ResourceImage> image;
    {
        OpenFiles& files = Files();
        const std::lock_guard<std::mutex> guard(files.lock);
        const auto found = files.images.find(reinterpret_cast<uintptr_t>(module));
        if (found != files.images.end()) {
            image = std::move(found->second);
            files.images.erase(found);
        }
    }
    if (!image) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

const ResourceImage* DataFileImage(HMODULE module)
{
    const auto handle = reinterpret_cast<uintptr_t>(module);
    if ((handle & kDataFileTag) == 0)
        return nullptr;
    OpenFiles& files = Files();
    const std::lock_guard<std::mutex> guard(files.lock);
    const auto found = files.images.find(handle);
    return found != files.images.end() ? found->second.get() : nullptr;
}

}  // namespace platform
