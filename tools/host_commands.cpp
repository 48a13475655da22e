/*
 * Parses the host's command line and runs its commands: register and unregister load a module and
 * call its registration entry, call and batch create the arithmetic object and call members, and
 * reg export and tlb dump print text. RunHost picks the handler by the first argument. Each
 * handler reads its own options, prints its help on --help or -h, and reports bad usage with exit
 * code 2 and failed operations with 1, both on standard error. Results go to standard output
 * through WriteOutput, which counts a short or unflushed write as a failure.
 */
#include "host_commands.h"

#include "argument.h"
#include "apartment.h"
#include "arithmetic_client.h"
#include "batch_stream.h"
#include "early_members.h"
#include "registry_export.h"
#include "result_text.h"
#include "system_messages.h"
#include "typelib_dump.h"

#include <numbrel_owners.h>
#include <numbrel_registry.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace numbrel {

namespace {

// The help texts are printed as they are; call's help gets the member list appended at run time.
constexpr const char* MainHelp =
    "Usage: numbrel COMMAND [OPTIONS] [ARGUMENTS]\n"
    "The command-line host of the Numbrel component (\"Numbrel.Arithmetic\").\n"
    "\n"
    "Commands:\n"
    "  register [MODULE]     register the component (DllRegisterServer)\n"
    "  unregister [MODULE]   unregister it (DllUnregisterServer)\n"
    "  call MEMBER [ARG...]  create the object and call one member\n"
    "  batch [FILE]          one call per line of FILE or standard input\n"
    "  reg export [KEY]      the registry, or a key, in REGEDIT4 text\n"
    "  tlb dump FILE         a type library (.tlb or module) as IDL-like text\n"
    "\n"
    "'numbrel COMMAND --help' tells more. The registry file is the one NUMBREL_REGISTRY names, or\n"
    "~/.local/share/numbrel/registry.db. Exit codes: 0 success, 1 a failed call, 2 bad usage.\n";

constexpr const char* RegisterHelp =
    "Usage: numbrel register [MODULE]\n"
    "       numbrel unregister [MODULE]\n"
    "Loads MODULE (default: the Numbrel.so beside numbrel or in its installed library folder)\n"
    "and calls its DllRegisterServer or DllUnregisterServer, reporting the result.\n";

constexpr const char* ArgumentHelp =
    "Each ARG is passed as text (VT_BSTR) unless written as:\n"
    "  null, empty          VT_NULL, VT_EMPTY\n"
    "  TYPE:VALUE           TYPE one of i1 i2 i4 i8 ui1 ui2 ui4 ui8 r4 r8 cy date bool dec str;\n"
    "                       numbers with a period before the decimals, dates as YYYY-MM-DD[THH:MM[:SS]],\n"
    "                       bool as true, false or a 16-bit number; str:TEXT is TEXT as text.\n"
    "Results: texts as they are, Cmp's result as a number, UseSystemSettings as True or False.\n";

constexpr const char* CallHelp =
    "Usage: numbrel call [--system-settings] [--early] MEMBER [ARG...]\n"
    "Creates \"Numbrel.Arithmetic\" and calls MEMBER by name through IDispatch (GetIDsOfNames,\n"
    "Invoke), or through the IArithmetic vtable with --early, then prints the result.\n"
    "  --system-settings    set UseSystemSettings first (numbers under the process's locale)\n"
    "  --early              call through the vtable instead of by name\n";

constexpr const char* BatchHelp =
    "Usage: numbrel batch [--system-settings] [--early] [--jobs N] [FILE]\n"
    "Runs one call per line of FILE (or standard input when FILE is missing or -): MEMBER ARG...,\n"
    "with ARGs as 'numbrel call' takes them (a token in double quotes may hold blanks; a quote in\n"
    "it written twice). One object serves the whole run. Each input line gives one output line:\n"
    "the result, or 'error 0xXXXXXXXX DESCRIPTION'; blank lines and lines starting with # give an\n"
    "empty line. The exit code is 1 when any line failed.\n"
    "  --jobs N             run the lines on N threads, an object each (1 to 256; the answers are\n"
    "                       the same and in the same order)\n";

constexpr const char* RegHelp =
    "Usage: numbrel reg export [KEY]\n"
    "Writes the registry, or KEY and everything beneath it, in the registry editor's text format\n"
    "(REGEDIT4). KEY starts with a root: HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER (HKCU),\n"
    "HKEY_LOCAL_MACHINE (HKLM), HKEY_USERS (HKU), HKEY_CURRENT_CONFIG (HKCC), for example\n"
    "HKCR\\Numbrel.Arithmetic.\n";

constexpr const char* TlbHelp =
    "Usage: numbrel tlb dump FILE\n"
    "Prints the type library in FILE (a .tlb file, or a module that carries one) as IDL-like text.\n";

bool IsHelp(const std::string& argument)
{
    return argument == "--help" || argument == "-h";
}

// `command` carries its trailing blank, so "" gives 'numbrel --help' and "call " gives 'numbrel
// call --help'. Returns the usage exit code.
int Usage(const std::string& message, const char* command)
{
    std::fprintf(stderr, "numbrel: %s\nTry 'numbrel %s--help'.\n", message.c_str(), command);
    return ExitUsage;
}

// Maps the errno values these commands meet to HRESULTs; 0x80070000 combined with a Win32 code is
// the Win32 facility form. Any other errno becomes E_FAIL.
HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT: return HRESULT(0x80070000u | ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    case ENOSPC: return HRESULT(0x80070000u | ERROR_DISK_FULL);
    default: return E_FAIL;
    }
}

// Prints the description, the source and the code as eight hex digits, and gives the failure exit
// code.
int Report(const CallFailure& failure)
{
    std::fprintf(stderr, "numbrel: %s (%s, 0x%08X)\n", failure.description.c_str(), failure.source.c_str(),
                 static_cast<unsigned>(failure.code));
    return ExitFailure;
}

// Standard output that did not take everything written to it (errno `error`).
int ReportWriteFailure(int error)
{
    CallFailure failure;
    // ENOSPC keeps its disk-full code; every other error is reported as a write fault. The
    // description is then replaced by the errno text, which names the cause more exactly.
    Fail(failure, error == ENOSPC ? FromErrno(error) : HRESULT(0x80070000u | ERROR_WRITE_FAULT), "write");
    failure.description = std::string(std::strerror(error)) + ": standard output";
    return Report(failure);
}

// Writes `text` to standard output and flushes it. Output that does not all arrive (a full disk,
// /dev/full, a file size limit) is a failure: a cut export must not pass for a whole one.
int WriteOutput(std::string_view text)
{
    // errno is read right after the failing fwrite or fflush, before anything else can change it.
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return ExitSuccess;
    return ReportWriteFailure(errno);
}

int Help(const char* text)
{
    return WriteOutput(text);
}

HRESULT FromLastError()
{
    // An unset error still maps to a failure; only the low 16 bits of the code fit the Win32 form.
    const DWORD error = GetLastError();
    return error == 0 ? E_FAIL : HRESULT(0x80070000u | (error & 0xFFFF));
}

bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The module the component is built as: beside the tool, in the library folder of an installed
// tool, or where the build tree puts it.
std::string DefaultModulePath()
{
    char self[4096];
    // A null module gives the tool's own path. A result of 0 or equal to the buffer size leaves
    // the folder empty, so it falls back to the current one.
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder = length > 0 && length < sizeof self ? std::string(self, length) : std::string();
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    std::string beside = folder + "/Numbrel.so";
    if (FileExists(beside))
        return beside;
    // Folders relative to the tool, set when it is built; the null ends the list, which may hold
    // nothing else.
    const char* const elsewhere[] = {
#ifdef NUMBREL_LIBRARY_FROM_TOOL
        NUMBREL_LIBRARY_FROM_TOOL,
#endif
#ifdef NUMBREL_MODULE_FROM_TOOL
        NUMBREL_MODULE_FROM_TOOL,
#endif
        nullptr};
    for (const char* const* relative = elsewhere; *relative != nullptr; ++relative) {
        std::string candidate = folder + "/" + *relative + "/Numbrel.so";
        if (FileExists(candidate))
            return candidate;
    }
    // With no candidate present, the path beside the tool is returned so the load failure names
    // it.
    return beside;
}

int RunRegistration(const Arguments& arguments, bool doRegister)
{
    // The command name with its trailing blank, for usage messages.
    const char* command = doRegister ? "register " : "unregister ";
    std::string path;
    // arguments[0] is the command itself. A lone '-' is taken as a path; a second path, or
    // anything else starting with '-', is bad usage.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (IsHelp(arguments[i]))
            return Help(RegisterHelp);
        if (!path.empty() || (arguments[i].size() > 1 && arguments[i][0] == '-'))
            return Usage("unexpected argument '" + arguments[i] + "'", command);
        path = arguments[i];
    }
    if (path.empty())
        path = DefaultModulePath();
    else if (path.find('/') == std::string::npos && FileExists(path))
        path = "./" + path;  // a file in the current folder, as Windows would find it there first

    // Declared before the module, so the module is released before the apartment ends.
    Apartment apartment;
    CallFailure failure;
    const UniqueModule library(LoadLibraryA(path.c_str()));
    if (library.Get() == nullptr) {
        Fail(failure, FromLastError(), "LoadLibrary");
        // The path that was tried is appended to the system message.
        failure.description += ": " + path;
        return Report(failure);
    }
    const char* entryName = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
    const FARPROC address = GetProcAddress(library.Get(), entryName);
    if (address == nullptr) {
        Fail(failure, FromLastError(), "GetProcAddress");
        // The entry's name is appended so the failure says which export was missing.
        failure.description += ": " + std::string(entryName);
        return Report(failure);
    }
    using EntryPoint = HRESULT(STDAPICALLTYPE*)();
    const auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(address));
    // Clears any error information left over, so it cannot be mistaken for the entry's.
    SetErrorInfo(0, nullptr);
    PlatformTakeRegistryStoreFailure();  // only this call's failures count
    const HRESULT hr = entry();
    // A script that could not write its keys fails with DISP_E_EXCEPTION whatever the cause, and
    // DllUnregisterServer reports success whatever it could remove: the registry's own failure
    // says what went wrong, and success is reported only when the registry took every change.
    const LSTATUS storeFailure = PlatformTakeRegistryStoreFailure();
    // When both the entry and the registry failed, the entry's code is kept and the registry's
    // message appended. When only the registry failed, its code is reported under a leading
    // explanation.
    if (FAILED(hr) || storeFailure != ERROR_SUCCESS) {
        const HRESULT storeCode = HRESULT_FROM_WIN32(storeFailure);
        Fail(failure, FAILED(hr) ? hr : storeCode, entryName);
        if (FAILED(hr) && storeFailure != ERROR_SUCCESS)
            failure.description += ": the registry could not be written: " + SystemMessage(storeCode);
        else if (storeFailure != ERROR_SUCCESS)
            failure.description = "The registry could not be written: " + failure.description;
        return Report(failure);
    }
    char modulePath[4096];
    // The loaded module's full path, or the given path when the full one cannot be read whole.
    const DWORD length = GetModuleFileNameA(library.Get(), modulePath, sizeof modulePath);
    return WriteOutput(std::string(entryName) + " in " +
                       (length > 0 && length < sizeof modulePath ? modulePath : path.c_str()) + " succeeded.\n");
}

struct CallOptions {
    bool systemSettings = false;
    Binding binding = Binding::Late;
    unsigned jobs = 1;        // batch only
    size_t firstOperand = 0;  // index in the arguments of the first one that is not an option
};

// Reads the options of 'call' or 'batch' (`command`) before the first other argument. Returns
// false, with the exit code in `exitCode`, when the command ends there: help was asked for (the
// command's `help` is printed) or an option is unknown.
bool ReadCallOptions(const Arguments& arguments, const char* command, const char* help, CallOptions& options,
                     int& exitCode)
{
    // Starts after the command. '--' ends the options and the next argument is the first operand;
    // an argument not starting with '--', such as '-5', ends them too.
    size_t i = 1;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (IsHelp(argument)) {
            exitCode = Help((std::string(help) + ArgumentHelp).c_str());
            return false;
        }
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument == "--system-settings")
            options.systemSettings = true;
        else if (argument == "--early")
            options.binding = Binding::Early;
        else if (argument == "--jobs" && std::string_view(command) == "batch ") {
            // --jobs counts only for batch; for call it falls through to the unknown-option check.
            // A missing count reads as empty and fails to parse.
            const std::string count = i + 1 < arguments.size() ? arguments[++i] : std::string();
            const auto [end, status] = std::from_chars(count.data(), count.data() + count.size(), options.jobs);
            // The whole count must be digits within 1 to 256: '0', '300' and '4x' are all bad
            // usage.
            if (status != std::errc() || end != count.data() + count.size() || options.jobs < 1 ||
                options.jobs > MaxBatchJobs) {
                exitCode = Usage("--jobs takes a number of threads from 1 to 256", command);
                return false;
            }
        } else if (argument.size() > 1 && argument[0] == '-' && argument[1] == '-') {
            exitCode = Usage("unknown option '" + argument + "'", command);
            return false;
        } else
            break;
    }
    // firstOperand may equal the argument count when nothing follows the options.
    options.firstOperand = i;
    return true;
}

// The object that 'call' and 'batch' call, made in the calling thread's apartment with the
// options' binding and setting.
HRESULT MakeObject(const CallOptions& options, ArithmeticClient& client, CallFailure& failure)
{
    // The setting is applied after creation and only when asked for, so a failed create is
    // reported as it is.
    const HRESULT hr = client.Create(options.binding, failure);
    if (FAILED(hr) || !options.systemSettings)
        return hr;
    return client.SetUseSystemSettings(true, failure);
}

HRESULT CreateClient(const Apartment& apartment, const CallOptions& options, ArithmeticClient& client,
                     CallFailure& failure)
{
    // A failed apartment is reported as CoInitializeEx's failure before any object is made.
    if (FAILED(apartment.Result()))
        return Fail(failure, apartment.Result(), "CoInitializeEx");
    return MakeObject(options, client, failure);
}

int RunCall(const Arguments& arguments)
{
    CallOptions options;
    int exitCode;
    // The members listed after the options come from the interface's one list of them.
    const std::string help = CallHelp + EarlyMemberHelp();
    if (!ReadCallOptions(arguments, "call ", help.c_str(), options, exitCode))
        return exitCode;
    if (options.firstOperand >= arguments.size())
        return Usage("a MEMBER to call is missing", "call ");
    const std::string& member = arguments[options.firstOperand];

    // One owner per argument after MEMBER, possibly none.
    std::vector<UniqueVariant> operands(arguments.size() - options.firstOperand - 1);
    for (size_t i = 0; i < operands.size(); ++i) {
        std::string error;
        // Each ARG is parsed into its owner's VARIANT, in call order.
        const HRESULT hr = ParseArgument(arguments[options.firstOperand + 1 + i], operands[i].Get(), error);
        // E_INVALIDARG means the argument's syntax is wrong, a usage error with exit code 2; any
        // other failure exits with 1.
        if (hr == E_INVALIDARG)
            return Usage(error, "call ");
        if (FAILED(hr)) {
            CallFailure failure;
            Fail(failure, hr, "arguments");
            return Report(failure);
        }
    }
    // The object takes its operands as an array of plain VARIANTs; the owners keep them.
    std::vector<VARIANT> plain(operands.size());
    // Shallow copies: the owners in `operands` still free the values, so `plain` must not be
    // cleared.
    for (size_t i = 0; i < operands.size(); ++i)
        plain[i] = *operands[i].Get();

    Apartment apartment;
    CallFailure failure;
    ArithmeticClient client;
    if (FAILED(CreateClient(apartment, options, client, failure)))
        return Report(failure);
    UniqueVariant result;
    if (FAILED(client.Call(member, plain.data(), plain.size(), result.Get(), failure)))
        return Report(failure);
    // An empty result, such as after setting UseSystemSettings, prints nothing.
    if (result->vt != VT_EMPTY) {
        std::string text;
        AppendResult(text, *result.Get());
        text.push_back('\n');
        return WriteOutput(text);
    }
    return ExitSuccess;
}

int RunBatch(const Arguments& arguments)
{
    CallOptions options;
    int exitCode;
    if (!ReadCallOptions(arguments, "batch ", BatchHelp, options, exitCode))
        return exitCode;
    // At most one FILE follows the options.
    if (arguments.size() > options.firstOperand + 1)
        return Usage("unexpected argument '" + arguments[options.firstOperand + 1] + "'", "batch ");
    // With no FILE the input is standard input, as with '-'.
    const std::string file = options.firstOperand < arguments.size() ? arguments[options.firstOperand] : "-";

    CallFailure failure;
    int input = STDIN_FILENO;
    if (file != "-") {
        // O_CLOEXEC keeps the descriptor from passing to any child process.
        input = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            const int error = errno;
            Fail(failure, FromErrno(error), "open");
            // The description names the file after the errno text.
            failure.description = std::string(std::strerror(error)) + ": " + file;
            return Report(failure);
        }
    }
    // Closes an opened file on every return; standard input is left open.
    const ScopeExit closeInput([input] {
        if (input != STDIN_FILENO)
            ::close(input);
    });

    Apartment apartment;
    ArithmeticClient client;
    if (FAILED(CreateClient(apartment, options, client, failure)))
        return Report(failure);
    // The runner uses this thread's object; other jobs get theirs from makeObject, made with the
    // same options.
    BatchRunner runner(client);
    // The other threads' objects, each made in its own thread's apartment as this one was.
    const BatchObjectMaker makeObject = [&options](ArithmeticClient& other, CallFailure& otherFailure) {
        return MakeObject(options, other, otherFailure);
    };
    // The stream writes to the descriptor directly, so anything still buffered in stdout is
    // flushed first to keep the order.
    std::fflush(stdout);
    const BatchOutcome outcome = RunBatchStream(input, STDOUT_FILENO, runner, options.jobs, makeObject);
    // A stopped stream is reported by its cause: write and read failures with their errno text, a
    // failed object with its own failure.
    switch (outcome.stop) {
    case BatchOutcome::Stop::None: break;
    case BatchOutcome::Stop::Write: return ReportWriteFailure(outcome.error);
    case BatchOutcome::Stop::Read:
        Fail(failure, FromErrno(outcome.error), "read");
        // A read failure names the file, or standard input.
        failure.description =
            std::string(std::strerror(outcome.error)) + ": " + (file == "-" ? "standard input" : file);
        return Report(failure);
    case BatchOutcome::Stop::Object: return Report(outcome.failure);
    }
    // Lines that failed were already answered in the output; they only change the exit code.
    return outcome.failedLines == 0 ? ExitSuccess : ExitFailure;
}

int RunReg(const Arguments& arguments)
{
    if (arguments.size() < 2)
        return Usage("'reg' needs a subcommand: export", "reg ");
    if (IsHelp(arguments[1]))
        return Help(RegHelp);
    if (arguments[1] != "export")
        return Usage("unknown subcommand 'reg " + arguments[1] + "'", "reg ");
    std::string key;
    // Help may follow export anywhere; a second KEY is bad usage. An empty KEY means the whole
    // registry.
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (IsHelp(arguments[i]))
            return Help(RegHelp);
        if (!key.empty())
            return Usage("unexpected argument '" + arguments[i] + "'", "reg ");
        key = arguments[i];
    }
    // The key's root is checked before exporting, so a bad root is a usage error, not a failed
    // call.
    if (!key.empty() && !IsRegistryPath(key))
        return Usage("'" + key + "' does not start with a registry root such as HKEY_CLASSES_ROOT", "reg ");
    std::string text;
    CallFailure failure;
    if (FAILED(ExportRegistry(key, text, failure)))
        return Report(failure);
    return WriteOutput(text);
}

int RunTlb(const Arguments& arguments)
{
    if (arguments.size() < 2)
        return Usage("'tlb' needs a subcommand: dump", "tlb ");
    if (IsHelp(arguments[1]))
        return Help(TlbHelp);
    if (arguments[1] != "dump")
        return Usage("unknown subcommand 'tlb " + arguments[1] + "'", "tlb ");
    // Exactly three arguments are needed, tlb, dump and FILE, unless the third asks for help.
    if (arguments.size() == 3 && IsHelp(arguments[2]))
        return Help(TlbHelp);
    // Too few arguments means no FILE; with more than three, the message names the first extra
    // one.
    if (arguments.size() != 3)
        return Usage(arguments.size() < 3 ? "a FILE to dump is missing" : "unexpected argument '" + arguments[3] + "'",
                     "tlb ");
    std::string path = arguments[2];
    char full[4096];
    // The file is dumped by its absolute path when it resolves, otherwise as given. Failures name
    // the path as typed.
    if (::realpath(path.c_str(), full) != nullptr)
        path = full;
    std::string text;
    CallFailure failure;
    if (FAILED(DumpTypeLibrary(path, text, failure))) {
        failure.description += ": " + arguments[2];
        return Report(failure);
    }
    return WriteOutput(text);
}

}  // namespace

int RunHost(const Arguments& arguments)
{
    if (arguments.empty())
        return Usage("a COMMAND is missing", "");
    const std::string& command = arguments[0];
    // 'help' works as a command as well as an option.
    if (IsHelp(command) || command == "help")
        return Help(MainHelp);
    if (command == "register")
        return RunRegistration(arguments, true);
    if (command == "unregister")
        return RunRegistration(arguments, false);
    if (command == "call")
        return RunCall(arguments);
    if (command == "batch")
        return RunBatch(arguments);
    if (command == "reg")
        return RunReg(arguments);
    if (command == "tlb")
        return RunTlb(arguments);
    // An unknown command points to the main help.
    return Usage("unknown command '" + command + "'", "");
}

}  // namespace numbrel
