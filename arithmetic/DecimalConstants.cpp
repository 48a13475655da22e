#include "DecimalConstants.h"

// The four 28-place constants are e, pi, ln 2 and ln 10 rounded to 28 decimal places; their
// mantissas are those digits read as one integer.
const DECIMAL ConstOne = MakeDecimal(0, 0, 0, 1);
const DECIMAL ConstTwo = MakeDecimal(0, 0, 0, 2);
const DECIMAL ConstE = MakeDecimal(28, 0x57D519AB, 0xEBECDE35, 0x857AED5A);
const DECIMAL ConstPi = MakeDecimal(28, 0x6582A536, 0x0B143885, 0x41B65F29);
const DECIMAL ConstLn2 = MakeDecimal(28, 0x1665943F, 0x81F52F01, 0xAA7A65BF);
const DECIMAL ConstLn10 = MakeDecimal(28, 0x4A668998, 0x1414B220, 0x9FA69733);
