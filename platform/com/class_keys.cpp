// Reading the class registrations under HKEY_CLASSES_ROOT.
#include "com/class_keys.h"

#include <cstdlib>
#include <new>

namespace {

std::string NarrowText(const std::u16string& text)
{
    // Passing -1 makes the size include the terminating null, so the buffer is sized with it and
    // shortened by one afterwards; a size of zero or less, from a failed conversion, gives an
    // empty string.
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
    // Each pass copies the text up to the next '%' and then substitutes a variable or keeps the
    // '%'; once no closing '%' remains, the rest is copied unchanged.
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
            // An empty name (%%) or an unset one keeps only the opening '%' and resumes scanning
            // after it, so the closing '%' may open another name: "%%A%" with A set to 1 gives
            // "%1".
            expanded += u'%';
            position = open + 1;
        }
    }
    return expanded;
}

}  // namespace

platform::RegistryTextRead platform::ReadClassKeyText(const std::u16string& path, std::u16string& text)
{
    try {
        DWORD type = REG_NONE;
        const RegistryTextRead read = ReadDefaultText(HKEY_CLASSES_ROOT, path.c_str(), text, type);
        // Only REG_EXPAND_SZ text is expanded; REG_SZ text comes back exactly as stored.
        if (read == RegistryTextRead::found && type == REG_EXPAND_SZ)
            text = ExpandVariables(text);
        return read;
    } catch (const std::bad_alloc&) {
        return RegistryTextRead::failed;
    }
}

std::u16string platform::ClassIdKeyPath(REFCLSID classId, const char16_t* subKey)
{
    std::u16string path = u"CLSID\\";
    path += GuidKeyName(classId).text;
    path += u'\\';
    path += subKey;
    return path;
}
