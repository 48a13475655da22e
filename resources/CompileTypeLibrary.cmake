# Compiles one IDL file into a type library with widl, reproducibly:
#   cmake -D WIDL=<widl> -D ARCH_FLAG=--win32|--win64 -D SOURCE_DIR=<idl folder>
#         -D OUTPUT_DIR=<folder> -D NAME=<idl name without extension> -D TIME=<seconds> -P CompileTypeLibrary.cmake
# widl stamps its build time into the library (a number and a text rendered in local time);
# WIDL_TIME_OVERRIDE fixes the time and TZ=UTC the rendering, so the same IDL gives the same bytes
# in any folder at any time. Libraries that the IDL imports are looked up in OUTPUT_DIR.
foreach(variable WIDL ARCH_FLAG SOURCE_DIR OUTPUT_DIR NAME TIME)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "CompileTypeLibrary.cmake needs ${variable}")
    endif()
endforeach()
file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(ENV{WIDL_TIME_OVERRIDE} ${TIME})
set(ENV{TZ} UTC)
execute_process(
    COMMAND ${WIDL} ${ARCH_FLAG} --nostdinc -I ${SOURCE_DIR} -L ${OUTPUT_DIR} -t
            -o ${OUTPUT_DIR}/${NAME}.tlb ${SOURCE_DIR}/${NAME}.idl
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT_DIR}/${NAME}.tlb)
    message(FATAL_ERROR "widl failed on ${NAME}.idl (${result})")
endif()
