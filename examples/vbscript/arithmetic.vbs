' Numbrel from VBScript, late-bound by name. Run with the script host whose bitness matches the
' registered DLL:
'   32-bit DLL on 64-bit Windows: %SystemRoot%\SysWOW64\cscript.exe //nologo arithmetic.vbs
'   64-bit DLL:                   %SystemRoot%\System32\cscript.exe //nologo arithmetic.vbs
Option Explicit

Dim numbrel
Set numbrel = CreateObject("Numbrel.Arithmetic")

WScript.Echo numbrel.Add("1.10", 2)          ' 3.1
WScript.Echo numbrel.Div(1, 3)               ' 0.3333333333333333333333333333
WScript.Echo numbrel.Round("2.345", 2)       ' 2.34 (ties go to the even digit)
WScript.Echo numbrel.Mod(-7, 2)              ' 1 (the sign of the divisor)
WScript.Echo numbrel.Cmp(Null, 5)            ' -1 (NULL sorts below every value)
WScript.Echo numbrel.Add(Null, 5)            ' NULL
WScript.Echo numbrel.PI                      ' 3.1415926535897932384626433833

On Error Resume Next
WScript.Echo numbrel.Sqrt(-1)
WScript.Echo "Error " & Hex(Err.Number) & ": " & Err.Description & " (" & Err.Source & ")"
' Error 80020009: Sqrt(): Argument cannot be negative (Numbrel.Arithmetic.1)
On Error GoTo 0
