// Error objects and the thread's current error information. An error object carries an
// interface id, a source, a description, a help file and a help context; it is filled through
// ICreateErrorInfo and read through IErrorInfo. Each thread has one current error object, set
// with SetErrorInfo and handed over (with its reference) by GetErrorInfo.
#include <numbrel_owners.h>
#include <objbase.h>

#include <atomic>
#include <new>

namespace {

using numbrel::UniqueBstr;

class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    // The object lives in task memory, so that tests can make its creation fail.
    static ErrorObject* Create()
    {
        void* storage = CoTaskMemAlloc(sizeof(ErrorObject));
        if (storage == nullptr)
            return nullptr;
        return new (storage) ErrorObject();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *ppvObject = static_cast<IErrorInfo*>(this);
        } else if (riid == IID_ICreateErrorInfo) {
            *ppvObject = static_cast<ICreateErrorInfo*>(this);
        } else {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    // Error objects may be handed between threads, so the count is atomic.
    ULONG STDMETHODCALLTYPE AddRef() override { return count.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            this->~ErrorObject();
            CoTaskMemFree(this);
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override
    {
        if (pGUID == nullptr)
            return E_INVALIDARG;
        *pGUID = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) override { return CopyText(source.Get(), pBstrSource); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) override
    {
        return CopyText(description.Get(), pBstrDescription);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) override
    {
        return CopyText(helpFile.Get(), pBstrHelpFile);
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) override
    {
        if (pdwHelpContext == nullptr)
            return E_INVALIDARG;
        *pdwHelpContext = helpContext;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override
    {
        guid = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) override { return ReplaceText(source, szSource); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) override
    {
        return ReplaceText(description, szDescription);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) override { return ReplaceText(helpFile, szHelpFile); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) override
    {
        helpContext = dwHelpContext;
        return S_OK;
    }

private:
    ErrorObject() = default;
    ~ErrorObject() = default;

    // The reader receives its own copy; an item never set reads as a null BSTR.
    static HRESULT CopyText(BSTR text, BSTR* copy)
    {
        if (copy == nullptr)
            return E_INVALIDARG;
        *copy = nullptr;
        if (text == nullptr)
            return S_OK;
        *copy = SysAllocStringLen(text, SysStringLen(text));
        return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // A null text clears the item; when the copy cannot be made the item keeps its old text.
    static HRESULT ReplaceText(UniqueBstr& item, LPCOLESTR text)
    {
        BSTR replacement = nullptr;
        if (text != nullptr) {
            replacement = SysAllocString(text);
            if (replacement == nullptr)
                return E_OUTOFMEMORY;
        }
        item.Reset(replacement);
        return S_OK;
    }

    std::atomic<ULONG> count{1};
    GUID guid{};
    UniqueBstr source;
    UniqueBstr description;
    UniqueBstr helpFile;
    DWORD helpContext = 0;
};

// The thread's current error object; the slot owns one reference, given back when the thread ends.
thread_local numbrel::ComPtr<IErrorInfo> threadError;

}  // namespace

HRESULT WINAPI CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    ErrorObject* object = ErrorObject::Create();
    *pperrinfo = object;
    return object != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0)
        return E_INVALIDARG;
    if (perrinfo != nullptr)
        perrinfo->AddRef();
    // The previous object is released only after the slot holds the new one (as Reset does): its
    // release may run code that sets the thread's error information again.
    threadError.Reset(perrinfo);
    return S_OK;
}

HRESULT WINAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0)
        return E_INVALIDARG;
    *pperrinfo = threadError.Detach();
    return *pperrinfo != nullptr ? S_OK : S_FALSE;
}
