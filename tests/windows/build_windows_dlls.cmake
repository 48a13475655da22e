# Builds the Windows DLLs with the win32 and win64 presets of the source tree (configuring a preset
# the first time), so that the Linux build that inspects them has them.
#   cmake -D SOURCE_DIR=... -P build_windows_dlls.cmake
foreach(preset win32 win64)
    if(NOT EXISTS ${SOURCE_DIR}/build/${preset}/CMakeCache.txt)
        execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} WORKING_DIRECTORY ${SOURCE_DIR}
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "configuring the ${preset} preset failed")
        endif()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build --preset ${preset} WORKING_DIRECTORY ${SOURCE_DIR}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "building the ${preset} preset failed")
    endif()
endforeach()
