# Type library tests. The sample libraries are compiled here by widl from the IDL of
# typelib-samples/ (the .tlb files are build products). Their reviewed views and dumps sit beside
# the IDL: the views for the reader test, the dumps for the command-line host's `tlb dump`.
set(typelib_idl_dir ${CMAKE_CURRENT_SOURCE_DIR}/typelib-samples)
find_program(NUMBREL_WIDL NAMES i686-w64-mingw32-widl widl REQUIRED)

set(typelib_samples_dir ${CMAKE_CURRENT_BINARY_DIR}/typelib-samples)
file(MAKE_DIRECTORY ${typelib_samples_dir})
set(typelib_sample_outputs)

# Compiles ${idl_dir}/${name}.idl into ${typelib_samples_dir}/${name}.tlb, reproducibly.
function(numbrel_typelib_sample name idl_dir)
    set(tlb ${typelib_samples_dir}/${name}.tlb)
    set(depends ${idl_dir}/${name}.idl ${typelib_idl_dir}/oabase.idl)
    if(NOT name STREQUAL "stdole2")
        list(APPEND depends ${typelib_samples_dir}/stdole2.tlb)
    endif()
    add_custom_command(OUTPUT ${tlb}
        COMMAND ${CMAKE_COMMAND} -E env WIDL_TIME_OVERRIDE=0 TZ=UTC
                ${NUMBREL_WIDL} --nostdinc -I ${typelib_idl_dir} -I ${idl_dir} -L ${typelib_samples_dir}
                -t -o ${tlb} ${idl_dir}/${name}.idl
        DEPENDS ${depends}
        VERBATIM)
    set(typelib_sample_outputs ${typelib_sample_outputs} ${tlb} PARENT_SCOPE)
endfunction()

set(typelib_samples stdole2 sample features typelib_invoke)
numbrel_typelib_sample(stdole2 ${typelib_idl_dir})
numbrel_typelib_sample(sample ${typelib_idl_dir})
numbrel_typelib_sample(features ${typelib_idl_dir})
numbrel_typelib_sample(typelib_invoke ${CMAKE_CURRENT_SOURCE_DIR})
add_custom_target(platform_typelib_samples ALL DEPENDS ${typelib_sample_outputs})

foreach(name IN LISTS typelib_samples)
    add_test(NAME typelib_sample_dump_${name}
        COMMAND ${CMAKE_COMMAND} -D HOST=$<TARGET_FILE:numbrel> -D LIBRARY=${typelib_samples_dir}/${name}.tlb
                -D EXPECTED=${typelib_idl_dir}/${name}.dump -D ACTUAL=${typelib_samples_dir}/${name}.dump
                -P ${PROJECT_SOURCE_DIR}/tests/support/check_typelib_dump.cmake)
endforeach()

numbrel_add_test(platform_oleaut_typelib_tests
    SOURCES typelib_test_support.cpp typelib_dump.cpp typelib_reader_test.cpp typelib_invoke_test.cpp
            typelib_registration_test.cpp)
numbrel_add_test(platform_oleaut_typelib_concurrency_tests
    SOURCES typelib_test_support.cpp typelib_dump.cpp typelib_concurrency_test.cpp
    LABELS concurrency)
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(platform_oleaut_typelib_tests PRIVATE ICU::uc)
foreach(target platform_oleaut_typelib_tests platform_oleaut_typelib_concurrency_tests)
    add_dependencies(${target} platform_typelib_samples)
    target_compile_definitions(${target} PRIVATE TYPELIB_SAMPLES_DIR="${typelib_samples_dir}"
                                                 TYPELIB_VIEWS_DIR="${typelib_idl_dir}")
endforeach()

# The project's own type library, once the resources build makes it; and the Linux module that
# carries it as a resource, once that is built.
if(NUMBREL_TLB_WIN32 AND NUMBREL_TLB_WIN64 AND TARGET numbrel_typelib)
    target_sources(platform_oleaut_typelib_tests PRIVATE typelib_numbrel_test.cpp)
    add_dependencies(platform_oleaut_typelib_tests numbrel_typelib)
    target_include_directories(platform_oleaut_typelib_tests PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(platform_oleaut_typelib_tests PRIVATE NUMBREL_TLB_WIN32="${NUMBREL_TLB_WIN32}"
                                                              NUMBREL_TLB_WIN64="${NUMBREL_TLB_WIN64}")
    if(TARGET Numbrel)
        add_dependencies(platform_oleaut_typelib_tests Numbrel)
        target_compile_definitions(platform_oleaut_typelib_tests PRIVATE NUMBREL_MODULE_FILE="$<TARGET_FILE:Numbrel>")
    endif()
endif()
