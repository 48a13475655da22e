// The Arithmetic object on its own: refCount counts its references; the last Release frees it
// and returns its unit of the module lock count.
#pragma once

#include "DispatchArithmeticObject.h"

class PlainArithmeticObject final : public DispatchArithmeticObject {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requestedId, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    PlainArithmeticObject() = default;
    void Destroy();

    friend HRESULT CreatePlainInstance(REFIID, void**);
};
