// The Arithmetic object aggregated by an outer object. The inner unknown, handed to the outer
// object only, counts the aggregate's life; the contained part is the Arithmetic object itself,
// whose IUnknown operations go to the outer unknown, kept in the slot where the plain form keeps
// its count.
#pragma once

#include "DispatchArithmeticObject.h"

class ContainedArithmeticObject final : public DispatchArithmeticObject {
public:
    explicit ContainedArithmeticObject(IUnknown* outer);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requestedId, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
};

class AggregatedArithmeticObject final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requestedId, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    explicit AggregatedArithmeticObject(IUnknown* outer);
    void Destroy();

    friend HRESULT CreateAggregatedInstance(IUnknown*, REFIID, void**);

    LONG refCount;  // of the inner unknown
    ContainedArithmeticObject contained;
};
