// numbrel: the command-line host of the Numbrel component on Linux.
#include "host_commands.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        return numbrel::RunHost(numbrel::Arguments(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "numbrel: %s\n", error.what());
        return numbrel::ExitFailure;
    }
}
