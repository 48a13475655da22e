/*
 * Widens the message, fills and publishes an error object, and returns the failing code the member
 * hands back.
 */
#include "ReportError.h"

namespace {

// Room for the longest message the object reports, with its terminator.
constexpr int MaxMessageLength = 128;

}  // namespace

HRESULT ReportError(REFCLSID classId, LPCSTR message, REFIID interfaceId, HRESULT code)
{
    OLECHAR description[MaxMessageLength];
    // A message longer than the buffer makes the conversion fail with 0, leaving an empty
    // description rather than a truncated one.
    if (MultiByteToWideChar(CP_ACP, 0, message, -1, description, MaxMessageLength) == 0)
        description[0] = 0;

    ICreateErrorInfo* errorObject = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&errorObject))) {
        errorObject->SetGUID(interfaceId);

        LPOLESTR progId = nullptr;
        ProgIDFromCLSID(classId, &progId);
        if (progId != nullptr)
            errorObject->SetSource(progId);
        CoTaskMemFree(progId);

        errorObject->SetDescription(description);

        IErrorInfo* errorInfo = nullptr;
        if (SUCCEEDED(errorObject->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&errorInfo)))) {
            SetErrorInfo(0, errorInfo);
            errorInfo->Release();
        }
        errorObject->Release();
    }
    // 0 would be S_OK, so DISP_E_EXCEPTION keeps the answer a failure.
    return code != 0 ? code : DISP_E_EXCEPTION;
}
