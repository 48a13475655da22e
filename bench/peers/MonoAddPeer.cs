// Mono's System.Decimal on the path a user takes: two texts parsed, added and the sum made text,
// Add("1.10", "2.345") in a loop. Prints the nanoseconds of one such call, the lowest of five
// timed passes.
using System;
using System.Diagnostics;
using System.Globalization;

static class MonoAddPeer
{
    static void Main()
    {
        CultureInfo invariant = CultureInfo.InvariantCulture;
        string left = "1.10", right = "2.345", text = null;
        const int count = 2000000;
        double best = double.MaxValue;
        for (int pass = 0; pass < 5; ++pass) {
            Stopwatch watch = Stopwatch.StartNew();
            for (int i = 0; i < count; ++i)
                text = (decimal.Parse(left, invariant) + decimal.Parse(right, invariant)).ToString(invariant);
            best = Math.Min(best, watch.Elapsed.TotalMilliseconds * 1e6 / count);
        }
        if (text != "3.445")
            throw new Exception("unexpected sum " + text);
        Console.WriteLine(best.ToString("F1", invariant));
    }
}
