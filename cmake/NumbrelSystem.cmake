# System code (arithmetic/, server/, regscript/, registration/) is plain Win32/COM code: on Windows
# it compiles against the toolchain's headers, on Linux against the platform layer's headers of the
# same names. It throws nothing and needs no run-time type information.
#   numbrel_system_library(name [sources...])
function(numbrel_system_library name)
    if(ARGN)
        add_library(${name} STATIC ${ARGN})
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
        target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
        target_link_libraries(${name} PUBLIC numbrel_owners PRIVATE numbrel_warnings)
        if(WIN32)
            target_link_libraries(${name} PUBLIC ole32 oleaut32 advapi32 user32 kernel32 uuid)
        else()
            target_link_libraries(${name} PUBLIC numbrel_platform)
            set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
        endif()
    else()
        # Nothing of this folder exists yet.
        add_library(${name} INTERFACE)
    endif()
endfunction()
