// Mono's System.Decimal (the 96-bit decimal of the Automation routines, in C#) on the shared
// operand files: add, sub, mul, div of each mix, and reading texts (an operation that overflows
// throws, and stores 0, as the others' loops store their error results). Prints
// "RESULT mono-decimal <operation> <mix> <ns per operation>", the median of 15 timed passes.
//   mono MonoDecimalPeer.exe OPERAND_FOLDER
using System;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;

static class MonoDecimalPeer
{
    const int Passes = 15;
    static readonly CultureInfo Invariant = CultureInfo.InvariantCulture;

    static void Report(string operation, string mix, int count, Action pass)
    {
        pass();
        var times = new double[Passes];
        for (int i = 0; i < Passes; i++)
        {
            var watch = Stopwatch.StartNew();
            pass();
            times[i] = watch.Elapsed.TotalMilliseconds * 1e6 / count;
        }
        Array.Sort(times);
        Console.WriteLine("RESULT mono-decimal {0} {1} {2}", operation, mix,
                          times[Passes / 2].ToString("F2", Invariant));
    }

    static string[] Lines(string folder, string name)
    {
        return File.ReadAllLines(Path.Combine(folder, name)).Where(line => line.Length > 0).ToArray();
    }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: mono MonoDecimalPeer.exe OPERAND_FOLDER");
            return 2;
        }
        foreach (string mix in new[] { "small", "full", "mixed" })
        {
            string[] pairs = Lines(args[0], mix + ".txt");
            decimal[] left = pairs.Select(p => decimal.Parse(p.Split(' ')[0], Invariant)).ToArray();
            decimal[] right = pairs.Select(p => decimal.Parse(p.Split(' ')[1], Invariant)).ToArray();
            var result = new decimal[pairs.Length];
            int n = pairs.Length;
            Report("add", mix, n, () => {
                for (int i = 0; i < n; i++)
                {
                    try { result[i] = left[i] + right[i]; }
                    catch (OverflowException) { result[i] = 0m; }
                }
            });
            Report("sub", mix, n, () => {
                for (int i = 0; i < n; i++)
                {
                    try { result[i] = left[i] - right[i]; }
                    catch (OverflowException) { result[i] = 0m; }
                }
            });
            Report("mul", mix, n, () => {
                for (int i = 0; i < n; i++)
                {
                    try { result[i] = left[i] * right[i]; }
                    catch (OverflowException) { result[i] = 0m; }
                }
            });
            Report("div", mix, n, () => {
                for (int i = 0; i < n; i++)
                {
                    try { result[i] = left[i] / right[i]; }
                    catch (OverflowException) { result[i] = 0m; }
                }
            });
        }
        foreach (string kind in new[] { "short", "full" })
        {
            string[] texts = Lines(args[0], "parse_" + kind + ".txt");
            var result = new decimal[texts.Length];
            int n = texts.Length;
            Report("parse", kind, n, () => { for (int i = 0; i < n; i++) result[i] = decimal.Parse(texts[i], Invariant); });
        }
        return 0;
    }
}
