// Random requests for the decimal oracle, deterministic for a seed: every operation, with
// operands aimed at the places where DECIMAL results are decided (scales, the 96-bit limit,
// ties at the rounding digit, zeros and their signs, special doubles, odd texts).
using System;
using System.Globalization;
using System.IO;
using System.Numerics;
using System.Text;

static class RequestGenerator
{
    static readonly CultureInfo Invariant = CultureInfo.InvariantCulture;
    static readonly BigInteger Limit = (BigInteger.One << 96) - 1;

    // splitmix64: the same sequence on every platform and Mono version.
    sealed class Random64
    {
        ulong state;
        public Random64(ulong seed) { state = seed; }

        public ulong Next()
        {
            state += 0x9E3779B97F4A7C15UL;
            ulong z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9UL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBUL;
            return z ^ (z >> 31);
        }

        // 0 <= result < bound
        public int Below(int bound) { return (int)(Next() % (ulong)bound); }
        public bool Chance(int percent) { return Below(100) < percent; }
        public T Pick<T>(T[] items) { return items[Below(items.Length)]; }
    }

    struct Dec
    {
        public bool Negative;
        public int Scale;
        public BigInteger Mantissa;

        public Dec(bool negative, int scale, BigInteger mantissa)
        {
            Negative = negative;
            Scale = scale;
            Mantissa = mantissa;
        }

        public override string ToString()
        {
            string hex = Mantissa.ToString("X", Invariant).TrimStart('0');
            return (Negative ? "-" : "+") + Scale.ToString(Invariant) + ":" + hex.PadLeft(24, '0');
        }
    }

    public static void Write(int count, ulong seed, TextWriter output)
    {
        var random = new Random64(seed);
        for (int i = 0; i < count; i++)
            output.WriteLine(Request(random));
    }

    static readonly string[] Operations = {
        "add", "add", "sub", "sub", "mul", "mul", "div", "div", "round", "round", "floor", "trunc", "neg", "abs",
        "cmp", "cmp", "cmpr8", "fromr8", "fromr8", "fromr4", "fromcy", "tor8", "tostr", "parse", "parse", "ui4",
        "cvt"};

    static string Request(Random64 random)
    {
        string operation = random.Pick(Operations);
        switch (operation)
        {
        case "add":
        case "sub":
        case "mul":
        case "div":
        case "cmp":
            string[] pair = Pair(random, operation);
            return operation + " " + pair[0] + " " + pair[1];
        case "round": return "round " + RoundOperands(random);
        case "cmpr8": return "cmpr8 " + Operand(random) + " " + DoubleOperand(random);
        case "fromr8": return "fromr8 " + DoubleOperand(random);
        case "fromr4": return "fromr4 " + FloatOperand(random);
        case "fromcy": return "fromcy " + CurrencyOperand(random);
        case "parse": return "parse " + TextOperand(random);
        case "ui4": return "ui4 " + UnsignedText(random);
        case "cvt": return "cvt " + ChangeTypeOperands(random);
        default: return operation + " " + Operand(random);
        }
    }

    // ---- decimals ----

    static BigInteger Power10(int exponent) { return BigInteger.Pow(10, exponent); }

    static BigInteger Bits(Random64 random, int count)
    {
        BigInteger value = BigInteger.Zero;
        for (int done = 0; done < count; done += 32)
            value = (value << 32) | (uint)random.Next();
        return value & ((BigInteger.One << count) - 1);
    }

    static BigInteger Mantissa(Random64 random)
    {
        switch (random.Below(12))
        {
        case 0: return BigInteger.Zero;
        case 1: return random.Below(1000);
        case 2: return (BigInteger.One << 32) + random.Below(2001) - 1000;
        case 3: return Bits(random, 64);
        case 4: return Bits(random, 96);
        case 5: return Limit - random.Below(1000);
        case 6: return Power10(random.Below(29));
        case 7: return Power10(random.Below(29) + 1) - 1;
        case 8: return Bits(random, 40) * Power10(random.Below(10));
        case 9: return 5 * Power10(random.Below(28));
        case 10: return Bits(random, 1 + random.Below(96));
        default: return Bits(random, 32);
        }
    }

    static Dec Random(Random64 random)
    {
        BigInteger mantissa = Mantissa(random);
        if (mantissa > Limit)
            mantissa = Limit;
        return new Dec(random.Chance(50), random.Below(29), mantissa);
    }

    static string Operand(Random64 random) { return Random(random).ToString(); }

    // Pairs that are unrelated, equal, opposite, equal in value at other scales, of one scale,
    // near overflow together, or exact ties of the operation's rounding.
    static string[] Pair(Random64 random, string operation)
    {
        Dec left = Random(random), right = Random(random);
        switch (random.Below(10))
        {
        case 0: right = left; break;
        case 1: right = left; right.Negative = !left.Negative; break;
        case 2:
            int widen = random.Below(29 - left.Scale);
            BigInteger widened = left.Mantissa * Power10(widen);
            if (widened <= Limit)
                right = new Dec(random.Chance(50) ? left.Negative : !left.Negative, left.Scale + widen, widened);
            break;
        case 3: right.Scale = left.Scale; break;
        case 4:
            left = new Dec(random.Chance(50), 0, Limit - Bits(random, 90));
            right = new Dec(random.Chance(50), random.Below(3), Limit - Bits(random, 90));
            break;
        case 5: return Tie(random, operation);
        }
        return new[] { left.ToString(), right.ToString() };
    }

    static string[] Tie(Random64 random, string operation)
    {
        bool negative = random.Chance(50);
        switch (operation)
        {
        case "add":
        case "sub":
            // A huge integer and a half: the sum needs one more digit than fits.
            Dec huge = new Dec(negative, 0, Limit - Bits(random, 64) * 2 - random.Below(2));
            Dec half = new Dec(random.Chance(50), 1, 5);
            return new[] { huge.ToString(), half.ToString() };
        case "mul":
            // A product ending in 5 just past the 28th place, or a huge odd number by one half.
            if (random.Chance(50))
                return new[] { new Dec(negative, 28, 2 * Bits(random, 30) + 1).ToString(),
                               new Dec(false, 1, 5).ToString() };
            return new[] { new Dec(negative, 0, Limit - 2 * Bits(random, 60)).ToString(),
                           new Dec(random.Chance(50), 1, 5).ToString() };
        case "div":
            // An odd number of the last place, or a huge odd number, by two.
            if (random.Chance(50))
                return new[] { new Dec(negative, 28, 2 * Bits(random, 40) + 1).ToString(),
                               new Dec(random.Chance(50), 0, 2).ToString() };
            return new[] { new Dec(negative, 0, Limit - 2 * Bits(random, 60)).ToString(),
                           new Dec(false, 0, 2).ToString() };
        default:
            return new[] { Operand(random), Operand(random) };
        }
    }

    static readonly int[] OddPlaces = { -1, 29, 30, 1000, int.MinValue, int.MaxValue };

    static string RoundOperands(Random64 random)
    {
        if (random.Chance(10))
            return Operand(random) + " " + random.Pick(OddPlaces).ToString(Invariant);
        int places = random.Below(29);
        if (places < 28 && random.Chance(40))
        {
            // ...d5000 at the rounding digit: an exact tie.
            int scale = places + 1 + random.Below(28 - places);
            BigInteger kept = Bits(random, 1 + random.Below(60));
            BigInteger mantissa = (kept * 10 + 5) * Power10(scale - places - 1);
            if (mantissa <= Limit)
                return new Dec(random.Chance(50), scale, mantissa).ToString() + " " + places.ToString(Invariant);
        }
        return Operand(random) + " " + places.ToString(Invariant);
    }

    // ---- doubles, floats, currencies ----

    static readonly string[] SpecialDoubles = {
        "0000000000000000", "8000000000000000", "7FF8000000000000", "FFF8000000000000", "7FF0000000000000",
        "FFF0000000000000", "0000000000000001", "800FFFFFFFFFFFFF", "45F0000000000000", "45EFFFFFFFFFFFFF",
        "3A5EC9B3A6E2EFDE", "3A4EC9B3A6E2EFDE", "4050A00000000000", "3FE0000000000000", "3FF0000000000000"};

    static string DoubleOperand(Random64 random)
    {
        double value;
        switch (random.Below(6))
        {
        case 0: return "r8:" + random.Pick(SpecialDoubles);
        case 1: return "r8:" + random.Next().ToString("X16", Invariant);
        case 2:
            // Around the convertible range: |x| from 2^-100 to 2^100.
            ulong exponent = (ulong)(1023 - 100 + random.Below(201));
            ulong bits = (exponent << 52) | (random.Next() & 0xFFFFFFFFFFFFFUL) | (random.Chance(50) ? 1UL << 63 : 0);
            return "r8:" + bits.ToString("X16", Invariant);
        case 3:
            // A 16-digit integer ending in 5, perhaps scaled by a power of two.
            long digits = (long)(random.Next() % 100000000000000UL) * 10 + 1000000000000005L;
            value = digits * Math.Pow(2, random.Chance(50) ? 0 : random.Below(41) - 20);
            break;
        case 4:
            // A decimal-looking value: digits times a power of ten.
            value = (double)(random.Next() % 10000000000UL) * Math.Pow(10, random.Below(50) - 35);
            break;
        default:
            value = (double)(random.Next() >> 11) / (double)(random.Next() >> 11 | 1);
            break;
        }
        if (random.Chance(50))
            value = -value;
        return "r8:" + BitConverter.DoubleToInt64Bits(value).ToString("X16", Invariant);
    }

    static readonly string[] SpecialFloats = {
        "00000000", "80000000", "7FC00000", "7F800000", "FF800000", "00000001", "3DCCCCCD", "4B800001", "6F800000",
        "6F7FFFFF"};

    static string FloatOperand(Random64 random)
    {
        if (random.Chance(15))
            return "r4:" + random.Pick(SpecialFloats);
        uint bits = (uint)random.Next();
        if (random.Chance(60))
            bits = (bits & 0x807FFFFF) | (uint)(127 - 40 + random.Below(81)) << 23;
        return "r4:" + bits.ToString("X8", Invariant);
    }

    static string CurrencyOperand(Random64 random)
    {
        switch (random.Below(5))
        {
        case 0: return random.Pick(new[] { "0", "1", "-1", "15000", "-15000", "10000", "9223372036854775807",
                                           "-9223372036854775808" });
        case 1: return ((long)random.Below(2000000) - 1000000).ToString(Invariant);
        case 2: return (((long)random.Below(200000) - 100000) * 10000).ToString(Invariant);
        default: return ((long)random.Next()).ToString(Invariant);
        }
    }

    // ---- texts ----

    static string Digits(Random64 random, int count)
    {
        var text = new StringBuilder(count);
        for (int i = 0; i < count; i++)
            text.Append((char)('0' + random.Below(10)));
        return text.ToString();
    }

    // The plain text of a decimal: digits, and a point before the last `scale` of them.
    static string Plain(Dec value)
    {
        string digits = value.Mantissa.ToString(Invariant).PadLeft(value.Scale + 1, '0');
        string text = value.Scale == 0 ? digits : digits.Substring(0, digits.Length - value.Scale) + "." +
                                                    digits.Substring(digits.Length - value.Scale);
        return (value.Negative ? "-" : "") + text;
    }

    static string WithThousands(string digits)
    {
        var text = new StringBuilder();
        for (int i = 0; i < digits.Length; i++)
        {
            if (i > 0 && (digits.Length - i) % 3 == 0)
                text.Append(',');
            text.Append(digits[i]);
        }
        return text.ToString();
    }

    static readonly string[] Malformed = {
        "", " ", "abc", "1..2", "1e", "--1", "+-1", "1 2", "0x10", "1d2", ".", "-.", "$.", "(5", "5)", "1e1.5",
        "$$5", "5$$", ",1", "1.2,3", "e5", "- 5", "12-3", "((1))", "1e+", "+", "$"};

    static string TextOperand(Random64 random)
    {
        if (random.Chance(8))
            return random.Pick(Malformed);
        if (random.Chance(10))
        {
            // 30 to 40 digits, perhaps with a point among them.
            string digits = Digits(random, 30 + random.Below(11));
            int point = random.Below(digits.Length + 1);
            string text = random.Chance(70) ? digits.Substring(0, point) + "." + digits.Substring(point) : digits;
            return (random.Chance(30) ? "-" : "") + text;
        }
        Dec value = Random(random);
        if (value.Mantissa > Power10(29) - 1)
            value.Mantissa = Power10(29) - 1;
        string plain = Plain(value);
        string magnitude = plain.TrimStart('-');
        switch (random.Below(10))
        {
        case 0: return " " + plain + "  ";
        case 1: return value.Negative ? magnitude + "-" : magnitude + "+";
        case 2: return value.Negative ? "(" + magnitude + ")" : "+" + magnitude;
        case 3:
            int point = magnitude.IndexOf('.');
            string whole = point < 0 ? magnitude : magnitude.Substring(0, point);
            return (value.Negative ? "-" : "") + WithThousands(whole) + (point < 0 ? "" : magnitude.Substring(point));
        case 4:
            int shift = random.Below(40) - 20;
            return plain + (random.Chance(50) ? "e" : "E") + (shift >= 0 && random.Chance(50) ? "+" : "") +
                   shift.ToString(Invariant);
        case 5: return random.Pick(new[] { "$", "$ " }) + plain;
        case 6: return (value.Negative ? "-$" : "$") + magnitude;
        case 7: return plain + random.Pick(new[] { "$", " $" });
        default: return plain;
        }
    }

    static string UnsignedText(Random64 random)
    {
        switch (random.Below(6))
        {
        case 0: return random.Pick(new[] { "0", "-0.4", "-0.5", "-0.6", "0.5", "1.5", "2.5", "4294967295",
                                           "4294967296", "4294967295.5", "4294967294.5", "-1", "abc", "" });
        case 1: return ((ulong)random.Next() % 4294967296UL).ToString(Invariant);
        case 2: return (4294967296L - random.Below(10)).ToString(Invariant) + random.Pick(new[] { "", ".5", ".49" });
        case 3: return random.Below(1000).ToString(Invariant) + "." + Digits(random, 1 + random.Below(5));
        default: return TextOperand(random);
        }
    }

    static readonly string[] TypesWithoutValue = {
        "VT_EMPTY", "VT_NULL", "VT_ERROR", "VT_UNKNOWN", "VT_ARRAY", "VT_RECORD", "VT_VOID", "VT_HRESULT",
        "VT_PTR", "VT_LPSTR", "VT_LPWSTR", "VT_15"};

    struct IntegerType
    {
        public string Name;
        public BigInteger Least, Most;
        public IntegerType(string name, BigInteger least, BigInteger most)
        {
            Name = name;
            Least = least;
            Most = most;
        }
    }

    static readonly IntegerType[] IntegerTypes = {
        new IntegerType("VT_I1", sbyte.MinValue, sbyte.MaxValue),
        new IntegerType("VT_I2", short.MinValue, short.MaxValue),
        new IntegerType("VT_I4", int.MinValue, int.MaxValue), new IntegerType("VT_INT", int.MinValue, int.MaxValue),
        new IntegerType("VT_I8", long.MinValue, long.MaxValue), new IntegerType("VT_UI1", 0, byte.MaxValue),
        new IntegerType("VT_UI2", 0, ushort.MaxValue), new IntegerType("VT_UI4", 0, uint.MaxValue),
        new IntegerType("VT_UINT", 0, uint.MaxValue), new IntegerType("VT_UI8", 0, ulong.MaxValue),
        new IntegerType("VT_BOOL", short.MinValue, short.MaxValue)};

    static string ChangeTypeOperands(Random64 random)
    {
        switch (random.Below(8))
        {
        case 0: return random.Pick(TypesWithoutValue);
        case 1: return "VT_R4 " + FloatOperand(random);
        case 2: return random.Pick(new[] { "VT_R8 ", "VT_DATE " }) + DoubleOperand(random);
        case 3: return "VT_CY " + CurrencyOperand(random);
        case 4: return "VT_BSTR " + TextOperand(random);
        case 5: return "VT_DECIMAL " + Operand(random);
        default:
            IntegerType type = random.Pick(IntegerTypes);
            BigInteger span = type.Most - type.Least + 1;
            BigInteger value;
            switch (random.Below(4))
            {
            case 0: value = type.Least; break;
            case 1: value = type.Most; break;
            case 2: value = type.Least < 0 ? random.Below(3) - 1 : random.Below(2); break;
            default: value = type.Least + Bits(random, 64) % span; break;
            }
            if (type.Name == "VT_BOOL" && random.Chance(50))
                value = random.Chance(50) ? -1 : 0;
            return type.Name + " " + value.ToString(Invariant);
        }
    }
}
