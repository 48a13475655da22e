# Numbrel from PowerShell. 64-bit PowerShell needs the 64-bit DLL registered; for the 32-bit DLL use
# %SystemRoot%\SysWOW64\WindowsPowerShell\v1.0\powershell.exe.
$numbrel = New-Object -ComObject Numbrel.Arithmetic

$numbrel.Add("1.10", 2)            # 3.1
$numbrel.Div(1, 3)                 # 0.3333333333333333333333333333
$numbrel.Sqrt(2)                   # 1.4142135623730950488016887242
$numbrel.Inc("9.99")               # 10.99
$numbrel.LN2                       # 0.6931471805599453094172321215

try {
    $numbrel.Sqrt(-1)
} catch {
    "Error: $($_.Exception.InnerException.Message)"
    # Error: Sqrt(): Argument cannot be negative
}

[void][System.Runtime.InteropServices.Marshal]::ReleaseComObject($numbrel)
