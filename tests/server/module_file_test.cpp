// Numbrel.so as a client process sees it: a module file with four exports, loaded by the
// platform's loader, answering through its entry points. The Windows DLLs, which the loader runs
// under processor emulation, answer the same tests. This program links only the platform.
#include <temporary_registry.h>
#include <variant_values.h>

#include <IArithmetic.h>
#include <NumbrelIds.h>

#include <gtest/gtest.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_support::IntegerVariant;
using test_support::Text;
using test_support::TextVariant;

// The signatures of the module's exports, used to cast what GetProcAddress finds.
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFunction)();
// Serves both DllRegisterServer and DllUnregisterServer, which share this signature.
typedef HRESULT(STDAPICALLTYPE* RegisterFunction)();

// Every test works on a registry store of its own in a temporary folder, never the user's.
class RegisteredModule : public test_support::TemporaryRegistryTest {
protected:
    // Each test ends by closing the platform's registry; LateBoundMembers reaches this through its
    // own TearDown after its cleanup.
    void TearDown() override { PlatformCloseRegistry(); }
};

// The module files: Numbrel.so and the DLLs of the win32 and win64 presets.
struct ModuleCase {
    const char* name;
    const char* path;
};

// The paths come from build definitions; SetUp stops any case whose file has not been built.
const ModuleCase kModuleFiles[] = {
    {"linux", NUMBREL_MODULE_PATH}, {"win32", NUMBREL_WIN32_DLL}, {"win64", NUMBREL_WIN64_DLL}};

void PrintTo(const ModuleCase& module, std::ostream* out)
{
    *out << module.name;
}

// Uses the case's short name as the test name's suffix, e.g.
// ServesTheArithmeticClassOnceLoaded/win64.
std::string ModuleFileName(const ::testing::TestParamInfo<ModuleCase>& info)
{
    return info.param.name;
}

class ModuleFile : public RegisteredModule, public ::testing::WithParamInterface<ModuleCase> {
protected:
    void SetUp() override
    {
        RegisteredModule::SetUp();
        // An ASSERT in SetUp keeps the test body from running against a missing file.
        ASSERT_TRUE(std::filesystem::exists(ModulePath())) << ModulePath() << " is missing: build its preset first";
    }

    // Static because GetParam is; the path of this instance's module file.
    static const char* ModulePath() { return GetParam().path; }
};

// Runs the nm tool named by NUMBREL_NM on the file and keeps the third field of each line that has
// three, the symbol name. Lines with fewer fields are skipped, and if the tool cannot start the
// set comes back empty and the comparison below fails.
std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    std::set<std::string> names;
    const std::string command = std::string(NUMBREL_NM) + " -D --defined-only " + path;
    // pclose is the deleter, so the pipe is closed on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return names;
    char line[512];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    return names;
}

// Checks only the Linux module file: its defined dynamic symbols must be exactly the four entry
// points.
TEST(NumbrelModule, ExportsExactlyTheFourEntryPoints)
{
    EXPECT_EQ(
        DefinedDynamicSymbols(NUMBREL_MODULE_PATH),
        (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}));
}

// A function found by name, as its own type (FARPROC stands for any function).
template <typename Function>
Function Export(HMODULE module, LPCSTR name)
{
    // Converts through void*, so any FARPROC becomes the requested function type; a name that is
    // not exported gives nullptr.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Add(1.10, 2) through the vtable answers "3.1".
void ExpectEarlyBoundAdd(IArithmetic* arithmetic)
{
    // Only left, which holds text, is cleared at the end.
    VARIANT left = TextVariant(u"1.10");
    VARIANT right = IntegerVariant(2);
    BSTR sum = nullptr;
    EXPECT_EQ(arithmetic->Add(left, right, &sum), S_OK);
    // 1.10 plus 2 must read "3.1", without the trailing zero of the text operand.
    EXPECT_EQ(Text(sum), u"3.1");
    SysFreeString(sum);
    VariantClear(&left);
}

// Follows the module's unload answer: S_OK before anything is made, S_FALSE while the class object
// or an instance lives, S_OK again once the last instance is released.
TEST_P(ModuleFile, ServesTheArithmeticClassOnceLoaded)
{
    HMODULE module = LoadLibraryA(ModulePath());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto getClassObject = Export<GetClassObjectFunction>(module, "DllGetClassObject");
    auto canUnloadNow = Export<CanUnloadNowFunction>(module, "DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr) << "the entry point is not exported";
    EXPECT_EQ(GetProcAddress(module, "GetClassObject"), nullptr);

    EXPECT_EQ(canUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    IArithmetic* arithmetic = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IArithmetic, reinterpret_cast<void**>(&arithmetic)), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the instance holds the module";

    ExpectEarlyBoundAdd(arithmetic);

    // Release answering 0 shows the test held the only reference to the instance.
    EXPECT_EQ(arithmetic->Release(), 0u);
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
}

// Registers through the module's own export and frees it, so activation by ProgID has to load the
// module again by itself.
TEST_P(ModuleFile, IsCreatedFromItsProgIdThroughTheRegistry)
{
    // Registration writes the entries activation reads; the module registers itself.
    HMODULE module = LoadLibraryA(ModulePath());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto registerServer = Export<RegisterFunction>(module, "DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));

    // Activation calls need an apartment on this thread; it is left again at the end of the test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CLSID classId{};
    ASSERT_EQ(CLSIDFromProgID(u"Numbrel.Arithmetic", &classId), S_OK);
    EXPECT_EQ(classId, CLSID_Arithmetic);
    IArithmetic* arithmetic = nullptr;
    ASSERT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IArithmetic,
                               reinterpret_cast<void**>(&arithmetic)),
              S_OK);
    ExpectEarlyBoundAdd(arithmetic);
    EXPECT_EQ(arithmetic->Release(), 0u);
    // Lets the platform unload the module, whose last instance is gone by now, before the
    // apartment is left.
    CoFreeUnusedLibraries();
    CoUninitialize();
}

// Late-bound calls resolve names and invoke members through the type library that registration
// made known; until then every IDispatch call fails with the platform's load failure.
TEST_P(ModuleFile, LateBoundCallsGoThroughTheRegisteredTypeLibrary)
{
    HMODULE module = LoadLibraryA(ModulePath());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto getClassObject = Export<GetClassObjectFunction>(module, "DllGetClassObject");
    auto registerServer = Export<RegisterFunction>(module, "DllRegisterServer");
    auto unregisterServer = Export<RegisterFunction>(module, "DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IDispatch* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();

    LPOLESTR add = const_cast<LPOLESTR>(u"Add");
    DISPID id = 0;
    // Before registration the object cannot load its type library; whatever failure that gives is
    // kept, and GetTypeInfo and Invoke must answer exactly the same.
    const HRESULT unregistered = object->GetIDsOfNames(IID_NULL, &add, 1, 0x409, &id);
    EXPECT_TRUE(FAILED(unregistered));
    // Starts non-null so the check below shows GetTypeInfo cleared it on failure.
    ITypeInfo* typeInfo = reinterpret_cast<ITypeInfo*>(0x1);
    EXPECT_EQ(object->GetTypeInfo(0, 0x409, &typeInfo), unregistered);
    EXPECT_EQ(typeInfo, nullptr);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(object->Invoke(2, IID_NULL, 0x409, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), unregistered);

    ASSERT_EQ(registerServer(), S_OK);

    // The same object, made before registration, now finds the library without being recreated.
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &add, 1, 0x409, &id), S_OK);
    EXPECT_EQ(id, 2);
    std::vector<LPOLESTR> names = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"Left"),
                                   const_cast<LPOLESTR>(u"Right")};
    // Prefilled with DISPID_UNKNOWN, so a slot left unwritten would show in the comparison.
    std::vector<DISPID> ids(3, DISPID_UNKNOWN);
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names.data(), 3, 0x409, ids.data()), S_OK);
    // The member gets its dispatch id and the parameter names their positions: Left 0, Right 1.
    EXPECT_EQ(ids, (std::vector<DISPID>{2, 0, 1}));
    LPOLESTR property = const_cast<LPOLESTR>(u"UseSystemSettings");
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &property, 1, 0x409, &id), S_OK);
    EXPECT_EQ(id, 11);
    // The lookup ignores letter case.
    LPOLESTR lowerCase = const_cast<LPOLESTR>(u"add");
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &lowerCase, 1, 0x409, &id), S_OK);
    EXPECT_EQ(id, 2);

    // Arguments in reverse order: Right, then Left.
    VARIANT arguments[2] = {IntegerVariant(2), TextVariant(u"1.10")};
    // Two arguments, none named: arguments[0] is the last parameter (Right = 2) and arguments[1]
    // the first (Left = "1.10").
    DISPPARAMS parameters = {arguments, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(object->Invoke(2, IID_NULL, 0x409, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Text(result.bstrVal), u"3.1");
    VariantClear(&result);
    // Only the text argument is cleared.
    VariantClear(&arguments[1]);

    ITypeInfo* first = nullptr;
    ITypeInfo* fifth = nullptr;
    EXPECT_EQ(object->GetTypeInfo(0, 0x409, &first), S_OK);
    // Index 5 is accepted and gives the same pointer as index 0.
    EXPECT_EQ(object->GetTypeInfo(5, 0x409, &fifth), S_OK);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, fifth);
    if (first != nullptr)
        first->Release();
    if (fifth != nullptr)
        fifth->Release();

    // The object goes to zero before the registration is removed and the module freed.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
}

// The module, loaded afresh (its type information not yet loaded), and one of its objects.
IDispatch* FreshObject(const char* path, HMODULE* module)
{
    *module = LoadLibraryA(path);
    // Answers nullptr when the module does not load or gives no class object; the caller's check
    // on the result then stops the test.
    if (*module == nullptr)
        return nullptr;
    auto getClassObject = Export<GetClassObjectFunction>(*module, "DllGetClassObject");
    IClassFactory* factory = nullptr;
    if (getClassObject == nullptr ||
        getClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    IDispatch* object = nullptr;
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
    factory->Release();
    return object;
}

// A client in any locale finds the type library, registered for English, on its first
// GetIDsOfNames and on its first Invoke.
TEST_P(ModuleFile, LateBoundCallsFindTheTypeLibraryInEveryClientLocale)
{
    HMODULE module = LoadLibraryA(ModulePath());
    ASSERT_NE(module, nullptr) << GetLastError();
    ASSERT_EQ(Export<RegisterFunction>(module, "DllRegisterServer")(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));

    // A spread of locale ids, including 0 and the user and system defaults; each one gets fresh
    // loads of the module for its GetIDsOfNames and for its Invoke.
    const LCID locales[] = {0x409, 0, 0x407, 0x411, 0x10407, LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT};
    for (const LCID locale : locales) {
        HMODULE named = nullptr;
        // A fresh load for each call, so GetIDsOfNames and Invoke are each the first late-bound
        // call of their own object.
        IDispatch* object = FreshObject(ModulePath(), &named);
        ASSERT_NE(object, nullptr) << std::hex << locale;
        LPOLESTR add = const_cast<LPOLESTR>(u"Add");
        DISPID id = 0;
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &add, 1, locale, &id), S_OK) << std::hex << locale;
        EXPECT_EQ(id, 2) << std::hex << locale;
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_TRUE(FreeLibrary(named));

        HMODULE invoked = nullptr;
        object = FreshObject(ModulePath(), &invoked);
        ASSERT_NE(object, nullptr) << std::hex << locale;
        // Reverse order again: Right is 2 and Left is 1, so the sum must read "3".
        VARIANT arguments[2] = {IntegerVariant(2), IntegerVariant(1)};
        DISPPARAMS parameters = {arguments, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(object->Invoke(2, IID_NULL, locale, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr), S_OK)
            << std::hex << locale;
        // A result that is not a BSTR compares as empty text, so a wrong type fails here without
        // bstrVal being read.
        EXPECT_EQ(result.vt == VT_BSTR ? Text(result.bstrVal) : u"", u"3") << std::hex << locale;
        VariantClear(&result);
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_TRUE(FreeLibrary(invoked));
    }
    // The module is loaded once more only to remove its registration.
    module = LoadLibraryA(ModulePath());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(Export<RegisterFunction>(module, "DllUnregisterServer")(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
}

// A member's answer, as Invoke hands it back: its HRESULT and its result as a VARIANT.
struct Answer {
    HRESULT result = E_FAIL;
    VARTYPE type = VT_EMPTY;
    std::u16string text;
    // number holds a VT_I2 or VT_BOOL result and text a VT_BSTR one; the other stays at its
    // default.
    LONG number = 0;
};

// Takes ownership of text: it is copied into the answer and then freed, so callers pass in the
// BSTR the member returned.
Answer TextAnswer(HRESULT result, BSTR text)
{
    Answer answer{result, VT_BSTR, Text(text), 0};
    SysFreeString(text);
    return answer;
}

// Copies out what the test compares and clears the VARIANT; any type other than BSTR, I2 or BOOL
// keeps only its type.
Answer AnswerOf(HRESULT result, VARIANT& value)
{
    Answer answer{result, value.vt, u"", 0};
    if (value.vt == VT_BSTR)
        answer.text = Text(value.bstrVal);
    else if (value.vt == VT_I2)
        answer.number = value.iVal;
    else if (value.vt == VT_BOOL)
        answer.number = value.boolVal;
    VariantClear(&value);
    return answer;
}

struct MemberCase {
    const char16_t* name;
    WORD flags;
    std::vector<VARIANT> arguments;  // in the member's order
    using Call = std::function<Answer(IArithmetic*, std::vector<VARIANT>&)>;
    // Calls the same member through the vtable with the same argument variants.
    Call earlyBound;
};

// A VT_I2 variant, from which RoundCall reads the SHORT digit count through iVal.
VARIANT ShortVariant(SHORT number)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I2;
    value.iVal = number;
    return value;
}

// The operands each member is called with; the members themselves, with their shapes, come from
// the one member list. A member missing here fails the test (and is called with empty operands).
std::vector<VARIANT> OperandsOf(std::u16string_view member)
{
    if (member == u"Abs")
        return {TextVariant(u"-2.5")};
    if (member == u"Add")
        return {TextVariant(u"1.10"), IntegerVariant(2)};
    if (member == u"Cmp")
        return {IntegerVariant(1), TextVariant(u"2")};
    if (member == u"Div")
        return {IntegerVariant(1), IntegerVariant(3)};
    if (member == u"Floor" || member == u"Int")
        return {TextVariant(u"-1.5")};
    if (member == u"Mul")
        return {TextVariant(u"1.5"), IntegerVariant(3)};
    if (member == u"Neg")
        return {IntegerVariant(3)};
    // 2.345 to 2 places; the second operand is a SHORT variant because Round takes a SHORT, not a
    // VARIANT.
    if (member == u"Round")
        return {TextVariant(u"2.345"), ShortVariant(2)};
    if (member == u"Sub")
        return {IntegerVariant(5), IntegerVariant(7)};
    if (member == u"Min" || member == u"Max")
        return {IntegerVariant(1), TextVariant(u"0.5")};
    if (member == u"Mod")
        return {IntegerVariant(7), IntegerVariant(3)};
    if (member == u"Inc" || member == u"Dec")
        return {TextVariant(u"1.5")};
    if (member == u"Sqrt")
        return {IntegerVariant(2)};
    if (member == u"Exp")
        return {IntegerVariant(1)};
    if (member == u"Log")
        return {IntegerVariant(10)};
    if (member == u"Log10")
        return {IntegerVariant(1000)};
    if (member == u"Power")
        return {IntegerVariant(2), IntegerVariant(10)};
    ADD_FAILURE() << "no operands for a member";
    return {VARIANT{}, VARIANT{}};
}

using Arguments = std::vector<VARIANT>;

// Each maker binds a member pointer of one shape into a Call that passes the operands in the
// member's order and turns its out value into an Answer.
MemberCase::Call UnaryCall(HRESULT (STDMETHODCALLTYPE IArithmetic::*member)(VARIANT, BSTR*))
{
    return [member](IArithmetic* object, Arguments& a) {
        BSTR out = nullptr;
        HRESULT hr = (object->*member)(a[0], &out);
        return TextAnswer(hr, out);
    };
}

MemberCase::Call BinaryCall(HRESULT (STDMETHODCALLTYPE IArithmetic::*member)(VARIANT, VARIANT, BSTR*))
{
    return [member](IArithmetic* object, Arguments& a) {
        BSTR out = nullptr;
        HRESULT hr = (object->*member)(a[0], a[1], &out);
        return TextAnswer(hr, out);
    };
}

MemberCase::Call CompareCall(HRESULT (STDMETHODCALLTYPE IArithmetic::*member)(VARIANT, VARIANT, SHORT*))
{
    return [member](IArithmetic* object, Arguments& a) {
        // Starts at 99, so a result left unwritten cannot pass for a written zero.
        SHORT out = 99;
        HRESULT hr = (object->*member)(a[0], a[1], &out);
        return Answer{hr, VT_I2, u"", out};
    };
}

MemberCase::Call RoundCall(HRESULT (STDMETHODCALLTYPE IArithmetic::*member)(VARIANT, SHORT, BSTR*))
{
    return [member](IArithmetic* object, Arguments& a) {
        BSTR out = nullptr;
        // The second operand goes in as a plain SHORT taken from the variant's iVal.
        HRESULT hr = (object->*member)(a[0], a[1].iVal, &out);
        return TextAnswer(hr, out);
    };
}

MemberCase::Call SettingCall(HRESULT (STDMETHODCALLTYPE IArithmetic::*member)(VARIANT_BOOL*))
{
    return [member](IArithmetic* object, Arguments&) {
        // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a result left unwritten cannot pass for
        // a real one.
        VARIANT_BOOL out = 7;
        HRESULT hr = (object->*member)(&out);
        return Answer{hr, VT_BOOL, u"", out};
    };
}

MemberCase::Call ConstantCall(HRESULT (STDMETHODCALLTYPE IArithmetic::*member)(BSTR*))
{
    return [member](IArithmetic* object, Arguments&) {
        BSTR out = nullptr;
        HRESULT hr = (object->*member)(&out);
        return TextAnswer(hr, out);
    };
}

// Every member that is read or called, in slot order (the property put has a test of its own),
// and Sqrt of a negative number for a failure.
#define MEMBER_CASE(name, dispid, shape) MEMBER_CASE_##shape(u"" #name, name)
// Each shape in the member list picks one of these by token pasting: MEMBER_CASE(Add, 2, Binary)
// becomes MEMBER_CASE_Binary(u"Add", Add), a method case whose operands come from OperandsOf.
#define MEMBER_CASE_Unary(text, name)    {text, DISPATCH_METHOD, OperandsOf(text), UnaryCall(&IArithmetic::name)},
#define MEMBER_CASE_Binary(text, name)   {text, DISPATCH_METHOD, OperandsOf(text), BinaryCall(&IArithmetic::name)},
#define MEMBER_CASE_Compare(text, name)  {text, DISPATCH_METHOD, OperandsOf(text), CompareCall(&IArithmetic::name)},
#define MEMBER_CASE_Round(text, name)    {text, DISPATCH_METHOD, OperandsOf(text), RoundCall(&IArithmetic::name)},
// Setting and Constant members are read as properties through their get_ accessor, with no
// arguments.
#define MEMBER_CASE_Setting(text, name)  {text, DISPATCH_PROPERTYGET, {}, SettingCall(&IArithmetic::get_##name)},
// Expands to nothing, so the put half of UseSystemSettings adds no case.
#define MEMBER_CASE_SettingPut(text, name)
#define MEMBER_CASE_Constant(text, name) {text, DISPATCH_PROPERTYGET, {}, ConstantCall(&IArithmetic::get_##name)},

std::vector<MemberCase> MemberCases()
{
    // One case for each entry the list expands to, then Sqrt(-1) as the failing case.
    std::vector<MemberCase> cases = {NUMBREL_ARITHMETIC_MEMBERS(MEMBER_CASE)};
    cases.push_back({u"Sqrt", DISPATCH_METHOD, {IntegerVariant(-1)}, UnaryCall(&IArithmetic::Sqrt)});
    return cases;
}

class LateBoundMembers : public ModuleFile {
protected:
    // Registers before making the object, so every late-bound call in these tests finds the
    // library; the IArithmetic pointer is used both through its slots and through its IDispatch
    // methods.
    void SetUp() override
    {
        ModuleFile::SetUp();
        module = LoadLibraryA(ModulePath());
        ASSERT_NE(module, nullptr) << GetLastError();
        ASSERT_EQ(Export<RegisterFunction>(module, "DllRegisterServer")(), S_OK);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(Export<GetClassObjectFunction>(module, "DllGetClassObject")(CLSID_Arithmetic, IID_IClassFactory,
                                                                              reinterpret_cast<void**>(&factory)),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IArithmetic, reinterpret_cast<void**>(&object)), S_OK);
        factory->Release();
    }
    // Releases the object before the registration is removed and the module freed, and all of it
    // before the registry is closed; fields a failed SetUp left null are skipped.
    void TearDown() override
    {
        if (object != nullptr) {
            EXPECT_EQ(object->Release(), 0u);
        }
        if (module != nullptr) {
            Export<RegisterFunction>(module, "DllUnregisterServer")();
            EXPECT_TRUE(FreeLibrary(module));
        }
        RegisteredModule::TearDown();
    }

    // Looks the name up, then invokes with the arguments reversed, as IDispatch expects; a failed
    // lookup is returned without an Invoke. The VARIANTs are copied bitwise, so the caller still
    // owns their contents and clears them.
    Answer CallByName(const char16_t* name, WORD flags, std::vector<VARIANT> arguments, EXCEPINFO* exception)
    {
        LPOLESTR nameText = const_cast<LPOLESTR>(name);
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = object->GetIDsOfNames(IID_NULL, &nameText, 1, 0x409, &id);
        if (FAILED(hr))
            return Answer{hr, VT_EMPTY, u"", 0};
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
        DISPPARAMS parameters = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        VARIANT result;
        VariantInit(&result);
        UINT badArgument = 0;
        hr = object->Invoke(id, IID_NULL, 0x409, flags, &parameters, &result, exception, &badArgument);
        return AnswerOf(hr, result);
    }

    HMODULE module = nullptr;
    IArithmetic* object = nullptr;
};

// Each member is called late-bound and then through its slot with the same argument variants; the
// HRESULTs must agree and, on success, so must the type and value, with a text result never empty.
TEST_P(LateBoundMembers, EveryMemberAnswersByNameAsThroughItsSlot)
{
    std::vector<MemberCase> cases = MemberCases();
    for (MemberCase& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EXCEPINFO exception{};
        Answer late = CallByName(c.name, c.flags, c.arguments, &exception);
        Answer early = c.earlyBound(object, c.arguments);
        EXPECT_EQ(late.result, early.result);
        if (SUCCEEDED(early.result)) {
            EXPECT_TRUE(early.type != VT_BSTR || !early.text.empty());
            EXPECT_EQ(late.type, early.type);
            EXPECT_EQ(late.text, early.text);
            EXPECT_EQ(late.number, early.number);
        }
        // The fields start zeroed, so the ones Invoke did not fill are null when freed.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        // Cleared once, after both calls have used them.
        for (VARIANT& argument : c.arguments)
            VariantClear(&argument);
    }
}

TEST_P(LateBoundMembers, ThePropertyPutReachesTheObject)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BOOL;
    value.boolVal = VARIANT_TRUE;
    // A property put must name its value DISPID_PROPERTYPUT: one argument, one named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters = {&value, &named, 1, 1};
    // No result pointer, since a property put gives back nothing.
    EXPECT_EQ(object->Invoke(11, IID_NULL, 0x409, DISPATCH_PROPERTYPUT, &parameters, nullptr, nullptr, nullptr), S_OK);
    VARIANT_BOOL useSystemSettings = VARIANT_FALSE;
    EXPECT_EQ(object->get_UseSystemSettings(&useSystemSettings), S_OK);
    EXPECT_EQ(useSystemSettings, VARIANT_TRUE);
}

TEST_P(LateBoundMembers, ADomainErrorComesBackInTheExceptionInformation)
{
    EXCEPINFO exception{};
    Answer answer = CallByName(u"Sqrt", DISPATCH_METHOD, {IntegerVariant(-1)}, &exception);
    // The domain error comes back as DISP_E_EXCEPTION, with its text in the EXCEPINFO.
    EXPECT_EQ(answer.result, DISP_E_EXCEPTION);
    EXPECT_EQ(Text(exception.bstrDescription), u"Sqrt(): Argument cannot be negative");
    EXPECT_EQ(Text(exception.bstrSource), u"Numbrel.Arithmetic.1");
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

// An outer object for aggregation: it counts its own references and hands out itself for
// IUnknown, and the inner object's IArithmetic for IArithmetic.
class OuterObject final : public IUnknown {
public:
    // Gives itself for IUnknown and passes every other id on to the inner object's own IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    // Counts only; the object lives on the stack and is never deleted.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }

    ULONG count = 1;
    IUnknown* inner = nullptr;
};

// The class object's interface rules, its lock count and the module's unload answer.
TEST_P(ModuleFile, TheClassFactoryFollowsTheInterfaceRulesAndCountsLocks)
{
    HMODULE module = LoadLibraryA(ModulePath());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto getClassObject = Export<GetClassObjectFunction>(module, "DllGetClassObject");
    auto canUnloadNow = Export<CanUnloadNowFunction>(module, "DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    void* none = reinterpret_cast<void*>(0x1);
    // An id the module serves no class for (here an interface id) is refused, and out is cleared.
    EXPECT_EQ(getClassObject(IID_IArithmetic, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(getClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

    IUnknown* unknown = nullptr;
    IClassFactory* again = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
    IUnknown* unknownAgain = nullptr;
    ASSERT_EQ(again->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknownAgain)), S_OK);
    EXPECT_EQ(unknown, unknownAgain) << "one identity";
    none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    unknownAgain->Release();
    again->Release();
    unknown->Release();

    // A null out pointer is refused with E_POINTER, and the instance does not offer IClassFactory.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IArithmetic, nullptr), E_POINTER);
    none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // The module keeps the class object it made: the client's last Release leaves its reference.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "the lock holds the module";
    // A second class object request, so the lock can be undone through it.
    ASSERT_EQ(getClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->Release(), 1u);
    // No lock and no client reference remain, so the module may unload.
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_P(ModuleFile, AnAggregatedObjectDelegatesToItsOuterObject)
{
    HMODULE module = LoadLibraryA(ModulePath());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto canUnloadNow = Export<CanUnloadNowFunction>(module, "DllCanUnloadNow");
    IClassFactory* factory = nullptr;
    ASSERT_EQ(Export<GetClassObjectFunction>(module, "DllGetClassObject")(CLSID_Arithmetic, IID_IClassFactory,
                                                                          reinterpret_cast<void**>(&factory)),
              S_OK);
    OuterObject outer;
    void* refused = reinterpret_cast<void*>(0x1);
    // With an outer object only IUnknown may be asked for; any other id fails with
    // CLASS_E_NOAGGREGATION and clears out.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IArithmetic, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    // outer.inner receives the inner object's own IUnknown, to which OuterObject::QueryInterface
    // forwards.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    factory->Release();
    EXPECT_EQ(outer.count, 1u) << "the inner object holds no reference to its outer object";

    IArithmetic* arithmetic = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IArithmetic, reinterpret_cast<void**>(&arithmetic)), S_OK);
    EXPECT_EQ(outer.count, 2u) << "the inner interface counts on the outer object";
    IUnknown* identity = nullptr;
    ASSERT_EQ(arithmetic->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // Asking the inner interface for IUnknown gives the outer object, the aggregate's one
    // identity.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    ExpectEarlyBoundAdd(arithmetic);
    arithmetic->Release();
    EXPECT_EQ(outer.count, 1u);

    // The inner object still lives, so the module stays held until its last reference goes.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(outer.inner->Release(), 0u);
    outer.inner = nullptr;
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
}

// A domain error through the vtable leaves its source and description in the thread's error
// information.
TEST_P(LateBoundMembers, ADomainErrorThroughTheSlotSetsTheErrorInformation)
{
    VARIANT negative = IntegerVariant(-1);
    BSTR result = nullptr;
    // The slot call gives no result and leaves its error in the thread's error information, which
    // GetErrorInfo reads back.
    EXPECT_EQ(object->Sqrt(negative, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(result, nullptr);
    IErrorInfo* error = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    BSTR source = nullptr;
    BSTR description = nullptr;
    EXPECT_EQ(error->GetSource(&source), S_OK);
    EXPECT_EQ(error->GetDescription(&description), S_OK);
    EXPECT_EQ(Text(source), u"Numbrel.Arithmetic.1");
    EXPECT_EQ(Text(description), u"Sqrt(): Argument cannot be negative");
    SysFreeString(source);
    SysFreeString(description);
    error->Release();
}

// Both suites run once per module file, named by the case's short name.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleFile, ::testing::ValuesIn(kModuleFiles), ModuleFileName);
INSTANTIATE_TEST_SUITE_P(Modules, LateBoundMembers, ::testing::ValuesIn(kModuleFiles), ModuleFileName);

}  // namespace
