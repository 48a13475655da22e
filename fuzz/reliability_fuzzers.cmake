# Decimal text, VARIANT conversion and late-bound calls of the real object under libFuzzer.

numbrel_add_fuzzer(decimal_text_fuzzer SOURCES decimal_text_fuzzer.cpp)

numbrel_add_fuzzer(variant_change_type_fuzzer SOURCES variant_change_type_fuzzer.cpp variant_builder.h)

# The component, server and arithmetic libraries linked in, the type library registered from the build's own
# 64-bit file (the pointer size of this process).
if(TARGET numbrel_component AND NUMBREL_TLB_WIN64)
    numbrel_add_fuzzer(invoke_fuzzer
        SOURCES invoke_fuzzer.cpp variant_builder.h
        LIBRARIES numbrel_component)
    target_compile_definitions(invoke_fuzzer PRIVATE NUMBREL_TYPE_LIBRARY="${NUMBREL_TLB_WIN64}")
    # The system code has no run-time type information for the dynamic type check of its objects.
    target_compile_options(invoke_fuzzer PRIVATE -fno-sanitize=vptr)
    add_dependencies(invoke_fuzzer numbrel_typelib)
endif()
