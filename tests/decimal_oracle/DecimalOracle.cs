// The decimal oracle: answers requests about the Automation library's DECIMAL functions, one
// line in and one line out, from Mono's System.Decimal (whose arithmetic follows the Automation
// routines), corrected where the Windows library is known to answer otherwise (docs/decimal.md,
// "The differential oracle"). The line protocol is in README.md beside this file.
//
//   mono DecimalOracle.exe [--mono]        answers the requests on standard input
//   mono DecimalOracle.exe gen N SEED      prints N random requests
using System;
using System.Globalization;
using System.IO;
using System.Numerics;
using System.Text;

static class DecimalOracle
{
    const uint DispOverflow = 0x8002000A;
    const uint DispDivByZero = 0x80020012;
    const uint DispTypeMismatch = 0x80020005;
    const uint DispBadVarType = 0x80020008;
    const uint InvalidArgument = 0x80070057;

    static readonly CultureInfo English = CultureInfo.GetCultureInfo("en-US");
    static readonly CultureInfo Invariant = CultureInfo.InvariantCulture;

    // False answers as Mono does, without the Windows corrections.
    static bool windows = true;

    // A request's answer is an error code of the function.
    sealed class Failure : Exception
    {
        public readonly uint Code;
        public Failure(uint code) { Code = code; }
    }

    // The request itself is malformed.
    sealed class Malformed : Exception
    {
        public Malformed(string why) : base(why) { }
    }

    // A request the oracle does not model.
    sealed class NotModelled : Exception
    {
        public NotModelled(string why) : base(why) { }
    }

    static int Main(string[] args)
    {
        if (args.Length == 3 && args[0] == "gen")
        {
            int count;
            ulong seed;
            if (!int.TryParse(args[1], out count) || count < 0 || !ulong.TryParse(args[2], out seed))
                return Usage();
            var output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
            output.NewLine = "\n";
            RequestGenerator.Write(count, seed, output);
            output.Flush();
            return 0;
        }
        if (args.Length == 1 && args[0] == "--mono")
            windows = false;
        else if (args.Length != 0)
            return Usage();
        Serve(Console.OpenStandardInput(), Console.OpenStandardOutput());
        return 0;
    }

    static int Usage()
    {
        Console.Error.WriteLine("usage: DecimalOracle.exe [--mono] | DecimalOracle.exe gen N SEED");
        return 2;
    }

    // One answer per request line, flushed at once, so that a client may also run the oracle as a
    // coprocess, request by request.
    static void Serve(Stream input, Stream output)
    {
        var reader = new StreamReader(input, new UTF8Encoding(false));
        var writer = new StreamWriter(output, new UTF8Encoding(false));
        writer.NewLine = "\n";
        writer.AutoFlush = true;
        for (string line = reader.ReadLine(); line != null; line = reader.ReadLine())
            writer.WriteLine(AnswerOf(line.TrimEnd('\r')));
    }

    static string AnswerOf(string request)
    {
        try
        {
            return Evaluate(request);
        }
        catch (Failure failure) { return ErrorAnswer(failure.Code); }
        catch (OverflowException) { return ErrorAnswer(DispOverflow); }
        catch (DivideByZeroException) { return ErrorAnswer(DispDivByZero); }
        catch (FormatException) { return ErrorAnswer(DispTypeMismatch); }
        catch (ArgumentException) { return ErrorAnswer(InvalidArgument); }
        catch (Malformed malformed) { return "bad " + malformed.Message; }
        catch (NotModelled notModelled) { return "unsupported " + notModelled.Message; }
    }

    static string ErrorAnswer(uint code)
    {
        return "error 0x" + code.ToString("X8", Invariant);
    }

    static string Evaluate(string request)
    {
        int blank = request.IndexOf(' ');
        string operation = blank < 0 ? request : request.Substring(0, blank);
        string operands = blank < 0 ? "" : request.Substring(blank + 1);

        // The text requests take the rest of the line as it is, blanks included.
        switch (operation)
        {
        case "parse": return DecimalAnswer(FromText(operands));
        case "parsex": return DecimalAnswer(FromText(Utf8FromHex(operands)));
        case "ui4": return "u4:" + UnsignedFromText(operands).ToString(Invariant);
        case "ui4x": return "u4:" + UnsignedFromText(Utf8FromHex(operands)).ToString(Invariant);
        case "cvt": return DecimalAnswer(ChangeType(operands));
        }

        string[] o = operands.Length == 0 ? new string[0] : operands.Split(' ');
        switch (operation)
        {
        case "add": Count(o, 2); return DecimalAnswer(Sum(Dec(o[0]), Dec(o[1]), false));
        case "sub": Count(o, 2); return DecimalAnswer(Sum(Dec(o[0]), Dec(o[1]), true));
        case "mul": Count(o, 2); return DecimalAnswer(decimal.Multiply(Dec(o[0]), Dec(o[1])));
        case "div": Count(o, 2); return DecimalAnswer(Quotient(Dec(o[0]), Dec(o[1])));
        case "round": Count(o, 2); return DecimalAnswer(Rounded(Dec(o[0]), Integer(o[1], int.MinValue, int.MaxValue)));
        case "floor": Count(o, 1); return DecimalAnswer(decimal.Floor(Dec(o[0])));
        case "trunc": Count(o, 1); return DecimalAnswer(decimal.Truncate(Dec(o[0])));
        case "neg": Count(o, 1); return DecimalAnswer(decimal.Negate(Dec(o[0])));
        case "abs": Count(o, 1); return DecimalAnswer(WithSign(Dec(o[0]), false));
        case "cmp": Count(o, 2); return Order(decimal.Compare(Dec(o[0]), Dec(o[1])));
        case "cmpr8": Count(o, 2); return Order(decimal.Compare(Dec(o[0]), new decimal(Double(o[1]))));
        case "fromr8": Count(o, 1); return DecimalAnswer(new decimal(Double(o[0])));
        case "fromr4": Count(o, 1); return DecimalAnswer(new decimal(Single(o[0])));
        case "fromcy": Count(o, 1); return DecimalAnswer(FromCurrency(Integer(o[0], long.MinValue, long.MaxValue)));
        case "tor8": Count(o, 1); return DoubleAnswer(decimal.ToDouble(Dec(o[0])));
        case "tostr": Count(o, 1); return "str:" + Text(Dec(o[0]));
        }
        throw new Malformed("no operation '" + operation + "'");
    }

    // ---- Mono's answers, with the Windows corrections ----

    // Two zeros whose scales differ by 1 to 9 and whose signs (the right one inverted for a
    // subtraction) differ: Windows gives the sign of the zero of the smaller scale, Mono the
    // other one's.
    static decimal Sum(decimal left, decimal right, bool subtract)
    {
        decimal sum = subtract ? decimal.Subtract(left, right) : decimal.Add(left, right);
        if (!windows || !IsZero(left) || !IsZero(right))
            return sum;
        int gap = Math.Abs(ScaleOf(left) - ScaleOf(right));
        bool signsDiffer = IsNegative(left) != (IsNegative(right) != subtract);
        return gap >= 1 && gap <= 9 && signsDiffer ? decimal.Negate(sum) : sum;
    }

    // Windows removes the trailing zeros of every quotient; Mono keeps those of a quotient exact
    // at the scale difference of the operands (1.00 / 1 = 1.00).
    static decimal Quotient(decimal left, decimal right)
    {
        decimal quotient = decimal.Divide(left, right);
        return windows ? WithoutTrailingZeros(quotient) : quotient;
    }

    // Windows leaves the operand as it is for any places at or above its scale, 29 and more
    // included; Mono refuses places above 28.
    static decimal Rounded(decimal value, long places)
    {
        if (windows && places > 28)
            return value;
        return decimal.Round(value, (int)places);
    }

    // Windows keeps the currency's four places (15000 is 1.5000); Mono removes the zeros.
    static decimal FromCurrency(long units)
    {
        if (!windows)
            return decimal.FromOACurrency(units);
        ulong magnitude = units < 0 ? (ulong)(-(units + 1)) + 1 : (ulong)units;
        return new decimal((int)(uint)magnitude, (int)(uint)(magnitude >> 32), 0, units < 0, 4);
    }

    // Windows keeps no trailing fractional zeros of a text ("1.10" is 1.1); Mono keeps them. The
    // "&H" and "&O" forms are Windows' alone, and not modelled.
    static decimal FromText(string text)
    {
        if (windows && text.TrimStart(Blanks).StartsWith("&", StringComparison.Ordinal))
            throw new NotModelled("&H/&O forms are not modelled");
        decimal value = decimal.Parse(text, NumberStyles.Any, English);
        return windows ? WithoutTrailingZeros(value) : value;
    }

    // The text's value rounded half to even to an integer, then checked against the range.
    static uint UnsignedFromText(string text)
    {
        if (text.TrimStart(Blanks).StartsWith("&", StringComparison.Ordinal))
            throw new NotModelled("&H/&O forms are not modelled");
        decimal whole = decimal.Round(decimal.Parse(text, NumberStyles.Any, English), 0, MidpointRounding.ToEven);
        if (whole < 0m || whole > uint.MaxValue)
            throw new Failure(DispOverflow);
        return (uint)whole;
    }

    // Windows prints no trailing fractional zeros ("1.1" for 1.10); Mono prints them.
    static string Text(decimal value)
    {
        return (windows ? WithoutTrailingZeros(value) : value).ToString(English);
    }

    // VariantChangeTypeEx to VT_DECIMAL from a source of the named type.
    static decimal ChangeType(string operands)
    {
        int blank = operands.IndexOf(' ');
        string type = blank < 0 ? operands : operands.Substring(0, blank);
        string value = blank < 0 ? "" : operands.Substring(blank + 1);
        switch (type)
        {
        case "VT_EMPTY": return 0m;
        case "VT_NULL":
        case "VT_ERROR":
        case "VT_UNKNOWN":
        case "VT_ARRAY":
        case "VT_RECORD": throw new Failure(DispTypeMismatch);
        // Types that a VARIANT never holds.
        case "VT_VOID":
        case "VT_HRESULT":
        case "VT_PTR":
        case "VT_LPSTR":
        case "VT_LPWSTR":
        case "VT_15": throw new Failure(DispBadVarType);
        case "VT_I1": return Integer(value, sbyte.MinValue, sbyte.MaxValue);
        case "VT_I2": return Integer(value, short.MinValue, short.MaxValue);
        // Every negative boolean is VARIANT_TRUE, -1, for Windows; the other values keep theirs.
        case "VT_BOOL": return Math.Max(Integer(value, short.MinValue, short.MaxValue), windows ? -1 : short.MinValue);
        case "VT_I4":
        case "VT_INT": return Integer(value, int.MinValue, int.MaxValue);
        case "VT_I8": return Integer(value, long.MinValue, long.MaxValue);
        case "VT_UI1": return Integer(value, 0, byte.MaxValue);
        case "VT_UI2": return Integer(value, 0, ushort.MaxValue);
        case "VT_UI4":
        case "VT_UINT": return Integer(value, 0, uint.MaxValue);
        case "VT_UI8": return UnsignedInteger(value);
        case "VT_R4": return new decimal(Single(value));
        case "VT_R8":
        case "VT_DATE": return new decimal(Double(value));
        case "VT_CY": return FromCurrency(Integer(value, long.MinValue, long.MaxValue));
        case "VT_BSTR": return FromText(value);
        case "VT_DECIMAL": return Dec(value);
        }
        throw new Malformed("no source type '" + type + "'");
    }

    // ---- operands and answers ----

    static readonly char[] Blanks = { ' ', '\t', '\n', '\v', '\f', '\r' };

    static void Count(string[] operands, int wanted)
    {
        if (operands.Length != wanted)
            throw new Malformed(wanted + " operand(s) wanted, " + operands.Length + " given");
    }

    // <sign><scale>:<24 hex digits>, the mantissa's 96 bits most significant first.
    static decimal Dec(string operand)
    {
        int colon = operand.IndexOf(':');
        int scale;
        if (colon < 2 || colon > 3 || operand.Length != colon + 25 || (operand[0] != '+' && operand[0] != '-') ||
            !int.TryParse(operand.Substring(1, colon - 1), NumberStyles.None, Invariant, out scale) || scale > 28)
            throw new Malformed("a decimal is <sign><scale 0..28>:<24 hex digits>, not '" + operand + "'");
        var words = new int[3];
        for (int i = 0; i < 3; i++)
        {
            uint word;
            if (!uint.TryParse(operand.Substring(colon + 1 + 8 * i, 8), NumberStyles.AllowHexSpecifier, Invariant,
                               out word))
                throw new Malformed("not hexadecimal: '" + operand + "'");
            words[i] = (int)word;
        }
        return new decimal(words[2], words[1], words[0], operand[0] == '-', (byte)scale);
    }

    public static string DecimalAnswer(decimal value)
    {
        int[] bits = decimal.GetBits(value);
        var answer = new StringBuilder(28);
        answer.Append(bits[3] < 0 ? '-' : '+');
        answer.Append(((bits[3] >> 16) & 0xFF).ToString(Invariant));
        answer.Append(':');
        for (int word = 2; word >= 0; word--)
            answer.Append(((uint)bits[word]).ToString("X8", Invariant));
        return answer.ToString();
    }

    static string Order(int comparison)
    {
        // VARCMP_LT, VARCMP_EQ, VARCMP_GT
        return comparison < 0 ? "0" : comparison == 0 ? "1" : "2";
    }

    // A double by its bits (r8:<16 hex digits>) or as a decimal literal.
    static double Double(string operand)
    {
        ulong bits;
        if (operand.StartsWith("r8:", StringComparison.Ordinal) && operand.Length == 19 &&
            ulong.TryParse(operand.Substring(3), NumberStyles.AllowHexSpecifier, Invariant, out bits))
            return BitConverter.Int64BitsToDouble((long)bits);
        double literal;
        if (!operand.StartsWith("r8:", StringComparison.Ordinal) &&
            double.TryParse(operand, NumberStyles.Float, Invariant, out literal))
            return literal;
        throw new Malformed("a double is r8:<16 hex digits> or a decimal literal, not '" + operand + "'");
    }

    static float Single(string operand)
    {
        uint bits;
        if (!operand.StartsWith("r4:", StringComparison.Ordinal) || operand.Length != 11 ||
            !uint.TryParse(operand.Substring(3), NumberStyles.AllowHexSpecifier, Invariant, out bits))
            throw new Malformed("a float is r4:<8 hex digits>, not '" + operand + "'");
        return BitConverter.ToSingle(BitConverter.GetBytes(bits), 0);
    }

    static long Integer(string operand, long least, long most)
    {
        long value;
        if (!long.TryParse(operand, NumberStyles.AllowLeadingSign, Invariant, out value) || value < least ||
            value > most)
            throw new Malformed("an integer from " + least + " to " + most + " is wanted, not '" + operand + "'");
        return value;
    }

    static ulong UnsignedInteger(string operand)
    {
        ulong value;
        if (!ulong.TryParse(operand, NumberStyles.None, Invariant, out value))
            throw new Malformed("an unsigned 64-bit integer is wanted, not '" + operand + "'");
        return value;
    }

    static string Utf8FromHex(string hex)
    {
        if (hex.Length % 2 != 0)
            throw new Malformed("hex text of an odd length");
        var bytes = new byte[hex.Length / 2];
        for (int i = 0; i < bytes.Length; i++)
            if (!byte.TryParse(hex.Substring(2 * i, 2), NumberStyles.AllowHexSpecifier, Invariant, out bytes[i]))
                throw new Malformed("not hexadecimal at " + 2 * i);
        try
        {
            return new UTF8Encoding(false, true).GetString(bytes);
        }
        catch (ArgumentException)
        {
            throw new Malformed("the bytes are not UTF-8");
        }
    }

    // r8:<bits> and the double's exact value rounded half to even to 17 significant digits.
    static string DoubleAnswer(double value)
    {
        return "r8:" + BitConverter.DoubleToInt64Bits(value).ToString("X16", Invariant) + " " + Significant17(value);
    }

    static string Significant17(double value)
    {
        if (double.IsNaN(value))
            return "nan";
        if (double.IsInfinity(value))
            return value > 0 ? "inf" : "-inf";
        long bits = BitConverter.DoubleToInt64Bits(value);
        string sign = bits < 0 ? "-" : "";
        int biased = (int)((bits >> 52) & 0x7FF);
        BigInteger fraction = bits & 0xFFFFFFFFFFFFFL;
        if (biased == 0 && fraction.IsZero)
            return sign + "0.0000000000000000e+000";
        if (biased != 0)
            fraction += BigInteger.One << 52;
        int twos = (biased == 0 ? 1 : biased) - 1075;

        // The exact value as digits × 10^exponent: 2^-k is 5^k / 10^k.
        BigInteger digits = twos >= 0 ? fraction << twos : fraction * BigInteger.Pow(5, -twos);
        int exponent = twos >= 0 ? 0 : twos;
        string all = digits.ToString(Invariant);
        if (all.Length > 17)
        {
            int dropped = all.Length - 17;
            BigInteger unit = BigInteger.Pow(10, dropped);
            BigInteger remainder;
            BigInteger kept = BigInteger.DivRem(digits, unit, out remainder);
            int half = BigInteger.Compare(remainder * 2, unit);
            if (half > 0 || (half == 0 && !kept.IsEven))
                kept += 1;
            exponent += dropped;
            all = kept.ToString(Invariant);
            if (all.Length > 17)
            {
                all = all.Substring(0, 17);
                exponent += 1;
            }
        }
        else
        {
            exponent -= 17 - all.Length;
            all = all.PadRight(17, '0');
        }
        int scientific = exponent + 16;
        return sign + all.Substring(0, 1) + "." + all.Substring(1) + "e" + (scientific < 0 ? "-" : "+") +
               Math.Abs(scientific).ToString("000", Invariant);
    }

    // ---- DECIMAL bits ----

    static int ScaleOf(decimal value) { return (decimal.GetBits(value)[3] >> 16) & 0xFF; }

    static bool IsNegative(decimal value) { return decimal.GetBits(value)[3] < 0; }

    static bool IsZero(decimal value)
    {
        int[] bits = decimal.GetBits(value);
        return (bits[0] | bits[1] | bits[2]) == 0;
    }

    static decimal WithSign(decimal value, bool negative)
    {
        int[] bits = decimal.GetBits(value);
        return new decimal(bits[0], bits[1], bits[2], negative, (byte)((bits[3] >> 16) & 0xFF));
    }

    public static decimal WithoutTrailingZeros(decimal value)
    {
        int[] bits = decimal.GetBits(value);
        int scale = (bits[3] >> 16) & 0xFF;
        BigInteger mantissa = ((BigInteger)(uint)bits[2] << 64) + ((BigInteger)(uint)bits[1] << 32) + (uint)bits[0];
        BigInteger ten = 10;
        while (scale > 0 && (mantissa % ten).IsZero)
        {
            mantissa /= ten;
            scale--;
        }
        var words = new int[3];
        for (int i = 0; i < 3; i++)
            words[i] = (int)(uint)((mantissa >> (32 * i)) & uint.MaxValue);
        return new decimal(words[0], words[1], words[2], bits[3] < 0, (byte)scale);
    }
}
