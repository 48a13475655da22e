# Dumps a type library with the command-line host and compares the text with a reviewed dump.
# The first line of the output names the file dumped and is not compared.
#   cmake -D HOST=numbrel -D LIBRARY=x.tlb -D EXPECTED=x.dump -D ACTUAL=out/x.dump -P check_typelib_dump.cmake
execute_process(COMMAND ${HOST} tlb dump ${LIBRARY}
    OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "numbrel tlb dump ${LIBRARY} failed (${result}): ${errors}")
endif()
string(FIND "${dump}" "\n" first_line_end)
math(EXPR body_start "${first_line_end} + 1")
string(SUBSTRING "${dump}" ${body_start} -1 body)
file(WRITE ${ACTUAL} "${body}")
file(READ ${EXPECTED} expected)
if(NOT body STREQUAL expected)
    execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL})
    message(FATAL_ERROR "the dump of ${LIBRARY} differs from ${EXPECTED} (new dump: ${ACTUAL})")
endif()
message(STATUS "${LIBRARY} dumps as ${EXPECTED}")
