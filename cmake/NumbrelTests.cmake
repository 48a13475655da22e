# GoogleTest executables registered with CTest, linked with the tests' shared helpers.
find_package(GTest REQUIRED)
include(GoogleTest)

# Adds a GoogleTest executable and registers its tests with CTest.
#   numbrel_add_test(name SOURCES ... [LIBRARIES ...] [LABELS ...])
function(numbrel_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} numbrel_test_support numbrel_platform numbrel_warnings
                                          GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
