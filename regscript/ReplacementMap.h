// The variables that a registration script names between percent signs, with the texts that
// replace them. One map serves one run of one script; it is filled by the script loader and only
// read by the script parser.
#pragma once

#include <windows.h>

struct ReplacementEntry {
    LPOLESTR name;
    LPOLESTR value;
};

class ReplacementMap {
public:
    ReplacementMap();
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // Stores copies of both texts after the earlier entries; a name may be added more than once.
    // E_OUTOFMEMORY leaves the map as it was.
    HRESULT AddVariable(LPCOLESTR name, LPCOLESTR value);

    // The value of the first entry whose name, narrowed to the ANSI code page, equals `name`
    // without regard to case; null when there is none. The value belongs to the map and lives
    // until ClearVariables.
    LPCOLESTR FindVariable(LPCSTR name) const;

    // Releases every entry; the storage stays for the next run.
    HRESULT ClearVariables();

    LONG Count() const { return count; }
    LONG Capacity() const { return capacity; }

private:
    ReplacementEntry** entries;
    LONG count;
    LONG capacity;
};
