# One set of warnings for every target of every preset, Linux and mingw alike. The presets (and so
# the README's commands and CI) make them errors; a build configured by hand, perhaps with a newer
# compiler that warns of more, chooses with NUMBREL_WERROR.
option(NUMBREL_WERROR "Treat compiler warnings as errors" OFF)

add_library(numbrel_warnings INTERFACE)
target_compile_options(numbrel_warnings INTERFACE -Wall -Wextra -Wshadow -Wundef)
if(NUMBREL_WERROR)
    target_compile_options(numbrel_warnings INTERFACE -Werror)
endif()
