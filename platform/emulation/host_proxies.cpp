// Host proxies of guest objects: IUnknown, IClassFactory and Numbrel's dual interface. Each
// method copies its arguments into guest memory in the guest's layout (a VARIANT by value is four
// stack slots on x86 and a pointer to a copy on x64), runs the guest's vtable slot and copies the
// results back to host values.
#include "emulation/bridge_state.h"
#include "emulation/guest_values.h"
#include "emulation/interface_bridge.h"

#include <oleauto.h>

#include <new>
#include <vector>

namespace platform::emulation {
namespace {

// Numbrel's dual interface as its type library lays out the slots after IDispatch's.
struct DualArithmetic : public IDispatch {
    // These slots follow IDispatch's: three of IUnknown and four of IDispatch make Abs slot 7. The
    // declaration order runs up to Power at slot 32 and must match the slot numbers that
    // ArithmeticProxy passes to the guest.
    virtual HRESULT STDMETHODCALLTYPE Abs(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Add(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cmp(VARIANT Left, VARIANT Right, short* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Div(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Floor(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Int(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Mul(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Neg(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Round(VARIANT Input, short Decimals, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sub(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UseSystemSettings(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UseSystemSettings(VARIANT_BOOL newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Min(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Max(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Mod(VARIANT Left, VARIANT Right, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inc(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Dec(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_E(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PI(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LN2(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LN10(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sqrt(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Exp(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Log(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Log10(VARIANT Input, BSTR* Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Power(VARIANT x, VARIANT y, BSTR* Result) = 0;
};

// The arguments of one guest call and the guest memory they use, freed when the call is done.
class GuestFrame {
public:
    // Holds the arguments of one guest call, and the guest memory they use, until the frame is
    // destroyed.
    explicit GuestFrame(GuestMachine& machine) : machine_(machine) {}
    // VARIANTs are cleared before blocks are freed, because the VARIANTs lie inside those blocks
    // and may own guest BSTRs.
    ~GuestFrame()
    {
        for (const GuestAddress variant : variants_)
            ClearGuestVariant(machine_, variant);
        for (const GuestAddress block : blocks_)
            machine_.Free(block);
    }
    GuestFrame(const GuestFrame&) = delete;
    GuestFrame& operator=(const GuestFrame&) = delete;

    // Adds a raw argument, one stack slot on x86 or one 64-bit argument on x64.
    void Value(uint64_t value) { args_.push_back(value); }
    // A guest block of `size` zeroed bytes, not passed.
    GuestAddress Block(uint64_t size)
    {
        // A failed allocation only sets failed_. Call then refuses with E_OUTOFMEMORY, so callers
        // can queue arguments without checking each block.
        const GuestAddress block = machine_.Allocate(size, true);
        if (block == 0)
            failed_ = true;
        else
            blocks_.push_back(block);
        return block;
    }
    // A zeroed guest block passed by pointer.
    GuestAddress Out(uint64_t size)
    {
        // The address is passed even when it is 0. With failed_ set, Call never runs the guest.
        const GuestAddress block = Block(size);
        args_.push_back(block);
        return block;
    }
    // A zeroed block filled with `size` bytes of host data. The caller passes its address with
    // Value where it is needed.
    GuestAddress Copy(const void* data, uint64_t size)
    {
        const GuestAddress block = Block(size);
        if (block != 0)
            machine_.Write(block, data, size);
        return block;
    }
    // A VARIANT passed by value.
    HRESULT Variant(const VARIANT& value)
    {
        // The guest copy lives in a frame block and is registered below, so its BSTR is freed with
        // the frame.
        const GuestAddress copy = Block(GuestVariantSize(machine_));
        if (copy == 0)
            return E_OUTOFMEMORY;
        const HRESULT written = WriteGuestVariant(machine_, value, copy);
        if (FAILED(written))
            return written;
        variants_.push_back(copy);
        // x64 passes a VARIANT by value as a pointer to a copy; x86 pushes its 16 bytes as four
        // 32-bit slots read back from the guest copy.
        if (machine_.Is64()) {
            args_.push_back(copy);
        } else {
            for (GuestAddress slot = 0; slot < 4; ++slot)
                args_.push_back(machine_.Read32(copy + 4 * slot));
        }
        return S_OK;
    }
    // Registers a VARIANT inside a block of this frame for clearing when the frame goes.
    void OwnVariant(GuestAddress variant) { variants_.push_back(variant); }
    bool Failed() const { return failed_; }
    // `slot` is the vtable index on the guest object `self`. args_ are passed in the order they
    // were added, after `this`.
    HRESULT Call(GuestAddress self, unsigned slot)
    {
        return failed_ ? E_OUTOFMEMORY : CallGuestMethod(machine_, self, slot, args_);
    }

private:
    GuestMachine& machine_;
    // The call's arguments, in the order they are passed.
    std::vector<uint64_t> args_;
    std::vector<GuestAddress> blocks_;
    std::vector<GuestAddress> variants_;
    // Set by any failed allocation; makes Call answer E_OUTOFMEMORY.
    bool failed_ = false;
};

// A proxy holding only IUnknown; QueryInterface, AddRef and Release go through HostProxy's
// forwarding.
class UnknownProxy final : public IUnknown, public HostProxy {
public:
    UnknownProxy(GuestMachine& machine, GuestAddress guest) : HostProxy(machine, guest, GuestKind::unknown) {}
    // The host interface pointer that stands for this proxy.
    void* Interface() override { return static_cast<IUnknown*>(this); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return ForwardQueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ForwardAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ForwardRelease(); }
};

// Forwards IClassFactory to the guest object's slots 3 (CreateInstance) and 4 (LockServer).
class ClassFactoryProxy final : public IClassFactory, public HostProxy {
public:
    ClassFactoryProxy(GuestMachine& machine, GuestAddress guest) : HostProxy(machine, guest, GuestKind::classFactory) {}
    void* Interface() override { return static_cast<IClassFactory*>(this); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return ForwardQueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ForwardAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ForwardRelease(); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        GuestMachine& machine = Machine();
        // The machine lock is held across the guest call and the conversions; it is recursive, so
        // calls back in from the guest can take it again.
        const std::lock_guard<std::recursive_mutex> guard(machine.Lock());
        // The out place is nulled first, so every early return leaves it null.
        if (object != nullptr)
            *object = nullptr;
        GuestAddress guestOuter = 0;
        if (outer != nullptr) {
            outer->AddRef();
            // Any outer object is wrapped as a guest IUnknown and passed as the guest's outer
            // argument.
            guestOuter = GuestFromHost(machine, outer, IID_IUnknown);
            if (guestOuter == 0)
                return E_OUTOFMEMORY;
            // Pinning keeps this wrapper mapped and in guest memory after the guest's own Release
            // brings its count to zero (see ReleaseMethod).
            const auto wrapper = BridgeOf(machine).wrappers.find(guestOuter);
            if (wrapper != BridgeOf(machine).wrappers.end())
                wrapper->second.pinned = true;
        }
        HRESULT result = E_OUTOFMEMORY;
        GuestAddress created = 0;
        {
            GuestFrame frame(machine);
            frame.Value(guestOuter);
            // The IID is passed by pointer to a guest copy.
            frame.Value(frame.Copy(&iid, 16));
            // Eight bytes are enough for a guest pointer of either size.
            const GuestAddress slot = object != nullptr ? frame.Out(8) : 0;
            if (object == nullptr)
                frame.Value(0);
            result = frame.Call(Guest(), 3);
            if (slot != 0)
                created = machine.ReadPointer(slot);
        }
        // The guest reference to the outer wrapper made above is dropped once the call is done.
        if (guestOuter != 0)
            ReleaseGuest(machine, guestOuter);
        if (SUCCEEDED(result) && object != nullptr)
            result = HostFromGuest(machine, created, outer != nullptr ? IID_IUnknown : iid, object);
        return result;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        // BOOL is passed as one 32-bit value to slot 4.
        const uint64_t args[1] = {uint64_t(uint32_t(lock))};
        return CallGuestMethod(Machine(), Guest(), 4, args);
    }
};

// Proxy of a guest object with the dual interface. IDispatch's four methods are slots 3 to 6, and
// each custom method uses the slot in the DualArithmetic order.
class ArithmeticProxy final : public DualArithmetic, public HostProxy {
public:
    ArithmeticProxy(GuestMachine& machine, GuestAddress guest) : HostProxy(machine, guest, GuestKind::arithmetic) {}
    void* Interface() override { return static_cast<DualArithmetic*>(this); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return ForwardQueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ForwardAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ForwardRelease(); }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        const std::lock_guard<std::recursive_mutex> guard(Machine().Lock());
        GuestFrame frame(Machine());
        // A 4-byte zeroed out place, or a null argument when the caller gave none.
        const GuestAddress slot = count != nullptr ? frame.Out(4) : 0;
        if (count == nullptr)
            frame.Value(0);
        const HRESULT result = frame.Call(Guest(), 3);
        if (count != nullptr)
            *count = Machine().Read32(slot);
        return result;
    }

    // Slot 4. The guest's ITypeInfo pointer becomes a host interface pointer only after the frame
    // is gone.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        GuestMachine& machine = Machine();
        const std::lock_guard<std::recursive_mutex> guard(machine.Lock());
        if (info != nullptr)
            *info = nullptr;
        GuestAddress found = 0;
        HRESULT result;
        {
            GuestFrame frame(machine);
            frame.Value(index);
            frame.Value(locale);
            const GuestAddress slot = info != nullptr ? frame.Out(8) : 0;
            if (info == nullptr)
                frame.Value(0);
            result = frame.Call(Guest(), 4);
            if (slot != 0)
                found = machine.ReadPointer(slot);
        }
        if (SUCCEEDED(result) && info != nullptr)
            result = HostFromGuest(machine, found, IID_ITypeInfo, reinterpret_cast<void**>(info));
        return result;
    }

    // Slot 5. The names, each copied with its terminator, and an array of their guest pointers are
    // built in frame blocks, and the guest's IDs are copied back.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override
    {
        GuestMachine& machine = Machine();
        const std::lock_guard<std::recursive_mutex> guard(machine.Lock());
        GuestFrame frame(machine);
        frame.Value(frame.Copy(&iid, 16));
        GuestAddress guestNames = 0;
        if (names != nullptr) {
            // Allocates one byte more, so a count of 0 still asks for a nonempty block.
            guestNames = frame.Block(uint64_t(count) * machine.PointerSize() + 1);
            for (UINT index = 0; index < count && guestNames != 0; ++index) {
                GuestAddress text = 0;
                if (names[index] != nullptr) {
                    size_t length = 0;
                    // Measures the text so that its terminator is copied too: "Ab" takes 6 bytes.
                    while (names[index][length] != 0)
                        ++length;
                    text = frame.Copy(names[index], 2 * (length + 1));
                }
                // A null host name stays a null guest pointer.
                machine.WritePointer(guestNames + uint64_t(index) * machine.PointerSize(), text);
            }
        }
        frame.Value(guestNames);
        frame.Value(count);
        frame.Value(locale);
        // One extra byte here too, for the same reason as the names array.
        const GuestAddress guestIds = ids != nullptr ? frame.Out(uint64_t(count) * 4 + 1) : 0;
        if (ids == nullptr)
            frame.Value(0);
        const HRESULT result = frame.Call(Guest(), 5);
        // Only the count's 4-byte IDs are copied back.
        if (ids != nullptr && guestIds != 0)
            machine.Read(guestIds, ids, uint64_t(count) * 4);
        return result;
    }

    // Slot 6. The host DISPPARAMS are rebuilt in the guest's layout, and the result VARIANT,
    // exception and error index come back to the host.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override
    {
        GuestMachine& machine = Machine();
        const std::lock_guard<std::recursive_mutex> guard(machine.Lock());
        const GuestDispatchLayout& layout = DispatchLayout(machine);
        GuestFrame frame(machine);
        frame.Value(uint32_t(member));
        frame.Value(frame.Copy(&iid, 16));
        frame.Value(locale);
        frame.Value(flags);
        GuestAddress guestParams = 0;
        if (params != nullptr) {
            // A zeroed guest DISPPARAMS, laid out by `layout`.
            guestParams = frame.Block(layout.paramsSize);
            const GuestAddress size = GuestVariantSize(machine);
            if (params->cArgs != 0 && params->rgvarg != nullptr) {
                const GuestAddress values = frame.Block(uint64_t(params->cArgs) * size);
                if (values == 0)
                    return E_OUTOFMEMORY;
                for (UINT index = 0; index < params->cArgs; ++index) {
                    // An argument that cannot be written in guest form reports its index and
                    // DISP_E_TYPEMISMATCH, and the guest is not called.
                    const HRESULT copied = WriteGuestVariant(machine, params->rgvarg[index], values + index * size);
                    if (FAILED(copied)) {
                        if (argumentError != nullptr)
                            *argumentError = index;
                        return DISP_E_TYPEMISMATCH;
                    }
                    // Each written VARIANT is registered, so the frame frees its guest BSTR after
                    // the call.
                    frame.OwnVariant(values + index * size);
                }
                // rgvarg is the first field, at offset 0.
                machine.WritePointer(guestParams, values);
            }
            if (params->cNamedArgs != 0 && params->rgdispidNamedArgs != nullptr)
                machine.WritePointer(guestParams + layout.namedOffset,
                                     frame.Copy(params->rgdispidNamedArgs, uint64_t(params->cNamedArgs) * 4));
            machine.Write32(guestParams + layout.countOffset, params->cArgs);
            machine.Write32(guestParams + layout.namedCountOffset, params->cNamedArgs);
        }
        frame.Value(guestParams);
        // A zeroed result VARIANT, which is VT_EMPTY.
        const GuestAddress guestResult = result != nullptr ? frame.Out(GuestVariantSize(machine)) : 0;
        if (result == nullptr)
            frame.Value(0);
        const GuestAddress guestException = exception != nullptr ? frame.Out(layout.excepSize) : 0;
        if (exception == nullptr)
            frame.Value(0);
        const GuestAddress guestError = argumentError != nullptr ? frame.Out(4) : 0;
        if (argumentError == nullptr)
            frame.Value(0);
        HRESULT outcome = frame.Call(Guest(), 6);
        if (result != nullptr && guestResult != 0) {
            // What the caller's result VARIANT held is freed before it is overwritten.
            VariantClear(result);
            // A result that cannot cross turns only a successful call into DISP_E_TYPEMISMATCH.
            if (FAILED(ReadGuestVariant(machine, guestResult, *result, nullptr)) && SUCCEEDED(outcome))
                outcome = DISP_E_TYPEMISMATCH;
            // The guest's result is freed once the host has its own copy.
            ClearGuestVariant(machine, guestResult);
        }
        // The host EXCEPINFO is filled only when the guest reports DISP_E_EXCEPTION.
        if (exception != nullptr && guestException != 0 && outcome == DISP_E_EXCEPTION)
            ExcepInfoToHost(machine, guestException, *exception);
        if (argumentError != nullptr && guestError != 0)
            *argumentError = machine.Read32(guestError);
        return outcome;
    }

    // Abs is slot 7; the one-VARIANT methods all go through Unary.
    HRESULT STDMETHODCALLTYPE Abs(VARIANT Input, BSTR* Result) override { return Unary(7, Input, Result); }
    HRESULT STDMETHODCALLTYPE Add(VARIANT Left, VARIANT Right, BSTR* Result) override
    {
        return Binary(8, Left, Right, Result);
    }
    // Slot 9. The guest's short result is read from a 4-byte place, keeping the low 16 bits.
    HRESULT STDMETHODCALLTYPE Cmp(VARIANT Left, VARIANT Right, short* Result) override
    {
        const std::lock_guard<std::recursive_mutex> guard(Machine().Lock());
        GuestFrame frame(Machine());
        HRESULT result = frame.Variant(Left);
        if (SUCCEEDED(result))
            result = frame.Variant(Right);
        if (FAILED(result))
            return result;
        const GuestAddress slot = Result != nullptr ? frame.Out(4) : 0;
        if (Result == nullptr)
            frame.Value(0);
        result = frame.Call(Guest(), 9);
        if (Result != nullptr)
            *Result = short(Machine().Read32(slot) & 0xFFFF);
        return result;
    }
    HRESULT STDMETHODCALLTYPE Div(VARIANT Left, VARIANT Right, BSTR* Result) override
    {
        return Binary(10, Left, Right, Result);
    }
    HRESULT STDMETHODCALLTYPE Floor(VARIANT Input, BSTR* Result) override { return Unary(11, Input, Result); }
    HRESULT STDMETHODCALLTYPE Int(VARIANT Input, BSTR* Result) override { return Unary(12, Input, Result); }
    HRESULT STDMETHODCALLTYPE Mul(VARIANT Left, VARIANT Right, BSTR* Result) override
    {
        return Binary(13, Left, Right, Result);
    }
    HRESULT STDMETHODCALLTYPE Neg(VARIANT Input, BSTR* Result) override { return Unary(14, Input, Result); }
    // Slot 15: one VARIANT, then Decimals, then the BSTR place.
    HRESULT STDMETHODCALLTYPE Round(VARIANT Input, short Decimals, BSTR* Result) override
    {
        const std::lock_guard<std::recursive_mutex> guard(Machine().Lock());
        GuestFrame frame(Machine());
        const HRESULT copied = frame.Variant(Input);
        if (FAILED(copied))
            return copied;
        // Decimals is sign-extended and then cut to 32 bits on x86. For example, -1 passes as
        // 0xFFFFFFFF on x86 and as all ones on x64.
        frame.Value(uint64_t(int64_t(Decimals)) & (Machine().Is64() ? ~uint64_t(0) : 0xFFFFFFFFu));
        return TextResult(frame, 15, Result);
    }
    HRESULT STDMETHODCALLTYPE Sub(VARIANT Left, VARIANT Right, BSTR* Result) override
    {
        return Binary(16, Left, Right, Result);
    }
    // Slot 17. The low 16 bits of the guest's place become the VARIANT_BOOL, so 0xFFFF reads back
    // as VARIANT_TRUE.
    HRESULT STDMETHODCALLTYPE get_UseSystemSettings(VARIANT_BOOL* pVal) override
    {
        const std::lock_guard<std::recursive_mutex> guard(Machine().Lock());
        GuestFrame frame(Machine());
        const GuestAddress slot = pVal != nullptr ? frame.Out(4) : 0;
        if (pVal == nullptr)
            frame.Value(0);
        const HRESULT result = frame.Call(Guest(), 17);
        if (pVal != nullptr)
            *pVal = VARIANT_BOOL(Machine().Read32(slot) & 0xFFFF);
        return result;
    }
    // Slot 18. The value is zero-extended from 16 bits, so VARIANT_TRUE passes as 0xFFFF.
    HRESULT STDMETHODCALLTYPE put_UseSystemSettings(VARIANT_BOOL newVal) override
    {
        const uint64_t args[1] = {uint64_t(uint16_t(newVal))};
        return CallGuestMethod(Machine(), Guest(), 18, args);
    }
    HRESULT STDMETHODCALLTYPE Min(VARIANT Left, VARIANT Right, BSTR* Result) override
    {
        return Binary(19, Left, Right, Result);
    }
    HRESULT STDMETHODCALLTYPE Max(VARIANT Left, VARIANT Right, BSTR* Result) override
    {
        return Binary(20, Left, Right, Result);
    }
    HRESULT STDMETHODCALLTYPE Mod(VARIANT Left, VARIANT Right, BSTR* Result) override
    {
        return Binary(21, Left, Right, Result);
    }
    HRESULT STDMETHODCALLTYPE Inc(VARIANT Input, BSTR* Result) override { return Unary(22, Input, Result); }
    HRESULT STDMETHODCALLTYPE Dec(VARIANT Input, BSTR* Result) override { return Unary(23, Input, Result); }
    HRESULT STDMETHODCALLTYPE get_E(BSTR* pVal) override { return Constant(24, pVal); }
    HRESULT STDMETHODCALLTYPE get_PI(BSTR* pVal) override { return Constant(25, pVal); }
    HRESULT STDMETHODCALLTYPE get_LN2(BSTR* pVal) override { return Constant(26, pVal); }
    HRESULT STDMETHODCALLTYPE get_LN10(BSTR* pVal) override { return Constant(27, pVal); }
    HRESULT STDMETHODCALLTYPE Sqrt(VARIANT Input, BSTR* Result) override { return Unary(28, Input, Result); }
    HRESULT STDMETHODCALLTYPE Exp(VARIANT Input, BSTR* Result) override { return Unary(29, Input, Result); }
    HRESULT STDMETHODCALLTYPE Log(VARIANT Input, BSTR* Result) override { return Unary(30, Input, Result); }
    HRESULT STDMETHODCALLTYPE Log10(VARIANT Input, BSTR* Result) override { return Unary(31, Input, Result); }
    HRESULT STDMETHODCALLTYPE Power(VARIANT x, VARIANT y, BSTR* Result) override { return Binary(32, x, y, Result); }

private:
    // Runs `slot` with a BSTR result place last; the guest's text comes back as a host BSTR.
    HRESULT TextResult(GuestFrame& frame, unsigned slot, BSTR* Result)
    {
        // The BSTR place is added after the frame's other arguments, since it is the last
        // parameter.
        GuestMachine& machine = Machine();
        // The place is zeroed, so a guest that writes nothing yields a null host BSTR.
        const GuestAddress place = Result != nullptr ? frame.Out(8) : 0;
        if (Result == nullptr)
            frame.Value(0);
        HRESULT result = frame.Call(Guest(), slot);
        if (Result != nullptr && place != 0) {
            // The guest BSTR is copied to the host and then freed in the guest, leaving the caller
            // only the host copy.
            const GuestAddress text = machine.ReadPointer(place);
            bool failed = false;
            *Result = HostBstrFromGuest(machine, text, failed);
            FreeGuestBstr(machine, text);
            // A failed copy makes only a successful call E_OUTOFMEMORY.
            if (failed && SUCCEEDED(result))
                result = E_OUTOFMEMORY;
        }
        return result;
    }
    // The guard is declared before the frame, so the frame clears and frees its guest memory while
    // the lock is still held.
    HRESULT Unary(unsigned slot, const VARIANT& input, BSTR* Result)
    {
        const std::lock_guard<std::recursive_mutex> guard(Machine().Lock());
        GuestFrame frame(Machine());
        const HRESULT copied = frame.Variant(input);
        return FAILED(copied) ? copied : TextResult(frame, slot, Result);
    }
    // Left is passed before right, matching the parameter order.
    HRESULT Binary(unsigned slot, const VARIANT& left, const VARIANT& right, BSTR* Result)
    {
        const std::lock_guard<std::recursive_mutex> guard(Machine().Lock());
        GuestFrame frame(Machine());
        HRESULT copied = frame.Variant(left);
        if (SUCCEEDED(copied))
            copied = frame.Variant(right);
        return FAILED(copied) ? copied : TextResult(frame, slot, Result);
    }
    // The getters for the constants take no input, only the BSTR place.
    HRESULT Constant(unsigned slot, BSTR* Result)
    {
        const std::lock_guard<std::recursive_mutex> guard(Machine().Lock());
        GuestFrame frame(Machine());
        return TextResult(frame, slot, Result);
    }
};

}  // namespace

// nothrow means a failed allocation returns null, and so does a kind that is not listed.
HostProxy* MakeHostProxy(GuestMachine& machine, GuestAddress guest, GuestKind kind)
{
    switch (kind) {
    case GuestKind::unknown: return new (std::nothrow) UnknownProxy(machine, guest);
    case GuestKind::classFactory: return new (std::nothrow) ClassFactoryProxy(machine, guest);
    case GuestKind::arithmetic: return new (std::nothrow) ArithmeticProxy(machine, guest);
    }
    return nullptr;
}

}  // namespace platform::emulation
