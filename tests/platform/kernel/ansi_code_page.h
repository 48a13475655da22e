#pragma once

#include <numbrel_platform.h>

// Sets the ANSI code page for one test and restores the default (1252) afterwards.
class ScopedAnsiCodePage {
public:
    explicit ScopedAnsiCodePage(UINT codePage) { PlatformSetAnsiCodePage(codePage); }
    ~ScopedAnsiCodePage() { PlatformSetAnsiCodePage(1252); }
    ScopedAnsiCodePage(const ScopedAnsiCodePage&) = delete;
    ScopedAnsiCodePage& operator=(const ScopedAnsiCodePage&) = delete;
};
