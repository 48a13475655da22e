// The one list of IArithmetic's 26 members, in the interface's slot order (after the seven
// IUnknown and IDispatch slots): NUMBREL_ARITHMETIC_MEMBERS(X) applies X(name, dispid, shape) to
// each. The interface declaration, the object's overrides, the host's vtable table and help, the
// tests and docs/windows.md derive from it; resources/Numbrel.idl says the same for the type
// library, and the type library tests check the compiled library against this list.
//
// A shape gives the C++ function and its type library entry (NUMBREL_ARITHMETIC_FUNCTION):
//   Unary      name(VARIANT Input, BSTR* Result)                  method
//   Binary     name(VARIANT Left, VARIANT Right, BSTR* Result)    method (Power: x, y)
//   Compare    name(VARIANT Left, VARIANT Right, short* Result)   method
//   Round      name(VARIANT Input, short Decimals, BSTR* Result)  method
//   Setting    get_name(VARIANT_BOOL* pVal)                       property get
//   SettingPut put_name(VARIANT_BOOL newVal)                      property put (same name, dispid)
//   Constant   get_name(BSTR* pVal)                               property get
#pragma once

#define NUMBREL_ARITHMETIC_MEMBERS(X)                                                                                  \
    X(Abs, 1, Unary)                                                                                                   \
    X(Add, 2, Binary)                                                                                                  \
    X(Cmp, 3, Compare)                                                                                                 \
    X(Div, 4, Binary)                                                                                                  \
    X(Floor, 5, Unary)                                                                                                 \
    X(Int, 6, Unary)                                                                                                   \
    X(Mul, 7, Binary)                                                                                                  \
    X(Neg, 8, Unary)                                                                                                   \
    X(Round, 9, Round)                                                                                                 \
    X(Sub, 10, Binary)                                                                                                 \
    X(UseSystemSettings, 11, Setting)                                                                                  \
    X(UseSystemSettings, 11, SettingPut)                                                                               \
    X(Min, 12, Binary)                                                                                                 \
    X(Max, 13, Binary)                                                                                                 \
    X(Mod, 14, Binary)                                                                                                 \
    X(Inc, 15, Unary)                                                                                                  \
    X(Dec, 16, Unary)                                                                                                  \
    X(E, 17, Constant)                                                                                                 \
    X(PI, 18, Constant)                                                                                                \
    X(LN2, 19, Constant)                                                                                               \
    X(LN10, 20, Constant)                                                                                              \
    X(Sqrt, 21, Unary)                                                                                                 \
    X(Exp, 22, Unary)                                                                                                  \
    X(Log, 23, Unary)                                                                                                  \
    X(Log10, 24, Unary)                                                                                                \
    X(Power, 25, Binary)

// The C++ function of a member: NUMBREL_ARITHMETIC_FUNCTION(shape, name) is its name,
// NUMBREL_ARITHMETIC_PARAMETERS(shape) its parameter list.
#define NUMBREL_ARITHMETIC_FUNCTION(shape, name)     NUMBREL_ARITHMETIC_FUNCTION_##shape(name)
#define NUMBREL_ARITHMETIC_FUNCTION_Unary(name)      name
#define NUMBREL_ARITHMETIC_FUNCTION_Binary(name)     name
#define NUMBREL_ARITHMETIC_FUNCTION_Compare(name)    name
#define NUMBREL_ARITHMETIC_FUNCTION_Round(name)      name
#define NUMBREL_ARITHMETIC_FUNCTION_Setting(name)    get_##name
#define NUMBREL_ARITHMETIC_FUNCTION_SettingPut(name) put_##name
#define NUMBREL_ARITHMETIC_FUNCTION_Constant(name)   get_##name

#define NUMBREL_ARITHMETIC_PARAMETERS(shape)     NUMBREL_ARITHMETIC_PARAMETERS_##shape
#define NUMBREL_ARITHMETIC_PARAMETERS_Unary      (VARIANT Input, BSTR * Result)
#define NUMBREL_ARITHMETIC_PARAMETERS_Binary     (VARIANT Left, VARIANT Right, BSTR * Result)
#define NUMBREL_ARITHMETIC_PARAMETERS_Compare    (VARIANT Left, VARIANT Right, short* Result)
#define NUMBREL_ARITHMETIC_PARAMETERS_Round      (VARIANT Input, short Decimals, BSTR* Result)
#define NUMBREL_ARITHMETIC_PARAMETERS_Setting    (VARIANT_BOOL * pVal)
#define NUMBREL_ARITHMETIC_PARAMETERS_SettingPut (VARIANT_BOOL newVal)
#define NUMBREL_ARITHMETIC_PARAMETERS_Constant   (BSTR * pVal)

// The type library's invoke kind of a shape: 1 method, 2 property get, 4 property put
// (INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT).
#define NUMBREL_ARITHMETIC_INVOKE_KIND(shape)     NUMBREL_ARITHMETIC_INVOKE_KIND_##shape
#define NUMBREL_ARITHMETIC_INVOKE_KIND_Unary      1
#define NUMBREL_ARITHMETIC_INVOKE_KIND_Binary     1
#define NUMBREL_ARITHMETIC_INVOKE_KIND_Compare    1
#define NUMBREL_ARITHMETIC_INVOKE_KIND_Round      1
#define NUMBREL_ARITHMETIC_INVOKE_KIND_Setting    2
#define NUMBREL_ARITHMETIC_INVOKE_KIND_SettingPut 4
#define NUMBREL_ARITHMETIC_INVOKE_KIND_Constant   2
