# Build options shared by every preset.
option(NUMBREL_TESTS "Build the test suite" ON)
option(NUMBREL_BENCH "Build the benchmarks" ON)
option(NUMBREL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(NUMBREL_SANITIZE "" CACHE STRING "Sanitizers to build with: address;undefined or thread")

if(NUMBREL_SANITIZE)
    list(JOIN NUMBREL_SANITIZE "," sanitizers)
    add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${sanitizers})
    if("undefined" IN_LIST NUMBREL_SANITIZE)
        # System code is built without run-time type information, so its objects (handed to the
        # platform and to tests through their interfaces) carry none for the dynamic type check.
        add_compile_options(-fno-sanitize=vptr)
    endif()
endif()

# The internal invariants (assert) are checked in Debug builds and wherever this is on: the
# sanitizer and fuzzing presets turn it on; release builds, the Windows DLLs among them, leave it
# off.
option(NUMBREL_ASSERTS "Check internal invariants (assert) whatever the build type" OFF)
if(NUMBREL_ASSERTS)
    add_compile_options(-UNDEBUG)
endif()

set(NUMBREL_FUZZ_SANITIZE "address;undefined" CACHE STRING
    "Sanitizers of the libFuzzer targets: address;undefined, or undefined alone so that the vector bodies of the text conversions are fuzzed with their window loads inlined, as release builds have them")

if(NUMBREL_FUZZ)
    # Everything is instrumented for coverage; only the fuzz targets link the fuzzer driver.
    list(JOIN NUMBREL_FUZZ_SANITIZE "," fuzzSanitizers)
    add_compile_options(-fsanitize=fuzzer-no-link,${fuzzSanitizers} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${fuzzSanitizers})
    if(NOT "address" IN_LIST NUMBREL_FUZZ_SANITIZE)
        # Without AddressSanitizer the undefined behaviour checks are the findings: each stops the run.
        add_compile_options(-fno-sanitize-recover=all -fno-sanitize=vptr)
    endif()
endif()

# Adds a folder when it has a CMakeLists.txt: folders that are still being written stay out.
function(numbrel_add_optional_subdirectory folder)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
        add_subdirectory(${folder})
    endif()
endfunction()

# The C++ runtime linked into the Linux binaries (the platform library, the module, the host)
# instead of loaded beside them: the dynamic loader then binds none of libstdc++'s references to
# itself by name when a process starts. Sanitizer and fuzz builds keep the shared runtime, whose
# allocation functions the sanitizers stand in for.
if(NUMBREL_SANITIZE OR NUMBREL_FUZZ)
    set(static_cxx_runtime_default OFF)
else()
    set(static_cxx_runtime_default ON)
endif()
option(NUMBREL_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc into the platform library, the module and the host"
       ${static_cxx_runtime_default})

#   numbrel_static_cxx_runtime(target): links the C++ runtime into `target` when the option is on;
#   a shared library keeps the runtime's symbols to itself.
function(numbrel_static_cxx_runtime target)
    if(NOT NUMBREL_STATIC_CXX_RUNTIME)
        return()
    endif()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        target_link_options(${target} PRIVATE "LINKER:--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a")
    endif()
endfunction()
