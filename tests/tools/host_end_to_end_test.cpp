// The host driven as a user drives it: a registry file of the test's own, the module registered
// into it, calls by name and through the vtable, a batch, the registry's text, unregistration.
// The same cases run against Numbrel.so and against the Windows DLLs, which the platform runs
// under processor emulation.
#include "host_process.h"

#include <numbrel_registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace numbrel::test {
namespace {

// A module that registers the component: its file and the platform key under which its type
// library is registered (Numbrel.so's type library is built for 64-bit Windows).
struct ModuleCase {
    // Label of the case: it names the parameterized test, is printed for the parameter in failure
    // messages, and keys the shared sandbox map of RegisteredModuleHost, so each row needs its own
    // name.
    const char* name;
    // File handed to register and unregister, and put in place of MODULE in the expected export;
    // FolderOf derives the FOLDER text from it.
    std::string path;
    // Put in place of PLATFORM in the expected export, under the type library's 409 key; the linux
    // row uses win64 because Numbrel.so's type library is built for 64-bit Windows.
    const char* typeLibraryPlatform;
};

// Each TEST_P of HostEndToEnd and RegisteredModuleHost runs once per row, through the ValuesIn
// instantiations at the ends of the two suites.
const ModuleCase kModules[] = {
    {"linux", ModulePath(), "win64"},
    {"win32", NUMBREL_WIN32_DLL, "win32"},
    {"win64", NUMBREL_WIN64_DLL, "win64"},
};

// Found by argument-dependent lookup, so a failing parameterized test prints only the case's name
// for its parameter, not the struct's bytes.
void PrintTo(const ModuleCase& module, std::ostream* out)
{
    *out << module.name;
}

// Gives the suffix of each instantiated test's name (".../linux", ".../win32", ".../win64"); gtest
// accepts these because they hold only letters and digits.
std::string CaseName(const ::testing::TestParamInfo<ModuleCase>& info)
{
    return info.param.name;
}

// Checks that the module file exists on disk and, if it does not, tells which build preset makes
// it. This comes before any registration is tried.
void ExpectBuilt(const ModuleCase& module)
{
    ASSERT_TRUE(std::filesystem::exists(module.path))
        << module.path << " is missing: build the " << module.name << " preset first";
}

// The component's registry entries as registration writes them (MODULE: the module's path,
// FOLDER: its folder with a final slash, PLATFORM: the type library's platform key).
constexpr const char* kRegisteredClassesRoot = R"(REGEDIT4

[HKEY_CLASSES_ROOT]

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}]
@="Arithmetic Class"

[HKEY_CLASSES_ROOT\CLSID\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\InprocServer32]
@="MODULE"
"ThreadingModel"="Apartment"

[HKEY_CLASSES_ROOT\CLSID\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\ProgID]
@="Numbrel.Arithmetic.1"

[HKEY_CLASSES_ROOT\CLSID\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\Programmable]

[HKEY_CLASSES_ROOT\CLSID\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\TypeLib]
@="{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}"

[HKEY_CLASSES_ROOT\CLSID\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\VersionIndependentProgID]
@="Numbrel.Arithmetic"

[HKEY_CLASSES_ROOT\Interface]

[HKEY_CLASSES_ROOT\Interface\{8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}]
@="IArithmetic"

[HKEY_CLASSES_ROOT\Interface\{8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}\ProxyStubClsid]
@="{00020424-0000-0000-C000-000000000046}"

[HKEY_CLASSES_ROOT\Interface\{8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}\ProxyStubClsid32]
@="{00020424-0000-0000-C000-000000000046}"

[HKEY_CLASSES_ROOT\Interface\{8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A}\TypeLib]
@="{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}"
"Version"="1.0"

[HKEY_CLASSES_ROOT\Numbrel.Arithmetic]
@="Arithmetic Class"

[HKEY_CLASSES_ROOT\Numbrel.Arithmetic\CLSID]
@="{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}"

[HKEY_CLASSES_ROOT\Numbrel.Arithmetic\CurVer]
@="Numbrel.Arithmetic.1"

[HKEY_CLASSES_ROOT\Numbrel.Arithmetic.1]
@="Arithmetic Class"

[HKEY_CLASSES_ROOT\Numbrel.Arithmetic.1\CLSID]
@="{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}"

[HKEY_CLASSES_ROOT\TypeLib]

[HKEY_CLASSES_ROOT\TypeLib\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}]

[HKEY_CLASSES_ROOT\TypeLib\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}\1.0]
@="Numbrel 1.0 Type Library"

[HKEY_CLASSES_ROOT\TypeLib\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}\1.0\409]

[HKEY_CLASSES_ROOT\TypeLib\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}\1.0\409\PLATFORM]
@="MODULE"

[HKEY_CLASSES_ROOT\TypeLib\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}\1.0\FLAGS]
@="0"

[HKEY_CLASSES_ROOT\TypeLib\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}\1.0\HELPDIR]
@="FOLDER"

)";

// Replaces every occurrence of from and resumes the search just past the inserted text, so a
// replacement that contains from is not searched again. For example, turning "MODULE" into
// "/x/MODULE" ends after one pass.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Keeps everything up to and including the last slash: "/tmp/s/Numbrel.so" gives "/tmp/s/". A path
// without a slash gives npos + 1 = 0 and so an empty string.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// Holds no state of its own; each test makes its own HostSandbox, so this suite never shares a
// registry with RegisteredModuleHost.
class HostEndToEnd : public ::testing::TestWithParam<ModuleCase> {};

// The steps run in order on one registry: calls need the registration, the export is taken while
// the entries exist, and the last call shows unregistration removed what activation needs.
TEST_P(HostEndToEnd, RegisterCallBatchExportUnregister)
{
    ExpectBuilt(GetParam());
    // A fresh sandbox starts with an empty store, so the exports below contain only what this
    // test's register and unregister wrote.
    HostSandbox sandbox;
    const std::string module = GetParam().path;

    HostRun run = sandbox.Run({"register", module});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "DllRegisterServer in " + module + " succeeded.\n");

    // Shows that the answer drops the input's trailing zero: "1.10" plus 2 prints as "3.1".
    run = sandbox.Run({"call", "Add", "1.10", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "3.1\n");

    // Twenty-eight digits after the point.
    run = sandbox.Run({"call", "Div", "1", "3"});
    EXPECT_EQ(run.out, "0.3333333333333333333333333333\n");

    // A failing call leaves standard output empty, exits with 1, and puts the description, the
    // source and the code on standard error.
    run = sandbox.Run({"call", "Sqrt", "-1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "numbrel: Sqrt(): Argument cannot be negative (Numbrel.Arithmetic.1, 0x80020009)\n");

    // Each line gets exactly one line of answer. Comment and blank lines answer with an empty
    // line, the CR of "Cmp 2 1" is ignored, extra blanks and tabs around quoted words are skipped,
    // and the final "E" has no line end yet still runs.
    const std::string batch = "Add 1.10 2\n"
                              "# a comment\n"
                              "\n"
                              "Sqrt -1\n"
                              "Div 1 3\n"
                              "Frobnicate 1\n"
                              "Add i2:99999 1\n"
                              "Add \"1\" \"unclosed\n"
                              "Add abc 1\n"
                              "Add null abc\n"
                              "UseSystemSettings\n"
                              "UseSystemSettings true\n"
                              "UseSystemSettings\n"
                              "UseSystemSettings bool:0\n"
                              "Cmp 2 1\r\n"
                              "Round 2.345 i2:2\n"
                              "  Mul   \"1.5\"\t4  \n"
                              "E";
    // The second argument to Run is standard input, so the batch reads its lines from stdin here
    // rather than from a file.
    run = sandbox.Run({"batch"}, batch);
    // Failed lines make the exit code 1, yet their errors are answers on standard output and
    // standard error stays empty.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    // One object serves the whole run: the first UseSystemSettings reads False, the setter's
    // "true" answers with an empty line, the next read gives True, and "bool:0" sets it back. "Add
    // null abc" gives NULL, not a type mismatch.
    EXPECT_EQ(run.out, "3.1\n"
                       "\n"
                       "\n"
                       "error 0x80020009 Sqrt(): Argument cannot be negative\n"
                       "0.3333333333333333333333333333\n"
                       "error 0x80020006 Unknown name\n"
                       "error 0x80070057 bad argument 'i2:99999': not an integer in range\n"
                       "error 0x80070057 a quoted argument is not closed\n"
                       "error 0x80020005 Type mismatch\n"
                       "NULL\n"
                       "False\n"
                       "\n"
                       "True\n"
                       "\n"
                       "1\n"
                       "2.34\n"
                       "6\n"
                       "2.7182818284590452353602874714\n");

    run = sandbox.Run({"reg", "export", "HKEY_CLASSES_ROOT"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The three substitutions turn the template into this module's exact entries; for a module at
    // "/s/Numbrel.so", HELPDIR becomes "/s/".
    EXPECT_EQ(run.out,
              ReplaceAll(ReplaceAll(ReplaceAll(kRegisteredClassesRoot, "MODULE", module), "FOLDER", FolderOf(module)),
                         "PLATFORM", GetParam().typeLibraryPlatform));

    // Unregistration has to come after the export above, which needs the entries still present.
    run = sandbox.Run({"unregister", module});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "DllUnregisterServer in " + module + " succeeded.\n");

    // What is left is the CLSID key the script never removes, and at most the empty Interface and
    // TypeLib keys that type library registration made (system keys that stay on Windows).
    run = sandbox.Run({"reg", "export", "HKCR"});
    // Collects the export minus the two key lines listed next. Their blank separator lines are
    // kept, which is why the expected text has four line ends after the CLSID key: its own and
    // three blank lines.
    std::string left;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line != "[HKEY_CLASSES_ROOT\\Interface]" && line != "[HKEY_CLASSES_ROOT\\TypeLib]")
            left += line + "\n";
    }
    EXPECT_EQ(left, "REGEDIT4\n\n[HKEY_CLASSES_ROOT]\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n\n\n") << run.out;

    // With the ProgID keys gone, a call by name fails while turning the ProgID into a CLSID,
    // before any module is loaded.
    run = sandbox.Run({"call", "Add", "1", "2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "numbrel: Invalid class string (CLSIDFromProgID, 0x800401F3)\n");
}

// Tests are named like Modules/HostEndToEnd.RegisterCallBatchExportUnregister/win32.
INSTANTIATE_TEST_SUITE_P(Modules, HostEndToEnd, ::testing::ValuesIn(kModules), CaseName);

// A registered sandbox per module, for the tests that call each module alike.
class RegisteredModuleHost : public ::testing::TestWithParam<ModuleCase> {
protected:
    // Only the first test of each module creates and registers a sandbox; later tests of that
    // module reuse it through the map, so what one test writes to the registry stays for the next.
    // If registration fails, the fatal failure stops SetUp and gtest skips the test body, so the
    // null sandbox_ is never used.
    void SetUp() override
    {
        ExpectBuilt(GetParam());
        // operator[] inserts a null pointer the first time a module's name is looked up, which is
        // what the next line tests for.
        std::unique_ptr<HostSandbox>& sandbox = sandboxes_[GetParam().name];
        if (!sandbox) {
            sandbox = std::make_unique<HostSandbox>();
            const HostRun run = sandbox->Run({"register", GetParam().path});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        // Borrowed pointer: the static map owns the sandbox until TearDownTestSuite runs.
        sandbox_ = sandbox.get();
    }
    // Runs once, after the suite's last test across all module parameters, and destroys every
    // shared sandbox.
    static void TearDownTestSuite() { sandboxes_.clear(); }

    HostSandbox* sandbox_ = nullptr;
    static std::map<std::string, std::unique_ptr<HostSandbox>> sandboxes_;
};
// Out-of-class definition that the static member needs.
std::map<std::string, std::unique_ptr<HostSandbox>> RegisteredModuleHost::sandboxes_;

struct CallCase {
    // Words after "call", in order; the same words joined by spaces form one batch line.
    std::vector<std::string> call;  // MEMBER ARG...
    // Text starting with "numbrel: " marks a failure expected on standard error with exit code 1;
    // an empty text means the call prints nothing at all.
    const char* expected;           // standard output, or the error's text on standard error
};

// Every member of the interface, with results and failures of each kind.
const CallCase kCalls[] = {
    {{"Abs", "-2.5"}, "2.5"},
    {{"Add", "1.10", "2"}, "3.1"},
    {{"Cmp", "1", "2"}, "-1"},
    {{"Cmp", "2", "2.0"}, "0"},
    {{"Div", "1", "3"}, "0.3333333333333333333333333333"},
    {{"Div", "1", "0"}, "numbrel: Division by zero (Div, 0x80020012)"},
    {{"Floor", "-1.5"}, "-2"},
    {{"Int", "-1.5"}, "-1"},
    {{"Mul", "1.5", "1.5"}, "2.25"},
    {{"Neg", "3"}, "-3"},
    {{"Round", "2.345", "2"}, "2.34"},
    {{"Round", "2.345", "x"}, "numbrel: Type mismatch (Round, 0x80020005)"},
    {{"Sub", "1", "0.25"}, "0.75"},
    {{"UseSystemSettings"}, "False"},
    {{"UseSystemSettings", "true"}, ""},
    {{"Min", "1", "2"}, "1"},
    {{"Max", "1", "2"}, "2"},
    {{"Mod", "7", "3"}, "1"},
    {{"Inc", "1.5"}, "2.5"},
    {{"Dec", "1.5"}, "0.5"},
    {{"E"}, "2.7182818284590452353602874714"},
    {{"PI"}, "3.1415926535897932384626433833"},
    {{"LN2"}, "0.6931471805599453094172321215"},
    {{"LN10"}, "2.3025850929940456840179914547"},
    {{"Sqrt", "4"}, "2"},
    {{"Sqrt", "-1"}, "numbrel: Sqrt(): Argument cannot be negative (Numbrel.Arithmetic.1, 0x80020009)"},
    {{"Exp", "0"}, "1"},
    {{"Log", "1"}, "0"},
    {{"Log", "0"}, "numbrel: Log(): Zero or negative used as argument (Numbrel.Arithmetic.1, 0x80020009)"},
    {{"Log10", "1"}, "0"},
    {{"Power", "2", "10"}, "1024"},
    {{"add", "i4:2", "r8:0.5"}, "2.5"},
    {{"Add", "dec:1.5", "cy:2.25"}, "3.75"},
    {{"Add", "null", "abc"}, "NULL"},
    {{"Add", "empty", "1"}, "1"},
    {{"Add", "date:1900-01-01", "0"}, "2"},
    {{"Add", "str:null", "1"}, "numbrel: Type mismatch (Add, 0x80020005)"},
    {{"Add", "1"}, "numbrel: Invalid number of parameters (Add, 0x8002000E)"},
    {{"E", "1"}, "numbrel: Invalid number of parameters (E, 0x8002000E)"},
    {{"Frobnicate", "1"}, "numbrel: Unknown name (Frobnicate, 0x80020006)"},
};

// Joins the words with single spaces and no quoting: {"Add","1","2"} gives "Add 1 2", and an empty
// list gives "". It serves both as the trace label and as the batch line, so a word with a space
// would split.
std::string Describe(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Each row runs as two processes, one calling by name and one through the vtable (--early); the
// by-name run is checked against the table, and the vtable run must equal it exactly.
TEST_P(RegisteredModuleHost, LateAndEarlyBindingGiveTheSameOutputs)
{
    for (const CallCase& row : kCalls) {
        SCOPED_TRACE(Describe(row.call));
        std::vector<std::string> late = {"call"};
        late.insert(late.end(), row.call.begin(), row.call.end());
        std::vector<std::string> early = {"call", "--early"};
        early.insert(early.end(), row.call.begin(), row.call.end());

        const HostRun byName = sandbox_->Run(late);
        const HostRun bySlot = sandbox_->Run(early);
        const std::string expected = row.expected;
        // rfind with position 0 only checks the start, so this is a starts-with test.
        if (expected.rfind("numbrel: ", 0) == 0) {
            EXPECT_EQ(byName.exitCode, 1);
            EXPECT_EQ(byName.err, expected + "\n");
            EXPECT_EQ(byName.out, "");
        } else {
            EXPECT_EQ(byName.exitCode, 0) << byName.err;
            // A call that succeeds and returns nothing, like the setter, prints no line at all,
            // not an empty one.
            EXPECT_EQ(byName.out, expected.empty() ? "" : expected + "\n");
        }
        // Exit code, standard output and standard error all have to match byte for byte, so the
        // two bindings must format results and errors the same way.
        EXPECT_EQ(bySlot.exitCode, byName.exitCode);
        EXPECT_EQ(bySlot.out, byName.out);
        EXPECT_EQ(bySlot.err, byName.err);
    }
}

// All rows run as one batch, with each failing row answered in place; the answers are then paired
// with the table line by line.
TEST_P(RegisteredModuleHost, BatchGivesTheSameLinesEarlyAndLate)
{
    std::string input;
    for (const CallCase& row : kCalls)
        input += Describe(row.call) + "\n";
    input += "UseSystemSettings\n";  // set to True by a line above: one object serves the run

    const HostRun byName = sandbox_->Run({"batch"}, input);
    const HostRun bySlot = sandbox_->Run({"batch", "--early"}, input);
    // Exit code 1 because the table holds failing rows.
    EXPECT_EQ(byName.exitCode, 1);
    EXPECT_EQ(bySlot.exitCode, 1);
    EXPECT_EQ(bySlot.out, byName.out);

    std::istringstream lines(byName.out);
    std::string line;
    for (const CallCase& row : kCalls) {
        ASSERT_TRUE(std::getline(lines, line));
        const std::string expected = row.expected;
        if (expected.rfind("numbrel: ", 0) == 0) {
            // "numbrel: DESCRIPTION (SOURCE, 0xCODE)" in a call is "error 0xCODE DESCRIPTION" here.
            const std::string code = expected.substr(expected.size() - 11, 10);
            // The text starts after the 9 characters of "numbrel: " and ends at the last " (".
            // rfind is needed so "Sqrt(): Argument cannot be negative" keeps its own parenthesis,
            // which has no space before it.
            const std::string description = expected.substr(9, expected.rfind(" (") - 9);
            // The setter row's empty expectation matches here too, because in a batch the setter
            // answers with an empty line.
            EXPECT_EQ(line, "error " + code + " " + description) << Describe(row.call);
        } else {
            EXPECT_EQ(line, expected) << Describe(row.call);
        }
    }
    // The extra line added after the table has to be the run's last answer.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "True");
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_P(RegisteredModuleHost, SystemSettingsFollowTheProcessLocale)
{
    // Under German settings, "1,5" reads as one and a half, so the sum 3.5 prints with a comma.
    const HostRun german = sandbox_->Run({"call", "--system-settings", "Add", "1,5", "2"}, {}, {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(german.exitCode, 0) << german.err;
    EXPECT_EQ(german.out, "3,5\n");
    // The fixed locale reads the same text as 15 whatever the process's settings.
    const HostRun fixed = sandbox_->Run({"call", "Add", "1,5", "2"}, {}, {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(fixed.out, "17\n");
    // The vtable binding has to honour --system-settings the same way the by-name call does.
    const HostRun early =
        sandbox_->Run({"call", "--early", "--system-settings", "Add", "1,5", "2"}, {}, {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(early.out, german.out);
}

INSTANTIATE_TEST_SUITE_P(Modules, RegisteredModuleHost, ::testing::ValuesIn(kModules), CaseName);

// The CR before the LF is not part of the first line, and the last line runs although it has no
// line end.
TEST_F(RegisteredHost, BatchReadsAFileAndItsLastLineWithoutLineEnd)
{
    const auto file = sandbox_->WriteFile("calls.txt", "Add 1 2\r\nNeg 5");
    const HostRun run = sandbox_->Run({"batch", file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "3\n-5\n");
}

// The middle line is 1,200,000 bytes, above the 1,048,576-byte limit. It gets one error line, and
// the next line is still answered.
TEST_F(RegisteredHost, BatchFailsALineLongerThanItsBufferAndGoesOn)
{
    const std::string input = "Add 1 2\n" + std::string(1200000, '7') + "\nNeg 5\n";
    const HostRun run = sandbox_->Run({"batch"}, input);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "3\nerror 0x80070057 line too long\n-5\n");
}

// padded(n) is a line of exactly n bytes, "Neg 5" plus spaces. 1,048,576 bytes run and 1,048,577
// fail, and the same holds before CRLF, so the CR is not counted toward the limit.
TEST_F(RegisteredHost, BatchRunsALineOfExactlyTheLimitAndFailsOneByteMore)
{
    constexpr size_t kLimit = 1 << 20;
    const auto padded = [](size_t length) { return "Neg 5" + std::string(length - 5, ' '); };
    const std::string input = padded(kLimit) + "\n" + padded(kLimit + 1) + "\n" + padded(kLimit) + "\r\n" +
                              padded(kLimit + 1) + "\r\n" + "Neg 6";
    // The same input runs once with --early and once with "--" in that position.
    for (const char* binding : {"--early", "--"}) {
        SCOPED_TRACE(binding);
        const HostRun run = sandbox_->Run({"batch", binding}, input);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "-5\nerror 0x80070057 line too long\n-5\nerror 0x80070057 line too long\n-6\n");
    }
}

// One input line and the one answer line it must get.
struct HostileLine {
    std::string line;
    // An empty text means the line counts as blank or a comment and answers with an empty line.
    const char* answer;
};

// Lines a careless or hostile writer produces; each gets its own answer and the run goes on.
const HostileLine kHostileLines[] = {
    {"\"\" 1 2", "error 0x80020006 Unknown name"},
    {"\"\"", "error 0x80020006 Unknown name"},
    {"\"\" \"\"", "error 0x80020006 Unknown name"},
    {std::string("Add 1\0 2", 8), "error 0x80070057 the line holds a NUL character"},
    {std::string("Add 1 2\0", 8), "error 0x80070057 the line holds a NUL character"},
    {std::string("\0", 1), "error 0x80070057 the line holds a NUL character"},
    {std::string("\"Add\0\" 1 2", 10), "error 0x80070057 the line holds a NUL character"},
    {std::string("# a comment \0", 13), "error 0x80070057 the line holds a NUL character"},
    {"\"#\" 1", "error 0x80020006 Unknown name"},
    {"  # Add 1", ""},
    {"\t\r", ""},
};

// "Neg 5" follows every hostile line, so the expected "-5" after each answer shows the next line
// was read apart from the hostile one.
TEST_F(RegisteredHost, BatchAnswersHostileLinesOneByOneAndKeepsTheOthers)
{
    std::string input = "Add 1 2\n";
    std::string expected = "3\n";
    for (const HostileLine& row : kHostileLines) {
        input += row.line + "\nNeg 5\n";
        expected += std::string(row.answer) + "\n-5\n";
    }
    for (const char* binding : {"--early", "--"}) {
        SCOPED_TRACE(binding);
        const HostRun run = sandbox_->Run({"batch", binding}, input);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, expected);
    }
}

// More spellings of one member than the host keeps at once: each still finds the member.
TEST_F(RegisteredHost, BatchAnswersEverySpellingOfAName)
{
    // Seventeen letters, of which the masks below vary only the first ten.
    const std::string name = "usesystemsettings";
    std::string input, expected;
    // Masks 0 to 999 each set a different pattern of capitals, so all 1000 spellings are distinct.
    for (unsigned mask = 0; mask < 1000; ++mask) {
        std::string spelling = name;
        // Bit i capitalizes letter i. Mask 5 (binary 101) gives "UsEsystemsettings". The
        // subtraction works because every letter of name is lowercase ASCII.
        for (size_t i = 0; i < 10; ++i)
            if ((mask >> i) & 1)
                spelling[i] = static_cast<char>(spelling[i] - 'a' + 'A');
        // Only mask 500 sets the value, so all reads before it answer False and all reads after it
        // answer True.
        input += spelling + (mask == 500 ? " true\n" : "\n");
        expected += mask == 500 ? "\n" : mask < 500 ? "False\n" : "True\n";
    }
    const HostRun run = sandbox_->Run({"batch"}, input);
    // Every spelling succeeds, so the exit code is 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

// A name the object cannot find yet (its type library unreadable when the line runs) is found on a
// later line once the library is back: a failed lookup is not remembered.
TEST(HostBatch, FindsANameOnceTheTypeLibraryCanBeRead)
{
    HostSandbox sandbox;
    // A copy inside the sandbox can be moved away and back without touching the built module.
    const std::filesystem::path module = sandbox.Folder() / "Numbrel.so";
    const std::filesystem::path away = sandbox.Folder() / "moved.so";
    std::filesystem::copy_file(ModulePath(), module);
    HostRun run = sandbox.Run({"register", module.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const auto batch = sandbox.Start({"batch"});
    // Its empty answer shows the process has handled its first line before the module is moved.
    ASSERT_TRUE(batch->Write("# the object is made before the first line\n"));
    ASSERT_EQ(batch->ReadLine(), "");
    std::filesystem::rename(module, away);
    ASSERT_TRUE(batch->Write("Add 1 2\n"));
    // Only the error prefix is checked; the code of a failed lookup is not pinned.
    EXPECT_EQ(batch->ReadLine().rfind("error 0x", 0), 0u);
    std::filesystem::rename(away, module);
    // Both the spelling that failed before and a new one ("add") are found once the file is back.
    ASSERT_TRUE(batch->Write("Add 1 2\nadd 2 2\n"));
    EXPECT_EQ(batch->ReadLine(), "3");
    EXPECT_EQ(batch->ReadLine(), "4");
    // The exit code is 1 because one line failed earlier; all answers were read above, so nothing
    // is left on standard output.
    run = batch->Finish();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
}

// A module in a folder whose name is not ASCII, registered by a process whose locale uses UTF-8:
// file names on Linux are UTF-8, and so is the ANSI code page of such a process, so the registry
// holds the path as it is on disk, and the module is activated and its type library read from it.
// The locale is LC_ALL, else LC_CTYPE, else LANG; a process whose locale does not use UTF-8 keeps
// Windows-1252 and still activates the module it registered.
TEST(HostFileNames, AModulePathThatIsNotAsciiIsRegisteredAsItIsOnDisk)
{
    // Values for LC_ALL, LC_CTYPE and LANG; an empty value counts as unset, as the second case
    // shows by reaching LANG.
    struct Case {
        std::vector<std::string> locale;
        bool utf8;
    } const cases[] = {
        {{"LC_ALL=C.UTF-8", "LC_CTYPE=", "LANG="}, true},     {{"LC_ALL=", "LC_CTYPE=", "LANG=en_US.UTF-8"}, true},
        {{"LC_ALL=", "LC_CTYPE=de_DE.utf8", "LANG=C"}, true}, {{"LC_ALL=C", "LC_CTYPE=", "LANG=C.UTF-8"}, false},
        {{"LC_ALL=", "LC_CTYPE=", "LANG="}, false},
    };
    // LC_ALL wins when set: "LC_ALL=C" with "LANG=C.UTF-8" is not UTF-8, and all three empty is
    // not UTF-8 either.
    for (const Case& c : cases) {
        const std::string label = c.locale[0] + " " + c.locale[1] + " " + c.locale[2];
        // One sandbox per case, so no case finds the registration of an earlier one.
        HostSandbox sandbox;
        // A UTF-8 literal, so the folder name is UTF-8 bytes on disk whatever the locale of this
        // test process.
        const std::filesystem::path folder = sandbox.Folder() / u8"café 数値";
        std::filesystem::create_directory(folder);
        const std::filesystem::path module = folder / "Numbrel.so";
        std::filesystem::copy_file(ModulePath(), module);
        // On Linux the narrow string holds the path's bytes, the text the registry must hold in
        // the UTF-8 cases.
        const std::string path = module.string();

        HostRun run = sandbox.Run({"register", path}, "", c.locale);
        ASSERT_EQ(run.exitCode, 0) << label << ": " << run.err;
        // Every case, UTF-8 or not, has to activate the module it just registered.
        run = sandbox.Run({"call", "Add", "1.10", "2"}, "", c.locale);
        EXPECT_EQ(run.out, "3.1\n") << label << ": " << run.err;
        // Only the UTF-8 cases check the registry's text and the type-library dump.
        if (!c.utf8)
            continue;
        // The InprocServer32 default value must be the path's bytes as they are.
        run = sandbox.Run({"reg", "export", "HKCR\\CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\InprocServer32"}, "",
                          c.locale);
        EXPECT_NE(run.out.find("@=\"" + path + "\"\n"), std::string::npos) << label << ": " << run.out;
        // The export under the type library key holds both the path and, as HELPDIR, the folder
        // with its final slash.
        run = sandbox.Run({"reg", "export", "HKCR\\TypeLib\\{C41E9B07-2D86-4F53-B7A9-0E5C3D18F264}"}, "", c.locale);
        EXPECT_NE(run.out.find("@=\"" + path + "\"\n"), std::string::npos) << label << ": " << run.out;
        EXPECT_NE(run.out.find("@=\"" + folder.string() + "/\"\n"), std::string::npos) << label << ": " << run.out;
        // Reading the type library from the non-ASCII path has to work too.
        run = sandbox.Run({"tlb", "dump", path}, "", c.locale);
        EXPECT_EQ(run.exitCode, 0) << label << ": " << run.err;
        EXPECT_NE(run.out.find("library NUMBRELLib"), std::string::npos) << label;
    }
}

struct OutputCase {
    std::vector<std::string> arguments;
    // A file path or a device such as /dev/full.
    std::string output;    // where standard output goes
    // Size limit in KiB for the written file.
    int maxFileKilobytes;  // 0: no limit
    // The whole standard error expected.
    const char* error;
};

// Output that does not all arrive is a failure, whatever the command: a cut export must not pass
// for a whole one.
TEST(HostOutput, OutputThatCannotBeWrittenWholeFailsTheCommand)
{
    HostSandbox sandbox;
    ASSERT_EQ(sandbox.Run({"register", ModulePath()}).exitCode, 0);
    // Enough keys for an export several times larger than the file size limit below, which leaves
    // room for the store's own files (its shared-memory index takes 32 KiB).
    ASSERT_EQ(PlatformOpenRegistry(sandbox.RegistryFile().c_str()), ERROR_SUCCESS);
    // 800 keys with a 200-byte value each make at least 160,000 bytes of value text. With the key
    // lines added, the export passes the 196,608 bytes checked at the end.
    const std::string text(200, 'x');
    for (int i = 0; i < 800; ++i) {
        HKEY key = nullptr;
        const std::string name = "Software\\Filler\\Key" + std::to_string(i);
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // The size counts the terminating NUL, as a REG_SZ value is stored with it.
        RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
        RegCloseKey(key);
    }
    // Closing the store here lets the host processes below open it.
    PlatformCloseRegistry();

    // Writing to /dev/full always fails for lack of space.
    const std::string full = "numbrel: No space left on device: standard output (write, 0x80070070)\n";
    // Writing past the 64 KiB limit fails with a file-too-large error.
    const std::string tooLarge = "numbrel: File too large: standard output (write, 0x8007001D)\n";
    const std::string cut = (sandbox.Folder() / "cut.txt").string();
    // /dev/full covers every command, including help, register and a batch with threads; only the
    // export is large enough to meet the 64 KiB limit.
    const OutputCase cases[] = {
        {{"call", "Add", "1", "2"}, "/dev/full", 0, full.c_str()},
        {{"call", "--early", "PI"}, "/dev/full", 0, full.c_str()},
        {{"reg", "export"}, "/dev/full", 0, full.c_str()},
        {{"reg", "export"}, cut, 64, tooLarge.c_str()},
        {{"reg", "export", "HKCU"}, cut, 64, tooLarge.c_str()},
        {{"tlb", "dump", ModulePath()}, "/dev/full", 0, full.c_str()},
        {{"register", ModulePath()}, "/dev/full", 0, full.c_str()},
        {{"--help"}, "/dev/full", 0, full.c_str()},
        {{"batch", sandbox.WriteFile("calls.txt", "Add 1 2\n").string()}, "/dev/full", 0, full.c_str()},
        {{"batch", "--jobs", "3", sandbox.WriteFile("calls.txt", "Add 1 2\n").string()}, "/dev/full", 0, full.c_str()},
    };
    // Every case must fail with exit 1 and one error line, even when part of the output got out.
    for (const OutputCase& row : cases) {
        SCOPED_TRACE(Describe(row.arguments) + " > " + row.output);
        const HostRun run = sandbox.RunWithOutputTo(row.arguments, row.output, row.maxFileKilobytes);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, row.error);
        // A limited file is filled to exactly 64 × 1024 = 65,536 bytes, so output did start and
        // was cut at the limit.
        if (row.maxFileKilobytes > 0) {
            EXPECT_EQ(std::filesystem::file_size(row.output), 1024u * static_cast<unsigned>(row.maxFileKilobytes));
        }
    }
    // With room for it, the same export is whole.
    const HostRun whole = sandbox.RunWithOutputTo({"reg", "export"}, cut);
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    // More than 196,608 bytes, so each cut run above kept a third of the export or less.
    EXPECT_GT(std::filesystem::file_size(cut), 3 * 64 * 1024u);
}

// A store that cannot be read is a failure, never an empty registry; a store not made yet is one.
TEST(HostStore, ExportOfAStoreThatCannotBeReadFails)
{
    // A fixed seed makes the 20,000 bytes the same on every run; each byte is the top 8 bits of
    // the state.
    std::string noise(20000, '\0');
    unsigned state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    struct StoreCase {
        const char* what;
        // Runs inside the sandbox of the case, which is made fresh for each store.
        std::function<std::string(const HostSandbox&)> make;  // prepares the store, gives its path
    };
    const StoreCase stores[] = {
        {"random bytes", [&](const HostSandbox& s) { return s.WriteFile("noise.db", noise).string(); }},
        {"a folder",
         [](const HostSandbox& s) {
             // A directory where the store's file should be.
             std::filesystem::create_directory(s.Folder() / "folder.db");
             return (s.Folder() / "folder.db").string();
         }},
        {"/dev/null", [](const HostSandbox&) { return std::string("/dev/null"); }},
        {"a registry cut in half",
         [](const HostSandbox& s) {
             // Registration gives the store real content before it is cut.
             EXPECT_EQ(s.Run({"register", ModulePath()}).exitCode, 0);
             // Opened and closed here, the store takes what its log holds into its file, which is
             // then cut.
             EXPECT_EQ(PlatformOpenRegistry(s.RegistryFile().c_str()), ERROR_SUCCESS);
             HKEY key = nullptr;
             EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
             RegCloseKey(key);
             PlatformCloseRegistry();
             // With no log file left, everything lies in the main file, so halving it cuts real
             // data.
             EXPECT_FALSE(std::filesystem::exists(s.RegistryFile().string() + "-wal"));
             // Half the file's length is kept.
             std::filesystem::resize_file(s.RegistryFile(), std::filesystem::file_size(s.RegistryFile()) / 2);
             return s.RegistryFile().string();
         }},
    };
    for (const StoreCase& store : stores) {
        SCOPED_TRACE(store.what);
        // Each store gets its own sandbox, so no case sees another's files.
        HostSandbox sandbox;
        const std::string path = store.make(sandbox);
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"reg", "export"}, std::vector<std::string>{"reg", "export", "HKCR"}}) {
            SCOPED_TRACE(Describe(arguments));
            // NUMBREL_REGISTRY points this run at the prepared store.
            const HostRun run = sandbox.Run(arguments, {}, {"NUMBREL_REGISTRY=" + path});
            EXPECT_EQ(run.exitCode, 1);
            // A failure prints nothing on standard output, not even the "REGEDIT4" header.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind("numbrel: ", 0), 0u) << run.err;
        }
    }

    // This sandbox has never written a store, and exporting from it is a success with only the
    // header.
    HostSandbox fresh;
    const HostRun empty = fresh.Run({"reg", "export"});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "REGEDIT4\n\n");
}

struct UsageCase {
    std::vector<std::string> arguments;
    // 2 for usage errors, 1 for failures while running, as the table below pairs them.
    int exitCode;
    const char* error;  // the first line of standard error
};

// "date:2023-02-29" fails because 2023 is not a leap year. "4x" fails as a whole word, and the
// limits 0 and 257 lie just outside 1 to 256.
const UsageCase kUsages[] = {
    {{}, 2, "numbrel: a COMMAND is missing"},
    {{"frobnicate"}, 2, "numbrel: unknown command 'frobnicate'"},
    {{"call"}, 2, "numbrel: a MEMBER to call is missing"},
    {{"call", "--fast", "Add", "1", "2"}, 2, "numbrel: unknown option '--fast'"},
    {{"call", "Add", "i2:99999", "1"}, 2, "numbrel: bad argument 'i2:99999': not an integer in range"},
    {{"call", "Add", "date:2023-02-29", "1"},
     2,
     "numbrel: bad argument 'date:2023-02-29': not a date (YYYY-MM-DD[THH:MM[:SS]] or a date number)"},
    {{"batch", "a", "b"}, 2, "numbrel: unexpected argument 'b'"},
    {{"batch", "--jobs"}, 2, "numbrel: --jobs takes a number of threads from 1 to 256"},
    {{"batch", "--jobs", "0"}, 2, "numbrel: --jobs takes a number of threads from 1 to 256"},
    {{"batch", "--jobs", "257"}, 2, "numbrel: --jobs takes a number of threads from 1 to 256"},
    {{"batch", "--jobs", "4x"}, 2, "numbrel: --jobs takes a number of threads from 1 to 256"},
    {{"call", "--jobs", "4", "Add", "1", "2"}, 2, "numbrel: unknown option '--jobs'"},
    {{"register", "a", "b"}, 2, "numbrel: unexpected argument 'b'"},
    {{"reg"}, 2, "numbrel: 'reg' needs a subcommand: export"},
    {{"reg", "import"}, 2, "numbrel: unknown subcommand 'reg import'"},
    {{"reg", "export", "HKXX\\Software"},
     2,
     "numbrel: 'HKXX\\Software' does not start with a registry root such as HKEY_CLASSES_ROOT"},
    {{"tlb", "dump"}, 2, "numbrel: a FILE to dump is missing"},
    {{"reg", "export", "HKCR\\NoSuchKey"},
     1,
     "numbrel: The system cannot find the file specified (RegOpenKeyEx, 0x80070002)"},
    {{"register", "/nonexistent/Numbrel.so"},
     1,
     "numbrel: The specified module could not be found: /nonexistent/Numbrel.so (LoadLibrary, 0x8007007E)"},
    {{"batch", "/nonexistent/calls.txt"},
     1,
     "numbrel: No such file or directory: /nonexistent/calls.txt (open, 0x80070002)"},
    {{"batch", "--jobs", "2", "/"}, 1, "numbrel: Is a directory: / (read, 0x80004005)"},
};

// Only the first line of standard error is compared; if there is no newline, find gives npos and
// substr keeps the whole text.
TEST_F(RegisteredHost, BadUsageAndFailuresGiveClearMessagesAndExitCodes)
{
    for (const UsageCase& row : kUsages) {
        SCOPED_TRACE(Describe(row.arguments));
        const HostRun run = sandbox_->Run(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), row.error);
        EXPECT_EQ(run.out, "");
    }
}

// Each help goes to standard output, starts with the usage line and exits with 0.
TEST_F(RegisteredHost, EveryCommandHasHelp)
{
    const std::vector<std::vector<std::string>> helps = {
        {"--help"},          {"register", "--help"}, {"unregister", "--help"},    {"call", "--help"},
        {"batch", "--help"}, {"reg", "--help"},      {"reg", "export", "--help"}, {"tlb", "dump", "--help"}};
    for (const auto& arguments : helps) {
        SCOPED_TRACE(Describe(arguments));
        const HostRun run = sandbox_->Run(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.rfind("Usage: numbrel ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(RegisteredHost, TypeLibraryDumpShowsTheInterface)
{
    const HostRun run = sandbox_->Run({"tlb", "dump", ModulePath()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each fragment is matched anywhere in the dump, so neither their order nor the text between
    // them is checked.
    for (const char* expected : {
             "  uuid(C41E9B07-2D86-4F53-B7A9-0E5C3D18F264),\n  version(1.0),\n",
             "  helpstring(\"Numbrel 1.0 Type Library\")\n]\nlibrary NUMBRELLib\n{\n",
             "    coclass Arithmetic {\n        [default] interface IArithmetic;\n    };\n",
             "      uuid(8D2B5F46-A13C-4B79-8E02-F7C4196D3B5A),\n      helpstring(\"IArithmetic Interface\"),\n"
             "      dual,\n      oleautomation\n    ]\n    interface IArithmetic : IDispatch {\n",
             "        [id(0x00000002), helpstring(\"method Add\")]\n"
             "        HRESULT Add(VARIANT Left, VARIANT Right, [out, retval] BSTR* Result);\n",
             "        [id(0x0000000b), propput, helpstring(\"property UseSystemSettings\")]\n"
             "        HRESULT UseSystemSettings([in] VARIANT_BOOL);\n",
             "        HRESULT Power(VARIANT x, VARIANT y, [out, retval] BSTR* Result);\n    };\n",
         }) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected;
    }

    // A file that is not a type library fails in LoadTypeLib; only the 0x8002 start of the code is
    // checked.
    const auto damaged = sandbox_->WriteFile("damaged.tlb", "MSFT this is not a type library");
    const HostRun bad = sandbox_->Run({"tlb", "dump", damaged.string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("(LoadTypeLib, 0x8002"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace numbrel::test
