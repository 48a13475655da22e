/*
 * Maps an HRESULT to a fixed English message through two lookup tables. An exact match in the
 * HRESULT table wins. Otherwise a failing Win32-facility code is looked up by its low 16 bits in
 * the Win32 table. Anything else becomes "Unknown error 0x" followed by the code's eight uppercase
 * hex digits. Lookups are linear and take the first match, and no system message function is
 * called, so the texts do not depend on the machine's language.
 */
#include "system_messages.h"

#include <olectl.h>

#include <cstdio>

namespace numbrel {

namespace {

// One table entry. In the Win32 table `code` holds the bare error number, not an HRESULT.
struct Message {
    HRESULT code;
    // Points to a string literal, so it stays valid for the whole program.
    const char* text;
};

// Codes the component, the runtime, the Automation library and the registry report.
constexpr Message ResultMessages[] = {
    {S_OK, "The operation completed successfully"},
    {S_FALSE, "The operation completed with a false result"},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "Member not found"},
    {DISP_E_PARAMNOTFOUND, "Parameter not found"},
    {DISP_E_TYPEMISMATCH, "Type mismatch"},
    {DISP_E_UNKNOWNNAME, "Unknown name"},
    {DISP_E_NONAMEDARGS, "No named arguments"},
    {DISP_E_BADVARTYPE, "Bad variable type"},
    {DISP_E_EXCEPTION, "Exception occurred"},
    {DISP_E_OVERFLOW, "Out of present range"},
    {DISP_E_BADINDEX, "Invalid index"},
    {DISP_E_UNKNOWNLCID, "Unknown language"},
    {DISP_E_ARRAYISLOCKED, "Memory is locked"},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional"},
    {DISP_E_BADCALLEE, "Invalid callee"},
    {DISP_E_NOTACOLLECTION, "Does not support a collection"},
    {DISP_E_DIVBYZERO, "Division by zero"},
    {TYPE_E_BUFFERTOOSMALL, "Buffer too small"},
    {TYPE_E_FIELDNOTFOUND, "Field name not defined in the record"},
    {TYPE_E_INVDATAREAD, "Old format or invalid type library"},
    {TYPE_E_UNSUPFORMAT, "Old format or invalid type library"},
    {TYPE_E_REGISTRYACCESS, "Error accessing the OLE registry"},
    {TYPE_E_LIBNOTREGISTERED, "Library not registered"},
    {TYPE_E_UNDEFINEDTYPE, "Bound to unknown type"},
    {TYPE_E_QUALIFIEDNAMEDISALLOWED, "Qualified name disallowed"},
    {TYPE_E_INVALIDSTATE, "Invalid forward reference, or reference to uncompiled type"},
    {TYPE_E_WRONGTYPEKIND, "Type mismatch"},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found"},
    {TYPE_E_AMBIGUOUSNAME, "Ambiguous name"},
    {TYPE_E_NAMECONFLICT, "Name already exists in the library"},
    {TYPE_E_UNKNOWNLCID, "Unknown LCID"},
    {TYPE_E_DLLFUNCTIONNOTFOUND, "Function not defined in specified DLL"},
    {TYPE_E_BADMODULEKIND, "Wrong module kind for the operation"},
    {TYPE_E_SIZETOOBIG, "Size may not exceed 64K"},
    {TYPE_E_DUPLICATEID, "Duplicate ID in inheritance hierarchy"},
    {TYPE_E_INVALIDID, "Incorrect inheritance depth in standard OLE hmember"},
    {TYPE_E_TYPEMISMATCH, "Type mismatch"},
    {TYPE_E_OUTOFBOUNDS, "Invalid number of arguments"},
    {TYPE_E_IOERROR, "I/O error"},
    {TYPE_E_CANTCREATETMPFILE, "Error creating unique tmp file"},
    {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL"},
    {TYPE_E_INCONSISTENTPROPFUNCS, "Inconsistent property functions"},
    {TYPE_E_CIRCULARTYPE, "Circular dependency between types/modules"},
    {STG_E_FILENOTFOUND, "The file could not be found"},
    {STG_E_PATHNOTFOUND, "The path could not be found"},
    {STG_E_ACCESSDENIED, "Access denied"},
    {STG_E_INSUFFICIENTMEMORY, "There is insufficient memory available to complete operation"},
    {STG_E_READFAULT, "A disk error occurred during a read operation"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {SELFREG_E_TYPELIB, "Failed to register/unregister type library"},
    {SELFREG_E_CLASS, "Failed to register/unregister class"},
    {REGDB_E_READREGDB, "Could not read key from registry"},
    {REGDB_E_WRITEREGDB, "Could not write key to registry"},
    {REGDB_E_KEYMISSING, "Could not find the key in the registry"},
    {REGDB_E_INVALIDVALUE, "Invalid value for registry"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {REGDB_E_IIDNOTREG, "Interface not registered"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called"},
    {CO_E_ALREADYINITIALIZED, "CoInitialize has already been called"},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_IIDSTRING, "Invalid interface string"},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set"},
};

// Win32 error codes, reported as 0x8007xxxx.
constexpr Message Win32Messages[] = {
    {ERROR_INVALID_FUNCTION, "Incorrect function"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified"},
    {ERROR_ACCESS_DENIED, "Access is denied"},
    {ERROR_INVALID_HANDLE, "The handle is invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command"},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format"},
    {ERROR_INVALID_DATA, "The data is invalid"},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file"},
    {ERROR_HANDLE_EOF, "Reached the end of the file"},
    {ERROR_NOT_SUPPORTED, "The request is not supported"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect"},
    {ERROR_DISK_FULL, "There is not enough space on the disk"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found"},
    {ERROR_BAD_PATHNAME, "The specified path is invalid"},
    {ERROR_BUSY, "The requested resource is in use"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists"},
    {ERROR_BAD_EXE_FORMAT, "The module is not a valid application for this system"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long"},
    {ERROR_MORE_DATA, "More data is available"},
    {ERROR_NO_MORE_ITEMS, "No more data is available"},
    {ERROR_NOACCESS, "Invalid access to memory location"},
    {ERROR_INVALID_FLAGS, "Invalid flags"},
    {ERROR_BADDB, "The configuration registry database is corrupt"},
    {ERROR_BADKEY, "The configuration registry key is invalid"},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened"},
    {ERROR_CANTREAD, "The configuration registry key could not be read"},
    {ERROR_CANTWRITE, "The configuration registry key could not be written"},
    {ERROR_REGISTRY_RECOVERED, "One of the files in the registry database had to be recovered by use of a log or "
                               "alternate copy. The recovery was successful"},
    {ERROR_REGISTRY_CORRUPT, "The registry is corrupted"},
    {ERROR_REGISTRY_IO_FAILED, "An I/O operation initiated by the registry failed unrecoverably"},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion"},
    {ERROR_CHILD_MUST_BE_VOLATILE, "Cannot create a stable subkey under a volatile parent key"},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page"},
    {ERROR_DLL_INIT_FAILED, "A dynamic link library (DLL) initialization routine failed"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The specified resource language ID cannot be found in the image file"},
};

// Scans in order and returns the text of the first entry equal to `code`, or null when none is.
// Two codes may share a text, as the type-mismatch entries do, but that does not affect the
// lookup.
const char* Find(const Message* table, size_t count, HRESULT code)
{
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code)
            return table[i].text;
    return nullptr;
}

}  // namespace

std::string SystemMessage(HRESULT code)
{
    // Success codes are matched here too, since S_OK and S_FALSE have their own texts.
    if (const char* text = Find(ResultMessages, std::size(ResultMessages), code))
        return text;
    // FAILED keeps a success code that happens to carry facility 7 out of the Win32 table, and
    // HRESULT_CODE keeps only the low 16 bits. So HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) finds
    // "Access is denied", while STG_E_ACCESSDENIED, a different code, is already matched in the
    // first table.
    if (HRESULT_FACILITY(code) == FACILITY_WIN32 && FAILED(code)) {
        if (const char* text = Find(Win32Messages, std::size(Win32Messages), HRESULT_CODE(code)))
            return text;
    }
    // "Unknown error 0x", eight digits and the NUL need 25 characters, so 40 leaves room. The cast
    // to unsigned prints a failure code as its bit pattern, 0x80000000 or above, rather than as a
    // negative number.
    char text[40];
    std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(code));
    // The local buffer is copied into the returned std::string before it goes out of scope.
    return text;
}

}  // namespace numbrel
