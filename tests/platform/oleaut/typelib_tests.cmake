# Type library tests. The sample libraries are compiled here by widl from the shared IDL (never
# committed), and the shared dumper's view of them is written beside them for comparison.
set(NUMBREL_TYPELIB_SAMPLES "${PROJECT_SOURCE_DIR}/../shared/docs/typelib-samples"
    CACHE PATH "Folder of the sample type library IDL files")
set(NUMBREL_TLBDUMP "${NUMBREL_TYPELIB_SAMPLES}/../../tools/tlbdump.py" CACHE FILEPATH "The shared type library dumper")
find_program(NUMBREL_WIDL NAMES i686-w64-mingw32-widl widl)
find_package(Python3 COMPONENTS Interpreter)

if(NOT NUMBREL_WIDL OR NOT Python3_Interpreter_FOUND OR NOT EXISTS ${NUMBREL_TYPELIB_SAMPLES}/sample.idl)
    message(STATUS "Type library tests left out: widl, python3 or the sample IDL is missing")
    return()
endif()

set(typelib_samples_dir ${CMAKE_CURRENT_BINARY_DIR}/typelib-samples)
file(MAKE_DIRECTORY ${typelib_samples_dir})
set(typelib_sample_outputs)

# Compiles ${idl_dir}/${name}.idl into ${typelib_samples_dir}/${name}.tlb, reproducibly.
function(numbrel_typelib_sample name idl_dir)
    set(tlb ${typelib_samples_dir}/${name}.tlb)
    set(depends ${idl_dir}/${name}.idl ${NUMBREL_TYPELIB_SAMPLES}/oabase.idl)
    if(NOT name STREQUAL "stdole2")
        list(APPEND depends ${typelib_samples_dir}/stdole2.tlb)
    endif()
    add_custom_command(OUTPUT ${tlb}
        COMMAND ${CMAKE_COMMAND} -E env WIDL_TIME_OVERRIDE=0 TZ=UTC
                ${NUMBREL_WIDL} --nostdinc -I ${NUMBREL_TYPELIB_SAMPLES} -I ${idl_dir} -L ${typelib_samples_dir}
                -t -o ${tlb} ${idl_dir}/${name}.idl
        DEPENDS ${depends}
        VERBATIM)
    add_custom_command(OUTPUT ${typelib_samples_dir}/${name}.dump ${typelib_samples_dir}/${name}.raw
        COMMAND sh -c "'${Python3_EXECUTABLE}' '${NUMBREL_TLBDUMP}' -L '${typelib_samples_dir}' --dispatch-view '${tlb}' > '${typelib_samples_dir}/${name}.dump'"
        COMMAND sh -c "'${Python3_EXECUTABLE}' '${NUMBREL_TLBDUMP}' -L '${typelib_samples_dir}' --raw '${tlb}' > '${typelib_samples_dir}/${name}.raw'"
        DEPENDS ${tlb} ${NUMBREL_TLBDUMP}
        VERBATIM)
    set(typelib_sample_outputs ${typelib_sample_outputs} ${tlb} ${typelib_samples_dir}/${name}.dump PARENT_SCOPE)
endfunction()

numbrel_typelib_sample(stdole2 ${NUMBREL_TYPELIB_SAMPLES})
numbrel_typelib_sample(sample ${NUMBREL_TYPELIB_SAMPLES})
numbrel_typelib_sample(features ${NUMBREL_TYPELIB_SAMPLES})
numbrel_typelib_sample(typelib_invoke ${CMAKE_CURRENT_SOURCE_DIR})
add_custom_target(platform_typelib_samples DEPENDS ${typelib_sample_outputs})

numbrel_add_test(platform_typelib_tests
    SOURCES typelib_test_support.cpp typelib_dump.cpp typelib_reader_test.cpp typelib_invoke_test.cpp
            typelib_registration_test.cpp)
numbrel_add_test(platform_typelib_concurrency_tests
    SOURCES typelib_test_support.cpp typelib_dump.cpp typelib_concurrency_test.cpp
    LABELS concurrency)
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(platform_typelib_tests PRIVATE ICU::uc)
foreach(target platform_typelib_tests platform_typelib_concurrency_tests)
    add_dependencies(${target} platform_typelib_samples)
    target_compile_definitions(${target} PRIVATE TYPELIB_SAMPLES_DIR="${typelib_samples_dir}")
endforeach()

# The project's own type library, once the resources build makes it; and the Linux module that
# carries it as a resource, once that is built.
if(NUMBREL_TLB_WIN32 AND NUMBREL_TLB_WIN64 AND TARGET numbrel_typelib)
    target_sources(platform_typelib_tests PRIVATE typelib_numbrel_test.cpp)
    add_dependencies(platform_typelib_tests numbrel_typelib)
    target_include_directories(platform_typelib_tests PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(platform_typelib_tests PRIVATE NUMBREL_TLB_WIN32="${NUMBREL_TLB_WIN32}"
                                                              NUMBREL_TLB_WIN64="${NUMBREL_TLB_WIN64}")
    if(TARGET Numbrel)
        add_dependencies(platform_typelib_tests Numbrel)
        target_compile_definitions(platform_typelib_tests PRIVATE NUMBREL_MODULE_FILE="$<TARGET_FILE:Numbrel>")
    endif()
endif()
