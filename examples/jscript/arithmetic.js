// Numbrel from JScript (Windows Script Host), late-bound by name. Run with the script host whose
// bitness matches the registered DLL, e.g.
//   %SystemRoot%\SysWOW64\cscript.exe //nologo arithmetic.js   (32-bit DLL on 64-bit Windows)
var numbrel = new ActiveXObject("Numbrel.Arithmetic");

WScript.Echo(numbrel.Add("1.10", 2));        // 3.1
WScript.Echo(numbrel.Mul("0.1", "0.2"));     // 0.02
WScript.Echo(numbrel.Max("2.50", "2.5"));    // 2.5
WScript.Echo(numbrel.Exp(1));                // 2.7182818284590452353602874714
WScript.Echo(numbrel.E);                     // 2.7182818284590452353602874714
WScript.Echo(numbrel.Log10(1000));           // 3.0000000000000000000000000002 (two Newton steps from a double seed)

try {
    numbrel.Log(0);
} catch (e) {
    WScript.Echo("Error: " + e.description); // Error: Log(): Zero or negative used as argument
}
