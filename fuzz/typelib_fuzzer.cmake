# The type library reader under libFuzzer. Besides the committed seed, the sample libraries of
# the type library tests are compiled here by widl straight into the fuzzer's scratch corpus.
set(NUMBREL_TYPELIB_SAMPLES ${PROJECT_SOURCE_DIR}/tests/platform/oleaut/typelib-samples)
find_program(NUMBREL_WIDL NAMES i686-w64-mingw32-widl widl REQUIRED)

numbrel_add_fuzzer(typelib_fuzzer SOURCES typelib_fuzzer.cpp LIBRARIES numbrel_test_support numbrel_host CORPUS typelib)

set(seed_dir ${CMAKE_CURRENT_BINARY_DIR}/typelib_fuzzer.corpus)
set(import_dir ${CMAKE_CURRENT_BINARY_DIR}/typelib_imports)
file(MAKE_DIRECTORY ${import_dir})
set(seeds)
foreach(name stdole2 sample features)
    set(depends ${NUMBREL_TYPELIB_SAMPLES}/${name}.idl)
    if(NOT name STREQUAL "stdole2")
        list(APPEND depends ${import_dir}/stdole2.tlb)
    endif()
    add_custom_command(OUTPUT ${seed_dir}/seed-${name} ${import_dir}/${name}.tlb
        COMMAND ${CMAKE_COMMAND} -E env WIDL_TIME_OVERRIDE=0 TZ=UTC
                ${NUMBREL_WIDL} --nostdinc -I ${NUMBREL_TYPELIB_SAMPLES} -L ${import_dir}
                -t -o ${seed_dir}/seed-${name} ${NUMBREL_TYPELIB_SAMPLES}/${name}.idl
        COMMAND ${CMAKE_COMMAND} -E copy ${seed_dir}/seed-${name} ${import_dir}/${name}.tlb
        DEPENDS ${depends}
        VERBATIM)
    list(APPEND seeds ${seed_dir}/seed-${name})
endforeach()
add_custom_target(typelib_fuzzer_seeds DEPENDS ${seeds})
add_dependencies(typelib_fuzzer typelib_fuzzer_seeds)
