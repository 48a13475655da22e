# The installed layout on Linux and the Debian package made from it with CPack:
#   bin/numbrel                      the host, on the PATH
#   lib/<multiarch>/numbrel/libnumbrelplatform.so, lib/<multiarch>/numbrel/Numbrel.so
#                                    the platform layer and the module, in a private folder (not
#                                    on the linker's search path, so the package runs no ldconfig)
#   share/doc/numbrel/               README.md and docs/
# The host finds the installed module by the path from its own folder to the library folder, so
# the package also works unpacked under another root.
set(NUMBREL_INSTALL_BIN_DIR bin)
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(NUMBREL_INSTALL_LIBRARY_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/numbrel)
else()
    set(NUMBREL_INSTALL_LIBRARY_DIR lib/numbrel)
endif()
set(NUMBREL_INSTALL_DOC_DIR share/doc/numbrel)
file(RELATIVE_PATH NUMBREL_LIBRARY_FROM_BIN
     /${NUMBREL_INSTALL_BIN_DIR} /${NUMBREL_INSTALL_LIBRARY_DIR})

# Install rules and the CPack configuration; called once every Linux target exists.
function(numbrel_install_and_package)
    set_target_properties(numbrel PROPERTIES INSTALL_RPATH "$ORIGIN/${NUMBREL_LIBRARY_FROM_BIN}")
    set_target_properties(Numbrel numbrel_platform PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS numbrel RUNTIME DESTINATION ${NUMBREL_INSTALL_BIN_DIR})
    install(TARGETS Numbrel numbrel_platform LIBRARY DESTINATION ${NUMBREL_INSTALL_LIBRARY_DIR})
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${NUMBREL_INSTALL_DOC_DIR})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${NUMBREL_INSTALL_DOC_DIR}/docs
            FILES_MATCHING PATTERN "*.md")

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME numbrel)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_CONTACT "Numbrel developers <numbrel@localhost>")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "Decimal arithmetic Automation component with its platform layer and command-line host")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_STRIP_FILES ON)
    # The run-time dependencies (SQLite, libffi, the C library) are read from the binaries; ICU
    # and the processor emulator are loaded by name when first needed, so they are named here.
    find_package(ICU REQUIRED COMPONENTS uc)
    string(REGEX MATCH "^[0-9]+" icu_major "${ICU_VERSION}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libicu${icu_major}, libunicorn2")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform)
    include(CPack)
endfunction()
