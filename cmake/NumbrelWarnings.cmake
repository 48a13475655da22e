# One set of warnings for every target of every preset, Linux and mingw alike; warnings are errors.
add_library(numbrel_warnings INTERFACE)
target_compile_options(numbrel_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wundef)
