Attribute VB_Name = "ArithmeticModule"
' Numbrel from VBA (Excel, Word, Access). Late-bound: works without a reference. For early
' binding, add a reference to "Numbrel 1.0 Type Library" (Tools > References) and declare
' `Dim numbrel As New NUMBRELLib.Arithmetic`. The Office bitness must match the registered DLL.
Option Explicit

Public Sub NumbrelDemo()
    Dim numbrel As Object
    Set numbrel = CreateObject("Numbrel.Arithmetic")

    Debug.Print numbrel.Add("1.10", 2)            ' 3.1
    Debug.Print numbrel.Sub("0.3", "0.1")         ' 0.2
    Debug.Print numbrel.Power(2, 10)              ' 1024
    Debug.Print numbrel.Floor("-1.5")             ' -2
    Debug.Print numbrel.Int("-1.5")               ' -1

    ' The locale of operands and results: fixed English by default, the user's regional
    ' settings after UseSystemSettings = True (a German system then reads and writes "1,5").
    numbrel.UseSystemSettings = True
    Debug.Print numbrel.UseSystemSettings         ' True

    On Error Resume Next
    Debug.Print numbrel.Exp(100)
    Debug.Print Err.Number, Err.Description       ' -2147352567  Exp(): Argument too large
End Sub
