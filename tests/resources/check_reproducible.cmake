# Compiles the type library again from a copy of the IDL in another folder, under another local
# time zone, and checks that the bytes equal those of the build.
#   cmake -D WIDL=... -D ARCH_FLAG=... -D SOURCE_DIR=... -D TIME=... -D EXPECTED=... -D WORK_DIR=... -P check_reproducible.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/Numbrel.idl ${SOURCE_DIR}/stdole2.idl ${SOURCE_DIR}/OleAutomationBase.idl
     DESTINATION ${WORK_DIR}/elsewhere/idl)
set(ENV{TZ} Pacific/Kiritimati)
foreach(name stdole2 Numbrel)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -D WIDL=${WIDL} -D ARCH_FLAG=${ARCH_FLAG} -D SOURCE_DIR=${WORK_DIR}/elsewhere/idl
                -D OUTPUT_DIR=${WORK_DIR}/out -D NAME=${name} -D TIME=${TIME}
                -P ${SOURCE_DIR}/CompileTypeLibrary.cmake
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "compiling ${name}.idl again failed")
    endif()
endforeach()
file(SHA256 ${EXPECTED} expected)
file(SHA256 ${WORK_DIR}/out/Numbrel.tlb rebuilt)
if(NOT expected STREQUAL rebuilt)
    message(FATAL_ERROR "the type library differs between builds: ${EXPECTED} and ${WORK_DIR}/out/Numbrel.tlb")
endif()
message(STATUS "Numbrel.tlb (${ARCH_FLAG}) rebuilt byte for byte")
