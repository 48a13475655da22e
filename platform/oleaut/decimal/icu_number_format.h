// ICU's number formatting library (libicui18n), loaded the first time a locale other than
// English asks for its number symbols: most processes use English or locale-neutral text only and
// do not pay for the library's relocations at start-up.
#pragma once

#include <unicode/unum.h>

namespace platform::dec {

// The functions of ICU's C number-format interface that the symbol lookup calls.
struct IcuNumberFormat {
    decltype(&::unum_open) open;
    decltype(&::unum_getSymbol) getSymbol;
    decltype(&::unum_close) close;
};

// The library, loaded on the first call and kept for the life of the process; null when it or
// one of its functions cannot be found.
const IcuNumberFormat* LoadIcuNumberFormat();

}  // namespace platform::dec
