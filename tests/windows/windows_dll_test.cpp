// The Windows DLLs, inspected from Linux: PE headers, exports and imports with the project's own
// reader, resources and the embedded type library through the platform layer's readers.
#include "pe_image.h"

#include <IArithmetic.h>
#include <NumbrelIds.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// One row per built DLL. The paths come from build definitions, and the other fields are what each
// check expects of that build: machine, PE32+ flag, type library system kind and pointer size.
struct DllKind {
    const char* name;
    const char* dllPath;
    const char* typeLibraryPath;
    uint16_t machine;
    bool pe32Plus;
    SYSKIND syskind;
    unsigned pointerSize;
};

// Lets gtest print a parameter by its name alone when a check fails.
void PrintTo(const DllKind& dll, std::ostream* out)
{
    *out << dll.name;
}

const DllKind kDlls[] = {
    {"win32", NUMBREL_WIN32_DLL, NUMBREL_TLB_WIN32, 0x014C, false, SYS_WIN32, 4},
    {"win64", NUMBREL_WIN64_DLL, NUMBREL_TLB_WIN64, 0x8664, true, SYS_WIN64, 8},
};

// A file that cannot be opened yields no bytes, so a comparison against it fails instead of
// stopping the run.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
    return text;
}

class WindowsDll : public testing::TestWithParam<DllKind> {
protected:
    void SetUp() override
    {
        // Every test of the suite opens this DLL, so a missing build output stops the test here
        // and names the target that builds it.
        std::ifstream probe(GetParam().dllPath);
        ASSERT_TRUE(probe.good()) << GetParam().dllPath
                                  << " is missing: the linux preset's build makes it (target numbrel_windows_dlls)";
    }

    // The bytes of a resource of the DLL, read through the platform's data-file loader.
    std::vector<uint8_t> Resource(LPCSTR type, WORD id)
    {
        // Loaded as a data file only, so resources can be found without running the DLL's code or
        // resolving its imports.
        HMODULE file = LoadLibraryExA(GetParam().dllPath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        EXPECT_NE(file, nullptr) << GetLastError();
        // On failure the caller gets empty bytes, which then fail its own comparison.
        if (file == nullptr)
            return {};
        std::vector<uint8_t> bytes;
        HRSRC resource = FindResourceA(file, MAKEINTRESOURCEA(id), type);
        EXPECT_NE(resource, nullptr) << GetLastError();
        if (resource != nullptr) {
            HGLOBAL loaded = LoadResource(file, resource);
            const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
            // The locked pointer is only valid while the module is loaded, so the bytes are copied
            // out before FreeLibrary.
            bytes.assign(data, data + SizeofResource(file, resource));
        }
        FreeLibrary(file);
        return bytes;
    }
};

TEST_P(WindowsDll, HeadersNameTheModuleAndTheMachine)
{
    PeImage image(GetParam().dllPath);
    EXPECT_EQ(image.Machine(), GetParam().machine);
    EXPECT_EQ(image.IsPe32Plus(), GetParam().pe32Plus);
    // 0x2000 is the COFF characteristics bit that marks an image as a DLL.
    EXPECT_NE(image.Characteristics() & 0x2000, 0) << "not marked as a DLL";
    EXPECT_EQ(image.ExportModuleName(), "Numbrel.DLL");
}

TEST_P(WindowsDll, ExportsExactlyTheFourEntryPointsByNameAndOrdinal)
{
    PeImage image(GetParam().dllPath);
    const std::map<std::string, uint32_t> expected = {
        {"DllCanUnloadNow", 1}, {"DllGetClassObject", 2}, {"DllRegisterServer", 3}, {"DllUnregisterServer", 4}};
    // Comparing whole maps checks that no other name is exported and that each ordinal is as
    // listed. ExportCount also rules out extra exports that have no name.
    EXPECT_EQ(image.ExportedNames(), expected);
    EXPECT_EQ(image.ExportCount(), 4u);
}

TEST_P(WindowsDll, ImportsOnlyWindowsSystemLibraries)
{
    PeImage image(GetParam().dllPath);
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll",   "advapi32.dll",
                                           "ole32.dll",    "oleaut32.dll", "msvcrt.dll"};
    std::set<std::string> imported;
    for (const std::string& dll : image.ImportedDlls()) {
        // Names are compared lower-cased, so the case a DLL name is stored in does not matter.
        imported.insert(Lower(dll));
        EXPECT_TRUE(allowed.count(Lower(dll))) << "imports " << dll;
    }
    // Besides staying within the allowed set, the DLL must actually import both COM libraries.
    EXPECT_TRUE(imported.count("oleaut32.dll"));
    EXPECT_TRUE(imported.count("ole32.dll"));
}

TEST_P(WindowsDll, CarriesTheRegistrationScriptAndTypeLibraryAsResources)
{
    // The embedded script must equal the source file byte for byte.
    EXPECT_EQ(Resource("REGISTRY", 101), ReadFile(NUMBREL_RGS_FILE));
    const std::vector<uint8_t> typeLibrary = Resource("TYPELIB", 1);
    EXPECT_EQ(typeLibrary, ReadFile(GetParam().typeLibraryPath));
}

TEST_P(WindowsDll, CarriesStringOneHundred)
{
    // String tables come in blocks of 16: string 100 is the fifth of block 7.
    const std::vector<uint8_t> block = Resource(MAKEINTRESOURCEA(6), 100 / 16 + 1);
    // Each entry is a 16-bit length followed by that many UTF-16 units. The loop skips the 100 %
    // 16 = 4 entries before string 100.
    size_t offset = 0;
    for (int index = 0; index < 100 % 16; ++index) {
        ASSERT_LE(offset + 2, block.size());
        offset += 2 + 2 * size_t(block[offset] | block[offset + 1] << 8);
    }
    ASSERT_LE(offset + 2, block.size());
    const size_t length = size_t(block[offset] | block[offset + 1] << 8);
    // Checked before reading, so a short block fails the test instead of reading past the vector.
    ASSERT_LE(offset + 2 + 2 * length, block.size());
    std::u16string text;
    for (size_t i = 0; i < length; ++i)
        text.push_back(char16_t(block[offset + 2 + 2 * i] | block[offset + 3 + 2 * i] << 8));
    EXPECT_EQ(text, u"Numbrel");
}

TEST_P(WindowsDll, VersionInformationHasTheFixedFields)
{
    // Type 16 is the version resource. 40 bytes of header, key and padding plus the 52-byte fixed
    // information is the least it can hold.
    const std::vector<uint8_t> version = Resource(MAKEINTRESOURCEA(16), 1);
    ASSERT_GE(version.size(), 40u + 52u);
    // VS_VERSIONINFO: header (6 bytes), "VS_VERSION_INFO" with its NUL, padding to 4, then the
    // fixed file information starting with its signature.
    const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    // Searching for the signature, rather than computing its offset, keeps the check independent
    // of the padding.
    auto fixed = std::search(version.begin(), version.end(), std::begin(signature), std::end(signature));
    ASSERT_NE(fixed, version.end());
    auto word = [&](int index) {
        uint32_t value;
        // memcpy avoids an unaligned read. The index counts 32-bit words from the signature, so
        // words 2 and 3 are the high and low halves of the file version.
        memcpy(&value, &*(fixed + 4 * index), 4);
        return value;
    };
    EXPECT_EQ(word(2), 0x00010001u);  // file version 1.1 ...
    EXPECT_EQ(word(3), 0x00000002u);  // ... .0.2
    EXPECT_EQ(word(4), 0x00010001u);  // product version
    EXPECT_EQ(word(5), 0x00000002u);
    EXPECT_EQ(word(6), 0x3Fu);  // flags mask
    EXPECT_EQ(word(7), 0u);     // flags
    EXPECT_EQ(word(8), 4u);     // VOS__WINDOWS32
    EXPECT_EQ(word(9), 2u);     // VFT_DLL
    EXPECT_EQ(word(10), 0u);    // subtype
}

// The vtable slot of a virtual member of IArithmetic, from the C++ declaration itself: on this
// compiler a pointer to a virtual member holds 1 + its byte offset in the vtable.
template <typename Member>
unsigned SlotOf(Member member)
{
    // Only the first pointer-sized word of the member pointer is read. On a 64-bit build, an
    // encoded value of 25 gives (25 - 1) / 8 = slot 3.
    ptrdiff_t encoded;
    static_assert(sizeof(member) >= sizeof encoded);
    memcpy(&encoded, &member, sizeof encoded);
    return unsigned((encoded - 1) / ptrdiff_t(sizeof(void*)));
}

// One expected member of the interface: its name, dispatch id, invoke kind and vtable slot.
struct MemberRow {
    const char16_t* name;
    DISPID dispid;
    INVOKEKIND kind;
    unsigned slot;
};

// The interface's one list of members, each with the slot its C++ declaration gives it.
#define DECLARED_MEMBER(name, dispid, shape)                                                                           \
    {u"" #name, dispid, INVOKEKIND(NUMBREL_ARITHMETIC_INVOKE_KIND(shape)),                                             \
     SlotOf(&IArithmetic::NUMBREL_ARITHMETIC_FUNCTION(shape, name))},

// The test below pairs row i of this list with function i of the type library, so the list's order
// must be the library's order.
std::vector<MemberRow> DeclaredMembers()
{
    return {NUMBREL_ARITHMETIC_MEMBERS(DECLARED_MEMBER)};
}

TEST_P(WindowsDll, EmbeddedTypeLibraryMatchesTheDeclarationSlotForSlot)
{
    std::u16string path;
    // The DLL path is ASCII and is widened unit by unit for LoadTypeLib's wide-string parameter.
    for (const char* c = GetParam().dllPath; *c != 0; ++c)
        path.push_back(char16_t(*c));
    ITypeLib* library = nullptr;
    // Given a DLL path, LoadTypeLib reads the type library embedded as a resource.
    ASSERT_EQ(LoadTypeLib(path.c_str(), &library), S_OK);

    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_NUMBRELLib));
    EXPECT_EQ(attributes->syskind, GetParam().syskind);
    EXPECT_EQ(attributes->lcid, 0x409u);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    // Each attribute block obtained is returned through its own release call.
    library->ReleaseTLibAttr(attributes);

    ITypeInfo* dispatchView = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IArithmetic, &dispatchView), S_OK);
    HREFTYPE interfaceReference = 0;
    // Impl type -1 leads from the dispatch view of a dual interface to its vtable interface, where
    // the member layout is checked.
    ASSERT_EQ(dispatchView->GetRefTypeOfImplType(UINT(-1), &interfaceReference), S_OK);
    ITypeInfo* interfaceView = nullptr;
    ASSERT_EQ(dispatchView->GetRefTypeInfo(interfaceReference, &interfaceView), S_OK);

    TYPEATTR* typeAttributes = nullptr;
    ASSERT_EQ(interfaceView->GetTypeAttr(&typeAttributes), S_OK);
    EXPECT_EQ(typeAttributes->typekind, TKIND_INTERFACE);
    EXPECT_EQ(typeAttributes->cFuncs, 26);
    // 33 slots: the 26 functions after the 7 of IDispatch, which are IUnknown's 3 plus 4.
    EXPECT_EQ(typeAttributes->cbSizeVft, 33 * GetParam().pointerSize);
    interfaceView->ReleaseTypeAttr(typeAttributes);

    const std::vector<MemberRow> members = DeclaredMembers();
    for (UINT index = 0; index < members.size(); ++index) {
        const MemberRow& expected = members[index];
        FUNCDESC* function = nullptr;
        ASSERT_EQ(interfaceView->GetFuncDesc(index, &function), S_OK);
        EXPECT_EQ(function->memid, expected.dispid) << index;
        EXPECT_EQ(function->invkind, expected.kind) << index;
        // oVft is a byte offset into the vtable, so the declared slot is scaled by the pointer
        // size: slot 7 on win64 is 56.
        EXPECT_EQ(unsigned(function->oVft), expected.slot * GetParam().pointerSize) << index;
        EXPECT_EQ(function->callconv, CC_STDCALL);
        BSTR name = nullptr;
        // The name is looked up by the member id just read, so a wrong id also shows up as a wrong
        // name.
        ASSERT_EQ(interfaceView->GetDocumentation(function->memid, &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(std::u16string(name), std::u16string(expected.name)) << index;
        SysFreeString(name);
        interfaceView->ReleaseFuncDesc(function);
    }
    // Released in the reverse of the order they were acquired.
    interfaceView->Release();
    dispatchView->Release();
    library->Release();
}

// Each test runs once per DLL row and is named after the row, so failures read as win32 or win64.
INSTANTIATE_TEST_SUITE_P(Dlls, WindowsDll, testing::ValuesIn(kDlls),
                         [](const testing::TestParamInfo<DllKind>& row) { return std::string(row.param.name); });

}  // namespace
