// Reading the class registrations under HKEY_CLASSES_ROOT.
#include "com/class_keys.h"

#include <cstdlib>
#include <new>

namespace {

class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey()
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    PHKEY Receive() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::string NarrowText(const std::u16string& text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string narrow(size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(size_t(size) - 1);
    return narrow;
}

std::u16string WidenText(const char* text)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0)
        return std::u16string();
    std::u16string wide(size_t(size), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    wide.resize(size_t(size) - 1);
    return wide;
}

// %NAME% replaced by the environment variable NAME; names that are not set stay as written.
std::u16string ExpandVariables(const std::u16string& text)
{
    std::u16string expanded;
    size_t position = 0;
    while (position < text.size()) {
        const size_t open = text.find(u'%', position);
        const size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            expanded.append(text, position, std::u16string::npos);
            break;
        }
        expanded.append(text, position, open - position);
        const char* value = std::getenv(NarrowText(text.substr(open + 1, close - open - 1)).c_str());
        if (close > open + 1 && value != nullptr) {
            expanded += WidenText(value);
            position = close + 1;
        } else {
            expanded += u'%';
            position = open + 1;
        }
    }
    return expanded;
}

}  // namespace

platform::ClassKeyRead platform::ReadClassKeyText(const std::u16string& path, std::u16string& text)
{
    try {
        OpenKey key;
        const LSTATUS opened = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, key.Receive());
        if (opened == ERROR_FILE_NOT_FOUND)
            return ClassKeyRead::keyMissing;
        if (opened != ERROR_SUCCESS)
            return ClassKeyRead::failed;
        DWORD type = REG_NONE;
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &size);
        std::u16string value;
        // The value may grow between the two calls when another process writes it.
        while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
            value.assign(size / sizeof(char16_t) + 1, u'\0');
            size = DWORD(value.size() * sizeof(char16_t));
            status =
                RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size);
            if (status == ERROR_SUCCESS)
                break;
        }
        if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ))
            return ClassKeyRead::valueMissing;
        if (status != ERROR_SUCCESS)
            return ClassKeyRead::failed;
        value.resize(size / sizeof(char16_t));
        text.assign(value.c_str());
        if (type == REG_EXPAND_SZ)
            text = ExpandVariables(text);
        return ClassKeyRead::found;
    } catch (const std::bad_alloc&) {
        return ClassKeyRead::failed;
    }
}

std::u16string platform::ClassIdKeyPath(REFCLSID classId, const char16_t* subKey)
{
    OLECHAR text[39];
    StringFromGUID2(classId, text, 39);
    std::u16string path = u"CLSID\\";
    path += text;
    path += u'\\';
    path += subKey;
    return path;
}
